// What the settings application asks of the desktop besides windows: the Ctrl key at start, the
// file-open dialog, opening a folder or an address in the user's own programs, and a random
// choice. Production uses Qt; tests answer from a script.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

class QWidget;

namespace widgets {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Whether the Ctrl key is down now; nothing when the system cannot tell.
    virtual std::optional<bool> ctrl_key_down() = 0;

    // A file-open dialog; `filters` in Qt's form ("CSVファイル (*.csv)"), the first selected.
    // Nothing when cancelled.
    virtual std::optional<QString> choose_file_to_open(QWidget* parent, const QString& title,
                                                       const QString& start_folder,
                                                       const QStringList& filters) = 0;

    // Shows the folder in the file manager; false with `error` when that failed.
    virtual bool open_folder(const QString& folder, std::string& error) = 0;

    // Opens the address in the default web browser; whether it worked is not reported.
    virtual void open_url(const QString& url) = 0;

    // A uniformly chosen number from 0 to count - 1.
    virtual size_t random_index(size_t count) = 0;
};

class QtDesktop final : public Desktop {
public:
    std::optional<bool> ctrl_key_down() override;
    std::optional<QString> choose_file_to_open(QWidget* parent, const QString& title,
                                               const QString& start_folder,
                                               const QStringList& filters) override;
    bool open_folder(const QString& folder, std::string& error) override;
    void open_url(const QString& url) override;
    size_t random_index(size_t count) override;
};

}  // namespace widgets
