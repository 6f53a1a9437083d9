// The rules tab driven through its real widgets: rows added, deleted, moved and selected, entries
// typed into key by key, the available-time switch, and the time check that guards a save.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ormelin_harness.h"
#include "support/settings_snapshot.h"
#include "widgets/style.h"

namespace {

using testing_support::OrmelinHarness;

// Sends mouse, key, clipboard and input method events to the rules tab and compares the outcome in
// the settings records, in the controller's selection and in what the rows show. Each case
// normally begins with start_with_rules() or start_with_names(), which write the settings and
// build a new window. Widgets are found by accessible names that count rules from 1, while
// selections and the settings count from 0. Selecting, moving and deleting draw the rows anew, so
// a pointer to a row or its controls must be fetched again afterwards; the helpers settle the
// event loop before they search.
const QColor SELECTED_ROW_COLOR(0xE0, 0xE0, 0xE0);

// One flag for each of the day keys shared with the available time, so the rule covers the
// weekdays and the holidays alike.
core::Json all_days(bool on = true) {
    core::Json days = core::Json::object();
    for (const auto key : core::AVAILABLE_TIME_DAY_KEYS) {
        days[std::string(key)] = on;
    }
    return days;
}

// A rule as the settings file holds it.
core::Json file_rule(int id, const std::string& name, const std::string& start = "21:00",
                     const std::string& end = "06:00") {
    return core::Json{{"id", id},        {"name", name},
                      {"active", true},  {"start_time", start},
                      {"end_time", end}, {"days", all_days()}};
}

class RulesTabTest : public testing_support::StyledOrmelinHarness {
protected:
    // Starts the application with these rules in the settings file, rules tab in front.
    // A case of a table starts afresh: the window of the case before goes first.
    settings_app::OrmelinApp& start_with_rules(const std::vector<core::Json>& rules) {
        app_.reset();
        delete root_;
        run_deferred_deletions();
        dialogs_.shown.clear();
        write_settings(core::Json{{"rules", rules}});
        start();
        app_->main_view()->tabs()->setCurrentIndex(1);
        settle();
        return *app_;
    }
    // Ids follow the position, starting at 1, so in {"A", "B"} the rule B has id 2 and its row is
    // named "ルール 2".
    settings_app::OrmelinApp& start_with_names(const std::vector<std::string>& names) {
        std::vector<core::Json> rules;
        for (size_t i = 0; i < names.size(); ++i) {
            rules.push_back(file_rule(static_cast<int>(i) + 1, names[i]));
        }
        return start_with_rules(rules);
    }

    // Old rows go when the event loop gets to them; the layout settles then too.
    static void settle() {
        run_deferred_deletions();
        QCoreApplication::processEvents();
    }

    // Settles first so that rows waiting for deletion are not counted. Layout items without a
    // widget, and widgets without the rule_row property, are passed over; the rest come in layout
    // order, which gives them their position.
    std::vector<QWidget*> rows() {
        settle();
        std::vector<QWidget*> found;
        QLayout* layout = app_->rules_tab()->rows_frame()->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            if (widget != nullptr && widget->property("rule_row").toBool()) {
                found.push_back(widget);
            }
        }
        return found;
    }

    // Returns the first widget of type T with this accessible name. A missing one is recorded as a
    // failure and returned as nullptr, which click() catches; tests that use the pointer directly
    // check it where they need to.
    template <class T>
    T* named(const QString& name) {
        settle();
        for (T* widget : app_->rules_tab()->rows_frame()->findChildren<T*>()) {
            if (widget->accessibleName() == name) {
                return widget;
            }
        }
        ADD_FAILURE() << "no widget named " << name.toStdString();
        return nullptr;
    }
    QLineEdit* entry(int rule_number, const char* field) {
        return named<QLineEdit>(QStringLiteral("ルール %1 %2").arg(rule_number).arg(field));
    }

    // Searches the whole window and not just the rows, since the add and move buttons lie outside
    // them. Hidden buttons are skipped, so one with the same text on another tab is not taken.
    QPushButton* button(const QString& text) {
        for (QPushButton* candidate : root_->findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisible()) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // A default QPoint makes QTest press the centre of the widget. The settling afterwards may
    // delete the pressed widget, so the caller should not go on using its pointer after a click
    // that redraws the rows.
    void click(QWidget* widget, QPoint at = QPoint()) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }

    // Positions of the rows drawn with the selected background, as the user sees them.
    std::vector<size_t> highlighted_rows() {
        std::vector<size_t> found;
        const auto all = rows();
        for (size_t i = 0; i < all.size(); ++i) {
            // Draws the row and reads a pixel next to its corner, where the background shows and
            // no control covers it. This tests the colour that is really painted, not a property.
            if (all[i]->grab().toImage().pixelColor(1, 1) == SELECTED_ROW_COLOR) {
                found.push_back(i);
            }
        }
        return found;
    }
    std::vector<size_t> checked_radios() {
        std::vector<size_t> found;
        const auto all = rows();
        for (size_t i = 0; i < all.size(); ++i) {
            auto* radio = all[i]->findChild<QRadioButton*>();
            if (radio != nullptr && radio->isChecked()) {
                found.push_back(i);
            }
        }
        return found;
    }

    // Read from the settings records and not from the entries, so it gives the order in which the
    // rules would be saved.
    std::vector<std::string> rule_names() const {
        std::vector<std::string> names;
        for (const auto& rule : app_->settings.rules) {
            names.push_back(rule->name_var.get());
        }
        return names;
    }

    // The selection as the controller holds it and as the rows show it.
    void expect_selection(std::optional<size_t> position) {
        EXPECT_EQ(app_->selected_rule_index, position);
        // The radio variable has no empty state: -1 stands for no selection. For position 2 the
        // index, the radio variable, the one highlighted row and the one checked radio must all
        // say 2.
        EXPECT_EQ(app_->rule_radio_var, position ? static_cast<int>(*position) : -1);
        const std::vector<size_t> expected =
            position ? std::vector<size_t>{*position} : std::vector<size_t>{};
        EXPECT_EQ(highlighted_rows(), expected);
        EXPECT_EQ(checked_radios(), expected);
    }
};

TEST_F(RulesTabTest, AddedRuleTakesTheNextIdAndIsSelectedAndObserved) {
    struct Case {
        const char* name;
        int initial_rules;
        bool delete_first;
        int new_id;
    };
    // The new id is the number of rules before adding, plus one. After deleting the first of
    // three, two remain, so the new rule gets 3.
    const Case cases[] = {
        {"empty set", 0, false, 1},
        {"after three", 3, false, 4},
        // Ids are not renumbered: the new rule shares id 3 with the old third rule.
        {"three, the first deleted", 3, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<core::Json> rules;
        for (int id = 1; id <= c.initial_rules; ++id) {
            rules.push_back(file_rule(id, "ルール " + std::to_string(id)));
        }
        start_with_rules(rules);
        if (c.delete_first) {
            click(named<QPushButton>(QStringLiteral("ルール 1 削除")));
        }
        // The deletion above has set the flag already; without this the check below could not tell
        // whether adding sets it too.
        app_->settings_changed = false;

        click(button(QStringLiteral("+ ルールを追加")));

        const size_t last = app_->settings.rules.size() - 1;
        core::RuleEditingRecord& added = *app_->settings.rules[last];
        // Compares the whole record at once, so the defaults for a new rule are fixed here:
        // active, 22:00 to 05:00, on all days.
        EXPECT_EQ(testing_support::rule_snapshot(added),
                  (core::Json{{"id", c.new_id},
                              {"name", "ルール " + std::to_string(c.new_id)},
                              {"active", true},
                              {"start", "22:00"},
                              {"end", "05:00"},
                              {"days", all_days()}}));
        EXPECT_TRUE(app_->settings_changed);
        expect_selection(last);
        const int number = static_cast<int>(last) + 1;
        EXPECT_EQ(entry(number, "開始時")->text(), "22");
        EXPECT_EQ(entry(number, "終了時")->text(), "05");
        EXPECT_TRUE(named<QCheckBox>(QStringLiteral("ルール %1 有効").arg(number))->isChecked());
        EXPECT_TRUE(named<QCheckBox>(QStringLiteral("ルール %1 祝").arg(number))->isChecked());

        // Each of its fields reports its writes, like those of a rule read from the file.
        for (core::Observable<bool>* flag : {&added.days[0], &added.days[7]}) {
            app_->settings_changed = false;
            flag->set(false);
            EXPECT_TRUE(app_->settings_changed);
        }
        // Cleared before each write, because the flag stays set once raised and would hide a field
        // that does not report.
        app_->settings_changed = false;
        added.name_var.set("x");
        EXPECT_TRUE(app_->settings_changed);
    }
}

TEST_F(RulesTabTest, AddedRuleIsScrolledIntoView) {
    std::vector<core::Json> rules;
    // Forty rows are more than the area can show, so the list has to scroll and the new row starts
    // out of view.
    for (int id = 1; id <= 40; ++id) {
        rules.push_back(file_rule(id, "ルール " + std::to_string(id)));
    }
    start_with_rules(rules);
    QScrollBar* bar = app_->rules_tab()->rules_area()->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);

    click(button(QStringLiteral("+ ルールを追加")));

    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    QWidget* added = rows().back();
    // The row's rectangle in the coordinates of the viewport. Containing it means that the row is
    // visible in full, not just its upper edge.
    const QRect in_view(added->mapTo(app_->rules_tab()->rules_area()->viewport(), QPoint(0, 0)),
                        added->size());
    EXPECT_TRUE(app_->rules_tab()->rules_area()->viewport()->rect().contains(in_view))
        << in_view.y();
}

TEST_F(RulesTabTest, DeletingAdjustsTheSelectionWithoutAsking) {
    struct Case {
        std::optional<size_t> selected;
        int deleted_number;  // 1-based, as the row is named
        std::vector<std::string> remaining;
        std::optional<size_t> selected_after;
    };
    // The selection counts from 0 and the deleted row from 1. In {2, 1}, C is selected at index 2
    // and A goes, so C is expected at index 1; in {1, 2} the selected rule itself goes and nothing
    // stays selected.
    const Case cases[] = {
        {std::nullopt, 2, {"A", "C"}, std::nullopt},
        {1, 2, {"A", "C"}, std::nullopt},
        // The same rule stays selected, one place up.
        {2, 1, {"B", "C"}, 1},
        {0, 3, {"A", "B"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted_number);
        start_with_names({"A", "B", "C"});
        if (c.selected) {
            click(named<QRadioButton>(QStringLiteral("ルール %1 選択").arg(*c.selected + 1)));
        }
        // Selecting must not have marked a change, or the flag checked after the deletion would
        // prove nothing.
        ASSERT_FALSE(app_->settings_changed);

        click(named<QPushButton>(QStringLiteral("ルール %1 削除").arg(c.deleted_number)));

        EXPECT_EQ(rule_names(), c.remaining);
        EXPECT_EQ(rows().size(), c.remaining.size());
        expect_selection(c.selected_after);
        EXPECT_TRUE(app_->settings_changed);
        EXPECT_TRUE(dialogs_.shown.empty());
    }
}

// A second press that arrives while the rows are new goes nowhere: the double click of a hurried
// parent, or a click and then Return, deletes one rule, not the next one as well.
TEST_F(RulesTabTest, OnePressDeletesOneRule) {
    // Where the pointer is, through the window, as the system delivers a click.
    const auto at_pointer = [this](QPushButton* pressed) {
        // The events go to the window, not to the button, so Qt delivers each to whatever lies
        // under that point at that moment. After the first press this may be the delete button of
        // the next rule, which has moved up.
        return pressed->mapTo(root_, pressed->rect().center());
    };
    // While the rows are new the whole frame lets mouse events pass through. Tests wait for that
    // attribute to clear before they press, or their first click would be lost.
    const auto rows_take_presses = [this] {
        return !app_->rules_tab()->rows_frame()->testAttribute(Qt::WA_TransparentForMouseEvents);
    };
    const struct {
        const char* name;
        std::function<void(QPushButton*)> presses;
    } cases[] = {
        {"double click",
         [&](QPushButton* b) {
             QTest::mouseDClick(root_->windowHandle(), Qt::LeftButton, {}, at_pointer(b));
         }},
        {"two quick clicks",
         [&](QPushButton* b) {
             // The point is worked out once, before the first click: that click removes the row,
             // and the button must not be asked for its position afterwards.
             const QPoint pointer = at_pointer(b);
             QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, pointer);
             QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, pointer);
         }},
        {"click, then Return",
         [&](QPushButton* b) {
             QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, at_pointer(b));
             settle();
             // After the deletion the focus sits on the selection button of the row now in second
             // place. Return and Enter there must not delete that rule.
             QWidget* focused = root_->focusWidget();
             ASSERT_NE(focused, nullptr);
             EXPECT_EQ(focused->accessibleName(), QStringLiteral("ルール 2 選択"));
             QTest::keyClick(focused, Qt::Key_Return);
             QTest::keyClick(focused, Qt::Key_Enter);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_with_names({"A", "B", "C"});
        root_->activateWindow();
        // The rows just drawn take presses once the double-click time has passed.
        QTRY_VERIFY_WITH_TIMEOUT(rows_take_presses(), 5000);
        QPushButton* second = named<QPushButton>(QStringLiteral("ルール 2 削除"));
        ASSERT_NE(second, nullptr);
        // The focus starts on the delete button, as it would for a user, so the test also covers
        // where it goes when that button disappears.
        second->setFocus();
        c.presses(second);
        settle();
        EXPECT_EQ(rule_names(), (std::vector<std::string>{"A", "C"}));
        EXPECT_EQ(rows().size(), 2u);

        // The protection must end: after the wait, a single click at the same place deletes C, the
        // rule that had moved up.
        QTRY_VERIFY_WITH_TIMEOUT(rows_take_presses(), 5000);
        QPushButton* next = named<QPushButton>(QStringLiteral("ルール 2 削除"));
        ASSERT_NE(next, nullptr);
        QTest::mouseClick(root_->windowHandle(), Qt::LeftButton, {}, at_pointer(next));
        settle();
        EXPECT_EQ(rule_names(), (std::vector<std::string>{"A"}));
    }
}

// The move buttons stay where they are while the rows change under them: each press moves the
// selected rule one place, and the focus stays on the button.
TEST_F(RulesTabTest, EachPressOfAMoveButtonMovesOnePlace) {
    start_with_names({"A", "B", "C", "D"});
    root_->activateWindow();
    click(named<QRadioButton>(QStringLiteral("ルール 1 選択")));
    QPushButton* down = button(QStringLiteral("下へ"));
    ASSERT_NE(down, nullptr);
    down->setFocus();
    // Taken once for both presses, since the button has to stay in place while the rows change.
    const QPoint pointer = down->mapTo(root_, down->rect().center());
    // A double click counts as two presses here: A goes from place 0 to 1 and then to 2, giving B,
    // C, A, D. The Space key then moves it to the end.
    QTest::mouseDClick(root_->windowHandle(), Qt::LeftButton, {}, pointer);
    settle();
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"B", "C", "A", "D"}));
    expect_selection(2);
    EXPECT_EQ(root_->focusWidget(), down);
    QTest::keyClick(down, Qt::Key_Space);
    settle();
    EXPECT_EQ(rule_names(), (std::vector<std::string>{"B", "C", "D", "A"}));
    expect_selection(3);
}

TEST_F(RulesTabTest, DeletingARuleThatIsGoneChangesNothing) {
    start_with_names({"A"});
    // A record of its own that is not among the settings. The rule to delete is given by address,
    // so this one matches none of them.
    const core::RuleEditingRecord stranger;
    app_->delete_single_rule(&stranger);
    EXPECT_EQ(rule_names(), std::vector<std::string>{"A"});
    EXPECT_FALSE(app_->settings_changed);
}

TEST_F(RulesTabTest, MovingSwapsWithTheNeighbourOrWarns) {
    struct Case {
        std::optional<size_t> selected;
        const char* button;
        std::vector<std::string> order;
        std::optional<size_t> selected_after;
        const char* warning;  // nullptr: none
    };
    // The first three cases swap with a neighbour and the selection follows the moved rule. At
    // either end, or without a selection, order and selection stay and a warning says why.
    const Case cases[] = {
        {0, "下へ", {"B", "A", "C"}, 1, nullptr},
        {2, "上へ", {"A", "C", "B"}, 1, nullptr},
        {1, "上へ", {"B", "A", "C"}, 0, nullptr},
        {0, "上へ", {"A", "B", "C"}, 0, "これ以上上に移動できません。"},
        {2, "下へ", {"A", "B", "C"}, 2, "これ以上下に移動できません。"},
        {std::nullopt, "上へ", {"A", "B", "C"}, std::nullopt, "移動するルールを選択してください。"},
        {std::nullopt, "下へ", {"A", "B", "C"}, std::nullopt, "移動するルールを選択してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " from " +
                     (c.selected ? std::to_string(*c.selected) : std::string("none")));
        start_with_names({"A", "B", "C"});
        if (c.selected) {
            click(named<QRadioButton>(QStringLiteral("ルール %1 選択").arg(*c.selected + 1)));
        }

        click(button(QString::fromUtf8(c.button)));

        EXPECT_EQ(rule_names(), c.order);
        expect_selection(c.selected_after);
        if (c.warning == nullptr) {
            EXPECT_TRUE(dialogs_.shown.empty());
            // A real move changes what would be saved and sets the flag; a refused one shows its
            // warning and leaves the flag alone.
            EXPECT_TRUE(app_->settings_changed);
        } else {
            ASSERT_EQ(dialogs_.shown.size(), 1u);
            EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Warning);
            EXPECT_EQ(dialogs_.shown[0].title, QStringLiteral("移動エラー"));
            EXPECT_EQ(dialogs_.shown[0].text, QString::fromUtf8(c.warning));
            EXPECT_EQ(dialogs_.shown[0].parent, root_.data());
            EXPECT_FALSE(app_->settings_changed);
        }
    }
}

TEST_F(RulesTabTest, DeletingTheSelectedRuleLeavesNothingToMove) {
    start_with_names({"A", "B"});
    click(named<QRadioButton>(QStringLiteral("ルール 2 選択")));
    click(named<QPushButton>(QStringLiteral("ルール 2 削除")));
    // The selection must not pass to A when B is deleted. If it did, the warning would be the one
    // about the upper end of the list.
    click(button(QStringLiteral("上へ")));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("移動するルールを選択してください。"));
}

TEST_F(RulesTabTest, SelectingByRadioOrRowBackgroundNeverMarksChanged) {
    enum class How { Radio, Background, SeparatorLabel, DayCheckBox };
    struct Case {
        const char* name;
        How how;
        int rule_number;
        std::optional<size_t> selected_after;
    };
    // Only the day check box alters a rule, so it alone marks a change, and it does so without
    // selecting its row.
    const Case cases[] = {
        {"radio", How::Radio, 2, 1},
        {"row background", How::Background, 3, 2},
        // A control of the row is not its background.
        {"the ':' of a time", How::SeparatorLabel, 2, std::nullopt},
        {"a day check box", How::DayCheckBox, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_with_names({"A", "B", "C"});
        QWidget* row = rows()[static_cast<size_t>(c.rule_number) - 1];
        switch (c.how) {
            case How::Radio:
                click(named<QRadioButton>(QStringLiteral("ルール %1 選択").arg(c.rule_number)));
                break;
            case How::Background:
                // The same corner point that highlighted_rows() reads: it belongs to the row
                // itself and to none of its controls.
                click(row, QPoint(1, 1));
                break;
            case How::SeparatorLabel:
                for (QLabel* label : row->findChildren<QLabel*>()) {
                    if (label->text() == QStringLiteral(":")) {
                        click(label);
                        // One label is enough; a row has such a separator in its start time and in
                        // its end time.
                        break;
                    }
                }
                break;
            case How::DayCheckBox:
                click(named<QCheckBox>(QStringLiteral("ルール %1 月").arg(c.rule_number)));
                break;
        }
        expect_selection(c.selected_after);
        EXPECT_EQ(app_->settings_changed, c.how == How::DayCheckBox);
    }
}

TEST_F(RulesTabTest, SelectingAnotherRowMovesTheHighlight) {
    start_with_names({"A", "B", "C"});
    click(named<QRadioButton>(QStringLiteral("ルール 1 選択")));
    click(rows()[2], QPoint(1, 1));
    expect_selection(2);
    click(named<QRadioButton>(QStringLiteral("ルール 2 選択")));
    expect_selection(1);
    EXPECT_FALSE(app_->settings_changed);
    // The clicked button was drawn anew; the keyboard stays on its successor.
    ASSERT_NE(root_->focusWidget(), nullptr);
    EXPECT_EQ(root_->focusWidget()->accessibleName(), QStringLiteral("ルール 2 選択"));
}

TEST_F(RulesTabTest, RedrawKeepsTheScrollPosition) {
    std::vector<std::string> names;
    for (int i = 1; i <= 40; ++i) {
        names.push_back("ルール " + std::to_string(i));
    }
    start_with_names(names);
    QScrollBar* bar = app_->rules_tab()->rules_area()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Remembered before the clicks, because each of them draws the rows anew and could throw the
    // list back to the top.
    const int bottom = bar->value();
    ASSERT_GT(bottom, 0);

    click(named<QRadioButton>(QStringLiteral("ルール 40 選択")));
    // Rule 40 is selected at index 39. Removing the row above it moves the same rule to index 38.
    click(named<QPushButton>(QStringLiteral("ルール 39 削除")));

    EXPECT_EQ(app_->selected_rule_index, 38u);
    EXPECT_GE(bar->value(), bottom - 60);  // one row less to scroll, no jump to the top
}

TEST_F(RulesTabTest, TypedValuesSurviveARedraw) {
    start_with_names({"A", "B"});
    QLineEdit* hour = entry(2, "開始時");
    // With the text selected, the typed 7 replaces "21" instead of being refused as a third digit.
    hour->selectAll();
    QTest::keyClicks(hour, "7");
    click(named<QCheckBox>(QStringLiteral("ルール 2 日")));
    click(named<QCheckBox>(QStringLiteral("ルール 2 有効")));

    click(named<QRadioButton>(QStringLiteral("ルール 1 選択")));  // every row is drawn anew

    EXPECT_EQ(app_->settings.rules[1]->start_hour_var.get(), "7");
    EXPECT_EQ(entry(2, "開始時")->text(), "7");
    EXPECT_FALSE(named<QCheckBox>(QStringLiteral("ルール 2 日"))->isChecked());
    EXPECT_TRUE(named<QCheckBox>(QStringLiteral("ルール 2 月"))->isChecked());
    EXPECT_FALSE(named<QCheckBox>(QStringLiteral("ルール 2 有効"))->isChecked());
    // Index 0 is the day named "日" on the check box, so the click above has cleared this flag.
    EXPECT_FALSE(app_->settings.rules[1]->days[0].get());
    EXPECT_FALSE(app_->settings.rules[1]->active.get());
    // The new entry writes to the same field.
    QLineEdit* redrawn = entry(2, "開始時");
    // Moves the cursor to the end without selecting, so Backspace removes the 7 there and leaves
    // an empty field.
    redrawn->end(false);
    QTest::keyClick(redrawn, Qt::Key_Backspace);
    EXPECT_EQ(app_->settings.rules[1]->start_hour_var.get(), "");
}

// Each case starts from `initial` in the field, types `keys` (or pastes `paste`) at the end of
// the text and expects `result`; a stroke that is refused leaves text, field and flag alone.
TEST_F(RulesTabTest, EntriesCheckEveryKeyStroke) {
    struct Case {
        const char* entry;  // "開始時", "終了分" or a day key of the available time
        const char* initial;
        const char* keys;
        const char* paste;
        const char* result;
        bool marks_changed;
    };
    // Limits are checked on the text a stroke would produce: "144" plus "0" would be 1440, above
    // the 1439 allowed, while "143" plus "9" is accepted. A budget may not begin with 0. A paste
    // is one edit, taken or refused whole, so "12345" does not leave its first two digits behind.
    const Case cases[] = {
        {"開始時", "", "0", nullptr, "0", true},
        {"開始時", "", "07", nullptr, "07", true},
        {"開始時", "", "23", nullptr, "23", true},
        {"開始時", "2", "4", nullptr, "2", false},
        {"開始時", "12", "3", nullptr, "12", false},
        {"開始時", "", "a", nullptr, "", false},
        {"開始時", "7", "\b", nullptr, "", true},  // emptying is an accepted edit
        {"開始時", "", "24", nullptr, "2", true},  // "2" goes in, "4" does not
        {"終了分", "6", "0", nullptr, "6", false},
        {"終了分", "5", "9", nullptr, "59", true},
        {"終了分", "", nullptr, "12345", "", false},
        {"終了分", "", nullptr, "45", "45", true},
        {"mon", "", "0", nullptr, "", false},
        {"mon", "", "1439", nullptr, "1439", true},
        {"mon", "1439", "0", nullptr, "1439", false},
        {"mon", "144", "0", nullptr, "144", false},
        {"hol", "", "x", nullptr, "", false},
        {"hol", "", nullptr, "90 minutes", "", false},
        {"hol", "", nullptr, "600", "600", true},
        // Digits typed or pasted with the Japanese input method on are taken as ASCII digits.
        {"開始時", "", "２２", nullptr, "22", true},
        {"開始時", "", "２４", nullptr, "2", true},
        {"終了分", "", nullptr, "３０", "30", true},
        {"mon", "", nullptr, "１２０", "120", true},
        {"mon", "", nullptr, "１２０分", "", false},
        // The end may be midnight, 24:00 (the rule's end minute is 00).
        {"終了時", "", "24", nullptr, "24", true},
        {"終了時", "", "２４", nullptr, "24", true},
        {"終了時", "", "25", nullptr, "2", true},
    };
    start_with_names({"A"});
    // The budget entries are disabled until the switch is on, and a disabled entry takes no keys.
    // The refresh carries the new value over to the widgets.
    app_->settings.available_time_enabled.set(true);
    app_->_refresh_available_time_entry_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " '" + c.initial + "' + " +
                     (c.keys ? c.keys : c.paste));
        // All cases share one window, so the end time is put back to 06:00 each time. An hour of
        // 24 left by an earlier case would otherwise limit the minutes to 0.
        app_->settings.rules[0]->end_hour_var.set("06");
        app_->settings.rules[0]->end_minute_var.set("00");
        core::Observable<std::string>* field = nullptr;
        QLineEdit* target = nullptr;
        const std::string name = c.entry;
        if (name == "開始時") {
            field = &app_->settings.rules[0]->start_hour_var;
            target = entry(1, "開始時");
        } else if (name == "終了分") {
            field = &app_->settings.rules[0]->end_minute_var;
            target = entry(1, "終了分");
        } else if (name == "終了時") {
            field = &app_->settings.rules[0]->end_hour_var;
            target = entry(1, "終了時");
        } else {
            // The remaining names are day keys such as "mon". The index found for the key picks
            // the setting, and the key itself picks the entry.
            const size_t index = *core::day_key_index(name);
            field = &app_->settings.available_time_minutes_by_day[index];
            target = app_->rules_tab()->budget_entry(name);
        }
        ASSERT_NE(target, nullptr);
        // Writing the field also has to fill the entry, which the next line asserts. It marks a
        // change as well, so the flag is cleared after it and not before.
        field->set(c.initial);
        ASSERT_EQ(target->text(), QString::fromUtf8(c.initial));
        app_->settings_changed = false;
        target->setFocus();
        target->end(false);

        if (c.keys != nullptr) {
            // One event per character, so each intermediate text is checked by itself: "24" typed
            // as a start hour puts in the 2 and then refuses the 4.
            for (const QChar key : QString::fromUtf8(c.keys)) {
                if (key == QLatin1Char('\b')) {
                    QTest::keyClick(target, Qt::Key_Backspace);
                } else if (key.unicode() < 0x80) {
                    QTest::keyClicks(target, QString(key));
                } else {
                    // What the input method hands over when a character is committed.
                    QInputMethodEvent commit;
                    commit.setCommitString(QString(key));
                    QApplication::sendEvent(target, &commit);
                }
            }
        } else {
            QGuiApplication::clipboard()->setText(QString::fromUtf8(c.paste));
            QTest::keySequence(target, QKeySequence::Paste);
        }

        EXPECT_EQ(target->text(), QString::fromUtf8(c.result));
        // The field must hold ASCII digits even when full-width ones were typed, since both are
        // compared with the same result.
        EXPECT_EQ(field->get(), c.result);
        EXPECT_EQ(app_->settings_changed, c.marks_changed);
    }
}

TEST_F(RulesTabTest, BudgetSwitchEnablesTheEntriesAndKeepsTheirValues) {
    start_with_names({});
    // Index 2 is "tue". The value is set while the switch is still off, to show that it is kept in
    // that state too.
    app_->settings.available_time_minutes_by_day[2].set("90");
    const auto entries_enabled = [this] {
        std::vector<bool> states;
        for (const auto key : core::AVAILABLE_TIME_DAY_KEYS) {
            states.push_back(app_->rules_tab()->budget_entry(key)->isEnabled());
        }
        return states;
    };
    EXPECT_EQ(entries_enabled(), std::vector<bool>(8, false));  // off by default

    QCheckBox* budget = nullptr;
    for (QCheckBox* box : root_->findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("制限時間外の利用可能時間に上限を設ける")) {
            budget = box;
        }
    }
    ASSERT_NE(budget, nullptr);
    // The switch begins off, so the three clicks turn it on, off and on again. The 90 minutes must
    // be there after each, also while the entries are disabled.
    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        app_->settings_changed = false;
        click(budget);
        EXPECT_EQ(app_->settings.available_time_enabled.get(), on);
        EXPECT_EQ(entries_enabled(), std::vector<bool>(8, on));
        EXPECT_TRUE(app_->settings_changed);
        EXPECT_EQ(app_->rules_tab()->budget_entry("tue")->text(), "90");
        EXPECT_EQ(app_->settings.available_time_minutes_by_day[2].get(), "90");
    }
}

TEST_F(RulesTabTest, SaveNamesTheFirstRuleWithAnUnreadableTime) {
    struct Case {
        const char* name;
        std::vector<core::Json> rules;
        int emptied_start_minute;  // rule number whose start minute is erased by hand; 0: none
        const char* named_rule;    // nullptr: the check passes
    };
    core::Json unnamed = file_rule(2, "", "22:00", "23:00");
    // Removes the key altogether, which differs from an empty name. Such a rule is reported as
    // "Unnamed Rule".
    unnamed.erase("name");
    // With two bad rules the first in list order is named, even though its fault comes from typing
    // and that of the second from the file.
    const Case cases[] = {
        {"all readable", {file_rule(1, "A"), file_rule(2, "B")}, 0, nullptr},
        // Ranges are the key strokes' business, not this check's.
        {"hour 25 from the file", {file_rule(1, "A", "25:00", "26:99")}, 0, nullptr},
        {"an emptied minute", {file_rule(1, "A"), file_rule(2, "B")}, 2, "B"},
        {"the first of two bad ones", {file_rule(1, "A"), file_rule(2, "B", "x:00")}, 1, "A"},
        {"letters from the file", {file_rule(1, "A"), file_rule(2, "B", "9:0a")}, 0, "B"},
        {"a rule without a name", {file_rule(1, "A"), unnamed}, 2, "Unnamed Rule"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_with_rules(c.rules);
        if (c.emptied_start_minute != 0) {
            QLineEdit* minute = entry(c.emptied_start_minute, "開始分");
            minute->end(false);
            // The minute is "00" in the rules emptied here, so two strokes leave nothing.
            for (int i = 0; i < 2; ++i) {
                QTest::keyClick(minute, Qt::Key_Backspace);
            }
            ASSERT_EQ(minute->text(), "");
        }
        // Kept for comparison after the refused save, which must leave the file unchanged byte for
        // byte.
        const std::string before = testing_support::read_bytes(settings_file());

        const bool passed = app_->_validate_all_rule_times();

        EXPECT_EQ(passed, c.named_rule == nullptr);
        if (c.named_rule == nullptr) {
            EXPECT_TRUE(dialogs_.shown.empty());
            // The readable cases end here; trying a save is meant for the refused ones.
            continue;
        }
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Error);
        EXPECT_EQ(dialogs_.shown[0].title, QStringLiteral("エラー"));
        EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("ルール設定に不正な時刻入力があります: ") +
                                              QString::fromUtf8(c.named_rule));
        EXPECT_EQ(dialogs_.shown[0].parent, root_.data());

        // The save stops there: nothing written, the rows as typed.
        dialogs_.shown.clear();
        // The save has to run the same check by itself, so it brings up one box of its own.
        EXPECT_FALSE(app_->save_settings_and_clear_flag());
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(testing_support::read_bytes(settings_file()), before);
        if (c.emptied_start_minute != 0) {
            EXPECT_EQ(entry(c.emptied_start_minute, "開始分")->text(), "");
        }
    }
}

// A window that starts and ends at the same time is refused at the save, with the way to write
// the whole day; 00:00 to 24:00, typed key by key, is saved and restricts the whole day.
TEST_F(RulesTabTest, SaveRefusesAnEmptyWindowAndTakesTheWholeDay) {
    // The first rule ends earlier than it starts and simply runs past midnight, which is allowed.
    // Just the second, with equal times, may be named in the box.
    start_with_rules(
        {file_rule(1, "平日", "22:00", "05:00"), file_rule(2, "日曜", "00:00", "00:00")});
    const std::string before = testing_support::read_bytes(settings_file());
    EXPECT_FALSE(app_->save_settings_and_clear_flag());
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "エラー|開始時刻と終了時刻が同じルールは制限されません: 日曜\n"
                               "1日中制限する場合は、開始を00:00、終了を24:00にしてください。"}));
    EXPECT_EQ(testing_support::read_bytes(settings_file()), before);

    QLineEdit* end_hour = entry(2, "終了時");
    ASSERT_NE(end_hour, nullptr);
    end_hour->setFocus();
    // Replaces the "00" as a whole, so the 2 and the 4 are judged as the beginning of a new hour.
    // The minute is already 00, as an end hour of 24 requires.
    end_hour->selectAll();
    QTest::keyClicks(end_hour, QStringLiteral("24"));
    ASSERT_EQ(end_hour->text(), "24");
    // At 24 the minute takes nothing but 0.
    QLineEdit* end_minute = entry(2, "終了分");
    end_minute->setFocus();
    end_minute->selectAll();
    QTest::keyClicks(end_minute, QStringLiteral("3"));
    EXPECT_EQ(end_minute->text(), "00");

    dialogs_.shown.clear();
    place_monitor_program();
    EXPECT_TRUE(app_->save_settings_and_clear_flag());
    // Index 1 is the Sunday rule. Its end is stored as "24:00"; turned into "00:00" it would again
    // equal the start and restrict nothing.
    EXPECT_EQ(read_settings()["rules"][1]["start_time"], "00:00");
    EXPECT_EQ(read_settings()["rules"][1]["end_time"], "24:00");
}

}  // namespace
