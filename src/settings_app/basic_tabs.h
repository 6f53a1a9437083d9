// The basic, holiday and about tabs' content beside the status sidebar. Every control is bound
// straight to a field of the settings model, so an edit lands in the model at once; the buttons
// and choices call what they are given.
#pragma once

#include <QString>
#include <functional>

#include "core/parent/observable.h"
#include "core/parent/editing_model.h"
#include "settings_app/ui_kit.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace settings_app {

// The holiday file's lines as the basic and the holiday tab show them.
struct HolidayLines {
    QString count;
    QString years;
    QString status;
    QString status_color;
    QString today;
    QString today_color;
};

class BasicTab final : public CardPage {
public:
    struct Actions {
        std::function<void()> changed;  // a field was edited
        std::function<void()> change_password;
        std::function<void()> show_history;
        std::function<void()> lock_action_selected;
        std::function<void()> edit_custom_action;
        std::function<void()> start_test_countdown;
        std::function<void()> update_holidays;
        std::function<void()> change_protection;  // protect, or unprotect a protected account
    };
    BasicTab(QWidget* parent, QFrame* notice, core::EditingModel& settings,
             const HolidayLines& holidays, Actions actions);

    // The custom action's row shows only with "指定動作" chosen, directly above the countdown
    // row; it takes no room otherwise.
    void show_custom_action(bool shown, const QString& summary);
    void show_holidays(const HolidayLines& holidays);
    // The grace's seconds can be typed only while the grace is on; they stay in the model.
    void enable_login_grace_seconds(bool enabled);
    // Whether the system service holds this account's rules: the line and its button.
    void show_protection(bool protected_account);

    const QWidget* custom_action_row() const { return custom_action_row_; }
    const QLabel* custom_action_summary() const { return custom_action_summary_; }
    const QWidget* countdown_row() const { return countdown_row_; }
    QLineEdit* login_grace_seconds_entry() const { return login_grace_seconds_; }
    const QLabel* today_holiday_label() const { return today_holiday_; }
    const QLabel* holiday_status_label() const { return holiday_status_; }
    const QLabel* protection_label() const { return protection_label_; }
    const QPushButton* protection_button() const { return protection_button_; }

private:
    QGroupBox* lock_action_card(core::EditingModel& settings);

    Actions actions_;
    QWidget* custom_action_row_ = nullptr;
    QLabel* custom_action_summary_ = nullptr;
    QWidget* countdown_row_ = nullptr;
    QLineEdit* login_grace_seconds_ = nullptr;
    QLabel* today_holiday_ = nullptr;
    QLabel* holiday_status_ = nullptr;
    QLabel* protection_label_ = nullptr;
    QPushButton* protection_button_ = nullptr;
};

class HolidayTab final : public CardPage {
public:
    struct Actions {
        std::function<void()> browse;
        std::function<void()> open_folder;
        std::function<void()> update;
    };
    // The file entry follows `holiday_file` as it changes.
    HolidayTab(QWidget* parent, QFrame* notice, core::Observable<std::string>& holiday_file,
               const HolidayLines& holidays, Actions actions);
    void show_holidays(const HolidayLines& holidays);

    const QLineEdit* file_entry() const { return file_entry_; }
    const QLabel* count_label() const { return count_; }
    const QLabel* year_label() const { return years_; }
    const QLabel* status_label() const { return status_; }
    const QLabel* today_label() const { return today_; }

private:
    QLineEdit* file_entry_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* years_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* today_ = nullptr;
};

class AboutTab final : public CardPage {
public:
    AboutTab(QWidget* parent, QFrame* notice, std::function<void()> open_survey);
};

}  // namespace settings_app
