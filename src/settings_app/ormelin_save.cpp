// Unsaved changes, the checks a save must pass, the save itself and the autostart value.
#include <QLabel>
#include <QTabWidget>
#include <algorithm>

#include "core/files/autostart.h"
#include "core/parent/settings_status.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

// Tracks whether the settings model differs from what was last saved, and carries a save from
// validation to the start of the monitor. Observers on the model's fields set settings_changed,
// and the indicators are redrawn from that flag. A save passes every check before anything is
// written, then clears the flag, applies autostart and rebuilds the window. The monitor is
// launched last, and only when the document has something to monitor.
constexpr std::string_view NOTHING_TO_MONITOR_TITLE = "設定を保存しました";
constexpr std::string_view NOTHING_TO_MONITOR_TEXT =
    "設定は保存されました。\n\n現在、有効な制限ルールも利用可能時間の上限もありません。\nこの状態で"
    "は監視されません。\n監視が必要であれば、制限ルールを追加して有効にしてください。";

}  // namespace

// The flag is set first because the refresh reads it; on_closing later uses it to decide whether
// to ask the save question.
void OrmelinApp::_on_setting_or_filter_change() {
    settings_changed = true;
    _refresh_dirty_indicators();
}

std::pair<QString, QString> OrmelinApp::_dirty_indicator_state() const {
    const core::DirtyIndicator state = core::dirty_indicator_state(settings_changed);
    return {qt_text(state.text), qt_text(state.color)};
}

void OrmelinApp::_refresh_dirty_indicators() {
    const auto [text, color] = _dirty_indicator_state();
    auto refresh = [&](QLabel* label) {
        if (label != nullptr) {
            label->setText(text);
            set_text_color(label, color);
        }
    };
    // A rebuild deletes the old notices, which turns their QPointers null, so the lambda tests
    // each label before using it.
    for (const QPointer<QLabel>& label : notice_status_labels_) {
        refresh(label);
    }
    if (main_view_) {
        main_view_->show_indicator(text, color);
    }
}

// Runs at start and again after each window rebuild. The field's address is the key, so a repeat
// call replaces the old observer; otherwise one edit would run the callback once per rebuild.
void OrmelinApp::setup_trace_for_changes() {
    auto trace = [this](auto& field) {
        const void* key = &field;
        if (const auto found = trace_ids_.find(key); found != trace_ids_.end()) {
            field.remove_observer(found->second);
        }
        trace_ids_[key] = field.add_observer([this] { _on_setting_or_filter_change(); });
    };
    trace(settings.auto_start);
    trace(settings.holiday_file);
    trace(settings.countdown_seconds);
    trace(settings.login_grace_enabled);
    trace(settings.login_grace_seconds);
    trace(settings.available_time_enabled);
    trace(settings.lock_action.action_type);
    trace(settings.lock_action.custom_target);
    trace(settings.lock_action.custom_arguments);
    for (auto& minutes : settings.available_time_minutes_by_day) {
        trace(minutes);
    }
}

bool OrmelinApp::_has_enabled_rule() const {
    return document.has_enabled_rule();
}

// True means the save is refused and the user has seen why; the validators negate this, so their
// true means valid.
bool OrmelinApp::_refuse(const std::optional<SaveProblem>& problem) {
    if (!problem) {
        return false;
    }
    services_.dialogs.show_error(root_, qt_text(problem->title), qt_text(problem->text));
    return true;
}

bool OrmelinApp::_validate_countdown_seconds() {
    return !_refuse(document.countdown_problem());
}

bool OrmelinApp::_validate_login_grace_seconds() {
    return !_refuse(document.login_grace_problem());
}

bool OrmelinApp::_validate_custom_action() {
    return !_refuse(document.custom_action_problem());
}

bool OrmelinApp::_validate_available_time() {
    return !_refuse(document.available_time_problem());
}

// The argument is ignored. A false result makes on_closing leave the window open.
bool OrmelinApp::save_settings_and_clear_flag(bool) {
    // Saving never asks for the password: whoever is here has passed the prompt at start.
    return _save_logic();
}

bool OrmelinApp::_save_logic() {
    // The chain stops at the first failure, so a later check does not run and its error box does
    // not appear.
    if (!_validate_all_rule_times() || !_validate_countdown_seconds() ||
        !_validate_login_grace_seconds() || !_validate_custom_action() ||
        !_validate_available_time()) {
        return false;
    }
    const bool something_to_monitor = document.something_to_monitor();
    if (!save_settings()) {
        return false;
    }
    if (!protected_account_) {
        // On a protected account the service tells Kivo of the save on its own connection.
        request_kivo_resume_now();
    }
    // Cleared before the rebuild, since _create_notice adds a label to each tab while the flag is
    // still set.
    settings_changed = false;
    _refresh_dirty_indicators();
    apply_autostart_setting(settings.auto_start.get());

    if (!something_to_monitor) {
        _end_emergency_mode();
        launched_from_kivo_unlock = false;
        _cancel_kivo_unlock_restore_timer();
        // Passing the current index keeps the user on the same tab across the rebuild; without a
        // view the first tab, 0, is chosen.
        create_main_gui(main_view_ ? main_view_->tabs()->currentIndex() : 0);
        _schedule_status_refresh_after_save();
        services_.dialogs.show_information(root_, qt_text(NOTHING_TO_MONITOR_TITLE),
                                           qt_text(NOTHING_TO_MONITOR_TEXT));
        return true;
    }

    // Holidays are loaded and emergency mode ended before the rebuild, because the new tabs
    // compute their status texts from both.
    load_holiday_file(true);
    _end_emergency_mode();
    create_main_gui(main_view_ ? main_view_->tabs()->currentIndex() : 0);
    if (!launch_kivo_monitor()) {
        // Everything is written; only the monitor is missing. The hand-back stays pending, so
        // the restore timer or the close still try to start it.
        return false;
    }
    _schedule_status_refresh_after_save();
    launched_from_kivo_unlock = false;
    _cancel_kivo_unlock_restore_timer();
    return true;
}

// Returns nothing to the caller: a refused or failed write shows a box, but the save carries on.
// Missing counts as done, like Ok.
void OrmelinApp::apply_autostart_setting(bool enabled) {
    const platform::RegistryWrite written = store_->set_autostart(enabled);
    switch (written.status) {
        case platform::RegistryStatus::Ok:
        case platform::RegistryStatus::Missing:
            return;
        case platform::RegistryStatus::AccessDenied:
            services_.dialogs.show_error(root_, qt_text(core::AUTOSTART_ACCESS_DENIED_TITLE),
                                         qt_text(core::AUTOSTART_ACCESS_DENIED_TEXT));
            return;
        case platform::RegistryStatus::Failed:
            services_.dialogs.show_error(root_, qt_text(core::AUTOSTART_ERROR_TITLE),
                                         qt_text(core::autostart_error_text(written.error)));
            return;
    }
}

bool OrmelinApp::_check_autostart_registry() {
    return store_->autostart();
}

}  // namespace settings_app
