// Reading a note of the monitor's runs out of one record of the Application event log, apart
// from the log itself so that every kind of record can be tried on it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

#include "platform/session.h"

namespace platform {

// The event source the notes are written under; the installer registers it.
inline constexpr const wchar_t* EVENT_LOG_SOURCE = L"Kivo";

// The note that an EVENTLOGRECORD of `length` bytes holds: source "Kivo", the notes' event id,
// `user` as its user SID, and three insertion strings (boot, session, "start" or "end"). Nothing
// for any other record, or for one whose parts do not lie within its bytes.
std::optional<MonitorRunNote> note_of_event_record(const std::byte* record, std::size_t length,
                                                   PSID user);

}  // namespace platform
