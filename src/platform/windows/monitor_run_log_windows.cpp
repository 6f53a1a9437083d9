// The monitor's runs in the Application event log, under the source "Kivo" that the installer
// registers. Unlike the journal, the event log takes whatever source name and user SID a program
// hands it: a note here keeps out a child who deletes the history file, not one who studies how
// the notes are written.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/monitor_run_log.h"
#include "platform/windows/event_log_record.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

constexpr const wchar_t* SOURCE_KEY =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Kivo";
constexpr const wchar_t* RUN_STARTED = L"start";
constexpr const wchar_t* RUN_ENDED = L"end";
// The Application log holds every program's events; this many of the newest are looked at, at
// most, for the notes among them.
constexpr std::size_t RECORDS_READ_AT_MOST = 20000;
// What one read asks for at first: many records at once.
constexpr std::size_t READ_BUFFER_BYTES = 64 * 1024;
// A SID's fixed part: revision, count of sub-authorities, identifier authority.
constexpr std::size_t SID_HEADER_BYTES = 8;

// The SID of the user this process runs as, from its token; empty when it cannot be read.
std::vector<BYTE> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.resize(GetLengthSid(user));
        if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), user)) {
            sid.clear();
        }
    }
    CloseHandle(token);
    return sid;
}

// Windows takes events of any source name, registered or not; only a registered one gets its
// messages shown, and the installer that registers it is what makes the notes ours to keep.
bool source_registered() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SOURCE_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// The zero-terminated text that starts `offset` bytes into the record, when it ends before
// `end`.
std::optional<std::wstring> text_at(const std::byte* record, std::size_t offset, std::size_t end) {
    std::wstring text;
    for (std::size_t at = offset; at <= end && end - at >= sizeof(wchar_t); at += sizeof(wchar_t)) {
        wchar_t c = 0;
        std::memcpy(&c, record + at, sizeof c);
        if (c == L'\0') {
            return text;
        }
        text.push_back(c);
    }
    return std::nullopt;
}

// Whether the record's user SID lies within its bytes and is `user`.
bool sid_is(const std::byte* record, const EVENTLOGRECORD& header, std::size_t end, PSID user) {
    const std::size_t offset = header.UserSidOffset;
    const std::size_t length = header.UserSidLength;
    if (length < SID_HEADER_BYTES || offset > end || length > end - offset) {
        return false;
    }
    // A copy of its own: the SID in the record need not be aligned.
    std::vector<BYTE> sid(length);
    std::memcpy(sid.data(), record + offset, length);
    return IsValidSid(sid.data()) && GetLengthSid(sid.data()) <= length &&
           EqualSid(sid.data(), user);
}

}  // namespace

std::optional<MonitorRunNote> note_of_event_record(const std::byte* record, std::size_t length,
                                                   PSID user) {
    EVENTLOGRECORD header{};
    if (length < sizeof header) {
        return std::nullopt;
    }
    std::memcpy(&header, record, sizeof header);
    const std::size_t end = header.Length;
    if (end < sizeof header || end > length || header.EventID != EVENT_LOG_MONITOR_RUN_ID ||
        header.NumStrings != 3) {
        return std::nullopt;
    }
    const auto source = text_at(record, sizeof header, end);
    if (!source || *source != EVENT_LOG_SOURCE || !sid_is(record, header, end, user)) {
        return std::nullopt;
    }
    std::wstring strings[3];
    std::size_t offset = header.StringOffset;
    for (std::wstring& text : strings) {
        const auto read = text_at(record, offset, end);
        if (!read) {
            return std::nullopt;
        }
        text = *read;
        offset += (text.size() + 1) * sizeof(wchar_t);
    }
    if (strings[2] != RUN_STARTED && strings[2] != RUN_ENDED) {
        return std::nullopt;
    }
    MonitorRunNote note;
    note.at = std::chrono::sys_seconds(std::chrono::seconds(header.TimeGenerated));
    note.boot = wide_to_utf8(strings[0]);
    note.session = wide_to_utf8(strings[1]);
    note.ended = strings[2] == RUN_ENDED;
    return note;
}

bool write_monitor_run_note(const MonitorRunNote& note) {
    if (!source_registered()) {
        return false;
    }
    HANDLE source = RegisterEventSourceW(nullptr, EVENT_LOG_SOURCE);
    if (source == nullptr) {
        return false;
    }
    std::vector<BYTE> sid = current_user_sid();
    const std::wstring boot = utf8_to_wide(note.boot);
    const std::wstring session = utf8_to_wide(note.session);
    LPCWSTR strings[] = {boot.c_str(), session.c_str(), note.ended ? RUN_ENDED : RUN_STARTED};
    const BOOL reported =
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, EVENT_LOG_MONITOR_RUN_ID,
                     sid.empty() ? nullptr : sid.data(), 3, 0, strings, nullptr);
    DeregisterEventSource(source);
    return reported != FALSE;
}

std::vector<MonitorRunNote> read_monitor_run_notes(std::chrono::sys_seconds since) {
    std::vector<BYTE> user = current_user_sid();
    if (user.empty()) {
        return {};
    }
    HANDLE log = OpenEventLogW(nullptr, L"Application");
    if (log == nullptr) {
        return {};
    }
    const long long since_seconds = since.time_since_epoch().count();
    std::vector<std::byte> buffer(READ_BUFFER_BYTES);
    std::vector<MonitorRunNote> notes;
    std::size_t looked_at = 0;
    bool done = false;
    // Newest first, so that the bounds keep the newest; the walk ends at the first record
    // older than `since`.
    while (!done) {
        DWORD read = 0;
        DWORD needed = 0;
        if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                           buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed)) {
            // A record larger than the buffer is read again into a larger one; the end of the
            // log (ERROR_HANDLE_EOF) or any other failure ends the walk.
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
                buffer.resize(needed);
                continue;
            }
            break;
        }
        for (std::size_t offset = 0; offset < read && !done;) {
            EVENTLOGRECORD header{};
            if (read - offset < sizeof header) {
                break;
            }
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            if (header.Length < sizeof header || header.Length > read - offset ||
                header.TimeGenerated < since_seconds || ++looked_at > RECORDS_READ_AT_MOST) {
                done = true;
                break;
            }
            if (auto note =
                    note_of_event_record(buffer.data() + offset, header.Length, user.data())) {
                notes.push_back(std::move(*note));
                done = notes.size() >= MONITOR_RUN_NOTES_READ_AT_MOST;
            }
            offset += header.Length;
        }
    }
    CloseEventLog(log);
    std::reverse(notes.begin(), notes.end());
    return notes;
}

}  // namespace platform
