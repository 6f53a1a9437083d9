// The settings as Ormelin holds them while the parent edits: loaded once, checked before a save,
// marked while something is unsaved, and saved. Where they are kept stands behind SettingsStore,
// so that the same document can be saved into the settings file today and elsewhere tomorrow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/parent/editing_model.h"
#include "core/base/file_io.h"
#include "platform/platform.h"
#include "platform/registry.h"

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
