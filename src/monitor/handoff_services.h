// What the monitor needs for the handoff to the settings application: the registry that holds
// the password digest, detached program starts, and the Unix time written into the token file.
#pragma once

#include "core/base/unix_clock.h"
#include "platform/launcher.h"
#include "platform/registry.h"

namespace monitor {

struct HandoffServices {
    platform::Registry& registry;
    platform::Launcher& launcher;
    const core::UnixClock& unix_clock;
};

}  // namespace monitor
