// The real password prompt, driven by typing and clicking while it waits in its own event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/files/password.h"
#include "support/whole_texts.h"
#include "widgets/dialogs.h"
#include "widgets/password_prompt.h"
#include "widgets/style.h"

namespace {

using widgets::PasswordPromptDialog;
using widgets::PromptStyle;

// Running a prompt blocks the test until it is answered, so each case first sets up a PromptDriver
// and then makes the call; the driver's actions run inside that call. What they see is checked
// there or stored in locals for checks after the call returns, when the dialog may no longer be
// used. The cases cover the ways to answer, what a typed password is compared with, the look and
// place of the dialog, and a parent that goes away while it is open. The position arithmetic is
// also checked alone, without a window.
const QString kWrong = QStringLiteral("パスワードが違います。");

// An empty password gives an empty digest, which stands for no password being set. The prompt
// receives a function rather than the digest itself, and the hash is held by value in it, so it
// stays valid after this helper returns.
widgets::PasswordPrompt prompt_for(const std::string& password,
                                   PromptStyle style = PromptStyle::SettingsApplication) {
    const std::string hash = password.empty() ? std::string() : core::hash_password(password);
    return {QString::fromUtf8(widgets::DEFAULT_AUTH_MESSAGE), style, [hash] { return hash; }, {}};
}

// Runs `act` on the prompt once it is open, from a timer of the prompt's own event loop.
class PromptDriver {
public:
    // Has to be created before the blocking call and outlive it: the timer holds a plain pointer
    // to this object and first fires once an event loop runs.
    explicit PromptDriver(std::function<void(PasswordPromptDialog&)> act) : act_(std::move(act)) {
        QTimer::singleShot(0, [this] { poll(); });
    }
    bool saw_prompt() const { return seen_; }

private:
    // Looks again every 5 ms until a visible password prompt is the active modal widget. Once it
    // has found one it arms no further timer, so the action runs a single time.
    void poll() {
        auto* dialog = dynamic_cast<PasswordPromptDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            QTimer::singleShot(5, [this] { poll(); });
            return;
        }
        // Set before the action, which may close the dialog or wait inside it.
        seen_ = true;
        act_(*dialog);
    }

    std::function<void(PasswordPromptDialog&)> act_;
    bool seen_ = false;
};

// Clears the field first, so the text is the whole entry even after an earlier attempt. The
// characters go in as key events, as from a keyboard.
void type_into(PasswordPromptDialog& dialog, const QString& text) {
    dialog.password_field()->clear();
    QTest::keyClicks(dialog.password_field(), text);
}

void press_return(QWidget* target) {
    QTest::keyClick(target, Qt::Key_Return);
}

class PasswordPrompt : public ::testing::Test {
protected:
    // Has to be in place before a prompt opens: one case below presses Return on the focused
    // cancel button and expects that button to act.
    void SetUp() override {
        widgets::install_return_key_on_buttons(*static_cast<QApplication*>(qApp));
    }
};

TEST_F(PasswordPrompt, ThreeWrongAttemptsThenTheRightOne) {
    struct Attempt {
        QString error_line;
        QString field;
        bool still_open;
    };
    std::vector<Attempt> attempts;
    PromptDriver driver([&](PasswordPromptDialog& dialog) {
        EXPECT_EQ(dialog.error_line()->text(), "");
        // Called straight after each wrong attempt, so it records the error line, the field and
        // whether the prompt is open before the next attempt changes them.
        const auto note = [&] {
            attempts.push_back(
                {dialog.error_line()->text(), dialog.password_field()->text(), dialog.isVisible()});
        };
        // Each way of checking once: Return in the field, the button, Return elsewhere.
        type_into(dialog, "wrong");
        press_return(dialog.password_field());
        note();
        type_into(dialog, "himitsu");
        dialog.check_button()->click();
        note();
        // Text the keyboard helper cannot type goes in directly.
        dialog.password_field()->setText(QStringLiteral("ひみつ "));
        // The text just set differs from the password only by a space at the end, so this attempt
        // would succeed if the prompt trimmed its input. Return goes to the message label, which
        // shows that the key works outside the field too.
        press_return(dialog.findChild<QLabel*>("message"));
        note();
        dialog.password_field()->setText(QStringLiteral("ひみつ"));
        // The right password closes the prompt, so no note follows and exactly three attempts are
        // on record.
        dialog.check_button()->click();
    });
    EXPECT_TRUE(widgets::run_password_prompt(nullptr, prompt_for("ひみつ")));
    ASSERT_EQ(attempts.size(), 3u);
    for (const Attempt& attempt : attempts) {
        EXPECT_EQ(attempt.error_line, kWrong);
        EXPECT_EQ(attempt.field, "");  // emptied after every wrong attempt
        EXPECT_TRUE(attempt.still_open);
    }
}

TEST_F(PasswordPrompt, CancelCloseAndEscapeAnswerFalse) {
    struct Case {
        const char* name;
        std::function<void(PasswordPromptDialog&)> act;
    };
    const Case cases[] = {
        {"the cancel button", [](PasswordPromptDialog& d) { d.cancel_button()->click(); }},
        {"the title bar", [](PasswordPromptDialog& d) { d.close(); }},
        {"Escape",
         [](PasswordPromptDialog& d) { QTest::keyClick(d.password_field(), Qt::Key_Escape); }},
        {"Return on the focused cancel button",
         [](PasswordPromptDialog& d) {
             d.password_field()->setText(QStringLiteral("ひみつ"));  // right, but not checked
             d.cancel_button()->setFocus();
             // The right password is in the field, so if Return reached the check instead of the
             // cancel button, the prompt would answer true and the case would fail.
             press_return(d.cancel_button());
         }},
        {"after a wrong attempt",
         [](PasswordPromptDialog& d) {
             type_into(d, "x");
             d.check_button()->click();
             d.cancel_button()->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptDriver driver(c.act);
        EXPECT_FALSE(widgets::run_password_prompt(nullptr, prompt_for("ひみつ")));
        // Without this a prompt that answered false before it ever opened would pass too.
        EXPECT_TRUE(driver.saw_prompt());
        // A prompt left open would be picked up by the driver of the next row.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(PasswordPrompt, NoPasswordPassesWithoutShowingAnything) {
    bool shown = false;
    QTimer watch;
    // Looks for a modal widget every millisecond and remembers one even if it has closed again by
    // the time of the check.
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { shown = shown || QApplication::activeModalWidget() != nullptr; });
    watch.start(1);
    EXPECT_TRUE(widgets::run_password_prompt(nullptr, prompt_for("")));
    // The call above may return without running an event loop, so the watch gets its turns here.
    QTest::qWait(20);
    EXPECT_FALSE(shown);
    // Finds a prompt that was built but never shown, which the watch for modal widgets would miss.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_NE(widget->objectName(), "password_prompt");
    }
    // The production service answers the same.
    widgets::QtDialogs dialogs;
    EXPECT_TRUE(dialogs.show_auth_dialog(nullptr, prompt_for("")));
}

TEST_F(PasswordPrompt, OtherTimersKeepFiringWhileItWaits) {
    int ticks = 0;
    QTimer countdown;
    QObject::connect(&countdown, &QTimer::timeout, [&] { ++ticks; });
    countdown.start(10);
    // Answer only after the countdown under the prompt has gone on ticking.
    std::function<void()> answer_later;
    // Set by the driver once the prompt is open, and used only while the prompt is waiting.
    PasswordPromptDialog* open = nullptr;
    // Declared before it is assigned so that the lambda can name itself: it arms itself again
    // every 10 ms until five ticks have been counted, then types the password. If the prompt held
    // up other timers, the count would never get there.
    answer_later = [&] {
        if (ticks < 5) {
            QTimer::singleShot(10, answer_later);
            return;
        }
        open->password_field()->setText(QStringLiteral("abc"));
        open->check_button()->click();
    };
    PromptDriver driver([&](PasswordPromptDialog& dialog) {
        open = &dialog;
        answer_later();
    });
    widgets::QtDialogs dialogs;
    EXPECT_TRUE(dialogs.show_auth_dialog(nullptr, prompt_for("abc")));
    EXPECT_GE(ticks, 5);
}

TEST_F(PasswordPrompt, ReturnChecksAnywhereInTheSettingsApplicationButOnlyInTheFieldInTheMonitor) {
    // Return on the message line, with the right password typed.
    for (const PromptStyle style : {PromptStyle::SettingsApplication, PromptStyle::Monitor}) {
        bool open_after_return = false;
        // In the settings application the first Return closes the prompt with the right answer. In
        // the monitor it does nothing, so a second Return, in the field, is needed to end the
        // wait; both styles therefore answer true and only open_after_return tells them apart.
        PromptDriver driver([&](PasswordPromptDialog& dialog) {
            dialog.password_field()->setText(QStringLiteral("abc"));
            press_return(dialog.findChild<QLabel*>("message"));
            open_after_return = dialog.isVisible();
            if (open_after_return) {
                EXPECT_EQ(dialog.error_line()->text(), "");  // nothing was checked
                press_return(dialog.password_field());
            }
        });
        EXPECT_TRUE(widgets::run_password_prompt(nullptr, prompt_for("abc", style)));
        EXPECT_EQ(open_after_return, style == PromptStyle::Monitor);
    }
}

TEST_F(PasswordPrompt, SettingsApplicationComparesWithTheDigestOfTheMomentOfTheCheck) {
    std::string stored = core::hash_password("old");
    // The digest function refers to the variable itself, so the driver can change the stored
    // password while the prompt is open.
    const widgets::PasswordPrompt prompt{
        QStringLiteral("m"), PromptStyle::SettingsApplication, [&stored] { return stored; }, {}};
    QString error_after_old;
    PromptDriver driver([&](PasswordPromptDialog& dialog) {
        // Changed after the prompt has opened. A digest read once at opening would accept "old"
        // and refuse "new"; the checks below expect the opposite.
        stored = core::hash_password("new");
        dialog.password_field()->setText(QStringLiteral("old"));
        dialog.check_button()->click();
        error_after_old = dialog.error_line()->text();
        dialog.password_field()->setText(QStringLiteral("new"));
        dialog.check_button()->click();
    });
    EXPECT_TRUE(widgets::run_password_prompt(nullptr, prompt));
    EXPECT_EQ(error_after_old, kWrong);
}

TEST_F(PasswordPrompt, AVerifierDecidesInsteadOfTheDigestAndAnEmptyPasswordNeverReachesIt) {
    // No digest at all: with a verifier the prompt still asks.
    widgets::PasswordPrompt prompt{
        QStringLiteral("m"), PromptStyle::SettingsApplication, [] { return std::string(); }, {}};
    std::vector<std::string> asked;
    // Giving nullopt accepts the password; a text refuses it and becomes the error line. Each
    // password that gets here is recorded, so the test can show that the empty one did not.
    prompt.verify = [&asked](const std::string& typed) -> std::optional<QString> {
        asked.push_back(typed);
        if (typed == "ひみつ") {
            return std::nullopt;
        }
        return QStringLiteral("あと900秒待ってから入力してください。");
    };
    std::vector<QString> lines;
    PromptDriver driver([&](PasswordPromptDialog& dialog) {
        // The empty entry is refused with the usual wrong-password line, the second with the
        // verifier's own line, and the third closes the prompt.
        for (const QString& typed :
             {QString(), QStringLiteral("ちがう"), QStringLiteral("ひみつ")}) {
            dialog.password_field()->setText(typed);
            dialog.check_button()->click();
            lines.push_back(dialog.error_line()->text());
            if (dialog.isVisible()) {
                // Laid out as it is before it is painted; the service's longest line still stands
                // whole in the prompt.
                dialog.layout()->activate();
                EXPECT_EQ(testing_support::cut_off_widgets(&dialog), std::vector<std::string>{});
                // Saves a picture for looking at by eye when the variable names a file. Both
                // refused attempts write to the same file, so the one with the verifier's longer
                // line remains.
                if (qEnvironmentVariableIsSet("ORMELIN_PROMPT_PICTURE")) {
                    dialog.grab().save(qEnvironmentVariable("ORMELIN_PROMPT_PICTURE"));
                }
            }
        }
    });
    EXPECT_TRUE(widgets::run_password_prompt(nullptr, prompt));
    EXPECT_EQ(asked, (std::vector<std::string>{"ちがう", "ひみつ"}));
    // Only the two refused attempts matter; what the error line holds after the accepted one is
    // left open.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kWrong);
    EXPECT_EQ(lines[1], QStringLiteral("あと900秒待ってから入力してください。"));
}

TEST_F(PasswordPrompt, LooksAndStandsWhereItShould) {
    // Collected while the dialog lives and compared after it has gone. The flags read by the later
    // timer start at the opposite of what is expected, so the checks fail if that timer never ran.
    struct Seen {
        QString title;
        QSize size;
        QSize minimum;
        QString message;
        QFont message_font;
        int password_character = 0;
        bool on_top_at_first = false;
        bool on_top_later = true;
        bool visible_later = false;
        bool field_focused = false;
        QMargins button_margins;
        int button_spacing = 0;
        QPoint position;
        std::vector<std::string> cut_off;
        QString live_line;
    };
    // Opens one prompt over the given parent, fills `seen` in two steps, at once and after the
    // always-on-top time, and then cancels it. `seen` must outlive the call, as both steps write
    // to it by reference.
    const auto open = [](QWidget* parent, PromptStyle style, Seen& seen,
                         std::function<QString()> live_line = {}) {
        PromptDriver driver([&seen](PasswordPromptDialog& dialog) {
            seen.title = dialog.windowTitle();
            seen.size = dialog.size();
            seen.minimum = dialog.minimumSize();
            const auto* message = dialog.findChild<QLabel*>("message");
            seen.message = message->text();
            seen.message_font = message->font();
            // Asks the field's own style and passes the field along, so a mask character set for
            // this one widget is what comes back.
            seen.password_character = dialog.password_field()->style()->styleHint(
                QStyle::SH_LineEdit_PasswordCharacter, nullptr, dialog.password_field());
            seen.on_top_at_first = dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            seen.position = dialog.pos();
            const auto* row = dialog.findChild<QHBoxLayout*>("button_row");
            seen.button_margins = row->contentsMargins();
            seen.button_spacing = row->spacing();
            // Waits 100 ms beyond the always-on-top time so the change has been made. With the
            // dialog as the timer's context, the step is dropped if the dialog is destroyed first.
            QTimer::singleShot(widgets::AUTH_DIALOG_TOPMOST_MS + 100, &dialog, [&seen, &dialog] {
                seen.on_top_later = dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                seen.visible_later = dialog.isVisible();
                seen.field_focused = dialog.focusWidget() == dialog.password_field();
                seen.cut_off = testing_support::cut_off_widgets(&dialog);
                if (dialog.live_line() != nullptr) {
                    seen.live_line = dialog.live_line()->text();
                }
                // Ends the blocking call; without it the prompt would go on waiting for an answer.
                dialog.reject();
            });
        });
        widgets::PasswordPrompt prompt = prompt_for("x", style);
        prompt.live_line = std::move(live_line);
        widgets::run_password_prompt(parent, prompt);
    };

    QWidget parent;
    parent.setGeometry(100, 200, 800, 600);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // Read once the window is really on the screen, as the window system may not have put it
    // exactly where it was asked to.
    const QPoint origin = parent.mapToGlobal(QPoint(0, 0));

    Seen settings;
    open(&parent, PromptStyle::SettingsApplication, settings);
    EXPECT_EQ(settings.title, "パスワード認証");
    EXPECT_EQ(settings.size, QSize(340, 180));
    EXPECT_EQ(settings.minimum, QSize(340, 180));
    EXPECT_EQ(settings.message, "設定を変更するにはパスワードを入力してください。");
    EXPECT_EQ(settings.message_font.family(), "Meiryo UI");
    EXPECT_EQ(settings.message_font.pointSize(), 10);
    EXPECT_EQ(settings.password_character, '*');
    EXPECT_TRUE(settings.on_top_at_first);
    EXPECT_FALSE(settings.on_top_later);
    EXPECT_TRUE(settings.visible_later);  // ending always-on-top does not hide it
    EXPECT_TRUE(settings.field_focused);
    EXPECT_EQ(settings.button_margins.left(), 10);
    EXPECT_EQ(settings.button_spacing, 20);
    // Centred over the parent: (800 - 340) / 2 and (600 - 180) / 2 from its corner.
    EXPECT_EQ(settings.position, origin + QPoint(230, 210));
    EXPECT_EQ(settings.cut_off, std::vector<std::string>{});
    EXPECT_TRUE(settings.live_line.isEmpty());

    Seen monitor;
    open(&parent, PromptStyle::Monitor, monitor);
    EXPECT_EQ(monitor.button_margins.left(), 5);
    EXPECT_EQ(monitor.button_spacing, 10);
    EXPECT_EQ(monitor.cut_off, std::vector<std::string>{});

    // With a line that follows the countdown under it: it shows, and every text still fits.
    Seen counting;
    int left = 15;
    // Each call gives the current number and then takes one off, so the first text says 15 and
    // leaves 14. A value below 14 afterwards therefore proves at least a second call.
    open(&parent, PromptStyle::Monitor, counting,
         [&left] { return QStringLiteral("残り%1秒").arg(left--); });
    EXPECT_TRUE(counting.live_line.startsWith("残り")) << counting.live_line.toStdString();
    EXPECT_LT(left, 14) << "asked again while open";
    EXPECT_EQ(counting.cut_off, std::vector<std::string>{});
    // The extra line may make the prompt taller but not wider, so the expected place below uses
    // the height that was measured.
    EXPECT_GE(counting.size.height(), 180);
    EXPECT_EQ(counting.size.width(), 340);
    // Still centred over the parent, at its own size.
    EXPECT_EQ(counting.position, origin + QPoint(230, (600 - counting.size.height()) / 2));

    // A parent that is not on the screen (the root window at start-up): centred on the screen.
    parent.hide();
    Seen hidden;
    open(&parent, PromptStyle::SettingsApplication, hidden);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The hidden window still has its old geometry; centring on that would give another place than
    // the middle of the screen.
    EXPECT_EQ(hidden.position, QPoint(screen.x() + (screen.width() - 340) / 2,
                                      screen.y() + (screen.height() - 180) / 2));
}

TEST(PasswordPromptPosition, CentresAndKeepsCoordinatesOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        std::optional<QRect> parent;
        QPoint position;
    };
    // Worked through for the first row: 100 + (800 - 340) / 2 = 330 and 200 + (600 - 180) / 2 =
    // 410. In the third, 10 + (100 - 340) / 2 = -110 is raised to 0. The fourth needs care, since
    // C++ division of -239 by 2 gives -119, while the expected 180 is 300 - 120; its height works
    // the same way, 300 - 60 = 240. Without a usable parent the screen gives (1920 - 340) / 2 =
    // 790 and (1080 - 180) / 2 = 450.
    const Case cases[] = {
        {QRect(100, 200, 800, 600), QPoint(330, 410)},
        {QRect(0, 0, 341, 181), QPoint(0, 0)},         // halves of 1 round down
        {QRect(10, 10, 100, 100), QPoint(0, 0)},       // would be negative
        {QRect(300, 300, 101, 61), QPoint(180, 240)},  // (101-340)/2 rounds down to -120
        {QRect(500, 500, 1, 1), QPoint(790, 450)},     // 1 x 1: not on the screen yet
        {std::nullopt, QPoint(790, 450)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widgets::auth_dialog_position(c.parent, screen), c.position);
    }
    // A screen smaller than the prompt would give -20 and -40; both become 0, so the top left
    // corner stays on the screen.
    EXPECT_EQ(widgets::auth_dialog_position(std::nullopt, QRect(0, 0, 300, 100)), QPoint(0, 0));
}

TEST_F(PasswordPrompt, GoesWithItsParentAndCountsAsCancelled) {
    // The countdown window reaches zero and closes while its prompt is open.
    auto* parent = new QWidget();
    parent->resize(400, 300);
    parent->show();
    // The deletion waits 10 ms so that it happens inside the prompt's event loop, after the
    // driver's action has returned. A child dialog is destroyed with its parent, so the call has
    // to notice this and answer false without using the dialog again.
    PromptDriver driver(
        [parent](PasswordPromptDialog&) { QTimer::singleShot(10, [parent] { delete parent; }); });
    EXPECT_FALSE(widgets::run_password_prompt(parent, prompt_for("x", PromptStyle::Monitor)));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
