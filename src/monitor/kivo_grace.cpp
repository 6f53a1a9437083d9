// The login grace and the wait for the user to log back in after a lock.
#include "core/base/conversions.h"
#include "core/base/datetime.h"
#include "core/actions/lock_action.h"
#include "core/rules/settings.h"
#include "monitor/kivo_app.h"

namespace monitor {

using core::LocalDateTime;

bool KivoApp::_is_login_grace_enabled() const {
    return settings.login_grace_enabled;
}

long long KivoApp::_get_login_grace_seconds() const {
    // The file keeps whatever was written into it; only here does it become a usable length.
    return settings.login_grace_seconds_in_use();
}

long long KivoApp::_get_countdown_seconds() const {
    return core::clamp_number(settings.countdown_seconds, core::MIN_COUNTDOWN_SECONDS,
                              core::MAX_COUNTDOWN_SECONDS);
}

void KivoApp::_start_login_grace_period(std::optional<LocalDateTime> now) {
    const LocalDateTime start = now.value_or(services_.clock.now());
    startup_grace_until = start.plus_seconds(static_cast<double>(_get_login_grace_seconds()));
}

void KivoApp::_initialize_startup_grace_period() {
    if (!_is_login_grace_enabled() || !_has_monitoring_conditions()) {
        startup_grace_until.reset();
        return;
    }
    // Only a restriction already in force at start-up is delayed; one that begins later is not.
    const LocalDateTime now = services_.clock.now();
    if (_is_rule_satisfied(now)) {
        _start_login_grace_period(now);
    }
}

bool KivoApp::_is_startup_grace_active(LocalDateTime now) {
    if (!startup_grace_until) {
        return false;
    }
    if (!_is_login_grace_enabled()) {
        startup_grace_until.reset();
        return false;
    }
    if (now < *startup_grace_until) {
        return true;
    }
    startup_grace_until.reset();
    return false;
}

platform::DesktopState KivoApp::_is_workstation_locked() {
    return services_.session.desktop_state();
}

void KivoApp::_begin_post_lock_login_watch(std::optional<LocalDateTime> now) {
    waiting_for_session_unlock = true;
    post_lock_session_seen_locked = false;
    post_lock_watch_started_at = now.value_or(services_.clock.now());
    post_lock_screen_saver_asked = false;
    // The grace belonged to the previous log-in; the next one gets its own.
    startup_grace_until.reset();
}

void KivoApp::_clear_post_lock_login_watch() {
    waiting_for_session_unlock = false;
    post_lock_session_seen_locked = false;
    post_lock_watch_started_at.reset();
    post_lock_screen_saver_asked = false;
}

bool KivoApp::_defer_for_post_lock_login_if_needed(LocalDateTime now) {
    if (!waiting_for_session_unlock) {
        return false;
    }
    const platform::DesktopState state = _is_workstation_locked();
    // A clock set back behind the lock would stretch both waits by the jump; the watch counts
    // from the new time instead, so it still ends within its limits.
    if (post_lock_watch_started_at && now < *post_lock_watch_started_at) {
        post_lock_watch_started_at = now;
    }
    const double elapsed =
        post_lock_watch_started_at ? core::seconds_between(*post_lock_watch_started_at, now) : 0.0;

    switch (state) {
        case platform::DesktopState::Locked:
            post_lock_session_seen_locked = true;
            return true;
        case platform::DesktopState::Unlocked:
            // Right after the lock the lock screen may not be up yet: that is no log-in.
            if (!post_lock_session_seen_locked && elapsed < POST_LOCK_LOGIN_TRANSITION_SECONDS) {
                return true;
            }
            if (!post_lock_session_seen_locked) {
                // Never seen locked: the lock did not take effect, nobody logged in.
                return _retry_lock_that_did_not_happen(elapsed);
            }
            _clear_post_lock_login_watch();
            return _apply_login_grace_at_login(now);
        case platform::DesktopState::Undetermined:
            if (elapsed < POST_LOCK_LOGIN_WATCH_TIMEOUT_SECONDS) {
                return true;
            }
            _clear_post_lock_login_watch();
            return _apply_login_grace_at_login(now);
    }
    return false;
}

bool KivoApp::_retry_lock_that_did_not_happen(double elapsed) {
    std::string why = "the session still reports itself unlocked " + core::seconds_text(elapsed) +
                      " seconds after the lock request";
    if (!post_lock_screen_saver_asked) {
        // A system whose lock request locks by itself has no second way: as before, the
        // unlocked desktop ends the watch as a log-in would.
        const std::optional<platform::LockResult> asked =
            services_.session.lock_with_screen_saver();
        if (!asked) {
            _clear_post_lock_login_watch();
            return _apply_login_grace_at_login(services_.clock.now());
        }
        if (asked->outcome == platform::LockStart::Started) {
            post_lock_screen_saver_asked = true;
            diagnostic("Lock did not take effect: " + why +
                       "; asked the desktop's screen saver to lock.");
            return true;  // the next check reads the answer
        }
        why += "; the desktop's screen saver cannot be asked (" + asked->detail + ")";
    } else {
        why += ", also after asking the desktop's screen saver";
    }
    // The restriction goes on: this check carries on and opens the next countdown, and the box
    // is shown from a timer of its own, so an unanswered box holds nothing up.
    diagnostic("The session could not be locked: " + why + ".");
    _clear_post_lock_login_watch();
    _show_cover();  // [cover] the restriction is held by Kivo's own window instead
    if (!lock_failure_shown) {
        lock_failure_shown = true;
        services_.timers.arm(0, [this] {
            services_.dialogs.show_error(
                nullptr,
                QString::fromUtf8(core::LOCK_ACTION_ERROR_TITLE.data(),
                                  static_cast<qsizetype>(core::LOCK_ACTION_ERROR_TITLE.size())),
                QString::fromUtf8(core::LOCK_UNAVAILABLE_TEXT.data(),
                                  static_cast<qsizetype>(core::LOCK_UNAVAILABLE_TEXT.size())));
        });
    }
    return false;
}

bool KivoApp::_apply_login_grace_at_login(LocalDateTime now) {
    if (_is_login_grace_enabled() && _has_monitoring_conditions() && _is_rule_satisfied(now)) {
        // This check ends here; the next one finds the grace running.
        _start_login_grace_period(now);
        return true;
    }
    return false;
}

}  // namespace monitor
