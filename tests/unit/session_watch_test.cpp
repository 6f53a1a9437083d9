// The service's watch over the sessions on Windows, natively and under Wine: the sessions'
// list, a real process held by its handle, Kivo's stand-in started in the console session with
// the user's token, and the channel naming its caller's process. Wine lists no sessions, tells
// no lock state and keeps no thread states: where it cannot show what Windows does, the tests
// say so and hold it to what it shows.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "platform/service_channel.h"
#include "platform/session_watch.h"
#include "platform/windows/service_security.h"
#include "platform/windows/thread_states.h"
#include "platform/windows/wide.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::running_under_wine;

std::string own_session() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return std::to_string(session);
}

// What the stand-in reported once it started.
struct StandInReport {
    DWORD process = 0;
    DWORD thread = 0;
    std::string station;
    std::string desktop;
};

// A copy of the stand-in as Kivo.exe in a folder of its own, so that its files are the test's.
class StandIn {
public:
    StandIn() {
        fs::copy_file(platform::make_system_platform()->program_folder() / "monitor_stand_in.exe",
                      path());
    }
    ~StandIn() { release(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    fs::path path() const { return folder_.path() / "Kivo.exe"; }

    // Starts it as this process's child, as any program of the session could.
    bool start_here(const wchar_t* arguments = L"") {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        std::wstring command_line = L"\"" + path().wstring() + L"\" " + arguments;
        if (!CreateProcessW(path().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, &startup, &started)) {
            return false;
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return true;
    }

    // Waits for its report; a new Wine process can take a few seconds to come up.
    std::optional<StandInReport> report() const {
        fs::path file = path();
        file += ".started";
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > give_up) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::istringstream lines(testing_support::read_bytes(file));
        StandInReport report;
        lines >> report.process >> report.thread >> report.station >> report.desktop;
        return report;
    }

    void release() const {
        fs::path file = path();
        file += ".release";
        testing_support::write_bytes(file, "");
    }

private:
    testing_support::TempFolder folder_;
};

bool wait_until_ended(platform::HeldProcess& process) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process.running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Suspends every thread of the process once, as a program of the user's own could.
void suspend_every_thread(DWORD process) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int suspended = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) {
            continue;
        }
        const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        ASSERT_NE(thread, nullptr) << GetLastError();
        EXPECT_NE(SuspendThread(thread), static_cast<DWORD>(-1)) << GetLastError();
        CloseHandle(thread);
        ++suspended;
    }
    CloseHandle(snapshot);
    EXPECT_GT(suspended, 0);
}

// One entry of an access list, its generic rights mapped as the object's kind maps them.
struct Entry {
    BYTE type;
    BYTE flags;
    DWORD mask;
    std::string sid;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
    *out << "(type " << int{entry.type} << ", flags " << int{entry.flags} << ", mask 0x" << std::hex
         << entry.mask << std::dec << ", " << entry.sid << ")";
}

struct AccessList {
    bool protected_list = false;
    std::vector<Entry> entries;
};

AccessList read_list(PSECURITY_DESCRIPTOR descriptor, DWORD all_access) {
    AccessList list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.protected_list = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present ||
        acl == nullptr) {
        return list;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        DWORD mask = allowed->Mask;
        // Windows maps GA to the kind's full rights when the object takes the list.
        if ((mask & GENERIC_ALL) != 0) {
            mask = (mask & ~GENERIC_ALL) | all_access;
        }
        list.entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, mask,
                                platform::sid_text(&allowed->SidStart)});
    }
    return list;
}

AccessList parse_list(const std::optional<std::wstring>& sddl, DWORD all_access) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sddl || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                     sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        ADD_FAILURE() << "no access list to read";
        return {};
    }
    AccessList list = read_list(descriptor, all_access);
    LocalFree(descriptor);
    return list;
}

// The access list a kernel object of this process's view carries, as Windows gives it back.
AccessList object_list(HANDLE object, DWORD all_access) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot read the access list: " << code;
        return {};
    }
    AccessList list = read_list(descriptor, all_access);
    LocalFree(descriptor);
    return list;
}

// ---------------------------------------------------------------------------------------------
// Sessions

TEST(SessionWatch, TheConsoleSessionIsListedWithItsUser) {
    std::string error;
    const auto sessions = platform::list_graphical_sessions(error);
    ASSERT_TRUE(sessions) << error;
    const std::string console = std::to_string(WTSGetActiveConsoleSessionId());
    int seen = 0;
    for (const platform::GraphicalSession& session : *sessions) {
        EXPECT_TRUE(platform::is_sid_text(session.account)) << session.account;
        if (session.id == console) {
            ++seen;
            EXPECT_EQ(session.account, platform::own_user_sid_text());
            EXPECT_TRUE(session.active);
            // Wine tells neither the lock state nor the log-on time.
            if (running_under_wine()) {
                EXPECT_FALSE(session.locked);
                EXPECT_EQ(session.started, std::nullopt);
            } else {
                EXPECT_TRUE(session.started);
            }
        }
    }
    EXPECT_EQ(seen, 1) << "the console's session " << console << " once";
}

// ---------------------------------------------------------------------------------------------
// Held processes

TEST(SessionWatch, AHeldProcessIsToldAsItRunsIsFrozenGoesOnAndEnds) {
    StandIn first;
    ASSERT_TRUE(first.start_here()) << GetLastError();
    const std::optional<StandInReport> report = first.report();
    ASSERT_TRUE(report);
    std::string error;
    const auto held = platform::hold_process(report->process, error);
    ASSERT_TRUE(held) << error;
    EXPECT_EQ(held->id(), report->process);
    EXPECT_TRUE(held->running());
    EXPECT_FALSE(held->stopped());
    EXPECT_EQ(held->session(), own_session());

    const std::optional<platform::Path> executable = held->executable();
    ASSERT_TRUE(executable);
    std::wstring other_case = first.path().wstring();
    for (wchar_t& c : other_case) {
        c = static_cast<wchar_t>(towupper(c));
    }
    struct Case {
        const char* what;
        platform::Path other;
        bool same;
    };
    const Case cases[] = {
        {"the stand-in's own path", first.path(), true},
        {"its path in capitals", other_case, true},
        {"a copy of it elsewhere",
         platform::make_system_platform()->program_folder() / "monitor_stand_in.exe", false},
        {"a file that is not there", first.path().parent_path() / "Kivo2.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::same_executable(*executable, c.other), c.same);
    }

    // Frozen as a child could freeze it. Wine tells no thread states (every thread of every
    // process reads as state 0, reason 0), so there the frozen process is not seen as such.
    suspend_every_thread(report->process);
    EXPECT_EQ(held->stopped(), !running_under_wine());
    // Frozen, it does not see that it is let go; continued, it does and ends by itself.
    first.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(held->running());
    ASSERT_TRUE(held->resume());
    EXPECT_FALSE(held->stopped());
    EXPECT_TRUE(wait_until_ended(*held));
    // Its id is held, and no other process got it; but a process ended is no process to hold.
    EXPECT_EQ(platform::hold_process(report->process, error), nullptr);
    EXPECT_NE(error.find("has ended"), std::string::npos) << error;

    StandIn second;
    ASSERT_TRUE(second.start_here()) << GetLastError();
    const std::optional<StandInReport> second_report = second.report();
    ASSERT_TRUE(second_report);
    const auto ended = platform::hold_process(second_report->process, error);
    ASSERT_TRUE(ended) << error;
    ASSERT_TRUE(ended->end());
    EXPECT_FALSE(ended->running());
    EXPECT_FALSE(ended->stopped());

    for (const std::int64_t no_process : {std::int64_t{0}, std::int64_t{-4}, 0x100000000LL}) {
        error.clear();
        EXPECT_EQ(platform::hold_process(no_process, error), nullptr) << no_process;
        EXPECT_FALSE(error.empty());
    }
}

// The system's process list as NtQuerySystemInformation writes it, made up here: Wine writes
// every thread as state 0, so only this shows the reading of a frozen process.
TEST(SessionWatch, AProcessIsFrozenWhenEveryThreadWaitsAsSuspended) {
    constexpr ULONG WAITING = 5;
    constexpr ULONG RUNNING = 2;
    constexpr ULONG SUSPENDED = 5;
    constexpr ULONG DELAYED = 4;  // Sleep
    struct Process {
        std::uintptr_t id;
        std::vector<std::pair<ULONG, ULONG>> threads;  // state, wait reason
    };
    const std::vector<Process> processes = {
        {10, {{WAITING, SUSPENDED}, {WAITING, SUSPENDED}}},
        {20, {{WAITING, SUSPENDED}, {WAITING, DELAYED}}},
        {30, {}},
        {40, {{RUNNING, SUSPENDED}}},
        {50, {{WAITING, SUSPENDED}}},
    };
    std::vector<unsigned char> list;
    for (std::size_t p = 0; p < processes.size(); ++p) {
        const Process& process = processes[p];
        SYSTEM_PROCESS_INFORMATION entry{};
        entry.NumberOfThreads = static_cast<ULONG>(process.threads.size());
        entry.UniqueProcessId = reinterpret_cast<HANDLE>(process.id);
        const std::size_t size =
            sizeof entry + process.threads.size() * sizeof(SYSTEM_THREAD_INFORMATION);
        entry.NextEntryOffset = p + 1 < processes.size() ? static_cast<ULONG>(size) : 0;
        const std::size_t start = list.size();
        list.resize(start + size);
        std::memcpy(list.data() + start, &entry, sizeof entry);
        for (std::size_t t = 0; t < process.threads.size(); ++t) {
            SYSTEM_THREAD_INFORMATION thread{};
            thread.ThreadState = process.threads[t].first;
            thread.WaitReason = process.threads[t].second;
            std::memcpy(list.data() + start + sizeof entry + t * sizeof thread, &thread,
                        sizeof thread);
        }
    }
    const std::pair<std::int64_t, bool> cases[] = {
        {10, true}, {20, false}, {30, false}, {40, false}, {50, true}, {60, false},
    };
    for (const auto& [id, frozen] : cases) {
        EXPECT_EQ(platform::every_thread_suspended(list, id), frozen) << id;
    }
    // A list cut short in the last process's threads is not read past its end.
    const std::span<const unsigned char> cut(list.data(), list.size() - 1);
    EXPECT_TRUE(platform::every_thread_suspended(cut, 10));
    EXPECT_FALSE(platform::every_thread_suspended(cut, 50));
}

// ---------------------------------------------------------------------------------------------
// Starting Kivo in a session

// The thread's list: waiting for it and asking about it, nothing that suspends, ends, reads or
// sets its context; and no SID but a real one gets in.
TEST(SessionWatch, KivosFirstThreadGivesTheUserOnlyWaitingAndAsking) {
    const std::string user = "S-1-5-21-1-2-3-1001";
    const AccessList thread = parse_list(platform::kivo_thread_sddl(user), THREAD_ALL_ACCESS);
    EXPECT_TRUE(thread.protected_list);
    ASSERT_EQ(thread.entries.size(), 4u);
    EXPECT_EQ(thread.entries[0].sid, "S-1-5-18");
    EXPECT_EQ(thread.entries[1].sid, "S-1-5-32-544");
    EXPECT_EQ(thread.entries[2].sid, user);
    EXPECT_EQ(thread.entries[3].sid, "S-1-3-4") << "OWNER RIGHTS";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(thread.entries[i].mask, static_cast<DWORD>(THREAD_ALL_ACCESS));
    }
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(thread.entries[i].mask,
                  static_cast<DWORD>(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION));
    }
    for (const char* refused : {"", "WD", "S-1-5-21-1-2-3-1001)(A;;GA;;;WD"}) {
        EXPECT_EQ(platform::kivo_thread_sddl(refused), std::nullopt) << refused;
    }
}

TEST(SessionWatch, KivoStartsInTheConsoleSessionAsItsUserUnderItsAccessLists) {
    std::string error;
    const auto sessions = platform::list_graphical_sessions(error);
    ASSERT_TRUE(sessions) << error;
    const std::string console = std::to_string(WTSGetActiveConsoleSessionId());
    const auto session = std::find_if(sessions->begin(), sessions->end(),
                                      [&](const auto& s) { return s.id == console; });
    ASSERT_NE(session, sessions->end());

    StandIn kivo;
    const platform::MonitorStart start = platform::start_monitor_in_session(*session, kivo.path());
    // Only the system may ask for a session's token (under Wine, everybody may).
    if (!running_under_wine() && platform::own_user_sid_text() != "S-1-5-18") {
        EXPECT_FALSE(start.started);
        GTEST_SKIP() << "only the system starts a program as a session's user: " << start.error;
    }
    ASSERT_TRUE(start.started) << start.error;
    EXPECT_FALSE(start.waiting);
    EXPECT_EQ(start.error, "");
    const std::optional<StandInReport> report = kivo.report();
    ASSERT_TRUE(report);
    EXPECT_EQ(CompareStringOrdinal(platform::utf8_to_wide(report->station).c_str(), -1, L"WinSta0",
                                   -1, TRUE),
              CSTR_EQUAL)
        << report->station;
    EXPECT_EQ(CompareStringOrdinal(platform::utf8_to_wide(report->desktop).c_str(), -1, L"Default",
                                   -1, TRUE),
              CSTR_EQUAL)
        << report->desktop;

    const auto held = platform::hold_process(report->process, error);
    ASSERT_TRUE(held) << error;
    EXPECT_EQ(held->session(), session->id);
    ASSERT_TRUE(held->executable());
    EXPECT_TRUE(platform::same_executable(*held->executable(), kivo.path()));

    // The lists the process and its first thread carry are the ones asked for.
    const HANDLE process = OpenProcess(READ_CONTROL, FALSE, report->process);
    const HANDLE thread = OpenThread(READ_CONTROL, FALSE, report->thread);
    ASSERT_TRUE(process != nullptr && thread != nullptr) << GetLastError();
    const AccessList process_list = object_list(process, PROCESS_ALL_ACCESS);
    const AccessList thread_list = object_list(thread, THREAD_ALL_ACCESS);
    CloseHandle(process);
    CloseHandle(thread);
    const AccessList asked_process =
        parse_list(platform::kivo_process_sddl(session->account), PROCESS_ALL_ACCESS);
    const AccessList asked_thread =
        parse_list(platform::kivo_thread_sddl(session->account), THREAD_ALL_ACCESS);
    EXPECT_TRUE(process_list.protected_list);
    EXPECT_EQ(process_list.entries, asked_process.entries);
    EXPECT_TRUE(thread_list.protected_list);
    EXPECT_EQ(thread_list.entries, asked_thread.entries);

    kivo.release();
    EXPECT_TRUE(wait_until_ended(*held));

    // A session that is no number, or that another account holds now, starts nothing.
    platform::GraphicalSession changed = *session;
    changed.account = "S-1-5-21-1-2-3-4242";
    platform::GraphicalSession garbled = *session;
    garbled.id = session->id + "x";
    for (const platform::GraphicalSession& refused : {changed, garbled}) {
        StandIn never;
        const platform::MonitorStart refusal =
            platform::start_monitor_in_session(refused, never.path());
        EXPECT_FALSE(refusal.started);
        EXPECT_FALSE(refusal.error.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::path started = never.path();
        started += ".started";
        EXPECT_FALSE(fs::exists(started));
    }
}

// ---------------------------------------------------------------------------------------------
// The channel's caller

// Records who connected, answers every line and stops when told.
class RecordingHandler : public platform::ChannelHandler {
public:
    std::optional<std::uint64_t> opened(const platform::ChannelPeer& peer,
                                        platform::ChannelReply&) override {
        peer_ = peer;
        return 1;
    }
    platform::ChannelReply received(std::uint64_t, std::string_view) override {
        return {"ok\n", false};
    }
    std::vector<std::pair<std::uint64_t, platform::ChannelReply>> overdue() override { return {}; }
    void closed(std::uint64_t) override {}
    bool stopping() override { return stop_; }

    std::optional<platform::ChannelPeer> peer_;
    std::atomic<bool> stop_{false};
};

// The caller is another program, as Kivo is to the service.
TEST(SessionWatch, TheChannelNamesTheCallersProcess) {
    RecordingHandler handler;
    std::atomic<bool> listening{false};
    std::string serve_error;
    std::thread server([&] {
        platform::serve_channel(
            handler, [&] { listening = true; }, serve_error);
        listening = true;
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listening && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StandIn caller;
    ASSERT_TRUE(caller.start_here(L"--call")) << GetLastError();
    const std::optional<StandInReport> report = caller.report();
    handler.stop_ = true;
    server.join();
    ASSERT_TRUE(report) << serve_error;

    ASSERT_TRUE(handler.peer_) << serve_error;
    EXPECT_EQ(handler.peer_->account, platform::own_user_sid_text());
    EXPECT_EQ(handler.peer_->process, report->process);
}

}  // namespace
#endif
