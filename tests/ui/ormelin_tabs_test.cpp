// The basic, holiday and about tabs through their real widgets: entries typed into key by key,
// radio buttons and check boxes clicked, the custom-action row in or out of the lock action card,
// the holiday lines of a loaded file, the survey button, and the whole window at its size with
// every line whole.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "settings_app/status_sidebar.h"
#include "support/ormelin_harness.h"
#include "support/whole_texts.h"
#include "widgets/style.h"

namespace {

using testing_support::OrmelinHarness;

// Shared by the indicator of the main window and the notice on each tab, so both must carry
// exactly the same text.
constexpr auto kUnsaved = "⚠ 未保存の変更があります";

// Searches all descendants and returns the first whose whole text matches. A miss records a
// failure but does not stop the test, so the caller gets null and has to end the test itself
// before dereferencing it.
template <class Widget>
Widget* find_widget(QWidget* root, const QString& text) {
    for (Widget* candidate : root->findChildren<Widget*>()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    ADD_FAILURE() << "nothing shows " << text.toStdString();
    return nullptr;
}

// Entries are found by accessible name, since their text changes while the tests type. A renamed
// field therefore breaks both this lookup and what a screen reader says.
QLineEdit* find_entry(QWidget* root, const QString& name) {
    for (QLineEdit* candidate : root->findChildren<QLineEdit*>()) {
        if (candidate->accessibleName() == name) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no entry " << name.toStdString();
    return nullptr;
}

// The colour a label's text is drawn in.
std::string text_color(const QLabel* label) {
    // A style sheet takes effect on a widget when it is polished. Without this call, a label on a
    // tab not yet shown could still report the colour it had before styling.
    label->ensurePolished();
    return label->palette().color(label->foregroundRole()).name().toStdString();
}

// The part of a tab that the tabs' own builders fill, beside the status sidebar.
QWidget* content_of(QWidget* tab) {
    // Relies on each tab having a grid layout with the content in row 0, column 1. The cast is
    // unchecked, so a tab built on another layout needs a change here too.
    auto* grid = static_cast<QGridLayout*>(tab->layout());
    return grid->itemAtPosition(0, 1)->widget();
}

// Runs the application with its real style. Each start replaces the previous application and
// window, so pointers to widgets from an earlier start must not be used after another one.
class OrmelinTabsTest : public testing_support::StyledOrmelinHarness {
protected:
    // Starts the application afresh after `arrange` has set up the model as loaded.
    template <class Arrange>
    settings_app::OrmelinApp& start_with(Arrange arrange) {
        // The old application goes before its root window, and the deferred deletions finish
        // before anything new is built, so no leftover widget or box reaches the next case.
        app_.reset();
        delete root_;
        run_deferred_deletions();
        dialogs_.shown.clear();
        settings_app::OrmelinApp& app = construct();
        // Runs between construction and the start sequence: the model exists but the widgets do
        // not, so they are built from the arranged values instead of being updated afterwards.
        arrange(app);
        app.start_app_sequence();
        settle();
        return app;
    }
    settings_app::OrmelinApp& start_plain() {
        return start_with([](settings_app::OrmelinApp&) {});
    }

    // processEvents() leaves deleteLater() requests alone, so those are carried out first. The
    // events that follow bring layout and visibility up to date, which the checks on positions and
    // sizes need.
    static void settle() {
        run_deferred_deletions();
        QCoreApplication::processEvents();
    }

    QWidget* tab(int index) { return app_->main_view()->tabs()->widget(index); }
    QWidget* basic() { return tab(0); }

    // Puts `text` into the field as if loaded, with no unsaved change left, the entry focused
    // and its cursor at the end.
    void prepare_entry(QLineEdit* entry, core::Observable<std::string>& field,
                       const std::string& text) {
        // Goes through the model and not the keyboard, so the typing rules do not apply to the
        // starting text.
        field.set(text);
        // Cleared after the field is set, because setting it counts as an edit. In the other order
        // each case would begin as already changed.
        app_->settings_changed = false;
        entry->setFocus();
        // Typed keys are then appended: "30" and the key 0 give "300", where a cursor at the front
        // would give "030".
        entry->end(false);
    }
};

// "\b" stands for the Backspace key.
struct TypingCase {
    const char* start;
    const char* typed;
    const char* expected;
    bool marks_changed;
};

void type_into(QLineEdit* entry, const std::string& typed) {
    // Compares the whole string, so Backspace works as a case of its own and cannot be mixed with
    // other keys.
    if (typed == "\b") {
        QTest::keyClick(entry, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(entry, QString::fromStdString(typed));
    }
}

TEST_F(OrmelinTabsTest, CountdownEntryTakesOnlyWhatTheCountdownMayHold) {
    // A key is refused when the result would exceed 300, and then entry, model and changed flag
    // all stay as they were: 1 after "30" would make 301. Values below 5 are let through, since 1
    // may be the beginning of 15.
    const TypingCase cases[] = {
        {"", "0", "0", true},        // below 5 while typing; the save refuses it later
        {"", "5", "5", true},        //
        {"30", "0", "300", true},    //
        {"30", "1", "30", false},    // 301
        {"100", "0", "100", false},  // 1000: four characters
        {"15", "\b", "1", true},     //
        {"5", "\b", "", true},       // empty while typing
    };
    start_plain();
    QLineEdit* entry = find_entry(basic(), "カウントダウン秒数");
    ASSERT_NE(entry, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.typed);
        prepare_entry(entry, app_->settings.countdown_seconds, c.start);
        type_into(entry, c.typed);
        // Entry and model are compared separately: a rule that cleaned the entry but let the
        // refused value into the model would pass the first check and fail the second.
        EXPECT_EQ(entry->text().toStdString(), c.expected);
        EXPECT_EQ(app_->settings.countdown_seconds.get(), c.expected);
        EXPECT_EQ(app_->settings_changed, c.marks_changed);
    }
    // The last row is an accepted edit, so the window has unsaved changes at this point. A row
    // added at the end should be an accepted one too.
    EXPECT_EQ(app_->main_view()->indicator()->text().toStdString(), kUnsaved);
}

TEST_F(OrmelinTabsTest, GraceEntryTakesEmptyTextAndOneToThreeHundred) {
    // Unlike the countdown, a 0 typed into the empty field is refused at once: no number from 1 to
    // 300 begins with it.
    const TypingCase cases[] = {
        {"", "0", "", false},      //
        {"30", "1", "30", false},  // 301
        {"5", "\b", "", true},     // empty while typing; the save refuses it later
        {"30", "0", "300", true},  //
        {"", "1", "1", true},      //
    };
    // Switched on before the widgets are built, because with the grace period off the entry is
    // disabled and would take no key.
    start_with([](settings_app::OrmelinApp& app) { app.settings.login_grace_enabled.set(true); });
    QLineEdit* entry = find_entry(basic(), "猶予期間（秒）");
    ASSERT_NE(entry, nullptr);
    // The entry found by its name and the one the tab hands out must be the same widget, or the
    // other tests would be checking a different field.
    EXPECT_EQ(entry, app_->basic_tab()->login_grace_seconds_entry());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.typed);
        prepare_entry(entry, app_->settings.login_grace_seconds, c.start);
        type_into(entry, c.typed);
        EXPECT_EQ(entry->text().toStdString(), c.expected);
        EXPECT_EQ(app_->settings.login_grace_seconds.get(), c.expected);
        EXPECT_EQ(app_->settings_changed, c.marks_changed);
    }
}

TEST_F(OrmelinTabsTest, GraceChoiceEnablesTheSecondsAndKeepsThem) {
    // Starts from both states, because the entry's first enabled state comes from the build and
    // the later ones from the radio buttons.
    for (const bool built_with_grace : {true, false}) {
        SCOPED_TRACE(built_with_grace ? "built with grace" : "built without grace");
        start_with([&](settings_app::OrmelinApp& app) {
            app.settings.login_grace_enabled.set(built_with_grace);
            app.settings.login_grace_seconds.set("45");
        });
        QLineEdit* entry = app_->basic_tab()->login_grace_seconds_entry();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->isEnabled(), built_with_grace);

        QTest::mouseClick(find_widget<QRadioButton>(basic(), "通常通り"), Qt::LeftButton);
        EXPECT_FALSE(app_->settings.login_grace_enabled.get());
        EXPECT_FALSE(entry->isEnabled());
        EXPECT_EQ(entry->text().toStdString(), "45");
        EXPECT_EQ(app_->settings.login_grace_seconds.get(), "45");
        // Expected in both rounds, including the one built without grace, where this button is
        // already the chosen one when it is clicked.
        EXPECT_TRUE(app_->settings_changed);
        EXPECT_EQ(app_->main_view()->indicator()->text().toStdString(), kUnsaved);
        // A disabled entry takes no key.
        entry->setFocus();
        QTest::keyClicks(entry, "1");
        EXPECT_EQ(app_->settings.login_grace_seconds.get(), "45");

        // Cleared so that the check below depends on the second click alone.
        app_->settings_changed = false;
        QTest::mouseClick(find_widget<QRadioButton>(basic(), "猶予期間を設ける"), Qt::LeftButton);
        EXPECT_TRUE(app_->settings.login_grace_enabled.get());
        EXPECT_TRUE(entry->isEnabled());
        EXPECT_EQ(entry->text().toStdString(), "45");
        EXPECT_TRUE(app_->settings_changed);
    }
}

TEST_F(OrmelinTabsTest, CustomActionRowStandsAboveTheCountdownOnlyForCustom) {
    struct Case {
        const char* action_type;
        const char* choice;  // the radio button that shows it
        bool row_shown;
        const char* remembered;  // last_non_custom_action_type after the build
    };
    // The custom action is not remembered as a choice to go back to, so its row expects an empty
    // value. The other types are remembered as soon as the window is built.
    const Case cases[] = {
        {"custom", "指定動作", true, ""},
        {"lock", "PCロック", false, "lock"},
        {"sleep", "スリープ", false, "sleep"},
        {"shutdown", "シャットダウン", false, "shutdown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action_type);
        start_with([&](settings_app::OrmelinApp& app) {
            app.settings.lock_action.action_type.set(c.action_type);
            // The command is filled in for every row, so a missing row can be put down to the
            // action type and not to an empty command.
            app.settings.lock_action.custom_target.set("notepad.exe");
            app.settings.lock_action.custom_arguments.set("memo.txt");
        });
        EXPECT_EQ(app_->last_non_custom_action_type, c.remembered);
        // The row exists in every case and is just hidden when not needed, so these pointers must
        // not be null even for the lock action.
        ASSERT_NE(app_->basic_tab()->custom_action_row(), nullptr);
        ASSERT_NE(app_->basic_tab()->countdown_row(), nullptr);
        EXPECT_EQ(app_->basic_tab()->custom_action_row()->isVisible(), c.row_shown);
        QRadioButton* checked = find_widget<QRadioButton>(basic(), QString::fromUtf8(c.choice));
        ASSERT_NE(checked, nullptr);
        EXPECT_TRUE(checked->isChecked());

        QWidget* card = app_->basic_tab()->countdown_row()->parentWidget();
        // Converts a widget's top edge to the card's coordinates. The widgets sit at different
        // depths, so their own y values could not be compared. The card must be an ancestor of
        // each widget passed in.
        const auto top = [card](const QWidget* widget) {
            return widget->mapTo(card, QPoint(0, 0)).y();
        };
        // Stands for the lower edge of the whole group of choices, which holds as long as this
        // button is on its last line.
        QRadioButton* last_choice = find_widget<QRadioButton>(basic(), "指定動作");
        const int choices_bottom = top(last_choice) + last_choice->height();
        if (c.row_shown) {
            const QWidget* row = app_->basic_tab()->custom_action_row();
            EXPECT_GE(top(row), choices_bottom);
            // Together with the check above, this places the row wholly between the choices and
            // the countdown, without overlapping either.
            EXPECT_LE(top(row) + row->height(), top(app_->basic_tab()->countdown_row()));
            EXPECT_EQ(app_->basic_tab()->custom_action_summary()->text().toStdString(),
                      "設定：notepad.exe  memo.txt");
            EXPECT_NE(find_widget<QPushButton>(const_cast<QWidget*>(row), "指定動作の設定..."),
                      nullptr);
        } else {
            // Nothing between the choices and the countdown row but the card's spacing.
            EXPECT_LT(top(app_->basic_tab()->countdown_row()) - choices_bottom, 8);
        }
    }
}

TEST_F(OrmelinTabsTest, AutoStartCheckBoxMarksTheSettingsChanged) {
    start_plain();
#ifdef _WIN32
    auto* box = find_widget<QCheckBox>(basic(), "Windowsログイン時に監視を開始");
#else
    // A Linux desktop is no Windows: the box says log-in alone.
    auto* box = find_widget<QCheckBox>(basic(), "ログイン時に監視を開始");
#endif
    ASSERT_NE(box, nullptr);
    // The starting state is read and not assumed, since it comes from the registry; the click is
    // then checked as a reversal of it.
    const bool before = app_->settings.auto_start.get();
    EXPECT_EQ(box->isChecked(), before);
    EXPECT_FALSE(app_->settings_changed);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(app_->settings.auto_start.get(), !before);
    EXPECT_TRUE(app_->settings_changed);
    EXPECT_EQ(app_->main_view()->indicator()->text().toStdString(), kUnsaved);
}

TEST_F(OrmelinTabsTest, SurveyButtonOpensTheBuildsAddressWhenThereIsOne) {
    struct Case {
        const char* address;
        std::vector<QString> opened;
    };
    const Case cases[] = {
        {"https://example.invalid/survey?x=1", {"https://example.invalid/survey?x=1"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Set before start_plain(), so that the application built there already has this row's
        // address.
        survey_url_ = c.address;
        desktop_.opened_urls.clear();
        start_plain();
        QTest::mouseClick(find_widget<QPushButton>(tab(3), "匿名アンケート"), Qt::LeftButton);
        // Compares the whole list, so an address opened twice fails as surely as one not opened at
        // all.
        EXPECT_EQ(desktop_.opened_urls, c.opened);
        EXPECT_TRUE(dialogs_.shown.empty());
        EXPECT_FALSE(app_->settings_changed);
    }
}

TEST_F(OrmelinTabsTest, HolidayLinesShowTheLoadedFile) {
    struct Case {
        const char* name;
        const char* csv;  // nothing: no such file
        const char* count;
        const char* years;
        const char* status;
        const char* status_color;
        const char* today;
        const char* today_color;
    };
    // Today is Friday 2027-01-08.
    const Case cases[] = {
        {"no file", nullptr, "登録件数：0日分", "対象年：祝日データなし",
         "祝日ファイルが見つかりません（更新または参照で選択してください）", "#c62828", "平日判定",
         "#555555"},
        {"today a holiday, another ahead", "名称\n2027/1/8,a\n2027/3/21,b\n2028/1/1,c\n",
         "登録件数：3日分", "対象年：2027年 - 2028年", "90日先まで祝日データあり", "#2e7d32",
         "祝日判定", "#b36b00"},
        {"only past holidays", "名称\n2025/1/1,a\n2026-01-01,b\n", "登録件数：2日分",
         "対象年：2025年 - 2026年", "祝日ファイルの更新をおすすめします", "#b36b00", "平日判定",
         "#555555"},
        {"no date in it", "名称\nx,y\n", "登録件数：0日分", "対象年：祝日データなし",
         "祝日データを読み込めません（CSV形式を確認してください）", "#c62828", "平日判定",
         "#555555"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder_.path() / "holidays.csv";
        std::filesystem::remove(file);
        if (c.csv != nullptr) {
            testing_support::write_bytes(file, c.csv);
        }
        // The path is stored even for the row without a file, so that row tests a setting that
        // points nowhere and not an absent setting.
        write_settings(core::Json{{"holiday_file", file.string()}});
        start_plain();

        struct Line {
            const QLabel* label;
            const char* text;
            const char* color;  // nothing: the label's own colour
        };
        // The status and the judgement of today appear on both the basic and the holiday tab and
        // must agree, so each expected text is checked on two labels.
        const Line lines[] = {
            {app_->basic_tab()->today_holiday_label(), c.today, c.today_color},
            {app_->basic_tab()->holiday_status_label(), c.status, c.status_color},
            {app_->holiday_tab()->count_label(), c.count, nullptr},
            {app_->holiday_tab()->year_label(), c.years, nullptr},
            {app_->holiday_tab()->status_label(), c.status, c.status_color},
            {app_->holiday_tab()->today_label(), c.today, c.today_color},
        };
        for (const auto& line : lines) {
            ASSERT_NE(line.label, nullptr);
            EXPECT_EQ(line.label->text().toStdString(), line.text);
            if (line.color != nullptr) {
                EXPECT_EQ(text_color(line.label), line.color) << line.text;
            }
        }
        EXPECT_EQ(app_->holiday_tab()->file_entry()->text().toStdString(), file.string());
    }
    // The entry follows the setting while the window is shown.
    app_->settings.holiday_file.set("/elsewhere/syukujitsu.csv");
    // The setting is changed with no restart in between, so this fails if the entry is filled just
    // once, at build time.
    EXPECT_EQ(app_->holiday_tab()->file_entry()->text().toStdString(), "/elsewhere/syukujitsu.csv");
    EXPECT_TRUE(app_->holiday_tab()->file_entry()->isReadOnly());
}

using testing_support::cut_off_widgets;

TEST_F(OrmelinTabsTest, EveryLineIsWholeInTheWindowAtItsSize) {
    struct Case {
        const char* name;
        const char* action_type;
        const char* target;
    };
    const Case cases[] = {
        {"PC lock", "lock", ""},
        {"custom action with a long command", "custom",
         "C:\\Program Files\\Some Vendor\\Some Long Program Name\\launcher.exe --quiet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_with([&](settings_app::OrmelinApp& app) {
            app.settings.lock_action.action_type.set(c.action_type);
            app.settings.lock_action.custom_target.set(c.target);
            // Switched on so that the seconds entry is measured in its enabled state.
            app.settings.login_grace_enabled.set(true);
        });
        QWidget* window = app_->root();
        // Checked before the texts: content that needs more room can push a window's minimum size
        // up, and a window that had grown would no longer show whether the lines fit.
        EXPECT_EQ(window->size(), QSize(1020, 720));
        for (const int index : {0, 2, 3}) {
            SCOPED_TRACE(app_->main_view()->tabs()->tabText(index).toStdString());
            // Pages other than the current one are hidden and may not have their final geometry,
            // so each is shown and settled before it is measured. Tab 1 is not measured here.
            app_->main_view()->tabs()->setCurrentIndex(index);
            settle();
            // The result lists the widgets that are cut off, so comparing it with an empty list
            // names them in the failure message.
            EXPECT_EQ(cut_off_widgets(window, content_of(tab(index))), std::vector<std::string>{});
        }
    }
}

// A screen reader reads the names the accessibility bus publishes: each sidebar line by what it
// shows, and each group by its own title rather than the title of the group around it.
TEST_F(OrmelinTabsTest, ScreenReadersHearWhatTheSidebarShows) {
    start_with([](settings_app::OrmelinApp&) {});
    const auto spoken = [](QObject* object) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        // An object without an accessibility interface gives a visible marker, which fails the
        // comparison with a readable message instead of a crash.
        return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString()
                                     : std::string("<nothing>");
    };
    // Ends the test on a mismatch, because the checks below index the first sidebar directly.
    ASSERT_EQ(app_->sidebars().size(), 4u);
    for (const settings_app::StatusSidebar* sidebar : app_->sidebars()) {
        // Every line but the shield, which has a name of its own.
        for (QLabel* label : sidebar->findChildren<QLabel*>()) {
            if (label->text() != "🛡") {
                EXPECT_EQ(spoken(label), label->text().toStdString());
            }
        }
    }
    // The accessors return const labels, while the accessibility query takes a non-const object;
    // nothing is changed through the pointer.
    EXPECT_EQ(spoken(const_cast<QLabel*>(app_->sidebars()[0]->status_label())), "未設定");
    EXPECT_EQ(spoken(const_cast<QLabel*>(app_->sidebars()[0]->monitor_label())), "Kivo：記録なし");
    size_t groups = 0;
    for (QGroupBox* group : app_->root()->findChildren<QGroupBox*>()) {
        EXPECT_EQ(spoken(group), group->title().toStdString());
        ++groups;
    }
    // Guards the loop above, which would pass without checking anything if no group boxes were
    // found.
    EXPECT_GT(groups, 4u);
}

}  // namespace

TEST_F(OrmelinTabsTest, AWindowBuiltWithUnsavedChangesSaysSoAtopEveryTab) {
    start_plain();
    // The edit is marked before the window is built again, so the notices have to come from the
    // build itself and not from a later change signal.
    app_->set_changed();
    // The argument is the index of the tab to open, as the check on the current index shows.
    // Without it, a rebuild could not bring the user back to the same tab.
    app_->create_main_gui(2);
    settle();
    // Fetched after the rebuild, since a pointer taken earlier could belong to the view that was
    // replaced.
    QTabWidget* tabs = app_->main_view()->tabs();
    EXPECT_EQ(tabs->currentIndex(), 2);
    for (int index = 0; index < tabs->count(); ++index) {
        SCOPED_TRACE(tabs->tabText(index).toStdString());
        // isVisible() is true just for widgets whose parents are shown too, so each page has to be
        // the current one before its notice is checked.
        tabs->setCurrentIndex(index);
        settle();
        // The search is limited to this page, so a notice on another tab or the indicator outside
        // the tabs cannot stand in for a missing one.
        QLabel* notice = find_widget<QLabel>(tabs->widget(index), QString::fromUtf8(kUnsaved));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
    }
    EXPECT_EQ(app_->main_view()->indicator()->text().toStdString(), kUnsaved);
}
