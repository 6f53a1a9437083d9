// The monitor's check loop without Kivo's windows: a settable clock, scripted session services, a
// registry in memory and a real settings file in a temporary data folder. The harness carries out
// each answer the way Kivo does (src/monitor/kivo_app.cpp, kivo_countdown.cpp and
// kivo_lock_action.cpp): a countdown holds the loop until it ends, ticks once a second through the
// same core::Countdown, and at zero runs the real lock action against the fake session.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions/lock_action.h"
#include "core/base/json.h"
#include "core/files/data_folder.h"
#include "core/files/password.h"
#include "core/loop/monitor_loop.h"
#include "core/rules/countdown.h"
#include "support/fake_platform.h"
#include "support/fake_registry.h"
#include "support/fake_session.h"
#include "support/friday_rules.h"
#include "support/manual_timers.h"
#include "support/temp_folder.h"

namespace testing_support {

class MonitorLoopHarness : public ::testing::Test {
protected:
    explicit MonitorLoopHarness(core::LocalDateTime start = kFridayEvening) : clock_(start) {
        platform_.local_app_data_folder = folder_.path();
        platform_.program_folder_path = folder_.path() / "bin";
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

    void store_password(const std::string& password) {
        registry_.store.set(core::REGISTRY_KEY, core::PASSWORD_REGISTRY_VALUE,
                            {platform::RegistryType::String, core::hash_password(password)});
    }

    // A fresh loop over the files as they are, and its first check, as Kivo starts.
    core::MonitorLoop& start() {
        countdown_.cancel();
        countdown_reason_.reset();
        checks_armed_ = false;
        loop_.reset();
        loop_ = std::make_unique<core::MonitorLoop>(
            core::MonitorServices{platform_, clock_, session_, registry_, output_, keeper_},
            platform::path_to_utf8(core::default_holiday_file(platform_)));
        restart_loop();
        return *loop_;
    }
    core::MonitorLoop& loop() { return *loop_; }
    core::MonitorState& state() { return loop_->state(); }

    // Runs the pending check after the clock moved on by `seconds`.
    void next_check_after(double seconds) {
        clock_.advance_seconds(seconds);
        ASSERT_TRUE(checks_armed_) << "no check was armed: a countdown holds the loop";
        checks_armed_ = false;
        run_check();
    }
    // Whether a next check is armed: false while a countdown holds the loop.
    bool loop_goes_on() const { return checks_armed_; }
    // What the last check answered.
    const core::CheckAnswer& answer() const { return answer_; }

    // Kivo's restart of the loop: a check at once, unless one is armed or a countdown is up.
    void restart_loop() {
        if (checks_armed_ || state().is_countdown_active) {
            return;
        }
        run_check();
    }

    // ---- The countdown, as Kivo's window runs it ----
    // The reason of the countdown on the screen; nothing when none is.
    const std::optional<std::string>& countdown_on_screen() const { return countdown_reason_; }
    // Whether the countdown's next second is armed.
    bool countdown_ticking() const {
        return timers_.pending_with_delay(core::COUNTDOWN_TICK_MS) != 0;
    }
    void open_countdown(std::string_view reason) {
        loop_->countdown_opened(reason, !countdown_reason_);
        if (countdown_reason_) {
            return;  // one window at a time: a second request only brings it forward
        }
        countdown_reason_ = std::string(reason);
        countdown_tick(loop_->_get_countdown_seconds());
    }
    // One second of the countdown passes.
    void countdown_second() {
        clock_.advance_seconds(1);
        ASSERT_TRUE(timers_.fire(core::COUNTDOWN_TICK_MS)) << "no countdown is ticking";
    }
    // The countdown runs out, one second at a time.
    void countdown_to_zero() {
        while (countdown_ticking()) {
            countdown_second();
        }
    }
    // The countdown window closes without an action.
    void close_countdown() {
        loop_->reset_countdown_state();
        close_countdown_window();
    }
    // The lock action of the settings, as Kivo runs it at zero.
    void carry_out_lock_action() {
        core::LockActionHooks hooks;
        hooks.diagnostic = [this](const std::string& line) { output_ << line << std::endl; };
        hooks.before_custom_action = [this] { loop_->custom_action_starting(); };
        const core::LockActionReport report =
            core::carry_out_lock_action(state().settings.lock_action, session_, hooks);
        loop_->lock_action_carried_out(report);
        if (report.error_text) {
            lock_action_errors_.push_back(*report.error_text);
        }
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
    std::ostringstream output_;
    FakeSessionServices session_;
    FakeRegistry registry_;
    // A protected account's keeper; nothing: the account's own files.
    core::AccountKeeper* keeper_ = nullptr;
    // The texts of the error boxes the lock action left, in order.
    std::vector<std::string> lock_action_errors_;
    // How many answers told that the PC could not be locked (Kivo shows a box for each).
    int lock_failures_told_ = 0;

private:
    void run_check() {
        answer_ = loop_->check();
        lock_failures_told_ += answer_.lock_failed ? 1 : 0;
        if (answer_.time_skip) {
            close_countdown_window();
        }
        if (answer_.countdown) {
            open_countdown(*answer_.countdown);
            return;
        }
        checks_armed_ = true;
    }

    void countdown_tick(long long seconds_remaining) {
        if (!state().is_countdown_active) {
            return;
        }
        const core::LocalDateTime now = clock_.now();
        const auto tick = countdown_.tick(seconds_remaining, now, state().last_check_time,
                                          [this](long long seconds) { countdown_tick(seconds); });
        if (tick.step == core::Countdown::Step::TimeSkip) {
            output_ << "Time skip detected during countdown: "
                    << core::seconds_text(tick.gap_seconds) << " seconds. Cancelling." << std::endl;
            close_countdown();
            state().last_check_time = now;
            restart_loop();
            return;
        }
        loop_->countdown_ticked(now);
        if (tick.step == core::Countdown::Step::Counting) {
            return;
        }
        if (loop_->restriction_at_zero()) {
            carry_out_lock_action();
        }
        loop_->countdown_closed();
        close_countdown_window();
        restart_loop();
    }

    void close_countdown_window() {
        countdown_.cancel();
        countdown_reason_.reset();
    }

    ManualTimers timers_;
    std::optional<core::TimerId> countdown_job_;
    core::Countdown countdown_{timers_, countdown_job_};
    std::optional<std::string> countdown_reason_;
    bool checks_armed_ = false;
    core::CheckAnswer answer_;
    std::unique_ptr<core::MonitorLoop> loop_;
};

}  // namespace testing_support
