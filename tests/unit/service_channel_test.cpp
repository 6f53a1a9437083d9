// The system service's channel and store on Windows, natively and under Wine: the real service
// serves the real pipe from a thread of the test, and the programs' end of the channel talks to
// it. The access lists the service asks Windows for are read as text and taken apart here:
// Wine keeps none on files and lets every process do everything, so only their words can be
// checked there.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <tlhelp32.h>
#include <sddl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/service/protected_account.h"
#include "core/service/service_session.h"
#include "platform/process_guard.h"
#include "platform/service_channel.h"
#include "platform/service_store.h"
#include "platform/session_watch.h"
#include "platform/windows/service_security.h"
#include "platform/windows/wide.h"
#include "service/service.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::running_under_wine;

// How long one exchange may wait for its answer, in milliseconds. A service that hangs fails the
// test after ten seconds instead of blocking it.
constexpr int ANSWER_MS = 10000;

// The service serving the channel from a thread of its own; without its store unless asked.
class RunningService {
public:
    // Returns only once the service listens or has given up, so a test can connect straight away.
    // If the store cannot be opened no thread is started, listening() stays false and error()
    // tells why.
    explicit RunningService(bool with_store = false) {
        if (with_store && !service_.open_store(error_)) {
            return;
        }
        // Carries one answer from the thread to the constructor: true from the callback when the
        // pipe is open, false when serve() returned without ever calling it.
        std::promise<bool> started;
        std::future<bool> listening = started.get_future();
        thread_ = std::thread([this, &started] {
            // A promise takes its value only once, and a second set_value would throw. This flag
            // keeps the line after serve() from setting it again when a service that did listen
            // ends.
            bool told = false;
            served_ = service_.serve(
                [&] {
                    told = true;
                    started.set_value(true);
                },
                error_);
            if (!told) {
                started.set_value(false);
            }
        });
        listening_ = listening.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                     listening.get();
    }
    // Stops and joins before the members go, as the thread uses the service, the error text and
    // this object until serve() returns.
    ~RunningService() { stop(); }
    // The thread holds a pointer to this object, so a copy would share nothing useful and is ruled
    // out.
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    bool listening() const { return listening_; }
    const std::string& error() const { return error_; }

    // Whether serve() returned without a fault.
    bool stop() {
        // May be called by the test and again by the destructor: the second time the thread is no
        // longer joinable and the result is the same. It also works when no thread was ever
        // started.
        service_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
        // Read only after the join, so the thread has finished writing it. It stays false if
        // serve() reported a fault or was never reached.
        return served_;
    }

private:
    // Declared before the service, which is given a reference to it, so the log is made first and
    // destroyed last.
    std::ostringstream log_;
    service::Service service_{log_};
    std::thread thread_;
    bool listening_ = false;
    bool served_ = false;
    std::string error_;
};

// Records a failure but still returns null, so each test asserts the pointer before using it.
std::unique_ptr<platform::ChannelClient> connect() {
    std::string error;
    auto client = platform::connect_to_service(error);
    EXPECT_NE(client, nullptr) << error;
    return client;
}

// The answer to `line` as JSON; null when none came.
Json ask(platform::ChannelClient& client, std::string_view line) {
    std::string error;
    const std::optional<std::string> answer = client.exchange(line, ANSWER_MS, error);
    if (!answer) {
        ADD_FAILURE() << "no answer to " << line.substr(0, 80) << ": " << error;
        // Becomes a JSON null. Asking it for a value throws, so a test that goes on after a lost
        // answer fails at that point as well.
        return nullptr;
    }
    // Parses without exceptions; an answer that is no JSON comes back as a discarded value.
    return Json::parse(*answer, nullptr, false);
}

// The request the tests use to see whether a connection is alive: it needs no rights and no store,
// and its answer names the caller.
constexpr std::string_view WHOAMI = R"({"version": 1, "op": "whoami"})";

std::string own_sid_text() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // Holds the TOKEN_USER and, behind it, the SID its pointer refers to, so the buffer must live
    // until the text is made.
    BYTE buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    const std::string sid = platform::wide_to_utf8(text);
    // Windows allocated the text, and its memory goes back through LocalFree.
    LocalFree(text);
    return sid;
}

std::string own_user_name() {
    wchar_t name[256];
    // In characters, with room for the final zero. If the call fails the name is empty.
    DWORD size = 256;
    return GetUserNameW(name, &size) ? platform::wide_to_utf8(name) : std::string();
}

bool in_administrators() {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    BOOL member = FALSE;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    // The null token means the caller's own. Only an enabled group counts, so an administrator's
    // program that was not elevated answers false here, as the service is expected to do.
    CheckTokenMembership(nullptr, administrators, &member);
    return member != FALSE;
}

// Whether objects this process makes belong to the system or the administrators: an elevated
// administrator's token gives them to the Administrators group.
bool makes_objects_for_the_system() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = 0;
    // Asks for the token's default owner and not its user. The pipe's access list names no owner,
    // so a pipe made in this process gets this one, and the client's check of the server depends
    // on it.
    GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &size);
    CloseHandle(token);
    return platform::is_system_or_administrators(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
}

// ---------------------------------------------------------------------------------------------
// The channel

TEST(ServiceChannel, EachCallerIsToldWhoItIsAndABadLineHarmsNobodyElse) {
    RunningService service;
    ASSERT_TRUE(service.listening()) << service.error();

    // Both connections stay open through the whole test, to show that the bad lines sent on others
    // leave them alone.
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    // Under Wine the pipe's owner reads back as the user's group, and the check is relaxed.
    EXPECT_EQ(first->server_is_privileged(),
              running_under_wine() || makes_objects_for_the_system());

    // The service must find out by itself who is calling: the request names nobody, and the
    // expected values are read from this process's own token.
    for (platform::ChannelClient* client : {first.get(), second.get()}) {
        const Json me = ask(*client, WHOAMI);
        EXPECT_EQ(me.value("ok", false), true) << me.dump();
        EXPECT_EQ(me.value("account", ""), own_sid_text());
        EXPECT_EQ(me.value("administrator", false), in_administrators());
        EXPECT_EQ(me.value("name", ""), own_user_name());
    }

    struct Case {
        const char* what;
        std::string line;
        // An empty text means that the request succeeds. That is the case for an administrator
        // asking about another account.
        const char* error;
        bool stays_open;
    };
    // The first two lines are refused but complete, so the next request on the connection can
    // still be read. The third has 71,680 characters, and after it the service ends the
    // connection.
    const Case cases[] = {
        {"a garbled line", "{\"version\": 1, \"op\": ", "not_json", true},
        {"a line of the right form asking about somebody else",
         R"({"version": 1, "op": "status", "account": "S-1-5-21-1-2-3-4242"})",
         in_administrators() ? "" : "forbidden", true},
        {"a line longer than 64 KB", std::string(70 * 1024, 'x'), "too_long", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each bad line gets a connection of its own, since one of them is closed by it.
        auto client = connect();
        ASSERT_TRUE(client);
        const Json answer = ask(*client, c.line);
        if (*c.error == '\0') {
            EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        } else {
            EXPECT_EQ(answer.value("error", ""), c.error) << answer.dump();
        }
        std::string error;
        // Uses exchange() directly because no answer is a correct result here, while ask() would
        // record it as a failure.
        const std::optional<std::string> after = client->exchange(WHOAMI, ANSWER_MS, error);
        EXPECT_EQ(after.has_value(), c.stays_open) << error;
        // The callers who did nothing wrong are still served.
        EXPECT_EQ(ask(*first, WHOAMI).value("account", ""), own_sid_text());
    }
    EXPECT_EQ(ask(*second, WHOAMI).value("account", ""), own_sid_text());
    EXPECT_TRUE(service.stop()) << service.error();
}

TEST(ServiceChannel, ACallerWithTooManyConnectionsIsRefusedAndKeepsThoseItHas) {
    RunningService service;
    ASSERT_TRUE(service.listening()) << service.error();
    std::vector<std::unique_ptr<platform::ChannelClient>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(connect());
        ASSERT_TRUE(open.back());
        // The answer shows that the service has taken this connection on before the next one is
        // opened, so the count of eight is certain.
        ASSERT_EQ(ask(*open.back(), WHOAMI).value("ok", false), true);
    }
    // Opening the pipe succeeds even for the ninth. The refusal comes as the answer to its first
    // request, and then the connection is ended.
    auto ninth = connect();
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ask(*ninth, WHOAMI).value("error", ""), "busy");
    std::string error;
    EXPECT_FALSE(ninth->exchange(WHOAMI, ANSWER_MS, error));
    for (auto& client : open) {
        EXPECT_EQ(ask(*client, WHOAMI).value("ok", false), true);
    }
    // One of them goes, and a new one takes its place.
    open.pop_back();
    // Seven remain and this is the eighth again: the limit counts connections that are open, not
    // how many were ever made.
    auto again = connect();
    ASSERT_TRUE(again);
    EXPECT_EQ(ask(*again, WHOAMI).value("ok", false), true);
}

// A caller that writes request after request and reads none of its answers: the pipe fills up
// towards it, and the service stops reading from it, but answers everybody else.
TEST(ServiceChannel, ACallerThatReadsNoAnswersBlocksNobody) {
    RunningService service;
    ASSERT_TRUE(service.listening()) << service.error();
    // Opened without ChannelClient, whose exchange() reads an answer after each request.
    // Overlapped, so that the blocked write does not block the test too. The last two flags let
    // the service learn who the caller is without acting in its name.
    const HANDLE silent = CreateFileW(
        platform::utf8_to_wide(platform::SERVICE_CHANNEL_NAME).c_str(),
        platform::SERVICE_PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
    // Each request is 31 bytes with its line end, so 135,301 of them pass the 4 MB, far more than
    // the pipe is expected to take in while the answers are left unread.
    std::string flood;
    while (flood.size() < 4 * 1024 * 1024) {
        flood.append(WHOAMI).push_back('\n');
    }
    // Windows uses this structure, its event and the flood's bytes until the write is over, so
    // none of them may go before that.
    OVERLAPPED writing{};
    writing.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL finished =
        WriteFile(silent, flood.data(), static_cast<DWORD>(flood.size()), nullptr, &writing);
    EXPECT_FALSE(finished) << "the whole flood went in although nobody read its answers";
    // The write was accepted and is still under way; another error would mean that it had failed.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    auto other = connect();
    ASSERT_TRUE(other);
    EXPECT_EQ(ask(*other, WHOAMI).value("account", ""), own_sid_text());
    // A wait of zero only looks. The flood is still stuck, so the other caller was answered during
    // the blockage and not after it.
    EXPECT_EQ(WaitForSingleObject(writing.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    CancelIoEx(silent, &writing);
    DWORD written = 0;
    // Waits until the cancelled write has really ended. CancelIoEx only asks for it, and closing
    // or leaving earlier would take the memory from under the write.
    GetOverlappedResult(silent, &writing, &written, TRUE);
    CloseHandle(writing.hEvent);
    CloseHandle(silent);
    EXPECT_EQ(ask(*other, WHOAMI).value("account", ""), own_sid_text());
}

// Only one program answers on the pipe's name: a second server is refused while the first
// serves, and the service is refused a name that another program took first.
TEST(ServiceChannel, TheNameIsServedByOneProgramOnly) {
    {
        RunningService service;
        ASSERT_TRUE(service.listening()) << service.error();
        RunningService second;
        EXPECT_FALSE(second.listening());
        // serve() ended with a fault, so stop() answers false; the first service goes on, as the
        // next request shows.
        EXPECT_FALSE(second.stop());
        EXPECT_NE(second.error().find("another program holds the pipe"), std::string::npos)
            << second.error();
        auto client = connect();
        ASSERT_TRUE(client);
        EXPECT_EQ(ask(*client, WHOAMI).value("account", ""), own_sid_text());
    }
    // Possible only because the block above has ended and the service in it has let go of the
    // name. Four instances are allowed, so the service is not refused for want of room.
    const HANDLE squatter =
        CreateNamedPipeW(platform::utf8_to_wide(platform::SERVICE_CHANNEL_NAME).c_str(),
                         PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE, 4,
                         4096, 4096, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << GetLastError();
    {
        RunningService refused;
        EXPECT_FALSE(refused.listening());
        EXPECT_NE(refused.error().find("another program holds the pipe"), std::string::npos)
            << refused.error();
    }
    // The name is free once its last handle is closed, and the service can then take it.
    CloseHandle(squatter);
    RunningService afterwards;
    EXPECT_TRUE(afterwards.listening()) << afterwards.error();
}

TEST(ServiceChannel, StoppingEndsTheConnectionsAndFreesTheName) {
    // On the heap, so that the test can put a second service in its place later.
    auto service = std::make_unique<RunningService>();
    ASSERT_TRUE(service->listening()) << service->error();
    auto client = connect();
    ASSERT_TRUE(client);
    // Makes sure that the connection is in use when the service stops, and not merely waiting to
    // be accepted.
    ASSERT_EQ(ask(*client, WHOAMI).value("ok", false), true);
    EXPECT_TRUE(service->stop()) << service->error();
    std::string error;
    EXPECT_FALSE(client->exchange(WHOAMI, ANSWER_MS, error));
    // Not through connect(), which would count the expected null as a failure.
    EXPECT_EQ(platform::connect_to_service(error), nullptr);

    // The new service is made before the old object is destroyed, so it can listen only because
    // stop() already gave up the name. The old client still holds its end of the pipe at this time
    // and must not stand in the way.
    service = std::make_unique<RunningService>();
    EXPECT_TRUE(service->listening()) << service->error();
}

// A protected account, as Ormelin will save its settings: protected by an administrator, unlocked
// with its password on one connection, saved with the token on that connection only. The store
// is the real one (under Wine, the prefix's %ProgramData%).
TEST(ServiceChannel, AProtectedAccountIsUnlockedAndSavedThroughThePipe) {
    if (!in_administrators()) {
        GTEST_SKIP() << "protecting an account is an administrator's act";
    }
    RunningService service(true);
    ASSERT_TRUE(service.listening()) << service.error();
    const std::string account = own_sid_text();
    auto ormelin = connect();
    auto other = connect();
    ASSERT_TRUE(ormelin && other);
    const Json settings = {{"countdown_seconds", 45}, {"rules", Json::array()}};
    const Json protect = {{"version", 1},
                          {"op", "protect"},
                          {"account", account},
                          {"settings", settings},
                          {"password", "ひみつ"}};
    ASSERT_EQ(ask(*ormelin, protect.dump()).value("ok", false), true);
    // The account's read-only copy follows each change, for a program started while the
    // service is down.
    const auto copy = [] {
        std::string error;
        const std::optional<std::string> text = platform::read_own_account_copy(error);
        EXPECT_TRUE(text) << error;
        return core::parse_account_copy(text.value_or(""));
    };
    std::optional<core::AccountCopy> copied = copy();
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->is_protected);
    ASSERT_TRUE(copied->settings);
    EXPECT_EQ(copied->settings->countdown_seconds, 45);

    EXPECT_EQ(
        ask(*ormelin, R"({"version":1,"op":"unlock","password":"ちがう"})").value("error", ""),
        "wrong_password");
    const Json unlocked = ask(*ormelin, R"({"version":1,"op":"unlock","password":"ひみつ"})");
    ASSERT_EQ(unlocked.value("ok", false), true) << unlocked.dump();
    const std::string token = unlocked.value("token", "");
    Json save = {{"version", 1}, {"op", "save"}, {"token", token}, {"settings", settings}};
    save["settings"]["countdown_seconds"] = 90;
    EXPECT_EQ(ask(*other, save.dump()).value("error", ""), "bad_token");
    ASSERT_EQ(ask(*ormelin, save.dump()).value("ok", false), true);
    const Json status = ask(*ormelin, R"({"version":1,"op":"status"})");
    EXPECT_EQ(status.value("protected", false), true);
    EXPECT_EQ(status["settings"].value("countdown_seconds", 0), 90);
    // The settings file's own bytes, in the account's folder of the store.
    std::string error;
    const auto stored = platform::read_store_file(
        platform::service_store_folder() / platform::utf8_to_wide(account) / L"Ormelin.json",
        error);
    ASSERT_TRUE(stored) << error;
    EXPECT_NE(stored->find("\r\n    \"countdown_seconds\": 90,\r\n"), std::string::npos);
    copied = copy();
    ASSERT_TRUE(copied && copied->settings);
    EXPECT_EQ(copied->settings->countdown_seconds, 90);

    const Json unprotect = {{"version", 1}, {"op", "unprotect"}, {"account", account}};
    EXPECT_EQ(ask(*ormelin, unprotect.dump()).value("protected", true), false);
    EXPECT_EQ(ask(*ormelin, save.dump()).value("error", ""), "not_protected");
    copied = copy();
    ASSERT_TRUE(copied);
    EXPECT_FALSE(copied->is_protected);
}

TEST(ServiceChannel, TheProgramsSessionUnlocksSavesAndGrants) {
    if (!in_administrators()) {
        GTEST_SKIP() << "protecting an account is an administrator's act";
    }
    RunningService service(true);
    ASSERT_TRUE(service.listening()) << service.error();
    const std::string account = own_sid_text();
    auto administrator = connect();
    ASSERT_TRUE(administrator);
    const Json protect = {{"version", 1},
                          {"op", "protect"},
                          {"account", account},
                          {"settings", {{"countdown_seconds", 45}, {"rules", Json::array()}}},
                          {"password", "ひみつ"}};
    ASSERT_EQ(ask(*administrator, protect.dump()).value("ok", false), true);

    core::ServiceSession session;
    core::ServiceAnswer answer;
    const std::optional<core::ServiceStatus> status = session.status(answer);
    ASSERT_TRUE(status) << answer.message;
    EXPECT_TRUE(status->protected_account);
    core::Settings settings;
    std::string error;
    ASSERT_TRUE(
        core::read_settings(status->settings_text, settings, core::SettingsReader::Monitor, error))
        << error;
    EXPECT_EQ(settings.countdown_seconds, 45);

    // Kivo's session reports on a connection of its own, where it hears of the save.
    core::ServiceSession kivo;
    const core::ServiceAnswer reported = kivo.report({{"countdown", false}, {"locked", false}});
    ASSERT_TRUE(reported.ok) << reported.message;

    EXPECT_EQ(session.save(settings, std::nullopt).error, "bad_token") << "nothing before unlock";
    EXPECT_EQ(session.unlock("ちがう").error, "wrong_password");
    ASSERT_TRUE(session.unlock("ひみつ").ok);
    settings.countdown_seconds = 90;
    EXPECT_TRUE(session.save(settings, std::nullopt).ok);
    std::vector<std::string> heard;
    bool broken = false;
    for (int tries = 0; tries < 40 && heard.empty() && !broken; ++tries) {
        Sleep(50);
        heard = kivo.take_events(broken);
    }
    EXPECT_EQ(heard, std::vector<std::string>{"saved"}) << "pushed on the pipe, unasked";
    EXPECT_FALSE(broken);
    EXPECT_TRUE(session.take_events(broken).empty()) << "the saving connection reported nothing";
    const core::ServiceAnswer granted = session.grant(30);
    ASSERT_TRUE(granted.ok) << granted.message;
    EXPECT_EQ(granted.body.value("mode", ""), "timed");
    const core::ServiceAnswer permission = session.read("permission");
    ASSERT_TRUE(permission.ok) << permission.message;
    EXPECT_EQ(permission.body["permission"].value("until", ""), granted.body.value("until", ""));
    EXPECT_EQ(session.status(answer)->settings_text.find("\"countdown_seconds\": 90") !=
                  std::string::npos,
              true);

    const Json unprotect = {{"version", 1}, {"op", "unprotect"}, {"account", account}};
    EXPECT_EQ(ask(*administrator, unprotect.dump()).value("protected", true), false);
    EXPECT_EQ(session.grant(30).error, "not_protected");
}

// ---------------------------------------------------------------------------------------------
// The access lists, as the service asks Windows for them

struct Entry {
    std::string sid;
    // The rights with generic ones already turned into file rights by Windows, so they compare
    // with the FILE_ constants.
    DWORD mask = 0;
    BYTE flags = 0;
};

// A security descriptor reduced to what the tests compare. The entries keep the order of the list.
struct Descriptor {
    // Empty when the SDDL names no owner; the object then gets the default owner of the process
    // that makes it.
    std::string owner;
    // The "P" in the SDDL: the object takes no entries from its parent folder.
    bool protected_list = false;
    std::vector<Entry> entries;
};

// The SDDL text taken apart by Windows itself.
Descriptor parse(const std::wstring& sddl) {
    Descriptor parsed;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Allocates the descriptor. The owner and the list read from it below point into it, so all
    // texts are copied out before LocalFree.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        ADD_FAILURE() << "Windows does not read the SDDL: " << GetLastError();
        return parsed;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) {
        parsed.owner = platform::sid_text(owner);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    parsed.protected_list = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    // The list can be null when the descriptor has none, and the loop then adds nothing.
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(list, i, &ace);
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID is read at the place it has in an access-allowed entry, and other kinds can keep
        // it elsewhere, so the type is checked first.
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        parsed.entries.push_back({platform::sid_text(const_cast<DWORD*>(&allowed->SidStart)),
                                  allowed->Mask, allowed->Header.AceFlags});
    }
    LocalFree(descriptor);
    return parsed;
}

// Windows replaces generic rights by these when a file or pipe is opened. Without the step
// GENERIC_WRITE would share no bit with the masks in the list.
DWORD file_rights(DWORD asked) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    MapGenericMask(&asked, &mapping);
    return asked;
}

constexpr const char* SYSTEM = "S-1-5-18";
constexpr const char* ADMINISTRATORS = "S-1-5-32-544";
constexpr const char* AUTHENTICATED_USERS = "S-1-5-11";

TEST(ServiceAccessLists, ThePipeLetsUsersTalkButNotAnswer) {
    // The users' mask is FILE_GENERIC_READ and FILE_GENERIC_WRITE together, 0x12019f, without the
    // bit 0x4, which on a pipe is the right to create a further instance.
    EXPECT_EQ(platform::service_pipe_sddl(), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019b;;;AU)");
    const Descriptor pipe = parse(platform::service_pipe_sddl());
    EXPECT_TRUE(pipe.protected_list);
    // With no owner in the text the process's default owner applies, which is what the client
    // looks at to judge the server.
    EXPECT_EQ(pipe.owner, "");
    ASSERT_EQ(pipe.entries.size(), 3u);
    EXPECT_EQ(pipe.entries[0].sid, SYSTEM);
    EXPECT_EQ(pipe.entries[0].mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(pipe.entries[1].sid, ADMINISTRATORS);
    EXPECT_EQ(pipe.entries[1].mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    const Entry& users = pipe.entries[2];
    EXPECT_EQ(users.sid, AUTHENTICATED_USERS);
    EXPECT_EQ(users.mask & FILE_CREATE_PIPE_INSTANCE, 0u);
    // Everything a program of the user's session opens the pipe with is granted; what a plain
    // GENERIC_WRITE would ask for is not.
    const DWORD client = file_rights(platform::SERVICE_PIPE_CLIENT_ACCESS);
    // No bit the client asks for may be missing in the grant, or opening the pipe would fail as a
    // whole.
    EXPECT_EQ(client & ~users.mask, 0u);
    EXPECT_NE(client & FILE_WRITE_DATA, 0u);
    EXPECT_NE(client & READ_CONTROL, 0u) << "the client reads the pipe's owner";
    // GENERIC_WRITE brings the right to append, which is the same bit as creating an instance. A
    // client that asked for it would therefore be refused.
    EXPECT_NE(file_rights(GENERIC_WRITE) & ~users.mask, 0u);
}

TEST(ServiceAccessLists, TheStoreIsTheSystemsAloneOrUsersMayOnlyPassThrough) {
    using platform::StoreFolderAccess;
    EXPECT_EQ(platform::service_store_sddl(StoreFolderAccess::Private),
              L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(platform::service_store_sddl(StoreFolderAccess::Traversable),
              L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x100020;;;AU)");
    for (const StoreFolderAccess access :
         {StoreFolderAccess::Private, StoreFolderAccess::Traversable}) {
        const Descriptor store = parse(platform::service_store_sddl(access));
        EXPECT_EQ(store.owner, ADMINISTRATORS);
        EXPECT_TRUE(store.protected_list);
        // Stops here if entries are missing, since the loop reads the first two by index.
        ASSERT_GE(store.entries.size(), 2u);
        // The system and administrators, on the folder and everything made in it.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(store.entries[i].sid, i == 0 ? SYSTEM : ADMINISTRATORS);
            EXPECT_EQ(store.entries[i].mask, static_cast<DWORD>(FILE_ALL_ACCESS));
            EXPECT_EQ(store.entries[i].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        }
        if (access == StoreFolderAccess::Private) {
            EXPECT_EQ(store.entries.size(), 2u);
        } else {
            ASSERT_EQ(store.entries.size(), 3u);
            EXPECT_EQ(store.entries[2].sid, AUTHENTICATED_USERS);
            EXPECT_EQ(store.entries[2].mask, static_cast<DWORD>(FILE_TRAVERSE | SYNCHRONIZE));
            // Not inherited: users may pass through this folder, but gain nothing on what is made
            // in it.
            EXPECT_EQ(store.entries[2].flags, 0);
        }
    }
}

TEST(ServiceAccessLists, AnAccountsCopyIsReadByThatAccountAlone) {
    const std::string reader = "S-1-5-21-1-2-3-1001";
    EXPECT_EQ(platform::service_copy_sddl(reader),
              L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)");
    const Descriptor copy = parse(platform::service_copy_sddl(reader).value_or(std::wstring()));
    EXPECT_EQ(copy.owner, ADMINISTRATORS);
    EXPECT_TRUE(copy.protected_list);
    ASSERT_EQ(copy.entries.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(copy.entries[i].sid, i == 0 ? SYSTEM : ADMINISTRATORS);
        EXPECT_EQ(copy.entries[i].mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    }
    EXPECT_EQ(copy.entries[2].sid, reader);
    EXPECT_EQ(copy.entries[2].mask, static_cast<DWORD>(FILE_GENERIC_READ));
    EXPECT_EQ(copy.entries[2].flags, 0);
    EXPECT_EQ(copy.entries[2].mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | DELETE), 0u);

    // Only a SID exactly as Windows writes it goes into the list: each of these would name
    // somebody else, or write entries of its own.
    const testing_support::TempFolder scratch;
    const fs::path file = scratch.path() / "copy.json";
    for (const char* refused :
         {"", "1000", "WD", "BA", "S-1-5-21-1-2-3-1001)(A;;FA;;;WD", "S-1-0x5-21-1-2-3-1001",
          "S-1-5-021-1-2-3-1001", "s-1-5-18", "S-1-5-21-1-2-3-1001 ", "S-1-5-21-ひ"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(platform::is_sid_text(refused));
        EXPECT_EQ(platform::service_copy_sddl(refused), std::nullopt);
        std::string error;
        EXPECT_FALSE(platform::write_store_file_readable_by(file, "{}", refused, error));
        EXPECT_NE(error.find("no SID"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(fs::exists(scratch.path() / "copy.json.tmp"));
    }
    for (const std::string& taken : {reader, std::string(SYSTEM), own_sid_text()}) {
        SCOPED_TRACE(taken);
        EXPECT_TRUE(platform::is_sid_text(taken));
        std::string error;
        EXPECT_TRUE(platform::write_store_file_readable_by(file, "{\"a\": 1}", taken, error))
            << error;
        EXPECT_EQ(platform::read_store_file(file, error), "{\"a\": 1}") << error;
        EXPECT_FALSE(fs::exists(scratch.path() / "copy.json.tmp"));
    }
}

// Kivo's own process on a protected account: the child may wait for it and ask its name, and
// nothing more; the system and administrators keep full control, and no SID but a real one gets
// into the list.
TEST(ServiceAccessLists, KivosProcessGivesTheUserOnlyWaitingAndItsName) {
    const std::string user = "S-1-5-21-1-2-3-1001";
    const Descriptor process = parse(platform::kivo_process_sddl(user).value_or(std::wstring()));
    EXPECT_TRUE(process.protected_list);
    ASSERT_EQ(process.entries.size(), 4u);
    EXPECT_EQ(process.entries[0].sid, SYSTEM);
    EXPECT_EQ(process.entries[1].sid, ADMINISTRATORS);
    EXPECT_EQ(process.entries[2].sid, user);
    EXPECT_EQ(process.entries[3].sid, "S-1-3-4") << "OWNER RIGHTS";
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(process.entries[i].mask,
                  static_cast<DWORD>(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION));
        EXPECT_EQ(process.entries[i].mask & (PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME |
                                             PROCESS_VM_READ | PROCESS_VM_WRITE | WRITE_DAC),
                  0u);
    }
    for (const char* refused : {"", "WD", "S-1-5-21-1-2-3-1001)(A;;GA;;;WD"}) {
        EXPECT_EQ(platform::kivo_process_sddl(refused), std::nullopt) << refused;
    }
    // Kivo sets it on its own process; Windows takes it (Wine keeps no list to enforce).
    std::string error;
    EXPECT_TRUE(platform::guard_own_process(error)) << error;
}

// The installer makes the store before the service first starts, so that no user makes it first;
// it must make it exactly as the service would, or the service would set it aside at once.
TEST(ServiceAccessLists, TheInstallerMakesTheStoreWithTheServicesList) {
    std::ifstream in(ORMELIN_WINDOWS_INSTALLER, std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty()) << ORMELIN_WINDOWS_INSTALLER;
    const auto defined = [&script](const std::string& name) {
        const std::string define = "!define " + name + " \"";
        const std::size_t start = script.find(define);
        if (start == std::string::npos) {
            return std::string("(not defined)");
        }
        const std::size_t from = start + define.size();
        return script.substr(from, script.find('"', from) - from);
    };
    using platform::StoreFolderAccess;
    EXPECT_EQ(defined("STORE_SDDL"),
              platform::wide_to_utf8(platform::service_store_sddl(StoreFolderAccess::Private)));
    EXPECT_EQ(defined("COPIES_SDDL"),
              platform::wide_to_utf8(platform::service_store_sddl(StoreFolderAccess::Traversable)));
    // The folders the installer makes are the ones the service looks for.
    EXPECT_EQ(defined("STORE_FOLDER"),
              platform::wide_to_utf8(platform::service_store_folder().filename().wstring()));
    EXPECT_EQ(defined("COPIES_FOLDER"),
              platform::wide_to_utf8(
                  platform::service_copies_folder().value_or(fs::path()).filename().wstring()));
}

// ---------------------------------------------------------------------------------------------
// The store

using testing_support::TempFolder;
using testing_support::write_bytes;

// Making a folder owned by the Administrators group takes an administrator's token (Wine's
// processes all have one).
bool can_make_the_systems_folders() {
    return running_under_wine() || makes_objects_for_the_system();
}

TEST(ServiceStore, FilesAreReplacedInOneStepAndLinkedOnesAreRefused) {
    const TempFolder scratch;
    const fs::path file = scratch.path() / "service.json";
    std::string error;
    // A missing file gives no bytes and no error, which sets it apart from one that exists but is
    // refused; those leave a reason in the error.
    EXPECT_EQ(platform::read_store_file(file, error), std::nullopt);
    EXPECT_EQ(error, "");

    using namespace std::string_view_literals;
    // The suffix keeps the length, so the zero byte in the second value does not cut it short. The
    // second pass also writes over a file that exists.
    for (const std::string_view bytes : {"{\"a\": 1}\r\n"sv, "b\0c"sv}) {
        ASSERT_TRUE(platform::write_store_file(file, bytes, error)) << error;
        EXPECT_EQ(platform::read_store_file(file, error), bytes) << error;
        EXPECT_FALSE(fs::exists(scratch.path() / "service.json.tmp"));
    }
    // A leftover of a write cut short does not stand in the way.
    write_bytes(scratch.path() / "service.json.tmp", "half");
    ASSERT_TRUE(platform::write_store_file(file, "whole", error)) << error;
    EXPECT_EQ(platform::read_store_file(file, error), "whole");

    // A second name for the file: whoever made it could change the file through it.
    const fs::path other = scratch.path() / "other-name.json";
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), file.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(platform::read_store_file(file, error), std::nullopt);
    EXPECT_NE(error.find("hard link"), std::string::npos) << error;
    // Writing gives the store's name a file of its own again.
    ASSERT_TRUE(platform::write_store_file(file, "own", error)) << error;
    // The write put a new file under the name instead of changing the shared one, so the other
    // name still holds the old bytes on the next line.
    EXPECT_EQ(platform::read_store_file(file, error), "own") << error;
    EXPECT_EQ(testing_support::read_bytes(other), "whole");

    fs::create_directory(scratch.path() / "folder.json");
    EXPECT_EQ(platform::read_store_file(scratch.path() / "folder.json", error), std::nullopt);
    EXPECT_NE(error, "");
}

TEST(ServiceStore, AFolderTheServiceDidNotMakeIsSetAside) {
    if (!can_make_the_systems_folders()) {
        GTEST_SKIP() << "only an administrator makes folders that belong to the system";
    }
    using platform::StoreFolderAccess;
    const TempFolder scratch;
    const fs::path store = scratch.path() / "Ormelin";

    platform::StoreFolderCheck made =
        platform::prepare_store_folder(store, StoreFolderAccess::Private);
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.set_aside, std::nullopt);
    EXPECT_TRUE(fs::is_directory(store));
    // Made once, it is the system's own from then on.
    made = platform::prepare_store_folder(store, StoreFolderAccess::Private);
    EXPECT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.set_aside, std::nullopt);
    // Removes only an empty folder and throws otherwise, so this also shows that preparing the
    // store leaves nothing in it.
    fs::remove(store);

    struct Case {
        const char* what;
        // Puts something in the store's place before the folder is prepared. The lambdas capture
        // nothing, so a plain function pointer is enough.
        void (*plant)(const fs::path& store);
        bool set_aside_under_wine;
    };
    const Case cases[] = {
        {"a file in the folder's place", [](const fs::path& at) { write_bytes(at, "planted"); },
         true},
        // Wine keeps no access list: a folder is taken as it is there.
        {"a folder that a user made, with the list it took from its parent",
         [](const fs::path& at) {
             fs::create_directory(at);
             write_bytes(at / "service.json", "planted");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(store);
        const platform::StoreFolderCheck check =
            platform::prepare_store_folder(store, StoreFolderAccess::Private);
        ASSERT_TRUE(check.ok) << check.error;
        if (running_under_wine() && !c.set_aside_under_wine) {
            EXPECT_EQ(check.set_aside, std::nullopt);
        } else {
            ASSERT_TRUE(check.set_aside.has_value());
            // What was found is renamed within the same parent folder, under a name that starts
            // with the store's own.
            EXPECT_EQ(check.set_aside->parent_path(), store.parent_path());
            EXPECT_EQ(check.set_aside->filename().string().rfind("Ormelin.set-aside-", 0), 0u);
            // The old content must survive the move, whether the thing set aside is a file or a
            // folder with a file in it.
            EXPECT_EQ(testing_support::read_bytes(fs::is_directory(*check.set_aside)
                                                      ? *check.set_aside / "service.json"
                                                      : *check.set_aside),
                      "planted");
            EXPECT_TRUE(fs::is_directory(store));
            EXPECT_TRUE(fs::is_empty(store));
        }
        // Clears the place for the next case; what was set aside stays next to it under its other
        // name.
        fs::remove_all(store);
    }
}

// A symbolic link at `link` to `target`; false where none can be made (Wine 8 answers success
// and makes none, Windows wants developer mode or an administrator).
bool make_link(const fs::path& link, const fs::path& target, bool folder) {
    constexpr DWORD ALLOW_UNPRIVILEGED_CREATE = 0x2;
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return false;
    }
    // Gives the attributes of the link itself and not of its target, so it shows whether a link is
    // really there after a reported success.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(ServiceStore, LinksAreNeitherReadNorFollowed) {
    const TempFolder scratch;
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    write_bytes(elsewhere / "real.json", "real");
    const fs::path file = scratch.path() / "service.json";
    if (!make_link(file, elsewhere / "real.json", false)) {
        GTEST_SKIP() << "no symbolic link can be made here";
    }
    std::string error;
    // The target is an ordinary file that could be read, so the refusal comes from the link alone.
    EXPECT_EQ(platform::read_store_file(file, error), std::nullopt);
    EXPECT_NE(error.find("reparse point"), std::string::npos) << error;

    // Returns instead of skipping, because the check on the linked file has already been made and
    // should count.
    if (!can_make_the_systems_folders()) {
        return;
    }
    const fs::path store = scratch.path() / "Ormelin";
    ASSERT_TRUE(make_link(store, elsewhere, true));
    const platform::StoreFolderCheck check =
        platform::prepare_store_folder(store, platform::StoreFolderAccess::Private);
    ASSERT_TRUE(check.ok) << check.error;
    ASSERT_TRUE(check.set_aside.has_value());
    // The link itself went aside; what it pointed to is as it was, and the store is new.
    EXPECT_NE(GetFileAttributesW(check.set_aside->c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(testing_support::read_bytes(elsewhere / "real.json"), "real");
    // symlink_status does not follow links, so a link to a folder would not pass as a folder here.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(store)));
    EXPECT_TRUE(fs::is_empty(store));
}

// The programs' side of the copies: the account's own file of the real copies folder (under
// Wine, the prefix's %ProgramData%), read as the service wrote it, and nothing else.
TEST(ServiceStore, AnAccountReadsItsOwnCopyAndNothingPlantedInItsPlace) {
    if (!can_make_the_systems_folders()) {
        GTEST_SKIP() << "only an administrator makes folders that belong to the system";
    }
    const std::optional<fs::path> copies = platform::service_copies_folder();
    ASSERT_TRUE(copies.has_value());
    // Beside the store, never in it: the store's list is the system's alone.
    EXPECT_EQ(copies->parent_path(), platform::service_store_folder().parent_path());
    EXPECT_EQ(copies->filename(), L"Ormelin-accounts");
    const platform::StoreFolderCheck folder =
        platform::prepare_store_folder(*copies, platform::StoreFolderAccess::Traversable);
    ASSERT_TRUE(folder.ok) << folder.error;

    const std::string account = own_sid_text();
    const fs::path own = *copies / platform::utf8_to_wide(account + ".json");
    const fs::path other_account = *copies / L"S-1-5-21-1-2-3-1001.json";
    const fs::path second_name = *copies / L"second-name.json";
    const auto clean = [&] {
        for (const fs::path& file : {own, other_account, second_name}) {
            std::error_code ignored;
            fs::remove_all(file, ignored);
        }
    };
    clean();

    std::string error;
    // None yet: the account has no copy, which is no fault; another account's is not its own.
    ASSERT_TRUE(platform::write_store_file_readable_by(other_account, "theirs",
                                                       "S-1-5-21-1-2-3-1001", error))
        << error;
    EXPECT_EQ(platform::read_own_account_copy(error), std::nullopt);
    EXPECT_EQ(error, "");

    ASSERT_TRUE(platform::write_store_file_readable_by(own, "ours", account, error)) << error;
    EXPECT_EQ(platform::read_own_account_copy(error), "ours") << error;
    // A program is reading the copy while the service replaces it: the service waits for the
    // read to end rather than keep the old rules there.
    {
        const HANDLE reading =
            CreateFileW(own.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reading, INVALID_HANDLE_VALUE);
        std::thread reader([reading] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            CloseHandle(reading);
        });
        const bool replaced = platform::write_store_file_readable_by(own, "newer", account, error);
        reader.join();
        EXPECT_TRUE(replaced) << error;
    }
    EXPECT_EQ(platform::read_own_account_copy(error), "newer") << error;

    // A second name would let whoever made it change the copy through it.
    ASSERT_TRUE(CreateHardLinkW(second_name.c_str(), own.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(platform::read_own_account_copy(error), std::nullopt);
    EXPECT_NE(error.find("hard link"), std::string::npos) << error;
    fs::remove(second_name);
    EXPECT_EQ(platform::read_own_account_copy(error), "newer") << error;

    fs::remove(own);
    fs::create_directory(own);
    EXPECT_EQ(platform::read_own_account_copy(error), std::nullopt);
    EXPECT_NE(error, "");
    fs::remove(own);

    if (make_link(own, other_account, false)) {
        EXPECT_EQ(platform::read_own_account_copy(error), std::nullopt);
        EXPECT_NE(error.find("reparse point"), std::string::npos) << error;
    }
    clean();
}

// The processes of this user that run Kivo.exe, by their ids.
std::vector<DWORD> kivo_processes() {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"Kivo.exe") == 0) {
            found.push_back(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return found;
}

bool wait_for(const std::function<bool()>& condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Kivo.exe here is the Qt-free stand-in, which claims and beats as Kivo does but never locks. Wine
// lists no sessions and sends no session changes; the console session it answers for is watched
// all the same: a Kivo ended there is started again, as the user, on winsta0\default, and one
// that does not lock while a rule applies is overtaken by the service.
TEST(ServiceWatch, AKivoEndedInTheConsoleSessionIsStartedAgainAndOneThatNeverLocksIsOvertaken) {
    if (!running_under_wine()) {
        GTEST_SKIP() << "the service starts Kivo as another user only when it runs as SYSTEM";
    }
    const fs::path kivo = platform::monitor_beside_service();
    ASSERT_TRUE(fs::exists(kivo)) << kivo.string();
    for (const DWORD left : kivo_processes()) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, left);
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
    RunningService service(true);
    ASSERT_TRUE(service.listening()) << service.error();
    const std::string account = own_sid_text();
    auto admin = connect();
    ASSERT_TRUE(admin);
    const Json protect = {{"version", 1},
                          {"op", "protect"},
                          {"account", account},
                          {"settings", {{"rules", Json::array()}}},
                          {"password", "ひみつ"}};
    ASSERT_EQ(ask(*admin, protect.dump()).value("ok", false), true);

    const auto start_kivo = [&] {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        std::wstring command = L"\"" + kivo.wstring() + L"\"";
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
        CloseHandle(started.hThread);
        return started;
    };
    // The autostart's Kivo claims the session: a second one then ends at once.
    const PROCESS_INFORMATION first = start_kivo();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(wait_for([&] {
        const PROCESS_INFORMATION second = start_kivo();
        const bool ended = WaitForSingleObject(second.hProcess, 5000) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(second.hProcess, 1);
        }
        CloseHandle(second.hProcess);
        return ended;
    })) << "the first Kivo never became the session's own";

    // The store outlives the test in the prefix: only a record made from now on counts.
    const auto recorded = [&](const char* kind, const char* field, const char* value) {
        const Json read = ask(*admin, R"({"version":1,"op":"read","what":"history"})");
        long long found = 0;
        for (const Json& event : read["history"].value("events", Json::array())) {
            if (event.value("kind", "") == kind && event.value(field, "") == value) {
                found += event.value("count", 1LL);  // like events of a full day are merged
            }
        }
        return found;
    };
    const long long gaps_before = recorded("gap", "detail", "ended");
    TerminateProcess(first.hProcess, 1);
    WaitForSingleObject(first.hProcess, 10000);
    DWORD again = 0;
    EXPECT_TRUE(wait_for([&] {
        const std::vector<DWORD> running = kivo_processes();
        again = running.size() == 1 && running[0] != first.dwProcessId ? running[0] : 0;
        return again != 0;
    })) << "no Kivo was started again";
    CloseHandle(first.hProcess);
    EXPECT_TRUE(wait_for([&] { return recorded("gap", "detail", "ended") > gaps_before; }))
        << "the time without a Kivo is not in the history";


    // A rule now applies, and the stand-in never locks: once the countdown and a minute went by,
    // the service asks Windows to take the session back to the sign-in screen. Wine answers that
    // it did and does nothing, so the asking and its record are what is seen.
    Json days = Json::object();
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat", "hol"}) {
        days[day] = true;
    }
    Json restricting = protect;
    restricting["settings"] = {{"countdown_seconds", 5},
                               {"lock_action", {{"action_type", "lock"}}},
                               {"rules",
                                {{{"id", 1},
                                  {"name", "終日"},
                                  {"active", true},
                                  {"start_time", "00:00"},
                                  {"end_time", "24:00"},
                                  {"days", days}}}}};
    const auto locks_recorded = [&] { return recorded("service_locked", "outcome", "ok"); };
    const long long locks_before = locks_recorded();
    ASSERT_EQ(ask(*admin, restricting.dump()).value("ok", false), true);
    // A permission an earlier test granted would allow the time.
    std::error_code ignored;
    fs::remove(platform::service_store_folder() / account / "Ormelin_admin_override.json", ignored);
    EXPECT_TRUE(wait_for([&] { return locks_recorded() > locks_before; }, 150))
        << "the service did not disconnect the session";

    ask(*admin, Json({{"version", 1}, {"op", "unprotect"}, {"account", account}}).dump());
    for (const DWORD left : kivo_processes()) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, left);
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

}  // namespace
#endif
