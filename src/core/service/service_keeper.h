// Kivo's keeper on a protected account: the system service, asked through the programs' session,
// and while it cannot be reached the read-only copy it keeps of the account's rules. Kivo counts
// on in memory from the copy's usage meanwhile; once the service answers again it gets what Kivo
// counted and noted, and the time it was away is recorded.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "core/base/clock.h"
#include "core/loop/account_keeper.h"
#include "core/service/protected_account.h"
#include "core/service/service_session.h"

namespace core {

class ServiceKeeper : public AccountKeeper {
public:
    // The copy's text, read as the platform reads the account's own copy; nothing without
    // `error` where there is none.
    using ReadCopy = std::function<std::optional<std::string>(std::string& error)>;
    ServiceKeeper(ServiceSession& session, ReadCopy read_copy, const Clock& clock,
                  std::ostream& diagnostics);

    // Asks the service whether the account is protected, or, while it cannot be reached, the
    // copy: a stopped service never turns a protected account into an ordinary one.
    void start();
    // Whether the service answered at the last ask.
    bool reachable() const { return reachable_; }

    bool holds() const override { return protected_; }
    void refresh() override;
    std::optional<std::string> settings_text() const override { return settings_; }
    const std::string& holidays_text() const override { return holidays_; }
    std::optional<AdminOverride> permission() const override { return permission_; }
    const UsageState& usage() const override { return usage_; }
    // The zone the account's rules are read in; empty on an ordinary account, or where none was
    // saved.
    std::string zone() const { return protected_ ? zone_ : std::string(); }
    bool take_saved() override { return std::exchange(saved_, false); }
    void report(const UsageState& usage, const History* news, bool countdown, bool locked) override;
    // A grant the service made for Kivo's menu: in force from now on.
    void granted(const AdminOverride& permission) { permission_ = permission; }

private:
    // Everything from the service: its status, the permission and the usage. False when it did
    // not answer all of it.
    bool fetch();
    void from_copy();
    void lost(const std::string& why);
    // Sends what waits in the outbox with the usage; false when the service did not take it.
    bool send(const UsageState& usage, bool countdown, bool locked);

    ServiceSession& session_;
    ReadCopy read_copy_;
    const Clock& clock_;
    std::ostream& diagnostics_;
    bool protected_ = false;
    bool reachable_ = false;
    // Since when the service has not answered (this run).
    std::optional<LocalDateTime> unreachable_since_;
    std::optional<std::string> settings_;
    std::string holidays_;
    std::string zone_;
    std::optional<AdminOverride> permission_;
    UsageState usage_;
    bool saved_ = false;
    // What Kivo noted that the service does not have yet.
    History outbox_;
    // An ordinary account asks whether it was protected at most this often.
    static constexpr std::chrono::seconds STATUS_ASK_INTERVAL{60};
    std::optional<std::chrono::microseconds> status_asked_at_;
};

}  // namespace core
