/*
 * Tries to take a file lock and turns the outcome into permission to run; only a lock held
 * elsewhere forbids it.
 */
#include "monitor/single_instance.h"

#include "core/files/data_folder.h"

namespace monitor {

InstanceLock acquire_single_instance_file_lock(platform::Platform& platform) {
    InstanceLock lock;
    const platform::Path file = core::lock_file_path(platform);
    if (!platform.create_folder(file.parent_path(), nullptr)) {
        // Without the folder there is no file to lock, so may_run stays true and hold stays empty.
        return lock;
    }
    platform::FileLockResult result = platform.lock_first_byte(file);
    switch (result.outcome) {
        case platform::LockOutcome::Acquired:
            lock.hold = std::move(result.hold);
            break;
        case platform::LockOutcome::HeldByOther:
            lock.may_run = false;
            break;
        case platform::LockOutcome::OpenFailed:
            break;
    }
    return lock;
}

}  // namespace monitor
