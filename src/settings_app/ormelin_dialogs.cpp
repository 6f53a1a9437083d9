// The change-password dialog, the first-launch prompt, the custom action dialog and the lock
// action radio buttons.
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/actions/action_runner.h"
#include "core/base/text.h"
#include "core/files/password.h"
#include "core/parent/settings_status.h"
#include "platform/platform.h"
#include "settings_app/basic_tabs.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

constexpr std::string_view PASSWORD_DIALOG_TITLE = "パスワード変更・解除";
constexpr int PASSWORD_DIALOG_WIDTH = 400;
constexpr int PASSWORD_DIALOG_HEIGHT = 200;
constexpr std::string_view PASSWORD_DIALOG_MESSAGE =
    "新しいパスワードを入力してください。\n空欄のまま保存するとパスワード保護が解除されます。";
constexpr std::string_view NEW_PASSWORD_LABEL = "新しいパスワード:";
constexpr std::string_view CONFIRM_PASSWORD_LABEL = "確認用パスワード:";
constexpr std::string_view APPLY_BUTTON_TEXT = "設定・変更を適用";
constexpr std::string_view CANCEL_BUTTON_TEXT = "キャンセル";
constexpr std::string_view ERROR_TITLE = "エラー";
constexpr std::string_view MISMATCH_TEXT = "新しいパスワードと確認用パスワードが一致しません。";
constexpr std::string_view SUCCESS_TITLE = "成功";
constexpr std::string_view PASSWORD_SET_TEXT = "パスワードが設定されました。";
constexpr std::string_view REMOVE_QUESTION_TITLE = "パスワード解除";
constexpr std::string_view REMOVE_QUESTION_TEXT = "現在のパスワード設定を解除しますか？";
constexpr std::string_view PASSWORD_REMOVED_TEXT = "パスワードが解除されました。";
constexpr std::string_view INFO_TITLE = "情報";
constexpr std::string_view UNCHANGED_TEXT = "パスワードは変更されていません。";
constexpr std::string_view PROTECT_DIALOG_TITLE = "アカウントの保護";
constexpr std::string_view PROTECT_DIALOG_MESSAGE =
    "設定変更や解除に使用するパスワードを入力してください。\n"
    "このアカウントのログインパスワードとは別にしてください。";
constexpr std::string_view PROTECT_APPLY_BUTTON_TEXT = "保護する";
constexpr std::string_view PROTECT_EMPTY_TEXT =
    "保護するアカウントには、パスワードの設定が必要です。";

constexpr std::string_view CUSTOM_DIALOG_TITLE = "指定動作の設定";
constexpr int CUSTOM_DIALOG_WIDTH = 660;
constexpr int CUSTOM_DIALOG_HEIGHT = 260;
#ifdef _WIN32
constexpr std::string_view CUSTOM_DIALOG_DESCRIPTION =
    "制限時に、Windowsの「ファイル名を指定して実行」に近い方法でファイルやコマンドを起動します。\n"
    "現在ログイン中のユーザー権限で実行されます。";
#else
// A Linux desktop has no "Run" box to compare with: the words say what happens.
constexpr std::string_view CUSTOM_DIALOG_DESCRIPTION =
    "制限時に、指定したファイルやコマンドを起動します。ファイルは関連付けられたアプリで開きます。\n"
    "現在ログイン中のユーザー権限で実行されます。";
#endif
constexpr int CUSTOM_DIALOG_WRAP_WIDTH = 620;
constexpr std::string_view TARGET_LABEL = "ファイル／コマンド";
constexpr std::string_view ARGUMENTS_LABEL = "引数（任意）";
constexpr std::string_view BROWSE_BUTTON_TEXT = "参照";
// The blanks around "／" are ideographic spaces (U+3000).
#ifdef _WIN32
constexpr std::string_view CUSTOM_EXAMPLE_TEXT =
    "例：notepad.exe\u3000／\u3000引数：C:\\Users\\user\\Documents\\memo.txt";
#else
constexpr std::string_view CUSTOM_EXAMPLE_TEXT =
    "例：xdg-open\u3000／\u3000引数：/home/user/Documents/memo.txt";
#endif
constexpr int CUSTOM_EXAMPLE_INDENT = 128;
constexpr std::string_view ACCEPT_BUTTON_TEXT = "設定";
constexpr std::string_view INPUT_ERROR_TITLE = "入力エラー";
constexpr std::string_view MISSING_TARGET_TEXT =
    "実行するファイルまたはコマンドを入力してください。";
constexpr std::string_view CHOOSE_FILE_TITLE = "実行するファイルを選択";
#ifdef _WIN32
constexpr std::string_view EXECUTABLE_FILES_FILTER = "実行ファイル (*.exe *.com *.bat *.cmd)";
constexpr std::string_view ALL_FILES_FILTER = "すべてのファイル (*.*)";
#else
// Programs here have no extension to filter by, and "*.*" would hide every file without a dot
// in its name: all files is the one choice.
constexpr std::string_view ALL_FILES_FILTER = "すべてのファイル (*)";
#endif

// A label at least `characters` digits wide (and never narrower than its own text).
QLabel* make_row_label(std::string_view text, int characters, QWidget* parent) {
    auto* label = new QLabel(qt_text(text), parent);
    const QFontMetrics metrics(label->font());
    const QMargins margins = label->contentsMargins();
    label->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * characters +
                           margins.left() + margins.right());
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Buttons of these dialogs act on a click (or on Return while they have the focus, which the
// program handles for every button); Return in an entry does not press one of them.
QPushButton* make_button(std::string_view text, QWidget* parent) {
    auto* button = new QPushButton(qt_text(text), parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The change-password dialog: two masked entries and two buttons; the controller decides what
// the buttons do.
class PasswordChangeDialog final : public QDialog {
public:
    explicit PasswordChangeDialog(QWidget* owner, std::string_view title = PASSWORD_DIALOG_TITLE,
                                  std::string_view message_text = PASSWORD_DIALOG_MESSAGE,
                                  std::string_view apply_text = APPLY_BUTTON_TEXT)
        : QDialog(owner) {
        setObjectName(QStringLiteral("password_change_dialog"));
        setWindowTitle(qt_text(title));
        setWindowModality(Qt::ApplicationModal);
        resize(PASSWORD_DIALOG_WIDTH, PASSWORD_DIALOG_HEIGHT);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        auto* message = new QLabel(qt_text(message_text), this);
        QFont message_font(QStringLiteral("Meiryo UI"), 10);
        message_font.setStyleHint(QFont::SansSerif);
        message->setFont(message_font);
        layout->addSpacing(10);
        layout->addWidget(message, 0, Qt::AlignHCenter);
        layout->addSpacing(10);

        new_entry = add_password_row(layout, NEW_PASSWORD_LABEL);
        confirm_entry = add_password_row(layout, CONFIRM_PASSWORD_LABEL);

        auto* buttons = new QHBoxLayout();
        buttons->setContentsMargins(10, 10, 10, 10);
        buttons->setSpacing(10 + 10);
        apply_button = make_button(apply_text, this);
        cancel_button = make_button(CANCEL_BUTTON_TEXT, this);
        buttons->addStretch(1);
        buttons->addWidget(apply_button);
        buttons->addWidget(cancel_button);
        buttons->addStretch(1);
        layout->addLayout(buttons);
        layout->addStretch(1);

        new_entry->setFocus(Qt::OtherFocusReason);
    }

    QLineEdit* new_entry;
    QLineEdit* confirm_entry;
    QPushButton* apply_button;
    QPushButton* cancel_button;

private:
    QLineEdit* add_password_row(QVBoxLayout* layout, std::string_view label_text) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(20, 2, 20, 2);
        row->addWidget(make_row_label(label_text, 15, this));
        auto* entry = new QLineEdit(this);
        entry->setEchoMode(QLineEdit::Password);
        entry->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
        // The label's text without its colon names the entry.
        entry->setAccessibleName(qt_text(label_text).chopped(1));
        row->addWidget(entry, 1);
        layout->addLayout(row);
        return entry;
    }
};

// The custom action dialog: the target and its arguments, "参照", "キャンセル" and "設定".
class CustomActionDialog final : public QDialog {
public:
    CustomActionDialog(QWidget* owner, const QString& target, const QString& arguments)
        : QDialog(owner) {
        setObjectName(QStringLiteral("custom_action_dialog"));
        setWindowTitle(qt_text(CUSTOM_DIALOG_TITLE));
        setWindowModality(Qt::ApplicationModal);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(0);

        auto* description = new QLabel(qt_text(CUSTOM_DIALOG_DESCRIPTION), this);
        description->setWordWrap(true);
        // Wrapped at a fixed width; left to itself a wrapping label picks a narrow one.
        description->setFixedWidth(CUSTOM_DIALOG_WRAP_WIDTH);
        description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(description, 0, Qt::AlignLeft);
        layout->addSpacing(12);

        auto* target_row = new QHBoxLayout();
        target_row->setContentsMargins(0, 4, 0, 4);
        target_row->setSpacing(0);
        target_row->addWidget(make_row_label(TARGET_LABEL, 18, this));
        target_entry = new QLineEdit(target, this);
        target_entry->setAccessibleName(qt_text(TARGET_LABEL));
        target_row->addWidget(target_entry, 1);
        target_row->addSpacing(8);
        browse_button = make_button(BROWSE_BUTTON_TEXT, this);
        target_row->addWidget(browse_button);
        layout->addLayout(target_row);

        auto* arguments_row = new QHBoxLayout();
        arguments_row->setContentsMargins(0, 4, 0, 4);
        arguments_row->setSpacing(0);
        arguments_row->addWidget(make_row_label(ARGUMENTS_LABEL, 18, this));
        arguments_entry = new QLineEdit(arguments, this);
        arguments_entry->setAccessibleName(qt_text(ARGUMENTS_LABEL));
        arguments_row->addWidget(arguments_entry, 1);
        layout->addLayout(arguments_row);

        auto* example_row = new QHBoxLayout();
        example_row->setContentsMargins(CUSTOM_EXAMPLE_INDENT, 2, 0, 10);
        example_row->addWidget(make_small_label(qt_text(CUSTOM_EXAMPLE_TEXT), this));
        example_row->addStretch(1);
        layout->addLayout(example_row);

        auto* buttons = new QHBoxLayout();
        buttons->setContentsMargins(4, 4, 4, 0);
        buttons->setSpacing(4 + 4);
        cancel_button = make_button(CANCEL_BUTTON_TEXT, this);
        accept_button = make_button(ACCEPT_BUTTON_TEXT, this);
        buttons->addStretch(1);
        buttons->addWidget(cancel_button);
        buttons->addWidget(accept_button);
        layout->addLayout(buttons);
        layout->addStretch(1);

        // Not resizable. A font taller than the one the size was made for (fontconfig's stand-in
        // for Meiryo UI) makes it taller instead of cutting the description off.
        setFixedSize(
            CUSTOM_DIALOG_WIDTH,
            std::max(CUSTOM_DIALOG_HEIGHT, layout->totalHeightForWidth(CUSTOM_DIALOG_WIDTH)));

        target_entry->setFocus(Qt::OtherFocusReason);
    }

    QLineEdit* target_entry;
    QLineEdit* arguments_entry;
    QPushButton* browse_button;
    QPushButton* cancel_button;
    QPushButton* accept_button;
};

}  // namespace

void OrmelinApp::show_password_change_dialog(bool is_initial_setup) {
    if (!is_initial_setup && (protected_account_ || !settings.password_hash.get().empty()) &&
        !show_auth_dialog(root_)) {
        return;
    }
    QPointer<PasswordChangeDialog> dialog = new PasswordChangeDialog(root_);
    const std::string hash_when_opened = settings.password_hash.get();
    PasswordChangeDialog* const self = dialog.data();

    // The first-launch variant's answers mean the user has seen the invitation.
    const auto forget_first_launch = [this, is_initial_setup] {
        if (is_initial_setup) {
            std::error_code ignored;
            std::filesystem::remove(first_launch_prompt_path, ignored);
        }
    };

    QObject::connect(self->apply_button, &QPushButton::clicked, self, [=, this] {
        const QString password = self->new_entry->text();
        if (password != self->confirm_entry->text()) {
            services_.dialogs.show_error(self, qt_text(ERROR_TITLE), qt_text(MISMATCH_TEXT));
            return;
        }
        if (protected_account_) {
            // The service keeps the password; nothing of it goes into the user's files.
            if (_set_password_with_service(self, utf8(password))) {
                services_.dialogs.show_information(self, qt_text(SUCCESS_TITLE),
                                                   qt_text(PASSWORD_SET_TEXT));
                self->accept();
            }
            return;
        }
        if (!password.isEmpty()) {
            const std::string hash = core::hash_password(utf8(password));
            settings.password_hash.set(hash);
            // A failed write has shown its box; the password still holds for this session.
            _save_password_hash_to_registry(hash);
            forget_first_launch();
            services_.dialogs.show_information(self, qt_text(SUCCESS_TITLE),
                                               qt_text(PASSWORD_SET_TEXT));
            set_changed();
            self->accept();
            return;
        }
        if (!hash_when_opened.empty()) {
            if (services_.dialogs.ask_yes_no(self, qt_text(REMOVE_QUESTION_TITLE),
                                             qt_text(REMOVE_QUESTION_TEXT))) {
                settings.password_hash.set(std::string());
                _save_password_hash_to_registry(std::string());
                services_.dialogs.show_information(self, qt_text(SUCCESS_TITLE),
                                                   qt_text(PASSWORD_REMOVED_TEXT));
                set_changed();
            }
            self->accept();
            return;
        }
        forget_first_launch();
        services_.dialogs.show_information(self, qt_text(INFO_TITLE), qt_text(UNCHANGED_TEXT));
        self->accept();
    });
    QObject::connect(self->cancel_button, &QPushButton::clicked, self, [=] {
        forget_first_launch();
        self->reject();
    });
    // The title-bar button (and Escape) only close the dialog: the marker stays.

    dialog->exec();
    delete dialog.data();  // nothing when it went with its owner meanwhile
}

std::optional<std::string> OrmelinApp::_ask_protection_password() {
    QPointer<PasswordChangeDialog> dialog = new PasswordChangeDialog(
        root_, PROTECT_DIALOG_TITLE, PROTECT_DIALOG_MESSAGE, PROTECT_APPLY_BUTTON_TEXT);
    PasswordChangeDialog* const self = dialog.data();
    std::optional<std::string> typed;
    QObject::connect(self->apply_button, &QPushButton::clicked, self, [this, self, &typed] {
        const QString password = self->new_entry->text();
        if (password != self->confirm_entry->text()) {
            services_.dialogs.show_error(self, qt_text(ERROR_TITLE), qt_text(MISMATCH_TEXT));
            return;
        }
        if (password.isEmpty()) {
            services_.dialogs.show_error(self, qt_text(ERROR_TITLE), qt_text(PROTECT_EMPTY_TEXT));
            return;
        }
        typed = utf8(password);
        self->accept();
    });
    QObject::connect(self->cancel_button, &QPushButton::clicked, self, [self] { self->reject(); });
    dialog->exec();
    delete dialog.data();
    return typed;
}

void OrmelinApp::show_initial_password_prompt() {
    if (ended_) {
        return;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(first_launch_prompt_path, ignored)) {
        return;
    }
    if (!settings.password_hash.get().empty() || protected_account_) {
        std::filesystem::remove(first_launch_prompt_path, ignored);
        return;
    }
    show_password_change_dialog(true);
}

QString OrmelinApp::_custom_action_summary_text() const {
    return qt_text(core::custom_action_summary_text(settings.lock_action.custom_target.get(),
                                                    settings.lock_action.custom_arguments.get()));
}

void OrmelinApp::_refresh_custom_action_controls() {
    // Before the basic tab is built there is nothing to show.
    if (basic_tab_) {
        const bool custom = settings.lock_action.action_type.get() == "custom";
        basic_tab_->show_custom_action(custom, custom ? _custom_action_summary_text() : QString());
    }
}

bool OrmelinApp::show_custom_action_dialog() {
    // The entries edit copies; the model changes only with "設定".
    QPointer<CustomActionDialog> dialog =
        new CustomActionDialog(root_, qt_text(settings.lock_action.custom_target.get()),
                               qt_text(settings.lock_action.custom_arguments.get()));
    CustomActionDialog* const self = dialog.data();
    bool accepted = false;

    QObject::connect(self->browse_button, &QPushButton::clicked, self, [this, self] {
        const std::string current =
            core::action_runner::clean_target(utf8(self->target_entry->text()));
        QString start_folder;  // empty: the file dialog's own default
        if (!current.empty()) {
            const platform::Path folder = platform::path_from_utf8(current).parent_path();
            std::error_code ignored;
            if (!folder.empty() && std::filesystem::is_directory(folder, ignored)) {
                start_folder = QString::fromStdString(platform::path_to_utf8(folder));
            }
        }
        const std::optional<QString> chosen = services_.desktop.choose_file_to_open(
            self, qt_text(CHOOSE_FILE_TITLE), start_folder,
#ifdef _WIN32
            {qt_text(EXECUTABLE_FILES_FILTER), qt_text(ALL_FILES_FILTER)});
#else
            {qt_text(ALL_FILES_FILTER)});
#endif
        if (chosen && !chosen->isEmpty()) {
            self->target_entry->setText(*chosen);
        }
    });
    QObject::connect(self->accept_button, &QPushButton::clicked, self, [this, self, &accepted] {
        // A quoted path is stored without its quotes.
        const std::string target =
            core::action_runner::clean_target(utf8(self->target_entry->text()));
        if (target.empty()) {
            services_.dialogs.show_error(self, qt_text(INPUT_ERROR_TITLE),
                                         qt_text(MISSING_TARGET_TEXT));
            return;
        }
        const std::string arguments = utf8(self->arguments_entry->text());
        settings.lock_action.custom_target.set(target);
        settings.lock_action.custom_arguments.set(std::string(core::strip_white_space(arguments)));
        settings.lock_action.action_type.set("custom");
        accepted = true;
        set_changed();
        self->accept();
    });
    // "キャンセル", the title-bar button and Escape leave the model as it was.
    QObject::connect(self->cancel_button, &QPushButton::clicked, self, [self] { self->reject(); });

    dialog->exec();
    delete dialog.data();
    _refresh_custom_action_controls();
    return accepted;
}

void OrmelinApp::_on_lock_action_selected() {
    const std::string chosen = settings.lock_action.action_type.get();
    if (chosen == "custom") {
        const bool had_target =
            !core::strip_white_space(settings.lock_action.custom_target.get()).empty();
        // Without a target "custom" cannot run: a cancelled dialog puts the old choice back.
        if (!show_custom_action_dialog() && !had_target) {
            settings.lock_action.action_type.set(
                last_non_custom_action_type.empty() ? "lock" : last_non_custom_action_type);
        }
    } else {
        last_non_custom_action_type = chosen;
    }
    set_changed();
    _refresh_custom_action_controls();
}

}  // namespace settings_app
