// The holiday calendar of the monitor: the download and the once-per-run staleness question (the
// loop loads the file silently at every check).
#include <exception>

#include "core/files/holiday_file.h"
#include "core/files/holiday_messages.h"
#include "monitor/kivo_app.h"

namespace monitor {
namespace {

namespace messages = core::holiday_messages;

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void KivoApp::check_holiday_file_update_needed_on_startup() {
    // At most once per run, whatever the answer or the outcome.
    if (holiday_update_warning_shown_) {
        return;
    }
    holiday_update_warning_shown_ = true;
    // On a protected account the calendar is the service's: a download would land in the user's
    // folder and count for nothing, and only the parent's Ormelin gives the service a new one.
    if (loop_.kept() || loop_.state().holidays.empty() ||
        loop_._has_holiday_within_days(core::HOLIDAY_UPDATE_LOOKAHEAD_DAYS)) {
        return;
    }
    if (services_.dialogs.ask_yes_no(root_, qt_text(messages::STALE_QUESTION_TITLE),
                                     qt_text(messages::stale_question_text()))) {
        update_holiday_file_from_cabinet_office();
    }
}

bool KivoApp::update_holiday_file_from_cabinet_office() {
    try {
        const platform::Path target =
            core::holiday_download_target(loop_.state().settings.holiday_file, DEFAULT_CSV_PATH);
        // Blocks the UI thread for as long as the server takes (the time-outs bound it); the
        // check loop simply waits.
        const core::HolidayUpdate update =
            core::update_holiday_file(services_.platform, services_.https, target,
                                      core::HOLIDAY_CSV_URLS(), platform::HttpsOptions{});
        switch (update.outcome) {
            case core::HolidayUpdate::Outcome::DownloadFailed:
                services_.dialogs.show_error(root_, qt_text(messages::MONITOR_UPDATE_ERROR_TITLE),
                                             qt_text(messages::monitor_download_failed_text(
                                                 update.download.failure_list())));
                return false;
            case core::HolidayUpdate::Outcome::SaveFailed:
                services_.dialogs.show_error(root_, qt_text(messages::MONITOR_UPDATE_ERROR_TITLE),
                                             qt_text(messages::save_failed_text(update.error)));
                return false;
            case core::HolidayUpdate::Outcome::Updated:
                break;
        }
        // The set comes from the file the settings name, read the monitor's own way.
        loop_.load_holiday_file();
        services_.dialogs.show_information(root_, qt_text(messages::MONITOR_UPDATE_DONE_TITLE),
                                           qt_text(messages::MONITOR_UPDATE_DONE_TEXT));
        return true;
    } catch (const std::exception& failure) {
        services_.dialogs.show_error(root_, qt_text(messages::MONITOR_UPDATE_ERROR_TITLE),
                                     qt_text(messages::save_failed_text(failure.what())));
        return false;
    }
}

}  // namespace monitor
