// Where a protected account's rules and record are kept: by the system service, not in the
// user's files, which the child may edit. The check loop asks its keeper for what it would read
// from those files, and tells it what it would write there.
#pragma once

#include <optional>
#include <string>

#include "core/files/admin_override.h"
#include "core/files/history.h"
#include "core/files/usage.h"

namespace core {

class AccountKeeper {
public:
    virtual ~AccountKeeper() = default;
    // Whether the account is protected now. Once it is not (protection was taken away), the loop
    // reads and writes the user's files again, as on every unprotected account.
    virtual bool holds() const = 0;
    // Brings what the keeper holds up to date: asked at the start of every check.
    virtual void refresh() = 0;
    // The settings as the settings file's text; nothing while there are none to read.
    virtual std::optional<std::string> settings_text() const = 0;
    // The holiday file's text (UTF-8); empty without one.
    virtual const std::string& holidays_text() const = 0;
    // The temporary permission in force, as the service granted it.
    virtual std::optional<AdminOverride> permission() const = 0;
    // The usage the keeper holds, by date, as the usage file holds it.
    virtual const UsageState& usage() const = 0;
    // Whether the parent saved since the last call, which ends every temporary state.
    virtual bool take_saved() = 0;
    // What the loop would have written: its usage by date and, when there is some, what it
    // recorded since the last report (the time in use, the events, the heartbeat); whether a
    // countdown is up and the session reads locked.
    virtual void report(const UsageState& usage, const History* news, bool countdown,
                        bool locked) = 0;
};

}  // namespace core
