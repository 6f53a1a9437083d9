#include "core/files/history.h"

#include "core/base/file_io.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "core/base/json.h"

namespace core {
namespace {

// "YYYY-MM-DD" of a date that exists, as the days are written.
bool is_date_text(const std::string& key) {
    // Midnight is added so that the date-time parser checks the calendar, which has no 2023-02-30.
    // Comparing the date written back with the key refuses other spellings, so that keys compared
    // as text sort as dates.
    const auto midnight = LocalDateTime::parse_iso(key + "T00:00:00");
    return midnight && midnight->date_text() == key;
}

bool known_kind(std::string_view kind) {
    for (const std::string_view known : {HISTORY_COUNTDOWN, HISTORY_LOCK, HISTORY_PERMISSION,
                                         HISTORY_SETTINGS_OPENED, HISTORY_PASSWORD_SET}) {
        if (kind == known) {
            return true;
        }
    }
    return is_warning_kind(kind);
}

// Moves the UTC moment by the offset and reads the result as a wall clock: 23:30 UTC at +9 hours
// gives 08:30 on the next day. utc_of goes the other way.
LocalDateTime local_of(UtcSeconds at, std::chrono::seconds zone_offset) {
    return LocalDateTime(LocalDateTime::TimePoint((at + zone_offset).time_since_epoch()));
}

// A string member, or nothing when it is missing; a value of another type is damage.
bool read_text(const Json& object, const char* key, std::string& out, std::string& problem) {
    const auto found = object.find(key);
    if (found == object.end()) {
        // `out` stays as it was, so the caller's initial value serves as the default; read_number
        // does the same.
        return true;
    }
    if (!found->is_string()) {
        problem = std::string("\"") + key + "\" is no text";
        return false;
    }
    out = found->get<std::string>();
    return true;
}

bool read_moment(const Json& object, const char* key, std::optional<LocalDateTime>& out,
                 std::string& problem) {
    std::string text;
    if (!read_text(object, key, text, problem)) {
        return false;
    }
    // An empty text counts as a missing moment; a caller that needs one must test `out`, as
    // read_event does with "at".
    if (text.empty()) {
        return true;
    }
    out = LocalDateTime::parse_iso(text);
    if (!out) {
        problem = std::string("\"") + key + "\" is no date and time: " + text;
        return false;
    }
    return true;
}

// A whole number member, or nothing when it is missing.
bool read_number(const Json& object, const char* key, std::optional<long long>& out,
                 std::string& problem) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return true;
    }
    // A number with a fraction part, even 5.0, is refused, and so is a boolean.
    if (!found->is_number_integer()) {
        problem = std::string("\"") + key + "\" is no whole number";
        return false;
    }
    out = found->get<long long>();
    return true;
}

// A sum of counts that a file made by hand cannot make overflow.
long long counted(long long a, long long b) {
    long long sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<long long>::max() : sum;
}

// Beyond the day's bound a warning merges into the entry of its kind there, so that a day holds
// at most one such entry per kind past the bound, whatever a script repeats.
void add_to_day(HistoryDay& day, HistoryEvent event) {
    // On a full day, with counts of 1, the first warning of a kind is appended, the second raises
    // that entry's count to 2 and sets its last time, and an event that is no warning only adds 1
    // to `omitted`.
    if (day.events.size() < HISTORY_MAX_EVENTS_PER_DAY) {
        day.events.push_back(std::move(event));
        return;
    }
    const auto beyond = day.events.begin() + HISTORY_MAX_EVENTS_PER_DAY;
    const auto same = std::find_if(beyond, day.events.end(), [&](const HistoryEvent& kept) {
        return kept.kind == event.kind;
    });
    if (same != day.events.end()) {
        same->count = counted(same->count, event.count);
        same->last = event.last.value_or(event.at);
        if (event.until) {
            same->until = event.until;
        }
    } else if (is_warning_kind(event.kind)) {
        day.events.push_back(std::move(event));
    } else {
        day.omitted = counted(day.omitted, event.count);
    }
}

// Leaves out optional members that are empty and a count of 1; read_event gives the same values
// back when they are missing.
Json event_data(const HistoryEvent& event) {
    Json data = Json::object();
    data["at"] = event.at.iso_seconds();
    data["kind"] = event.kind;
    if (!event.detail.empty()) {
        data["detail"] = event.detail;
    }
    if (!event.outcome.empty()) {
        data["outcome"] = event.outcome;
    }
    if (event.until) {
        data["until"] = event.until->iso_seconds();
    }
    if (event.count > 1) {
        data["count"] = event.count;
    }
    if (event.last) {
        data["last"] = event.last->iso_seconds();
    }
    return data;
}

// Like the other readers that return a string, it answers an empty text for success and the
// problem otherwise.
std::string read_event(const Json& data, HistoryDay& day) {
    if (!data.is_object()) {
        return "an event is no object";
    }
    std::string problem;
    HistoryEvent event;
    std::optional<LocalDateTime> at;
    std::optional<long long> count;
    if (!read_moment(data, "at", at, problem) || !read_text(data, "kind", event.kind, problem) ||
        !read_text(data, "detail", event.detail, problem) ||
        !read_text(data, "outcome", event.outcome, problem) ||
        !read_moment(data, "until", event.until, problem) ||
        !read_number(data, "count", count, problem) ||
        !read_moment(data, "last", event.last, problem)) {
        return problem;
    }
    if (!at) {
        return "an event has no time";
    }
    event.at = *at;
    // A missing, zero or negative count becomes 1, so that merging entries cannot lower a total.
    event.count = std::max<long long>(1, count.value_or(1));
    // A later version's kinds are passed over, not taken for damage. A file made by hand gets the
    // same bound as one this program wrote.
    if (known_kind(event.kind)) {
        add_to_day(day, std::move(event));
    }
    return {};
}

std::string read_day(const std::string& key, const Json& data, History& history) {
    if (!is_date_text(key)) {
        return "a day is no date: " + key;
    }
    if (!data.is_object()) {
        return "the day " + key + " is no object";
    }
    HistoryDay day;
    std::string problem;
    std::optional<long long> used;
    std::optional<long long> omitted;
    if (!read_number(data, "used_seconds", used, problem) ||
        !read_number(data, "omitted", omitted, problem)) {
        return problem + " on " + key;
    }
    day.used_seconds = std::clamp<long long>(used.value_or(0), 0, HISTORY_DAY_SECONDS);
    // Must be set before the events are read, because add_to_day may raise it for events beyond
    // the bound.
    day.omitted = std::max<long long>(0, omitted.value_or(0));
    if (const auto events = data.find("events"); events != data.end()) {
        if (!events->is_array()) {
            return "the events of " + key + " are no list";
        }
        for (const Json& event : *events) {
            if (std::string problem = read_event(event, day); !problem.empty()) {
                return problem;
            }
        }
    }
    history.days[key] = std::move(day);
    return {};
}

std::string read_heartbeat(const Json& data, bool in_utc, std::chrono::seconds zone_offset,
                           History& history) {
    if (!data.is_object()) {
        return "the heartbeat is no object";
    }
    std::string problem;
    Heartbeat beat;
    std::string at;
    if (!read_text(data, "at", at, problem) || !read_text(data, "boot", beat.boot, problem) ||
        !read_text(data, "session", beat.session, problem) ||
        !read_number(data, "since_boot_seconds", beat.since_boot_seconds, problem)) {
        return problem;
    }
    // Version 1 wrote local time, version 2 writes UTC.
    std::optional<UtcSeconds> moment = parse_utc_text(at);
    // The version 2 form needs its Z; for version 1 the first result is thrown away and the text
    // is read as local time at the caller's offset.
    if (!in_utc) {
        const auto local = LocalDateTime::parse_iso(at);
        moment = local ? std::optional(utc_of(*local, zone_offset)) : std::nullopt;
    }
    if (!moment) {
        return "the heartbeat has no time in the form of its version: " + at;
    }
    beat.at = *moment;
    if (const auto ended = data.find("ended"); ended != data.end()) {
        if (!ended->is_boolean()) {
            return "\"ended\" is no flag";
        }
        beat.ended = ended->get<bool>();
    }
    history.heartbeat = std::move(beat);
    return {};
}

std::string read_hold(const Json& data, History& history) {
    if (!data.is_object()) {
        return "the pruning hold is no object";
    }
    std::string problem;
    std::string since;
    std::optional<long long> run;
    if (!read_text(data, "since", since, problem) ||
        !read_number(data, "run_seconds", run, problem)) {
        return problem;
    }
    // A missing "since" is still empty here and is refused too. The parse below repeats one that
    // has just succeeded, so its result can be used unchecked.
    if (!is_date_text(since)) {
        return "the pruning hold names no date: " + since;
    }
    // A run time above the bound is cut to the bound, which lets the next prune_history end the
    // hold.
    history.pruning_held = PruningHold{LocalDateTime::parse_iso(since + "T00:00:00")->date(),
                                       std::clamp(run.value_or(0), 0LL, HISTORY_HOLD_RUN_SECONDS)};
    return {};
}

}  // namespace

// Subtracts the offset, so 09:00 at +9 hours is 00:00 UTC. Flooring drops fractions of a second
// towards the past, before 1970 too.
UtcSeconds utc_of(LocalDateTime local, std::chrono::seconds zone_offset) {
    // In microseconds, as the local time counts: the system clock's own nanoseconds end in 2262.
    return std::chrono::floor<std::chrono::seconds>(
        std::chrono::sys_time<std::chrono::microseconds>(local.time_point().time_since_epoch()) -
        zone_offset);
}

std::string utc_offset_text(std::chrono::seconds offset) {
    // No zone is a day away from UTC; the bound keeps the text short whatever a file says.
    const long long minutes = std::min<long long>(std::llabs(offset.count()) / 60, 99 * 60 + 59);
    char text[16];
    // Whole minutes only: -12600 seconds become 210 minutes and "-03:30".
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset.count() < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

std::string utc_text(UtcSeconds at) {
    return LocalDateTime(LocalDateTime::TimePoint(at.time_since_epoch())).iso_seconds() + "Z";
}

std::optional<UtcSeconds> parse_utc_text(std::string_view text) {
    if (!text.ends_with('Z')) {
        return std::nullopt;
    }
    const auto moment = LocalDateTime::parse_iso(text.substr(0, text.size() - 1));
    if (!moment) {
        return std::nullopt;
    }
    return utc_of(*moment, std::chrono::seconds(0));
}

bool is_warning_kind(std::string_view kind) {
    return std::find(std::begin(HISTORY_WARNING_KINDS), std::end(HISTORY_WARNING_KINDS), kind) !=
           std::end(HISTORY_WARNING_KINDS);
}

HistoryReading read_history(std::string_view text, std::chrono::seconds zone_offset) {
    HistoryReading reading;
    // Size and nesting are checked before parsing, so an oversized or deeply nested text does not
    // reach the parser.
    if (text.size() > HISTORY_MAX_FILE_BYTES) {
        reading.problem = "the file is larger than any history this program writes";
        return reading;
    }
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        reading.problem = "the file nests too deep";
        return reading;
    }
    const Json data = Json::parse(text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        reading.problem = "the file is no JSON object";
        return reading;
    }
    const auto version = data.find("version");
    const long long number =
        version != data.end() && version->is_number_integer() ? version->get<long long>() : 0;
    if (number != 1 && number != HISTORY_VERSION) {
        reading.problem = "the file has no version this program reads";
        return reading;
    }
    std::string problem;
    // A null heartbeat counts as none. The later parts are read only while `problem` is empty, so
    // the first problem found is the one reported.
    if (const auto beat = data.find("heartbeat"); beat != data.end() && !beat->is_null()) {
        problem = read_heartbeat(*beat, number >= 2, zone_offset, reading.history);
    }
    if (const auto held = data.find("pruning_held"); problem.empty() && held != data.end()) {
        problem = read_hold(*held, reading.history);
    }
    if (const auto days = data.find("days"); problem.empty() && days != data.end()) {
        if (!days->is_object()) {
            problem = "the days are no object";
        } else {
            for (const auto& [key, day] : days->items()) {
                problem = read_day(key, day, reading.history);
                if (!problem.empty()) {
                    break;
                }
            }
        }
    }
    if (!problem.empty()) {
        // Whatever was read before the problem is dropped, so the caller does not get part of a
        // history.
        reading.history = {};
        reading.problem = std::move(problem);
    }
    return reading;
}

std::string history_text(const History& history) {
    Json data = Json::object();
    // The current version is written whichever one was read: a version 1 heartbeat, turned into
    // UTC on reading, is thereby stored in the new form.
    data["version"] = HISTORY_VERSION;
    if (history.heartbeat) {
        const Heartbeat& beat = *history.heartbeat;
        data["heartbeat"] = {{"at", utc_text(beat.at)},
                             {"boot", beat.boot},
                             {"session", beat.session},
                             {"ended", beat.ended}};
        if (beat.since_boot_seconds) {
            data["heartbeat"]["since_boot_seconds"] = *beat.since_boot_seconds;
        }
    }
    if (history.pruning_held) {
        data["pruning_held"] = {{"since", date_text(history.pruning_held->since)},
                                {"run_seconds", history.pruning_held->run_seconds}};
    }
    Json days = Json::object();
    for (const auto& [key, day] : history.days) {
        Json events = Json::array();
        for (const HistoryEvent& event : day.events) {
            events.push_back(event_data(event));
        }
        days[key] = {{"used_seconds", day.used_seconds}, {"events", std::move(events)}};
        if (day.omitted > 0) {
            days[key]["omitted"] = day.omitted;
        }
    }
    data["days"] = std::move(days);
    return json_file_text(data, 2);
}

// A long jump of the date starts a hold, during which no day is pruned for its age. Each further
// call adds the seconds run, and the hold ends when they reach HISTORY_HOLD_RUN_SECONDS or the
// date falls back before its start. The cap on the number of days applies even during a hold.
void prune_history(History& history, Date today, double seconds_run) {
    const auto days_from = [](Date date, int days) {
        return Date(std::chrono::sys_days(date) + std::chrono::days(days));
    };
    const std::string today_key = date_text(today);
    std::optional<PruningHold>& hold = history.pruning_held;
    if (hold && today < hold->since) {
        // The clock came back: the jump is over and nothing was lost to it.
        hold.reset();
    }
    if (!hold) {
        // lower_bound finds the first day not before today, so the one before it is the latest
        // earlier day. An entry for today, or ahead of it, cannot hide the jump.
        const auto before = history.days.lower_bound(today_key);
        if (before != history.days.begin()) {
            const Date latest =
                LocalDateTime::parse_iso(std::prev(before)->first + "T00:00:00")->date();
            // With a retention of 3 days and 1 June as the latest, 4 June starts no hold and 5
            // June does.
            if (today > days_from(latest, HISTORY_RETENTION_DAYS)) {
                hold = PruningHold{today, 0};
            }
        }
    } else {
        // Fractions of a second are dropped, and a negative run time adds nothing.
        hold->run_seconds += std::max(0LL, static_cast<long long>(seconds_run));
        if (hold->run_seconds >= HISTORY_HOLD_RUN_SECONDS) {
            hold.reset();
        }
    }
    if (!hold) {
        // Today is one of the days kept: a retention of 3 days on 10 June keeps 8, 9 and 10 June.
        const std::string keep_from = date_text(days_from(today, 1 - HISTORY_RETENTION_DAYS));
        std::erase_if(history.days, [&](const auto& day) { return day.first < keep_from; });
    }
    // Days ahead of today go first, the farthest of them first, so that a clock set years ahead
    // for a while does not push out the real days; today's stays.
    while (history.days.size() > HISTORY_MAX_DAYS) {
        const auto latest = std::prev(history.days.end());
        history.days.erase(latest->first > today_key ? latest : history.days.begin());
    }
}

void add_history_event(History& history, HistoryEvent event) {
    add_to_day(history.days[event.at.date_text()], std::move(event));
}

void merge_history(History& history, const History& news) {
    for (const auto& [key, day] : news.days) {
        HistoryDay& into = history.days[key];
        into.used_seconds =
            std::clamp<long long>(into.used_seconds + day.used_seconds, 0, HISTORY_DAY_SECONDS);
        into.omitted = counted(into.omitted, day.omitted);
        for (const HistoryEvent& event : day.events) {
            add_to_day(into, event);
        }
    }
    if (news.heartbeat) {
        history.heartbeat = news.heartbeat;
    }
}

// `tries` is the burst's running total: it replaces the entry's text rather than being added, so
// calls with 3 and then 4 leave one entry saying "4". The burst stays on the day it started, even
// past midnight.
void record_wrong_passwords(History& history, LocalDateTime started, long long tries) {
    HistoryDay& day = history.days[started.date_text()];
    // The file keeps moments to the second: the burst's moment is compared as it was written.
    const std::string at = started.iso_seconds();
    const auto same = std::find_if(day.events.begin(), day.events.end(), [&](const auto& event) {
        return event.kind == HISTORY_WRONG_PASSWORD && event.at.iso_seconds() == at;
    });
    if (same != day.events.end()) {
        same->detail = std::to_string(tries);
        return;
    }
    HistoryEvent burst;
    burst.at = started;
    burst.kind = std::string(HISTORY_WRONG_PASSWORD);
    burst.detail = std::to_string(tries);
    add_to_day(day, std::move(burst));
}

void book_history_seconds(History& history, LocalDateTime at, long long seconds) {
    if (seconds > 0) {
        long long& used = history.days[at.date_text()].used_seconds;
        // The seconds are cut to a day before adding, so that a huge value cannot overflow the
        // sum; the total is then cut again.
        used = std::min(HISTORY_DAY_SECONDS, used + std::min(seconds, HISTORY_DAY_SECONDS));
    }
}

std::optional<HistoryEvent> gap_at_start(const std::optional<Heartbeat>& last, const Heartbeat& now,
                                         LocalDateTime now_local,
                                         std::chrono::seconds zone_offset) {
    // Only a heartbeat of the same boot and session that is not marked as ended can show a gap. An
    // empty identifier proves nothing, and two empty ones would compare equal.
    if (!last || last->ended || last->boot.empty() || last->session.empty() ||
        last->boot != now.boot || last->session != now.session) {
        return std::nullopt;
    }
    HistoryEvent gap;
    gap.at = local_of(last->at, zone_offset);
    gap.kind = std::string(HISTORY_GAP);
    gap.until = now_local;
    // A wall clock moved meanwhile would stretch or hide the gap: the clock nobody can set tells
    // how long it was.
    if (const auto moved = clock_moved_since(last, now);
        moved && std::chrono::abs(*moved) > CLOCK_MOVE_RECORDED) {
        // clock_moved_since answers only when both counters are there, so they can be read here
        // unchecked. With counters 1000 and 1600 the gap ends 600 seconds after it began, whatever
        // the wall clock says.
        gap.until = gap.at.plus_seconds(
            static_cast<double>(*now.since_boot_seconds - *last->since_boot_seconds));
    }
    // Ended and started again within a second is still a time unwatched: only a wall clock that
    // reads earlier than the heartbeat tells nothing.
    if (*gap.until < gap.at.plus_seconds(-1)) {
        return std::nullopt;
    }
    // An end up to one second before the start was let through above; it is raised to the start,
    // so the gap cannot end before it begins.
    gap.until = std::max(*gap.until, gap.at);
    return gap;
}

// Compares the wall clock's advance with that of the counter since boot: 3600 seconds against 600
// gives +3000, a clock put forward; a negative result means it was put back. The boot must be the
// same, since the counter starts anew with each.
std::optional<std::chrono::seconds> clock_moved_since(const std::optional<Heartbeat>& last,
                                                      const Heartbeat& now) {
    if (!last || last->boot.empty() || last->boot != now.boot || !last->since_boot_seconds ||
        !now.since_boot_seconds) {
        return std::nullopt;
    }
    return (now.at - last->at) -
           std::chrono::seconds(*now.since_boot_seconds - *last->since_boot_seconds);
}

std::optional<HistoryEvent> clock_moved_event(std::chrono::seconds moved, const ClockReading& now) {
    if (moved < CLOCK_MOVE_RECORDED && moved > -CLOCK_MOVE_RECORDED) {
        return std::nullopt;
    }
    const LocalDateTime read = now.local();
    return HistoryEvent{read.plus_seconds(-static_cast<double>(moved.count())),
                        std::string(HISTORY_CLOCK_MOVED),
                        moved.count() > 0 ? "ahead" : "back",
                        {},
                        read};
}

std::vector<HistoryEvent> clock_events_between(const ClockReading& seen, const ClockReading& now) {
    std::vector<HistoryEvent> events;
    const auto passed = now.since_boot - seen.since_boot;
    if (auto moved = clock_moved_event(
            std::chrono::floor<std::chrono::seconds>((now.utc - seen.utc) - passed), now)) {
        events.push_back(std::move(*moved));
    }
    if (seen.zone != 0 && now.zone != 0 && seen.zone != now.zone) {
        events.push_back({now.local(), std::string(HISTORY_ZONE_CHANGED), utc_offset_text(seen.offset),
                          utc_offset_text(now.offset), std::nullopt});
    }
    return events;
}

HistoryReading load_history(const std::optional<platform::Path>& path,
                            std::chrono::seconds zone_offset) {
    std::string content;
    std::string error;
    // No path and a missing file both give an empty history without a problem, while a failed read
    // reports one, so the caller can tell a fresh start from a file it could not get at.
    if (!path) {
        return {};
    }
    switch (read_whole_file(*path, content, error)) {
        case ReadStatus::Missing:
            return {};
        case ReadStatus::Failed:
            return {{}, "the file cannot be read (" + error + ")"};
        case ReadStatus::Ok:
            break;
    }
    return read_history(content, zone_offset);
}

}  // namespace core
