// Message boxes answered from a script; every box shown is recorded with its title and text.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/password.h"
#include "widgets/dialogs.h"

namespace testing_support {

class ScriptedDialogs final : public widgets::Dialogs {
public:
    struct Box {
        widgets::BoxKind kind;
        QString title;
        QString text;
        QWidget* parent = nullptr;
    };

    std::vector<Box> shown;
    // Answers for the question boxes, taken in order; yes when the script has run out.
    std::deque<std::optional<bool>> answers;

    struct Prompt {
        QWidget* parent;
        QString message;
        widgets::PromptStyle style;
        std::string stored_hash;        // as it was when the prompt opened
        int attempts = 0;               // passwords typed into it
        std::vector<QString> refusals = {};  // the lines a verifier showed for wrong ones
    };
    std::vector<Prompt> prompts;
    // What the user types into the password prompts, in order: each text is checked against the
    // stored digest as the real prompt does (a wrong one keeps the prompt open and the next text
    // is tried); nothing cancels the prompt. A prompt that runs out of script is cancelled.
    std::deque<std::optional<std::string>> typed_passwords;
    // Runs while a password prompt is open, before anything is typed (timers of the program).
    std::function<void()> while_prompt_open;

    void show_error(QWidget* parent, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::Error, title, text, parent});
    }
    void show_warning(QWidget* parent, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::Warning, title, text, parent});
    }
    void show_information(QWidget* parent, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::Information, title, text, parent});
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::YesNo, title, text, parent});
        return next_answer().value_or(false);
    }
    std::optional<bool> ask_yes_no_cancel(QWidget* parent, const QString& title,
                                          const QString& text) override {
        shown.push_back({widgets::BoxKind::YesNoCancel, title, text, parent});
        return next_answer();
    }

    bool show_auth_dialog(QWidget* parent, const widgets::PasswordPrompt& prompt) override {
        const std::string stored = prompt.stored_hash ? prompt.stored_hash() : std::string();
        if (stored.empty() && !prompt.verify) {
            return true;  // no password: nothing is shown
        }
        prompts.push_back({parent, prompt.message, prompt.style, stored});
        if (while_prompt_open) {
            while_prompt_open();
        }
        while (!typed_passwords.empty()) {
            const std::optional<std::string> typed = typed_passwords.front();
            typed_passwords.pop_front();
            if (!typed) {
                return false;
            }
            ++prompts.back().attempts;
            if (prompt.verify) {
                // As the real prompt: an empty password is wrong without asking.
                const std::optional<QString> refusal =
                    typed->empty() ? std::optional<QString>(QStringLiteral("empty"))
                                   : prompt.verify(*typed);
                if (!refusal) {
                    return true;
                }
                prompts.back().refusals.push_back(*refusal);
                continue;
            }
            if (core::password_matches(*typed, prompt.stored_hash())) {
                return true;
            }
        }
        return false;
    }

private:
    std::optional<bool> next_answer() {
        if (answers.empty()) {
            return true;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace testing_support
