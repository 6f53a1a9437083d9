// A monitor driven by hand: a settable clock, timers fired by the test, scripted dialogs and
// session services, and a real settings file in a temporary data folder.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <sstream>
#include <string>

#include "core/base/json.h"
#include "core/files/handoff.h"
#include "core/files/password.h"
#include "monitor/kivo_app.h"
#include "support/fake_https.h"
#include "support/fake_launcher.h"
#include "support/fake_platform.h"
#include "support/fake_registry.h"
#include "support/fake_session.h"
#include "support/friday_rules.h"
#include "support/manual_timers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"

namespace testing_support {

class KivoHarness : public ::testing::Test {
protected:
    explicit KivoHarness(core::LocalDateTime start = kFridayEvening) : clock_(start) {
        platform_.local_app_data_folder = folder_.path();
        platform_.program_folder_path = folder_.path() / "bin";
    }

    std::filesystem::path data_file(std::string_view name) const {
        return folder_.path() / "Ormelin" / std::string(name);
    }
    std::filesystem::path settings_file() const { return data_file("Ormelin.json"); }

    void write_settings_text(const std::string& text) {
        // The temporary folder starts without the data folder, and writing the file needs its
        // parent to exist.
        std::filesystem::create_directories(settings_file().parent_path());
        write_bytes(settings_file(), text);
    }
    void write_settings(const core::Json& settings) { write_settings_text(settings.dump()); }

    std::filesystem::path settings_program() const {
        return platform_.program_folder_path / std::string(core::SETTINGS_PROGRAM_FILE);
    }
    // An empty file where the settings application belongs: enough for the fake launcher.
    void place_settings_program() const {
        std::filesystem::create_directories(settings_program().parent_path());
        write_bytes(settings_program(), "");
    }
    void store_password(const std::string& password) {
        // Goes straight into the store, so registry_.writes doesn't list it and a scripted
        // write_failure doesn't stop it.
        registry_.store.set(core::REGISTRY_KEY, core::PASSWORD_REGISTRY_VALUE,
                            {platform::RegistryType::String, core::hash_password(password)});
    }

    monitor::KivoApp& start() {
        kivo_.reset();
        kivo_ = std::make_unique<monitor::KivoApp>(
            &root_,
            monitor::KivoServices{platform_, clock_, timers_, dialogs_, output_, session_, https_,
                                  handoff_, service_channel_, account_copy_, [this](std::string&) {
                                      ++process_guards_;
                                      return true;
                                  }});
        return *kivo_;
    }

    // Lets the pending check fire after the clock moved on by `seconds`.
    void next_check_after(double seconds) {
        // The clock moves first, so the check that fires already reads the later time.
        clock_.advance_seconds(seconds);
        ASSERT_TRUE(timers_.fire(monitor::RULE_CHECK_INTERVAL_MS)) << "no check was armed";
    }

    size_t pending_checks() const {
        // A fired timer is removed before its action runs, so a check armed during that action is
        // counted here.
        return timers_.pending_with_delay(monitor::RULE_CHECK_INTERVAL_MS);
    }

    std::string output() const { return output_.str(); }
    std::string take_output() {
        std::string text = output_.str();
        output_.str("");
        return text;
    }

    TempFolder folder_;
    FakePlatform platform_;
    core::SettableClock clock_;
    ManualTimers timers_;
    ScriptedDialogs dialogs_;
    std::ostringstream output_;
    FakeSessionServices session_;
    FakeHttpsClient https_;
    FakeRegistry registry_;
    FakeLauncher launcher_;
    core::SettableUnixClock unix_clock_{1799443800.0};  // 2027-01-08 21:30 in Japan
    monitor::HandoffServices handoff_{registry_, launcher_, unix_clock_};
    // No system service and no copy of its rules, unless a test gives them: an ordinary account.
    core::ServiceSession::Connect service_channel_ = [](std::string& error) {
        error = "no service in this test";
        return std::unique_ptr<platform::ChannelClient>();
    };
    core::ServiceKeeper::ReadCopy account_copy_ = [](std::string&) {
        return std::optional<std::string>();
    };
    // How often Kivo kept the account's programs out of its process (the test's own stays as
    // it is).
    int process_guards_ = 0;
    QWidget root_;
    std::unique_ptr<monitor::KivoApp> kivo_;
};

}  // namespace testing_support
