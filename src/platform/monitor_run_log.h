// The system's own log as the keeper of the monitor's runs, behind SessionServices: the journal
// on Linux, the Application event log on Windows. A child who edits or deletes the history file
// while the monitor is ended cannot take these notes with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/session.h"

namespace platform {

// The journal's MESSAGE_ID of every note, made once for this purpose (journalctl --new-id128):
// `journalctl MESSAGE_ID=c102b5d5430a4cf8aabca2f73478c737` lists them.
inline constexpr const char* JOURNAL_MONITOR_RUN_MESSAGE_ID = "c102b5d5430a4cf8aabca2f73478c737";

// The event id of every note in the Application event log, under the source "Kivo". The message
// of that id in Kivo.exe's message table (packaging/windows/event_messages.mc) shows the three
// insertion strings: boot, session, "start" or "end".
inline constexpr std::uint32_t EVENT_LOG_MONITOR_RUN_ID = 1;

// How many notes a read takes at most: the newest. Only the monitor itself writes notes, a few a
// day, so this reaches back months; a log flooded with them cannot hold up the monitor's start.
inline constexpr std::size_t MONITOR_RUN_NOTES_READ_AT_MOST = 1000;

// Writes the note; false when there is no log to write to.
bool write_monitor_run_note(const MonitorRunNote& note);

// The notes of this user and this executable written at or after `since`, oldest first.
std::vector<MonitorRunNote> read_monitor_run_notes(std::chrono::sys_seconds since);

}  // namespace platform
