// A settings application driven by hand: a settable clock, timers fired by the test, scripted
// dialogs and desktop, a fake registry and launcher, and real files in a temporary data folder.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/files/handoff.h"
#include "core/files/password.h"
#include "settings_app/ormelin_app.h"
#include "support/fake_desktop.h"
#include "support/fake_https.h"
#include "support/fake_launcher.h"
#include "support/fake_platform.h"
#include "support/fake_registry.h"
#include "support/fake_service.h"
#include "support/fake_session.h"
#include "support/manual_timers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "widgets/style.h"

namespace testing_support {

// The system's prompt for an administrator and the helper it starts: it answers as the test sets
// it, and a helper that ran confirms the proposal to the fake service.
struct FakeAdministrator {
    platform::ElevatedRun answer{platform::ElevatedRun::Outcome::Finished, 0, {}};
    std::vector<std::pair<platform::Path, std::vector<std::string>>> runs;
    // What the administrator does while the prompt is up, away from the window's thread.
    std::function<void()> while_asked = {};

    platform::ElevatedRun run(FakeService& service, const platform::Path& program,
                              const std::vector<std::string>& arguments) {
        runs.emplace_back(program, arguments);
        if (while_asked) {
            while_asked();
        }
        platform::ElevatedRun said = answer;
        if (said.outcome == platform::ElevatedRun::Outcome::Finished && said.exit_code == 0 &&
            (arguments.size() < 2 || !service.confirm(arguments[0], arguments[1]))) {
            said.exit_code = 1;  // as the helper ends when the service refuses
        }
        return said;
    }
};

// Friday 2027-01-08, 21:30 (Unix time for that moment in Japan below).
inline const core::LocalDateTime kOrmelinStart =
    core::LocalDateTime::from_parts(2027, 1, 8, 21, 30);

class OrmelinHarness : public ::testing::Test {
protected:
    explicit OrmelinHarness(core::LocalDateTime start = kOrmelinStart) : clock_(start) {
        platform_.local_app_data_folder = folder_.path();
        platform_.app_data_folder = folder_.path() / "config";
        platform_.program_folder_path = folder_.path() / "bin";
        std::filesystem::create_directories(platform_.program_folder_path);
    }
    ~OrmelinHarness() override {
        app_.reset();
        delete root_;  // when the application has not ended
    }

    std::filesystem::path data_file(std::string_view name) const {
        return folder_.path() / "Ormelin" / std::string(name);
    }
    std::filesystem::path settings_file() const { return data_file("Ormelin.json"); }

    void write_settings_text(const std::string& text) {
        std::filesystem::create_directories(settings_file().parent_path());
        write_bytes(settings_file(), text);
    }
    void write_settings(const core::Json& settings) { write_settings_text(settings.dump()); }
    core::Json read_settings() const { return core::Json::parse(read_bytes(settings_file())); }

    std::filesystem::path monitor_program() const {
        return platform_.program_folder_path / std::string(core::MONITOR_PROGRAM_FILE);
    }
    // An empty file where the monitor belongs: enough for the fake launcher.
    void place_monitor_program() const { write_bytes(monitor_program(), ""); }

    void store_password(const std::string& password) {
        registry_.store.set(core::REGISTRY_KEY, core::PASSWORD_REGISTRY_VALUE,
                            {platform::RegistryType::String, core::hash_password(password)});
    }
    std::string stored_password_hash() {
        const auto* value = registry_.store.find(core::REGISTRY_KEY, core::PASSWORD_REGISTRY_VALUE);
        return value ? value->data : std::string("<missing>");
    }

    // Constructs the application; `arguments` as after the program name.
    settings_app::OrmelinApp& construct(std::vector<std::string> arguments = {}) {
        app_.reset();
        root_ = new QWidget;  // the application destroys it when it ends
        app_ = std::make_unique<settings_app::OrmelinApp>(
            root_,
            settings_app::OrmelinServices{
                platform_, clock_, unix_clock_, timers_, dialogs_, desktop_, output_, session_,
                https_, registry_, launcher_, survey_url_, service_.channel(),
                [this](const platform::Path& program, const std::vector<std::string>& arguments) {
                    return administrator_.run(service_, program, arguments);
                }},
            std::move(arguments));
        return *app_;
    }
    // Runs the deletions the application asked for (the ended root window, closed windows).
    static void run_deferred_deletions() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Constructs the application and runs its start-up (password prompt, main window).
    settings_app::OrmelinApp& start(std::vector<std::string> arguments = {}) {
        construct(std::move(arguments)).start_app_sequence();
        return *app_;
    }

    // The texts of the boxes shown so far, as "title|text".
    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const auto& box : dialogs_.shown) {
            texts.push_back((box.title + "|" + box.text).toStdString());
        }
        return texts;
    }

    std::string output() const { return output_.str(); }

    TempFolder folder_;
    FakePlatform platform_;
    core::SettableClock clock_;
    core::SettableUnixClock unix_clock_{1799443800.0};  // as the monitor's tests
    ManualTimers timers_;
    ScriptedDialogs dialogs_;
    FakeDesktop desktop_;
    std::ostringstream output_;
    FakeSessionServices session_;
    FakeHttpsClient https_;
    FakeRegistry registry_;
    FakeLauncher launcher_;
    std::string survey_url_ = "https://example.invalid/survey";
    // No service answers unless a test starts it: the account is then an ordinary one.
    FakeService service_{.running = false, .protected_account = false};
    FakeAdministrator administrator_;
    QPointer<QWidget> root_;
    std::unique_ptr<settings_app::OrmelinApp> app_;
};

// The same with the program's own look for the length of a test: sizes, colours and the selected
// row's grey depend on it. The look of the test program is put back afterwards.
class StyledOrmelinHarness : public OrmelinHarness {
protected:
    explicit StyledOrmelinHarness(core::LocalDateTime start = kOrmelinStart)
        : OrmelinHarness(start) {}
    void SetUp() override {
        saved_style_sheet_ = qApp->styleSheet();
        saved_font_ = QApplication::font();
        widgets::setup_settings_app_styles(*qApp);
    }
    void TearDown() override {
        app_.reset();
        delete root_;
        run_deferred_deletions();
        qApp->setStyleSheet(saved_style_sheet_);
        QApplication::setFont(saved_font_);
    }

private:
    QString saved_style_sheet_;
    QFont saved_font_;
};

}  // namespace testing_support
