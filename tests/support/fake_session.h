// Session services for tests: answers come from a script and every call is recorded.
#pragma once

#include <cctype>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/session.h"

namespace testing_support {

class FakeSessionServices : public platform::SessionServices {
public:
    struct ShellCall {
        std::string target;
        std::string arguments;
        std::string working_folder;
    };

    // What the calls answer.
    platform::LockResult lock_answer{platform::LockStart::Started, {}};
    // The second way to lock: none by default, as on Windows.
    std::optional<platform::LockResult> screen_saver_answer;
    // Probe answers, taken in order; once used up, `desktop` answers every probe.
    std::deque<platform::DesktopState> desktop_script;
    platform::DesktopState desktop = platform::DesktopState::Unlocked;
    platform::CommandResult sleep_answer{true, {}};
    platform::CommandResult shutdown_answer{true, {}};
    int shell_answer = platform::SHELL_OPEN_STARTED;
    // Looked up without regard to the case of the name, as on Windows.
    std::map<std::string, std::string> environment;

    std::string boot = "boot-1";
    std::string login_session = "session-1";
    bool closing = false;
    std::optional<std::chrono::sys_seconds> session_started;
    // The system's log of the monitor's runs; nothing: the system has none to read or write.
    std::optional<std::vector<platform::MonitorRunNote>> system_log;

    // What was asked, in order: "lock", "screen saver", "probe", "sleep", "shutdown", "shell".
    std::vector<std::string> calls;
    std::vector<ShellCall> shell_calls;

    platform::LockResult lock_workstation() override {
        calls.push_back("lock");
        return lock_answer;
    }
    std::optional<platform::LockResult> lock_with_screen_saver() override {
        calls.push_back("screen saver");
        return screen_saver_answer;
    }
    platform::DesktopState desktop_state() override {
        calls.push_back("probe");
        if (!desktop_script.empty()) {
            const platform::DesktopState next = desktop_script.front();
            desktop_script.pop_front();
            return next;
        }
        return desktop;
    }
    platform::CommandResult sleep() override {
        calls.push_back("sleep");
        return sleep_answer;
    }
    platform::CommandResult shut_down() override {
        calls.push_back("shutdown");
        return shutdown_answer;
    }
    int shell_open(const std::string& target, const std::string& arguments,
                   const std::string& working_folder) override {
        calls.push_back("shell");
        shell_calls.push_back({target, arguments, working_folder});
        return shell_answer;
    }
    std::optional<std::string> environment_variable_any_case(std::string_view name) const override {
        if (name.empty()) {
            return std::nullopt;
        }
        for (const auto& [key, value] : environment) {
            if (same_ignoring_case(key, name)) {
                return value;
            }
        }
        return std::nullopt;
    }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }

private:
    static bool same_ignoring_case(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i]))) {
                return false;
            }
        }
        return true;
    }
    std::string boot_identity() const override { return boot; }
    std::string login_session_identity() const override { return login_session; }
    bool login_session_closing() override { return closing; }
    std::optional<std::chrono::sys_seconds> login_session_started() const override {
        return session_started;
    }
    bool record_monitor_run(const platform::MonitorRunNote& note) override {
        if (system_log) {
            system_log->push_back(note);
        }
        return system_log.has_value();
    }
    std::vector<platform::MonitorRunNote> monitor_runs_since(
        std::chrono::sys_seconds since) const override {
        std::vector<platform::MonitorRunNote> notes;
        for (const platform::MonitorRunNote& note : system_log.value_or(notes)) {
            if (note.at >= since) {
                notes.push_back(note);
            }
        }
        return notes;
    }
};

}  // namespace testing_support
