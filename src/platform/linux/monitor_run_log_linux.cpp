// The monitor's runs in the journal. journald stamps every entry with fields that the sender
// cannot set (_UID, _EXE, the time it arrived), so an entry that matches on them was written by
// this user's copy of this program, whatever a child writes with logger or systemd-cat.
// The location of the call in our sources means nothing to whoever reads the journal.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/monitor_run_log.h"

namespace platform {
namespace {

// Where journald listens. libsystemd sends nothing and answers success when it is missing, so we
// look for it ourselves.
constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";
// How long a note is waited for until the journal holds it (see below).
constexpr std::chrono::milliseconds NOTE_WAIT{500};
constexpr std::chrono::milliseconds NOTE_LOOK_INTERVAL{2};
constexpr const char* RUN_STARTED = "start";
constexpr const char* RUN_ENDED = "end";
constexpr const char* BOOT_FIELD = "ORMELIN_BOOT";
constexpr const char* SESSION_FIELD = "ORMELIN_SESSION";
constexpr const char* RUN_FIELD = "ORMELIN_RUN";
// What the kernel adds to the path of a running executable whose file was replaced, as a
// package upgrade does; the notes of such a run are still ours.
constexpr std::string_view REPLACED_SUFFIX = " (deleted)";

// The path of this executable as journald reads it for every entry we send.
std::string own_executable() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) {
        return {};
    }
    std::string path(buffer, static_cast<size_t>(length));
    if (path.ends_with(REPLACED_SUFFIX)) {
        path.resize(path.size() - REPLACED_SUFFIX.size());
    }
    return path;
}

// Matches on the same field are alternatives; matches on different fields must all hold.
bool match_own_notes(sd_journal* journal, const std::string& executable) {
    const std::string matches[] = {
        std::string("MESSAGE_ID=") + JOURNAL_MONITOR_RUN_MESSAGE_ID,
        "_UID=" + std::to_string(::getuid()),
        "_EXE=" + executable,
        "_EXE=" + executable + std::string(REPLACED_SUFFIX),
    };
    for (const std::string& match : matches) {
        if (sd_journal_add_match(journal, match.data(), match.size()) < 0) {
            return false;
        }
    }
    return true;
}

// The value of a field of the current entry; nothing when the entry has no such field.
std::optional<std::string> field_value(sd_journal* journal, std::string_view name) {
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, std::string(name).c_str(), &data, &length) < 0) {
        return std::nullopt;
    }
    const std::string_view pair(static_cast<const char*>(data), length);  // "NAME=value"
    if (pair.size() <= name.size() || pair[name.size()] != '=') {
        return std::nullopt;
    }
    return std::string(pair.substr(name.size() + 1));
}

// The note of the current entry, stamped with the time journald received it; nothing when a
// field is missing or says something else than a note does.
std::optional<MonitorRunNote> note_of_entry(sd_journal* journal, uint64_t realtime_usec) {
    const auto boot = field_value(journal, BOOT_FIELD);
    const auto session = field_value(journal, SESSION_FIELD);
    const auto run = field_value(journal, RUN_FIELD);
    if (!boot || !session || !run || (*run != RUN_STARTED && *run != RUN_ENDED)) {
        return std::nullopt;
    }
    MonitorRunNote note;
    note.at = std::chrono::sys_seconds(
        std::chrono::seconds(static_cast<int64_t>(realtime_usec / 1'000'000)));
    note.boot = *boot;
    note.session = *session;
    note.ended = *run == RUN_ENDED;
    return note;
}

bool journald_listens() {
    struct stat info {};
    return ::stat(JOURNAL_SOCKET, &info) == 0 && S_ISSOCK(info.st_mode);
}

// journald takes the sender's executable (_EXE) from /proc when it handles an entry, not when the
// entry arrives: a program that ends right after writing often leaves a note without it, which
// the reader then takes for someone else's (the note of an end is written just so, as the monitor
// goes). So a note is waited for until the journal holds it: a few milliseconds, at most half a
// second where this user cannot read the journal. The journal is looked at again and again
// rather than waited on, because journald tells its readers of new entries only every quarter of
// a second or so.
void wait_until_journal_holds(const MonitorRunNote& note) {
    sd_journal* journal = nullptr;
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) {
        return;
    }
    // Watches the journal's folders for files made from now on (a user's first entry makes
    // theirs); each look takes them in.
    sd_journal_get_fd(journal);
    const std::string matches[] = {
        std::string("MESSAGE_ID=") + JOURNAL_MONITOR_RUN_MESSAGE_ID,
        "_PID=" + std::to_string(::getpid()),
        std::string(SESSION_FIELD) + "=" + note.session,
        std::string(RUN_FIELD) + "=" + (note.ended ? RUN_ENDED : RUN_STARTED),
    };
    bool matched = true;
    for (const std::string& match : matches) {
        matched = matched && sd_journal_add_match(journal, match.data(), match.size()) >= 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + NOTE_WAIT;
    while (matched && std::chrono::steady_clock::now() < deadline) {
        sd_journal_process(journal);
        if (sd_journal_seek_tail(journal) >= 0 && sd_journal_previous(journal) > 0) {
            break;
        }
        std::this_thread::sleep_for(NOTE_LOOK_INTERVAL);
    }
    sd_journal_close(journal);
}

uint64_t realtime_usec_of(std::chrono::sys_seconds time) {
    const int64_t seconds = time.time_since_epoch().count();
    return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds) * 1'000'000;
}

}  // namespace

bool write_monitor_run_note(const MonitorRunNote& note) {
    if (!journald_listens()) {
        return false;
    }
    const int sent = sd_journal_send(
        "MESSAGE=Kivo %s log-in session %s", note.ended ? "ended with" : "started in",
        note.session.c_str(), "MESSAGE_ID=%s", JOURNAL_MONITOR_RUN_MESSAGE_ID, "PRIORITY=%d",
        LOG_INFO, "ORMELIN_BOOT=%s", note.boot.c_str(), "ORMELIN_SESSION=%s", note.session.c_str(),
        "ORMELIN_RUN=%s", note.ended ? RUN_ENDED : RUN_STARTED, nullptr);
    if (sent < 0) {
        return false;  // a socket left behind by a journald that is gone
    }
    wait_until_journal_holds(note);
    return true;
}

std::vector<MonitorRunNote> read_monitor_run_notes(std::chrono::sys_seconds since) {
    const std::string executable = own_executable();
    if (executable.empty()) {
        return {};
    }
    // Every journal file of this machine that we may read: root reads them all, a user their
    // own user journal (which journald keeps where the journal is kept on disk, as on Debian).
    sd_journal* journal = nullptr;
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) {
        return {};
    }
    std::vector<MonitorRunNote> notes;
    // Newest first, so that the bound keeps the newest; the walk ends at the first entry older
    // than `since` (a clock set back between two notes may end it early, which only loses
    // notes older than that change).
    const uint64_t since_usec = realtime_usec_of(since);
    if (match_own_notes(journal, executable) && sd_journal_seek_tail(journal) >= 0) {
        for (size_t read = 0;
             read < MONITOR_RUN_NOTES_READ_AT_MOST && sd_journal_previous(journal) > 0; ++read) {
            uint64_t realtime_usec = 0;
            if (sd_journal_get_realtime_usec(journal, &realtime_usec) < 0) {
                continue;
            }
            if (realtime_usec < since_usec) {
                break;
            }
            if (auto note = note_of_entry(journal, realtime_usec)) {
                notes.push_back(std::move(*note));
            }
        }
    }
    sd_journal_close(journal);
    std::reverse(notes.begin(), notes.end());
    return notes;
}

}  // namespace platform
