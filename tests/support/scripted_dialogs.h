// Message boxes answered from a script; every box shown is recorded with its title and text.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "widgets/dialogs.h"

namespace testing_support {

class ScriptedDialogs final : public widgets::Dialogs {
public:
    struct Box {
        widgets::BoxKind kind;
        QString title;
        QString text;
    };

    std::vector<Box> shown;
    // Answers for the question boxes, taken in order; yes when the script has run out.
    std::deque<std::optional<bool>> answers;

    void show_error(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::Error, title, text});
    }
    void show_warning(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::Warning, title, text});
    }
    void show_information(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::Information, title, text});
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({widgets::BoxKind::YesNo, title, text});
        return next_answer().value_or(false);
    }
    std::optional<bool> ask_yes_no_cancel(QWidget*, const QString& title,
                                          const QString& text) override {
        shown.push_back({widgets::BoxKind::YesNoCancel, title, text});
        return next_answer();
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
