// The settings as Ormelin holds them while the parent edits: loaded once, checked before a save,
// marked while something is unsaved, and saved. Where they are kept stands behind SettingsStore,
// so that the same document can be saved into the settings file today and elsewhere tomorrow.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/file_io.h"
#include "core/parent/editing_model.h"
#include "core/service/service_session.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "widgets/service_lines.h"

namespace settings_app {

// Where the settings and the autostart value are kept.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored settings' text; Missing when nothing is stored yet.
    virtual core::ReadStatus read(std::string& text, std::string& error) = 0;
    // Replaces the stored settings; false with a sentence for the parent in `error`.
    virtual bool write(const core::Settings& settings, std::string& error) = 0;
    virtual bool autostart() = 0;
    virtual platform::RegistryWrite set_autostart(bool enabled) = 0;
};

// The settings file in the data folder and the autostart value of the registry (on Linux, the
// autostart entry).
class FileSettingsStore final : public SettingsStore {
public:
    FileSettingsStore(platform::Platform& platform, platform::Registry& registry,
                      platform::Path program_folder);

    core::ReadStatus read(std::string& text, std::string& error) override;
    bool write(const core::Settings& settings, std::string& error) override;
    bool autostart() override;
    platform::RegistryWrite set_autostart(bool enabled) override;

    // Where the file was found or last written.
    const std::optional<platform::Path>& path() const { return path_; }

private:
    platform::Platform& platform_;
    platform::Registry& registry_;
    platform::Path program_folder_;
    std::optional<platform::Path> path_;
};

using widgets::SERVICE_UNREACHABLE_TEXT;
inline constexpr std::string_view SERVICE_TOKEN_ENDED_TEXT =
    "パスワードの確認から時間が経ったため、もう一度パスワードを入力してください";
inline constexpr std::string_view SERVICE_REFUSED_TEXT = "Ormelinサービスが保存できませんでした";

// The settings of a protected account, which the system service holds: read from its answer (or,
// while it cannot be reached, from the account's read-only copy) and saved through it with the
// token of the password typed at start. The autostart value stays the user's own.
class ServiceSettingsStore final : public SettingsStore {
public:
    // `settings_text`: the settings file's text as the service (or the copy) gave it; nothing
    // when neither could give it.
    // `holidays`: the store's holiday file's text, where it has one.
    ServiceSettingsStore(core::ServiceSession& session, std::optional<std::string> settings_text,
                         std::optional<std::string> holidays,
                         std::unique_ptr<SettingsStore> user_store);

    core::ReadStatus read(std::string& text, std::string& error) override;
    bool write(const core::Settings& settings, std::string& error) override;
    bool autostart() override { return user_store_->autostart(); }
    platform::RegistryWrite set_autostart(bool enabled) override {
        return user_store_->set_autostart(enabled);
    }

    // The holiday file's text (UTF-8) the parent chose or downloaded: it goes with the next
    // write, so that the store, not only the user's folder, holds it.
    void send_holidays(std::string text) { holidays_ = std::move(text); }
    const std::optional<std::string>& holidays_to_send() const { return holidays_; }
    // The holiday file's text the store holds, as last read or saved.
    const std::optional<std::string>& stored_holidays() const { return stored_holidays_; }

    // The store of the user's own files, which an account no longer protected goes back to.
    std::unique_ptr<SettingsStore> release_user_store() { return std::move(user_store_); }

    // The last write failed because the password's token had ended: a new password lets it
    // succeed.
    bool token_refused() const { return token_refused_; }

private:
    core::ServiceSession& session_;
    std::optional<std::string> settings_text_;
    std::unique_ptr<SettingsStore> user_store_;
    std::optional<std::string> holidays_;
    std::optional<std::string> stored_holidays_;
    bool token_refused_ = false;
};

// The sentence for the parent when the service did not do what was asked.
std::string service_failure_text(const core::ServiceAnswer& answer);

// A check that a save refuses, as the parent is told of it.
struct SaveProblem {
    std::string_view title;
    std::string text;
};

class SettingsDocument {
public:
    // Reads the stored settings onto the fields. false when nothing is stored (`error` stays
    // empty) or the text could not be read whole (`error` says why; what was read before the
    // fault stays in the fields).
    bool load(SettingsStore& store, std::string& error);

    // The checks of a save, in the order the parent meets them; each answers what is wrong.
    std::optional<SaveProblem> rule_time_problem() const;
    std::optional<SaveProblem> countdown_problem() const;
    std::optional<SaveProblem> login_grace_problem() const;
    std::optional<SaveProblem> custom_action_problem() const;
    std::optional<SaveProblem> available_time_problem() const;

    // Whether a save leaves Kivo something to watch: it keeps watching while any rule is
    // switched on, whatever the rule's days and times, or while the budget is on.
    bool has_enabled_rule() const;
    bool something_to_monitor() const;

    // Writes the fields as settings; a field that cannot be read as its type fails here, before
    // anything is written. The dirty flag is the caller's to clear once the save is complete.
    bool save(SettingsStore& store, std::string& error) const;

    // The fields the parent edits (`settings` of the settings application).
    core::EditingModel settings;
    // Something was edited since the last save.
    bool settings_changed = false;
};

}  // namespace settings_app
