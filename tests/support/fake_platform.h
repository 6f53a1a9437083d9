// A platform for tests: environment and folders are scripted, files go to a real temporary
// folder, and every call that changes something is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

// Environment and folder queries are answered from public fields that a test sets beforehand,
// while atomic writes, locks, mutex creation and doorbells pass through to a real system platform
// owned by the fake. The mutex and desktop probes combine both: a scripted value wins, otherwise
// the system is asked. Folder creation and atomic writes are logged before they are tried, so
// failed attempts appear in the lists as well.
class FakePlatform : public platform::Platform {
public:
    std::map<std::string, std::string> environment;
    std::optional<platform::Path> local_app_data_folder;
    std::optional<platform::Path> app_data_folder;
    platform::Path program_folder_path = "/opt/ormelin";
    std::vector<platform::Path> created_folders;
    bool folder_creation_fails = false;
    std::vector<platform::Path> atomic_writes;
    // Scripted answers of the mutex probe by name, and of the desktop probe; the real system
    // answers the rest.
    std::map<std::string, platform::NamedMutexState> mutex_states;
    // Empty means ask the system; false is itself a scripted answer, that there is no desktop.
    std::optional<bool> desktop;

    std::optional<std::string> environment_variable(std::string_view name) const override {
        const auto found = environment.find(std::string(name));
        if (found == environment.end()) {
            return std::nullopt;
        }
        // A variable set to an empty string comes back as an empty string, distinct from the
        // nullopt of an unset one.
        return found->second;
    }
    std::optional<platform::Path> local_app_data() const override { return local_app_data_folder; }
    std::optional<platform::Path> app_data() const override { return app_data_folder; }
    platform::Path program_folder() const override { return program_folder_path; }

    bool create_folder(const platform::Path& folder, std::string* error) override {
        created_folders.push_back(folder);
        if (folder_creation_fails) {
            // Callers may pass null when they don't need the text.
            if (error) {
                *error = "permission denied";
            }
            return false;
        }
        std::error_code code;
        std::filesystem::create_directories(folder, code);
        return true;
    }

    bool write_file_atomically(const platform::Path& target, std::string_view bytes,
                               std::string* error) override {
        atomic_writes.push_back(target);
        // The bytes really reach the disk, so the target must lie where the test may write.
        return real_->write_file_atomically(target, bytes, error);
    }

    platform::FileLockResult lock_first_byte(const platform::Path& file) override {
        return real_->lock_first_byte(file);
    }

    platform::NamedMutexResult create_named_mutex(std::string_view name) override {
        return real_->create_named_mutex(name);
    }

    platform::NamedMutexState named_mutex_state(std::string_view name) override {
        // Creating a mutex adds nothing to this map, so a scripted state hides even a mutex that
        // was really created under that name.
        const auto found = mutex_states.find(std::string(name));
        return found != mutex_states.end() ? found->second : real_->named_mutex_state(name);
    }

    bool desktop_available() const override {
        return desktop ? *desktop : real_->desktop_available();
    }

    std::unique_ptr<platform::Doorbell> open_doorbell(std::string_view name) override {
        return real_->open_doorbell(name);
    }

    bool ring_doorbell(std::string_view name) override { return real_->ring_doorbell(name); }

private:
    std::unique_ptr<platform::Platform> real_ = platform::make_system_platform();
};

}  // namespace testing_support
