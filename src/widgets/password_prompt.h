// The modal password prompt that both programs show before a protected action.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

#include "widgets/dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace widgets {

inline constexpr const char* DEFAULT_AUTH_MESSAGE =
    "設定を変更するにはパスワードを入力してください。";
inline constexpr const char* AUTH_DIALOG_TITLE = "パスワード認証";
inline constexpr const char* WRONG_PASSWORD_TEXT = "パスワードが違います。";
inline constexpr int AUTH_DIALOG_WIDTH = 340;
inline constexpr int AUTH_DIALOG_HEIGHT = 180;
// The prompt comes to the front again after this long, and stops being always-on-top after the
// second delay: enough to get above the monitor's always-on-top countdown window.
inline constexpr int AUTH_DIALOG_REFOCUS_MS = 100;
inline constexpr int AUTH_DIALOG_TOPMOST_MS = 300;

// How often the live line of the prompt is asked again: a second that passes shows within this.
inline constexpr int AUTH_DIALOG_LIVE_LINE_MS = 200;

// Where the prompt's top-left corner goes. `parent` is the parent's client area on the screen
// when the parent is on the screen and larger than 1 x 1 pixel; then the prompt is centred over
// it, else on `screen`. Halves round down; a negative coordinate becomes 0. `size` is the
// prompt's own: 340 x 180, or more where its font needs more room.
QPoint auth_dialog_position(std::optional<QRect> parent, QRect screen,
                            QSize size = QSize(AUTH_DIALOG_WIDTH, AUTH_DIALOG_HEIGHT));

class PasswordPromptDialog final : public QDialog {
public:
    PasswordPromptDialog(QWidget* parent, PasswordPrompt prompt);

    // Moves the prompt to its place over `parent` (or the screen).
    void place_over(QWidget* parent);

    QLineEdit* password_field() const { return field_; }
    QLabel* error_line() const { return error_; }
    // The line that follows PasswordPrompt::live_line (hidden when there is none).
    QLabel* live_line() const { return live_; }
    QPushButton* check_button() const { return check_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void check();
    void bring_forward();
    void end_always_on_top();

    PasswordPrompt prompt_;
    QLineEdit* field_;
    void refresh_live_line();

    QLabel* error_;
    QLabel* live_ = nullptr;
    QPushButton* check_button_;
    QPushButton* cancel_button_;
    bool shown_once_ = false;
};

// Shows the prompt and waits for it in a nested event loop (see Dialogs::show_auth_dialog).
// When the parent is destroyed while the prompt is open, the prompt goes with it and counts as
// cancelled.
bool run_password_prompt(QWidget* parent, const PasswordPrompt& prompt);

}  // namespace widgets
