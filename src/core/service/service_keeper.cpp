#include "core/service/service_keeper.h"

#include <algorithm>

#include "core/service/service_protocol.h"

namespace core {
namespace {

std::optional<AdminOverride> permission_of(const Json& data) {
    if (!data.is_object() || !data.contains("until") || !data["until"].is_string() ||
        !data.contains("mode") || !data["mode"].is_string()) {
        return std::nullopt;
    }
    const std::optional<LocalDateTime> until =
        LocalDateTime::parse_iso(data["until"].get<std::string>());
    if (!until) {
        return std::nullopt;
    }
    return AdminOverride{*until, data["mode"].get<std::string>()};
}

// Whether two settings texts hold the same settings, as Kivo reads them: the service's text and
// the copy's may differ in form alone.
bool same_settings(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    Settings first;
    Settings second;
    std::string error;
    return *a == *b ||
           (read_settings(*a, first, SettingsReader::Monitor, error) &&
            read_settings(*b, second, SettingsReader::Monitor, error) && first == second);
}

}  // namespace

ServiceKeeper::ServiceKeeper(ServiceSession& session, ReadCopy read_copy, const Clock& clock,
                             std::ostream& diagnostics)
    : session_(session),
      read_copy_(std::move(read_copy)),
      clock_(clock),
      diagnostics_(diagnostics) {}

void ServiceKeeper::start() {
    if (!fetch()) {
        from_copy();
        // Enforced from the copy from the start: the time until the service answers is told.
        lost("no answer at the start");
    }
}

bool ServiceKeeper::fetch() {
    status_asked_at_ = clock_.read().monotonic;
    ServiceAnswer answer;
    const std::optional<ServiceStatus> status = session_.status(answer);
    if (!status) {
        lost(answer.message);
        return false;
    }
    if (!status->protected_account) {
        if (protected_) {
            diagnostics_ << "The account is no longer protected: Kivo keeps its own files again."
                         << std::endl;
        }
        protected_ = false;
        reachable_ = true;
        unreachable_since_.reset();
        return true;
    }
    const ServiceAnswer permission = session_.read("permission");
    const ServiceAnswer usage = session_.read("usage");
    if (!permission.ok || !usage.ok) {
        lost(permission.ok ? usage.message : permission.message);
        return false;
    }
    protected_ = true;
    settings_ = status->settings_text;
    holidays_ = status->holidays.value_or(std::string());
    zone_ = status->zone;
    permission_ = permission_of(permission.body.value("permission", Json()));
    const Json dates = usage.body.value("dates", Json::object());
    usage_.dates = dates.is_object() ? dates : Json::object();
    if (!reachable_ && unreachable_since_) {
        // The time Kivo enforced from the copy alone, for the parent to see.
        const LocalDateTime now = clock_.now();
        diagnostics_ << "The Ormelin service answers again." << std::endl;
        add_history_event(outbox_, {*unreachable_since_,
                                    std::string(HISTORY_SERVICE_UNREACHABLE),
                                    {},
                                    {},
                                    std::max(now, *unreachable_since_)});
    }
    reachable_ = true;
    unreachable_since_.reset();
    return true;
}

void ServiceKeeper::lost(const std::string& why) {
    if (protected_ && (reachable_ || !unreachable_since_)) {
        diagnostics_ << "The Ormelin service cannot be reached: " << why << std::endl;
        unreachable_since_ = clock_.now();
    }
    reachable_ = false;
}

void ServiceKeeper::from_copy() {
    std::string error;
    const std::optional<std::string> text = read_copy_(error);
    if (!error.empty()) {
        diagnostics_ << "The account's copy of its rules cannot be read: " << error << std::endl;
    }
    const std::optional<AccountCopy> copy = text ? parse_account_copy(*text) : std::nullopt;
    if (!copy) {
        // Nothing to go on: what was known last stays (a protected account stays protected).
        return;
    }
    protected_ = copy->is_protected;
    if (!protected_) {
        return;
    }
    // A copy whose settings cannot be read leaves those last known in force.
    if (copy->settings) {
        settings_ = settings_file_text(*copy->settings);
    }
    holidays_ = copy->holidays;
    zone_ = copy->zone;
    permission_ = copy->permission;
    // The copy's count for its day: Kivo counts on from there in memory.
    const std::string day = date_text(copy->today);
    if (copy->used_seconds_today > used_seconds(usage_, day)) {
        usage_.dates[day] = copy->used_seconds_today;
    }
}

void ServiceKeeper::refresh() {
    bool broken = false;
    const std::vector<std::string> events = session_.take_events(broken);
    const bool saved = std::find(events.begin(), events.end(), SERVICE_SAVED_EVENT) != events.end();
    if (!protected_) {
        // An ordinary account: whether it has been protected since is asked now and then.
        if (status_asked_at_ && clock_.read().monotonic - *status_asked_at_ < STATUS_ASK_INTERVAL) {
            return;
        }
        fetch();
        // Protected meanwhile: the service's rules are new, as after a save.
        saved_ = saved_ || protected_;
        return;
    }
    const bool was_reachable = reachable_;
    const std::optional<std::string> settings_before = settings_;
    // A connection the service closed (a restart, an upgrade) is made again at once: only a
    // service that does not answer then is away.
    if (reachable_ && !saved && !broken) {
        return;
    }
    if (fetch()) {
        // A save told by the service, or one made while it was away or while the connection
        // that would have told it was closed.
        saved_ = saved_ || saved || !same_settings(settings_, settings_before);
    } else if (was_reachable) {
        from_copy();
    }
}

void ServiceKeeper::report(const UsageState& usage, const History* news, bool countdown,
                           bool locked) {
    if (news != nullptr) {
        merge_history(outbox_, *news);
        prune_history(outbox_, clock_.now().date());
    }
    if (reachable_ && !send(usage, countdown, locked)) {
        lost("the report was not taken");
    }
}

bool ServiceKeeper::send(const UsageState& usage, bool countdown, bool locked) {
    Json dates = Json::object();
    for (const auto& item : usage.dates.items()) {
        if (dates.size() < SERVICE_REPORT_USAGE_DATES) {
            dates[item.key()] =
                std::clamp<long long>(used_seconds(usage, item.key()), 0, HISTORY_DAY_SECONDS);
        }
    }
    Json request = {{"usage", std::move(dates)}, {"countdown", countdown}, {"locked", locked}};
    const bool with_news = !outbox_.days.empty() || outbox_.heartbeat;
    if (with_news) {
        request["history"] = Json::parse(history_text(outbox_));
    }
    const ServiceAnswer answer = session_.report(std::move(request));
    if (answer.ok) {
        if (with_news) {
            outbox_ = {};
        }
        // What Kivo counted, and what the store counts where that is more: the service counts
        // the use too, and Kivo must not allow what the service would not.
        UsageState stored;
        if (const auto dates = answer.body.find("dates"); dates != answer.body.end() && dates->is_object()) {
            stored.dates = *dates;
        }
        for (const UsageState* counted : {&usage, static_cast<const UsageState*>(&stored)}) {
            for (const auto& item : counted->dates.items()) {
                const long long seconds = used_seconds(*counted, item.key());
                if (seconds > used_seconds(usage_, item.key())) {
                    usage_.dates[item.key()] = seconds;
                }
            }
        }
        return true;
    }
    if (answer.error == SERVICE_UNREACHABLE) {
        return false;
    }
    // A report the service refuses would be refused again: it is said and let go.
    diagnostics_ << "The Ormelin service refused Kivo's report: " << answer.message << std::endl;
    if (answer.error == "not_protected") {
        protected_ = false;
    } else if (answer.error == "bad_request") {
        outbox_ = {};
    }
    return true;
}

}  // namespace core
