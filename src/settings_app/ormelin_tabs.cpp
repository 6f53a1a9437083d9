// The basic, holiday and about tabs: the views are built with the model and with what their
// buttons do; the settings application keeps them to show what changes.
#include <QFrame>

#include "settings_app/basic_tabs.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {

HolidayLines OrmelinApp::_holiday_lines() const {
    return {_get_holiday_count_text(),   _get_holiday_year_text(),  _get_holiday_status_text(),
            _get_holiday_status_color(), _get_today_holiday_text(), _get_today_holiday_color()};
}

void OrmelinApp::create_basic_tab(QWidget* tab) {
    core::Observable<std::string>& action_type = settings.lock_action.action_type;
    if (action_type.get() != "custom") {
        last_non_custom_action_type = action_type.get();
    }
    BasicTab::Actions actions;
    actions.changed = [this] { set_changed(); };
    actions.change_password = [this] { show_password_change_dialog(false); };
    actions.show_history = [this] { show_history_window(); };
    actions.lock_action_selected = [this] { _on_lock_action_selected(); };
    actions.edit_custom_action = [this] { show_custom_action_dialog(); };
    actions.start_test_countdown = [this] { start_test_countdown(); };
    actions.update_holidays = [this] { update_holiday_file_from_cabinet_office(true); };
    actions.change_protection = [this] { change_protection(); };
    basic_tab_ =
        new BasicTab(tab, _create_notice(nullptr), settings, _holiday_lines(), std::move(actions));
    _build_tab_shell(tab, basic_tab_);
    basic_tab_->show_protection(protected_account_);
    _refresh_custom_action_controls();
    _refresh_login_grace_entry_state();
}

void OrmelinApp::_refresh_login_grace_entry_state() {
    if (basic_tab_) {
        // Only the entry changes; the seconds stay in the model for when the grace is on again.
        basic_tab_->enable_login_grace_seconds(settings.login_grace_enabled.get());
    }
}

void OrmelinApp::create_holiday_tab(QWidget* tab) {
    holiday_tab_ =
        new HolidayTab(tab, _create_notice(nullptr), settings.holiday_file, _holiday_lines(),
                       {[this] { select_holiday_file(); }, [this] { open_holiday_folder(); },
                        [this] { update_holiday_file_from_cabinet_office(true); }});
    _build_tab_shell(tab, holiday_tab_);
}

void OrmelinApp::create_about_tab(QWidget* tab) {
    _build_tab_shell(
        tab, new AboutTab(tab, _create_notice(nullptr), [this] {
            // The address is a setting of the build; a build without one has a
            // button that does nothing. Whether a browser opened is not reported
            // either way.
            if (!services().survey_url.empty()) {
                services().desktop.open_url(QString::fromStdString(services().survey_url));
            }
        }));
}

}  // namespace settings_app
