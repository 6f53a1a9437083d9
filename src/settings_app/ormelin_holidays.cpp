// The holiday calendar as the settings application handles it: loads that report their outcome,
// the download with its confirmation, choosing a file and opening its folder.
#include <exception>
#include <filesystem>

#include "core/base/file_io.h"
#include "core/files/holiday_file.h"
#include "core/files/holiday_messages.h"
#include "settings_app/ormelin_app.h"
#include "settings_app/ui_kit.h"

namespace settings_app {
namespace {

namespace messages = core::holiday_messages;

}  // namespace

// Empties the calendar first, so a load that returns false leaves no holidays rather than the
// previous ones. With silent set, a protected account's calendar comes from the service store and
// failures show no dialog. Without it, the file named in the settings is read even on a protected
// account, which select_holiday_file needs to check the file just picked.
bool OrmelinApp::load_holiday_file(bool silent) {
    holidays.clear();
    if (silent && service_store_) {
        // On a protected account the calendar is the service's, as Kivo enforces it: a file in
        // the user's folder would let the child add a holiday that silences every rule not
        // ticked for it.
        if (!service_store_->stored_holidays()) {
            // Nothing stored with the service means an empty calendar; the user's file is not
            // tried as a substitute.
            return false;
        }
        core::HolidayCsv csv;
        std::string error;
        // Parsed into a local first, so text that cannot be parsed never puts part of a calendar
        // into holidays.
        if (!core::parse_holiday_csv_text(*service_store_->stored_holidays(), csv, error)) {
            diagnostic("The Ormelin service's holidays cannot be read: " + error);
            return false;
        }
        holidays = std::move(csv.holidays);
        return true;
    }
    const std::string path = settings.holiday_file.get();
    core::HolidayFileLoad load;
    try {
        load = core::load_holiday_file_decoded(platform::path_from_utf8(path));
    } catch (const std::exception& failure) {
        // An exception becomes an ordinary Failed result, so the switch below treats it like any
        // other failed load and a silent caller sees only false.
        load.status = core::HolidayLoadStatus::Failed;
        load.error = failure.what();
    }
    switch (load.status) {
        case core::HolidayLoadStatus::Missing:
            if (!silent) {
                services_.dialogs.show_warning(root_, qt_text(messages::LOAD_MISSING_TITLE),
                                               qt_text(messages::load_missing_text(path)));
            }
            return false;
        case core::HolidayLoadStatus::Failed:
            if (!silent) {
                services_.dialogs.show_error(root_, qt_text(messages::LOAD_ERROR_TITLE),
                                             qt_text(messages::load_error_text(load.error)));
            }
            return false;
        case core::HolidayLoadStatus::Loaded:
            break;
    }
    holidays = std::move(load.csv.holidays);
    if (!silent) {
        // The list was moved out of load.csv just above, so the message gets a fresh record: the
        // year range from the load and a copy of the holidays now in use.
        core::HolidayCsv figures;
        figures.min_year = load.csv.min_year;
        figures.max_year = load.csv.max_year;
        figures.holidays = holidays;
        services_.dialogs.show_information(root_, qt_text(messages::LOAD_DONE_TITLE),
                                           qt_text(messages::load_done_text(figures)));
        // Only a load the user asked for arms this check; a silent one returns without it.
        services_.timers.arm(HOLIDAY_CHECK_AFTER_LOAD_MS,
                             [this] { check_holiday_file_update_needed(); });
    }
    return true;
}

bool OrmelinApp::_has_holiday_within_days(int days) const {
    return core::has_holiday_within_days(holidays, clock_.now().date(), days);
}

// Asks at most once while the flag stays set. An empty calendar returns before the flag is
// touched, so a later call can still ask once holidays are loaded.
void OrmelinApp::check_holiday_file_update_needed() {
    if (holiday_update_warning_shown || holidays.empty()) {
        return;
    }
    if (_has_holiday_within_days(core::HOLIDAY_UPDATE_LOOKAHEAD_DAYS)) {
        return;
    }
    // Set before the question opens, so answering no also counts as asked and a call arriving
    // meanwhile returns at once.
    holiday_update_warning_shown = true;
    if (services_.dialogs.ask_yes_no(root_, qt_text(messages::STALE_QUESTION_TITLE),
                                     qt_text(messages::stale_question_text()))) {
        // The yes just given is the confirmation, so the download does not ask a second time.
        update_holiday_file_from_cabinet_office(false);
    }
}

// Downloads the calendar, then brings the holidays in use, the summary labels, the path setting
// and, on a protected account, the service store into line with it. The calendar in use is
// replaced only after the Updated outcome, so a failed download or save leaves it as it was,
// unlike load_holiday_file, which clears it first.
void OrmelinApp::update_holiday_file_from_cabinet_office(bool ask_confirmation) {
    if (ask_confirmation &&
        !services_.dialogs.ask_yes_no(root_, qt_text(messages::UPDATE_CONFIRM_TITLE),
                                      qt_text(messages::UPDATE_CONFIRM_TEXT))) {
        return;
    }
    try {
        const platform::Path target =
            core::holiday_download_target(settings.holiday_file.get(), DEFAULT_CSV_PATH);
        // Blocks the window for as long as the server takes; the time-outs bound it.
        const core::HolidayUpdate update =
            core::update_holiday_file(services_.platform, services_.https, target,
                                      core::HOLIDAY_CSV_URLS(), platform::HttpsOptions{});
        switch (update.outcome) {
            case core::HolidayUpdate::Outcome::DownloadFailed:
                services_.dialogs.show_error(
                    root_, qt_text(messages::UPDATE_ERROR_TITLE),
                    qt_text(messages::update_download_failed_text(update.download.failure_list())));
                return;
            case core::HolidayUpdate::Outcome::SaveFailed:
                services_.dialogs.show_error(root_, qt_text(messages::UPDATE_ERROR_TITLE),
                                             qt_text(messages::save_failed_text(update.error)));
                return;
            case core::HolidayUpdate::Outcome::Updated:
                break;
        }
        // Copied rather than moved, because the closing message still reads update.download.csv.
        holidays = update.download.csv.holidays;
        _refresh_holiday_summary_labels();
        const std::string target_text = platform::path_to_utf8(target);
        // The path counts as an unsaved change only when it differs, so downloading again to the
        // same file does not mark the settings by itself.
        if (settings.holiday_file.get() != target_text) {
            settings.holiday_file.set(target_text);
            set_changed();
        }
        if (service_store_) {
            // The file in the user's folder is the child's to change: the download counts once
            // the save has given it to the service, and until then the window says it is unsaved.
            service_store_->send_holidays(update.download.text);
            set_changed();
        }
        services_.dialogs.show_information(
            root_, qt_text(messages::UPDATE_DONE_TITLE),
            qt_text(
                messages::update_done_text(target_text, update.download.csv, update.download.url)));
    } catch (const std::exception& failure) {
        services_.dialogs.show_error(root_, qt_text(messages::UPDATE_ERROR_TITLE),
                                     qt_text(messages::save_failed_text(failure.what())));
    }
}

void OrmelinApp::select_holiday_file() {
    const QString filter = QStringLiteral("%1 (%2)").arg(qt_text(messages::SELECT_FILE_TYPE),
                                                         qt_text(messages::SELECT_FILE_PATTERN));
    const std::optional<QString> chosen = services_.desktop.choose_file_to_open(
        root_, qt_text(messages::SELECT_FILE_TITLE), QString(), {filter});
    // A cancelled dialog leaves the setting, the calendar and the unsaved mark untouched.
    if (!chosen || chosen->isEmpty()) {
        return;
    }
    // Must come before the load, which takes its path from this setting. QString::toStdString
    // gives UTF-8, the encoding path_from_utf8 expects there.
    settings.holiday_file.set(chosen->toStdString());
    // The load runs first, so only a file that has just loaded is handed to the service store.
    if (load_holiday_file(false) && service_store_) {
        _hold_chosen_holidays_for_service(platform::path_from_utf8(chosen->toStdString()));
    }
    // Reached after a failed load too, since the path setting has been replaced either way.
    set_changed();
}

// Also used by _protect_account, which leaves the holidays out of its proposal when this returns
// nullopt.
std::optional<std::string> OrmelinApp::_holiday_text_for_service(const platform::Path& file) {
    // The text as the load just read it; the service keeps the dates, not the user's bytes.
    std::string bytes;
    std::string text;
    std::string error;
    // The decoding runs only after a successful read, and both report through the same error
    // string.
    if (core::read_whole_file(file, bytes, error) != core::ReadStatus::Ok ||
        !core::decode_holiday_csv_bytes(bytes, text, error)) {
        diagnostic("The holiday file cannot be given to the Ormelin service: " + error);
        return std::nullopt;
    }
    return text;
}

// Requires service_store_ to be set, which the caller checks. Without readable text nothing is
// sent, and the diagnostic has already been written.
void OrmelinApp::_hold_chosen_holidays_for_service(const platform::Path& file) {
    if (std::optional<std::string> text = _holiday_text_for_service(file)) {
        service_store_->send_holidays(std::move(*text));
    }
}

void OrmelinApp::open_holiday_folder() {
    const std::string setting = settings.holiday_file.get();
    const platform::Path file =
        setting.empty() ? DEFAULT_CSV_PATH : platform::path_from_utf8(setting);
    platform::Path folder = file.parent_path();
    // A bare file name has no parent: "data/h.csv" gives "data", while "h.csv" gives an empty path
    // and falls back to the application's folder.
    if (folder.empty()) {
        folder = APP_BASE_PATH;
    }
    std::string error;
    // The folder is created before it is opened, so a setting that points to a folder not made yet
    // still works. If creation fails, the opening is skipped and error holds the creation's
    // message.
    if (!services_.platform.create_folder(folder, &error) ||
        !services_.desktop.open_folder(QString::fromStdString(platform::path_to_utf8(folder)),
                                       error)) {
        services_.dialogs.show_error(root_, qt_text(messages::OPEN_FOLDER_ERROR_TITLE),
                                     qt_text(messages::open_folder_error_text(error)));
    }
}

}  // namespace settings_app
