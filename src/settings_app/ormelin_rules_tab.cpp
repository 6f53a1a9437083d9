// The rules tab's operations: the selection, adding, deleting and moving rules, the checks of
// their times, and the budget's entries switched with the budget. The rows themselves are the
// view's (rules_tab.cpp); these keep the model and ask the view to show it.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "core/parent/settings_status.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/rules_tab.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view MOVE_ERROR_TITLE = "移動エラー";
constexpr std::string_view MOVE_NO_SELECTION_TEXT = "移動するルールを選択してください。";
constexpr std::string_view MOVE_TOP_TEXT = "これ以上上に移動できません。";
constexpr std::string_view MOVE_BOTTOM_TEXT = "これ以上下に移動できません。";

// A new rule blocks the night, 22:00 to 05:00, on every day.
constexpr std::string_view NEW_RULE_NAME_PREFIX = "ルール ";
constexpr std::string_view NEW_RULE_START_HOUR = "22";
constexpr std::string_view NEW_RULE_START_MINUTE = "00";
constexpr std::string_view NEW_RULE_END_HOUR = "05";
constexpr std::string_view NEW_RULE_END_MINUTE = "00";

}  // namespace

void OrmelinApp::create_rules_tab_with_scroll(QWidget* tab) {
    RulesTab::Actions actions;
    actions.changed = [this] { set_changed(); };
    actions.select = [this](int position) {
        rule_radio_var = position;
        select_rule_radio_action(position);
    };
    actions.remove = [this](const core::RuleEditingRecord* rule) { delete_single_rule(rule); };
    actions.move = [this](int direction) { move_rule(direction); };
    actions.add = [this] { add_new_rule_action(); };
    actions.budget_switched = [this] {
        set_changed();
        _refresh_available_time_entry_state();
    };
    rules_tab_ = new RulesTab(tab, _create_notice(nullptr), settings, std::move(actions));
    // The same two columns as the other tabs: the sidebar, 8 px, the content.
    _build_tab_shell(tab, rules_tab_);
    draw_rules();
}

void OrmelinApp::draw_rule_header() {
    if (rules_tab_) {
        rules_tab_->draw_header();
    }
}

void OrmelinApp::draw_rules() {
    if (rules_tab_) {
        rules_tab_->draw_rules(selected_rule_index, rule_radio_var);
    }
}

void OrmelinApp::draw_day_settings(QWidget* row, core::RuleEditingRecord& rule) {
    if (rules_tab_) {
        rules_tab_->draw_day_settings(row, rule);
    }
}

QHBoxLayout* OrmelinApp::draw_time_input(QWidget* parent, core::Observable<std::string>& hour,
                                         core::Observable<std::string>& minute,
                                         bool end_of_window) {
    return rules_tab_ ? rules_tab_->draw_time_input(parent, hour, minute, end_of_window) : nullptr;
}

void OrmelinApp::select_rule_radio_action(int position) {
    if (position < 0 || static_cast<size_t>(position) >= settings.rules.size()) {
        return;
    }
    selected_rule_index = static_cast<size_t>(position);
    rule_radio_var = position;
    draw_rules();
}

void OrmelinApp::_refresh_available_time_entry_state() {
    if (rules_tab_) {
        rules_tab_->enable_budget_entries(settings.available_time_enabled.get());
    }
}

bool OrmelinApp::_validate_single_rule_time(const core::RuleEditingRecord& rule) const {
    return core::rule_times_readable(rule);
}

bool OrmelinApp::_validate_all_rule_times() {
    return !_refuse(document.rule_time_problem());
}

void OrmelinApp::add_new_rule_action() {
    const size_t count = settings.rules.size();
    const long long id = static_cast<long long>(count) + 1;
    auto rule = std::make_unique<core::RuleEditingRecord>();
    // Filled in before anything observes it: the addition itself is the change.
    rule->id = id;
    rule->name_var.set(std::string(NEW_RULE_NAME_PREFIX) + std::to_string(id));
    rule->active.set(true);
    rule->start_hour_var.set(std::string(NEW_RULE_START_HOUR));
    rule->start_minute_var.set(std::string(NEW_RULE_START_MINUTE));
    rule->end_hour_var.set(std::string(NEW_RULE_END_HOUR));
    rule->end_minute_var.set(std::string(NEW_RULE_END_MINUTE));
    for (auto& day : rule->days) {
        day.set(true);
    }
    _observe_rule(*rule);
    settings.rules.push_back(std::move(rule));
    set_changed();

    selected_rule_index = count;
    rule_radio_var = static_cast<int>(count);
    draw_rules();
    if (rules_tab_) {
        rules_tab_->scroll_to_last_row();
    }
}

void OrmelinApp::delete_single_rule(const core::RuleEditingRecord* rule) {
    auto& rules = settings.rules;
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [rule](const auto& held) { return held.get() == rule; });
    if (found == rules.end()) {
        return;
    }
    const auto position = static_cast<size_t>(found - rules.begin());
    rules.erase(found);

    if (selected_rule_index) {
        if (*selected_rule_index == position) {
            selected_rule_index.reset();
            rule_radio_var = -1;
        } else if (*selected_rule_index > position) {
            selected_rule_index = *selected_rule_index - 1;
            rule_radio_var = static_cast<int>(*selected_rule_index);
        }
    }
    const bool focus_in_rows = rules_tab_ && rules_tab_->focus_in_rows();
    set_changed();
    draw_rules();

    // The redraw would hand the focus to the same control of the row now at this place, which
    // for the pressed "削除" is the next rule's: a second Return would delete that one too. The
    // focus goes to that row's selection button instead, where no key deletes anything.
    if (focus_in_rows && rules_tab_) {
        rules_tab_->focus_selection_of(
            rules.empty() ? std::nullopt : std::optional(std::min(position, rules.size() - 1)));
    }
}

void OrmelinApp::move_rule(int direction) {
    const auto warn = [this](std::string_view text) {
        services_.dialogs.show_warning(root_, qt_text(MOVE_ERROR_TITLE), qt_text(text));
    };
    const auto count = static_cast<long long>(settings.rules.size());
    if (!selected_rule_index || static_cast<long long>(*selected_rule_index) >= count) {
        warn(MOVE_NO_SELECTION_TEXT);
        return;
    }
    const long long target = static_cast<long long>(*selected_rule_index) + direction;
    if (target < 0) {
        warn(MOVE_TOP_TEXT);
        return;
    }
    if (target >= count) {
        warn(MOVE_BOTTOM_TEXT);
        return;
    }
    std::swap(settings.rules[*selected_rule_index], settings.rules[static_cast<size_t>(target)]);
    selected_rule_index = static_cast<size_t>(target);
    rule_radio_var = static_cast<int>(target);
    draw_rules();
    set_changed();
}

}  // namespace settings_app
