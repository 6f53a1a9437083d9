// Whether a process is frozen, read from the system's own list of processes and their threads,
// which NtQuerySystemInformation(SystemProcessInformation) writes: a process is frozen when every
// one of its threads waits, and waits because it was suspended.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Walks `list` as NtQuerySystemInformation wrote it, entry by entry, to the process `id`.
// False when the process is not in it, has no threads left, or one of its threads does anything
// but wait as Suspended.
bool every_thread_suspended(std::span<const unsigned char> list, std::int64_t id);

}  // namespace platform
