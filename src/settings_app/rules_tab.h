// The rules tab's content beside the status sidebar: the card with the buttons that move and add
// rules, one row per rule in a scroll area, and the daily budget below. The rows are built from
// the model and bound to its fields; what the buttons and the selection do is the caller's.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/parent/observable.h"
#include "core/parent/editing_model.h"

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;

namespace settings_app {

class RulesTab final : public QWidget {
public:
    struct Actions {
        std::function<void()> changed;  // a field was edited
        std::function<void(int position)> select;
        std::function<void(const core::RuleEditingRecord* rule)> remove;
        std::function<void(int direction)> move;
        std::function<void()> add;
        std::function<void()> budget_switched;
    };
    RulesTab(QWidget* parent, QFrame* notice, core::EditingModel& settings, Actions actions);

    // The column titles above the rows, built anew.
    void draw_header();
    // Every row again from the model (see the file's comment); `selected` is grey, `checked`
    // has its selection button on. The focused control's counterpart keeps the focus.
    void draw_rules(std::optional<size_t> selected, int checked);
    // The eight day boxes of a rule, in the row's own layout.
    void draw_day_settings(QWidget* row, core::RuleEditingRecord& rule);
    // The layout holding the hour entry, ":" and the minute entry (children of `parent`). The
    // end of a window also takes 24:00.
    QHBoxLayout* draw_time_input(QWidget* parent, core::Observable<std::string>& hour,
                                 core::Observable<std::string>& minute, bool end_of_window);
    void enable_budget_entries(bool enabled);
    void scroll_to_last_row();
    // Whether the keyboard focus is in one of the rows.
    bool focus_in_rows() const;
    // The focus to the selection button of the row at `position`, or to the rules area when
    // there is no row: after a delete, where no key deletes anything.
    void focus_selection_of(std::optional<size_t> position);

    QScrollArea* rules_area() const { return area_; }
    QWidget* rows_frame() const { return rows_; }
    // The budget's entries by day key.
    QLineEdit* budget_entry(std::string_view day_key) const;

private:
    QWidget* draw_rule_row(size_t position, core::RuleEditingRecord& rule, bool selected,
                           bool checked);

    core::EditingModel& settings_;
    Actions actions_;
    QScrollArea* area_ = nullptr;
    QFrame* rows_ = nullptr;
    std::map<std::string, QLineEdit*, std::less<>> budget_entries_;
    // The width of a time entry, found once per redraw of the rows: every entry has the same
    // font and style, and a redraw with hundreds of rules would otherwise ask hundreds of times.
    int time_entry_width_ = 0;
    int delete_button_width_ = 0;
};

}  // namespace settings_app
