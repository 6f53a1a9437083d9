// The monitor runs once per user session: a byte lock on "Kivo.lock" and a session mutex.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace monitor {

struct InstanceLock {
    bool may_run = true;
    std::unique_ptr<platform::Hold> hold;  // keep for the life of the process
};

// may_run is false only when another process holds the lock. A lock file that cannot be made
// leaves the guarding to the mutex alone.
InstanceLock acquire_single_instance_file_lock(platform::Platform& platform);

}  // namespace monitor
