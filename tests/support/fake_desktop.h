// The desktop answered from a script: the Ctrl key, chosen files, opened folders and addresses,
// and the random choice of the hints.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "widgets/desktop.h"

namespace testing_support {

class FakeDesktop final : public widgets::Desktop {
public:
    std::optional<bool> ctrl = false;

    struct FileDialog {
        QWidget* parent;
        QString title;
        QString start_folder;
        QStringList filters;
    };
    std::vector<FileDialog> file_dialogs;
    // The files "chosen", in order; nothing cancels. A dialog that runs out of script cancels.
    std::deque<std::optional<QString>> chosen_files;

    std::vector<QString> opened_folders;
    std::optional<std::string> open_folder_failure;
    std::vector<QString> opened_urls;

    // The random choices, in order; 0 when the script has run out.
    std::deque<size_t> random_choices;
    std::vector<size_t> random_counts;

    std::optional<bool> ctrl_key_down() override { return ctrl; }

    std::optional<QString> choose_file_to_open(QWidget* parent, const QString& title,
                                               const QString& start_folder,
                                               const QStringList& filters) override {
        file_dialogs.push_back({parent, title, start_folder, filters});
        if (chosen_files.empty()) {
            return std::nullopt;
        }
        auto chosen = chosen_files.front();
        chosen_files.pop_front();
        return chosen;
    }

    bool open_folder(const QString& folder, std::string& error) override {
        opened_folders.push_back(folder);
        if (open_folder_failure) {
            error = *open_folder_failure;
            return false;
        }
        return true;
    }

    void open_url(const QString& url) override { opened_urls.push_back(url); }

    size_t random_index(size_t count) override {
        random_counts.push_back(count);
        if (random_choices.empty()) {
            return 0;
        }
        const size_t choice = random_choices.front();
        random_choices.pop_front();
        return choice % count;
    }
};

}  // namespace testing_support
