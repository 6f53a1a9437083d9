/*
 * Moves the settings between their stored text and the editable model, and finds what stops a
 * save. `SettingsDocument` sees storage through `SettingsStore`: one implementation works on the
 * settings file, the other holds text it was given and sends saves through a service session.
 * Loading goes from the store's text through `core::read_settings` into `settings`; saving goes
 * from `settings` through `core::settings_to_save` to the store. `save` calls none of the
 * `*_problem` checks itself, so a caller that wants their messages must ask them first.
 */
#include "settings_app/settings_document.h"

#include <algorithm>
#include <exception>

#include "core/files/autostart.h"
#include "core/files/data_folder.h"
#include "core/files/settings_store.h"
#include "core/parent/settings_status.h"

namespace settings_app {

// `path_` is computed from `platform_`, so `platform_` has to stay declared before it in the
// class. Having no path is not an error here: `read` then reports the settings as missing.
FileSettingsStore::FileSettingsStore(platform::Platform& platform, platform::Registry& registry,
                                     platform::Path program_folder)
    : platform_(platform),
      registry_(registry),
      program_folder_(std::move(program_folder)),
      path_(
          core::get_config_path(platform_, core::Program::SettingsApp, core::SETTINGS_FILE_NAME)) {}

core::ReadStatus FileSettingsStore::read(std::string& text, std::string& error) {
    if (!path_) {
        return core::ReadStatus::Missing;
    }
    return core::read_whole_file(*path_, text, error);
}

// The path is looked up again on each save, because the folder may have been unavailable at
// construction and because only this call collects the detail for the message. `path_` changes
// only on success, so later reads use the file written here.
bool FileSettingsStore::write(const core::Settings& settings, std::string& error) {
    std::string detail;
    const std::optional<platform::Path> path = core::get_config_path(
        platform_, core::Program::SettingsApp, core::SETTINGS_FILE_NAME, &detail);
    if (!path) {
        error = "データフォルダを作成できませんでした（" + detail + "）";
        return false;
    }
    path_ = path;
    return core::save_settings_file(platform_, *path, settings, error);
}

bool FileSettingsStore::autostart() {
    return core::check_autostart_registry(registry_, program_folder_);
}

platform::RegistryWrite FileSettingsStore::set_autostart(bool enabled) {
    return core::apply_autostart_setting(registry_, program_folder_, enabled);
}

// An absent `settings_text` stands for a service that gave no settings, and `read` turns it into a
// failure, not into missing settings.
ServiceSettingsStore::ServiceSettingsStore(core::ServiceSession& session,
                                           std::optional<std::string> settings_text,
                                           std::optional<std::string> holidays,
                                           std::unique_ptr<SettingsStore> user_store)
    : session_(session),
      settings_text_(std::move(settings_text)),
      user_store_(std::move(user_store)),
      stored_holidays_(std::move(holidays)) {}

// Answers from the held text without asking the service; after a successful `write` that is the
// text just saved.
core::ReadStatus ServiceSettingsStore::read(std::string& text, std::string& error) {
    if (!settings_text_) {
        error = std::string(SERVICE_UNREACHABLE_TEXT);
        return core::ReadStatus::Failed;
    }
    text = *settings_text_;
    return core::ReadStatus::Ok;
}

bool ServiceSettingsStore::write(const core::Settings& settings, std::string& error) {
    // The holidays stay the store's own unless the parent chose or downloaded a file since the
    // last save; one that was not taken is sent again with the next save.
    const core::ServiceAnswer answer = session_.save(settings, holidays_);
    // Set before the early return and on every save, so a later save that is not refused for its
    // token clears it again.
    token_refused_ = answer.error == "bad_token";
    if (!answer.ok) {
        error = service_failure_text(answer);
        return false;
    }
    settings_text_ = core::settings_file_text(settings);
    if (holidays_) {
        stored_holidays_ = std::move(holidays_);
    }
    // A moved-from optional still counts as filled. Without the reset the next save would send
    // holidays again, with whatever the move left in them.
    holidays_.reset();
    return true;
}

// Meant for failed answers only: an error that is neither of the two known ones, even an empty
// one, gives the refused text.
std::string service_failure_text(const core::ServiceAnswer& answer) {
    if (answer.error == core::SERVICE_UNREACHABLE) {
        return std::string(SERVICE_UNREACHABLE_TEXT);
    }
    if (answer.error == "bad_token") {
        return std::string(SERVICE_TOKEN_ENDED_TEXT);
    }
    return std::string(SERVICE_REFUSED_TEXT);
}

// On false, an empty `error` means there are no stored settings yet, while a filled one tells what
// failed. That is why the missing case clears whatever the store wrote. Exceptions from the store
// or the parser end up in `error` too.
bool SettingsDocument::load(SettingsStore& store, std::string& error) {
    error.clear();
    std::string text;
    try {
        switch (store.read(text, error)) {
            case core::ReadStatus::Missing:
                error.clear();
                return false;
            case core::ReadStatus::Failed:
                return false;
            case core::ReadStatus::Ok:
                return core::read_settings(text, settings, error);
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return false;
}

// Unreadable times are looked for in all rules before empty windows, and only the first problem is
// reported. With an empty window in rule 0 and an unreadable time in rule 2, the message names
// rule 2.
std::optional<SaveProblem> SettingsDocument::rule_time_problem() const {
    for (const auto& rule : settings.rules) {
        if (rule && !core::rule_times_readable(*rule)) {
            return SaveProblem{core::VALIDATION_ERROR_TITLE,
                               core::rule_time_error_text(rule->name_var.get())};
        }
    }
    // A window that starts and ends at the same time never restricts: the monitor reads it as
    // empty, and stored files rely on that. Saving it would promise a restriction that never
    // comes, so the parent is told how to write a whole day instead.
    if (const std::optional<size_t> empty = core::first_rule_with_empty_window(settings)) {
        return SaveProblem{core::VALIDATION_ERROR_TITLE,
                           core::empty_window_error_text(settings.rules[*empty]->name_var.get())};
    }
    return std::nullopt;
}

std::optional<SaveProblem> SettingsDocument::countdown_problem() const {
    if (core::countdown_seconds_valid(settings.countdown_seconds.get())) {
        return std::nullopt;
    }
    return SaveProblem{core::VALIDATION_ERROR_TITLE,
                       std::string(core::COUNTDOWN_SECONDS_ERROR_TEXT)};
}

// The seconds are judged together with the switch, so both values have to be passed.
std::optional<SaveProblem> SettingsDocument::login_grace_problem() const {
    if (core::login_grace_seconds_valid(settings.login_grace_enabled.get(),
                                        settings.login_grace_seconds.get())) {
        return std::nullopt;
    }
    return SaveProblem{core::VALIDATION_ERROR_TITLE,
                       std::string(core::LOGIN_GRACE_SECONDS_ERROR_TEXT)};
}

std::optional<SaveProblem> SettingsDocument::custom_action_problem() const {
    if (core::custom_action_valid(settings.lock_action.action_type.get(),
                                  settings.lock_action.custom_target.get())) {
        return std::nullopt;
    }
    return SaveProblem{core::VALIDATION_ERROR_TITLE, std::string(core::CUSTOM_ACTION_ERROR_TEXT)};
}

std::optional<SaveProblem> SettingsDocument::available_time_problem() const {
    const std::optional<size_t> day = core::first_invalid_available_time_day(settings);
    // Tests whether there is a day, not its value: index 0 is a real day and still gives a
    // problem.
    if (!day) {
        return std::nullopt;
    }
    return SaveProblem{core::VALIDATION_ERROR_TITLE, core::available_time_error_text(*day)};
}

// Empty slots in the list are skipped, and a list without rules gives false.
bool SettingsDocument::has_enabled_rule() const {
    return std::any_of(settings.rules.begin(), settings.rules.end(),
                       [](const auto& rule) { return rule && rule->active.get(); });
}

// Either source is enough: with every rule switched off but the daily budget on, this is still
// true.
bool SettingsDocument::something_to_monitor() const {
    return has_enabled_rule() || settings.available_time_enabled.get();
}

bool SettingsDocument::save(SettingsStore& store, std::string& error) const {
    core::Settings saved;
    try {
        // The conversion fills a separate object and leaves the edited model alone. If it throws
        // `SettingsError`, the store is never called and keeps what it had.
        saved = core::settings_to_save(settings);
    } catch (const core::SettingsError& failure) {
        error = failure.what();
        return false;
    }
    return store.write(saved, error);
}

}  // namespace settings_app
