#include "platform/zone_rules.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

constexpr std::size_t HEADER_BYTES = 44;
// No zone is further from UTC than a day and a few hours; a file that says so is broken.
constexpr std::int32_t OFFSET_MIN = -89999;
constexpr std::int32_t OFFSET_MAX = 93599;
// The Gregorian calendar, weekdays included, repeats every 400 years; the summer-time rule of a
// far moment is read at the same moment of 2000 to 2399, where no date arithmetic can overflow.
constexpr std::int64_t CYCLE_SECONDS = 146097LL * 86400;
constexpr std::int64_t YEAR_2000 = 946684800;

std::uint32_t unsigned_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::int64_t signed_of(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    if (width == 4) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    return static_cast<std::int64_t>(value);
}

struct Counts {
    std::uint32_t ut_indicators = 0, standard_indicators = 0, leap_seconds = 0, transitions = 0,
                  types = 0, abbreviation_bytes = 0;
};

bool read_header(std::string_view bytes, std::size_t at, char& version, Counts& counts,
                 std::string& error) {
    if (bytes.size() - at < HEADER_BYTES) {
        error = "the zone file is cut off in its header";
        return false;
    }
    if (bytes.substr(at, 4) != "TZif") {
        error = "not a zone file: it does not start with TZif";
        return false;
    }
    version = bytes[at + 4];
    if (version != '\0' && (version < '2' || version > '4')) {
        error = "a zone file of an unknown version";
        return false;
    }
    counts = {unsigned_32(bytes, at + 20), unsigned_32(bytes, at + 24),
              unsigned_32(bytes, at + 28), unsigned_32(bytes, at + 32),
              unsigned_32(bytes, at + 36), unsigned_32(bytes, at + 40)};
    return true;
}

// The length of the data after a header, worked out in 64 bits so that no count can wrap it
// below what the file holds.
std::uint64_t block_bytes(const Counts& counts, std::size_t time_bytes) {
    return std::uint64_t{counts.transitions} * (time_bytes + 1) + std::uint64_t{counts.types} * 6 +
           counts.abbreviation_bytes + std::uint64_t{counts.leap_seconds} * (time_bytes + 4) +
           counts.standard_indicators + counts.ut_indicators;
}

std::int64_t within_cycle(std::int64_t utc) {
    std::int64_t rest = utc % CYCLE_SECONDS - YEAR_2000;
    while (rest < 0) {
        rest += CYCLE_SECONDS;
    }
    return YEAR_2000 + rest % CYCLE_SECONDS;
}

// Reads a TZ string from left to right; every reader fails rather than run past the end.
class Text {
public:
    explicit Text(std::string_view text) : text_(text) {}
    bool done() const { return at_ == text_.size(); }
    char peek() const { return done() ? '\0' : text_[at_]; }
    bool take(char wanted) {
        if (done() || text_[at_] != wanted) {
            return false;
        }
        ++at_;
        return true;
    }
    // One to `digits` decimal digits and no more, worth at most `max`.
    std::optional<int> number(int digits, int max) {
        int value = 0;
        int read = 0;
        while (read <= digits && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            ++read;
            ++at_;
        }
        if (read == 0 || read > digits || value > max) {
            return std::nullopt;
        }
        return value;
    }
    // A zone's abbreviation: three or more letters, or three or more letters, digits, '+' and
    // '-' between '<' and '>'.
    bool name() {
        const bool quoted = take('<');
        std::size_t length = 0;
        for (;; ++length, ++at_) {
            const char c = peek();
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-';
            if (done() || !(letter || (quoted && other))) {
                break;
            }
        }
        return length >= 3 && (!quoted || take('>'));
    }
    // [+|-]hh[:mm[:ss]] in seconds, the hours at most `max_hours`.
    std::optional<std::int32_t> clock(int max_hours) {
        const int sign = take('-') ? -1 : (take('+'), 1);
        const std::optional<int> hours = number(3, max_hours);
        if (!hours) {
            return std::nullopt;
        }
        int minutes = 0;
        int seconds = 0;
        if (take(':')) {
            const std::optional<int> read = number(2, 59);
            if (!read) {
                return std::nullopt;
            }
            minutes = *read;
            if (take(':')) {
                const std::optional<int> read_seconds = number(2, 59);
                if (!read_seconds) {
                    return std::nullopt;
                }
                seconds = *read_seconds;
            }
        }
        return sign * (*hours * 3600 + minutes * 60 + seconds);
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<ZoneRules::Posix> ZoneRules::parse_posix(std::string_view tz, std::string& error) {
    Text text(tz);
    const auto fail = [&](const char* why) {
        error = std::string("not a TZ rule (") + why + "): " + std::string(tz.substr(0, 80));
        return std::nullopt;
    };
    // POSIX counts offsets west of Greenwich; these rules count them east, as the clocks do.
    Posix posix;
    if (!text.name()) {
        return fail("no name of three or more letters");
    }
    const std::optional<std::int32_t> standard = text.clock(24);
    if (!standard) {
        return fail("no offset from UTC");
    }
    posix.standard = -*standard;
    if (text.done()) {
        return posix;
    }
    if (!text.name()) {
        return fail("the summer time's name");
    }
    Summer summer;
    summer.offset = posix.standard + 3600;
    if (!text.done() && text.peek() != ',') {
        const std::optional<std::int32_t> offset = text.clock(24);
        if (!offset) {
            return fail("the summer time's offset");
        }
        summer.offset = -*offset;
    }
    // A summer time without its dates would have to be guessed; zic always writes them.
    for (Change* change : {&summer.start, &summer.end}) {
        if (!text.take(',')) {
            return fail("summer time without the days it starts and ends");
        }
        if (text.take('J')) {
            change->form = Change::Form::Julian;
            const std::optional<int> day = text.number(3, 365);
            if (!day || *day < 1) {
                return fail("a day Jn of 1 to 365");
            }
            change->day = *day;
        } else if (text.take('M')) {
            const std::optional<int> month = text.number(2, 12);
            const std::optional<int> week =
                month && text.take('.') ? text.number(1, 5) : std::nullopt;
            const std::optional<int> weekday =
                week && text.take('.') ? text.number(1, 6) : std::nullopt;
            if (!weekday || *month < 1 || *week < 1) {
                return fail("a day Mm.w.d");
            }
            change->month = *month;
            change->week = *week;
            change->weekday = *weekday;
        } else {
            change->form = Change::Form::ZeroBased;
            const std::optional<int> day = text.number(3, 365);
            if (!day) {
                return fail("a day of 0 to 365");
            }
            change->day = *day;
        }
        if (text.take('/')) {
            const std::optional<std::int32_t> time = text.clock(167);
            if (!time) {
                return fail("a time of day");
            }
            change->time = *time;
        }
    }
    if (!text.done()) {
        return fail("something after the rule");
    }
    posix.summer = summer;
    return posix;
}

std::int32_t ZoneRules::Posix::offset_at(std::int64_t utc) const {
    using namespace std::chrono;
    if (!summer) {
        return standard;
    }
    const std::int64_t moment = within_cycle(utc);
    const int this_year =
        static_cast<int>(year_month_day(floor<days>(sys_seconds(seconds(moment)))).year());
    const auto day_of = [](const Change& change, int number) {
        const year in(number);
        switch (change.form) {
            case Change::Form::Julian:
                return sys_days(in / January / 1) +
                       days(change.day - 1 + (in.is_leap() && change.day >= 60 ? 1 : 0));
            case Change::Form::ZeroBased:
                return sys_days(in / January / 1) + days(change.day);
            case Change::Form::MonthWeekDay:
                break;
        }
        const month of(static_cast<unsigned>(change.month));
        const weekday on(static_cast<unsigned>(change.weekday));
        return change.week == 5 ? sys_days(in / of / on[last])
                                : sys_days(in / of / on[static_cast<unsigned>(change.week)]);
    };
    const auto utc_of = [&](const Change& change, int number, std::int32_t offset_before) {
        return sys_seconds(day_of(change, number)).time_since_epoch().count() + change.time -
               offset_before;
    };
    // The starts and ends of the years around the moment, in order: one of the year before last
    // is always earlier, however far a time of day reaches into the next year, and the last one
    // not after the moment tells. An end and the next start at one moment (summer time all year
    // round, "0/0,J365/25") leave summer time in force, as the start is later in the list.
    struct Edge {
        std::int64_t at;
        bool summer;
    };
    std::array<Edge, 8> edges{};
    std::size_t count = 0;
    for (int number = this_year - 2; number <= this_year + 1; ++number) {
        edges[count++] = {utc_of(summer->start, number, standard), true};
        edges[count++] = {utc_of(summer->end, number, summer->offset), false};
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.at < b.at; });
    bool in_summer = false;
    for (const Edge& edge : edges) {
        if (edge.at <= moment) {
            in_summer = edge.summer;
        }
    }
    return in_summer ? summer->offset : standard;
}

std::optional<ZoneRules> ZoneRules::from_posix(std::string_view tz, std::string& error) {
    std::optional<Posix> posix = parse_posix(tz, error);
    if (!posix) {
        return std::nullopt;
    }
    ZoneRules rules;
    rules.before_first_ = posix->standard;
    rules.after_last_ = std::move(posix);
    return rules;
}

std::optional<ZoneRules> ZoneRules::from_tzif(std::string_view bytes, std::string& error) {
    char version = 0;
    Counts counts;
    if (!read_header(bytes, 0, version, counts, error)) {
        return std::nullopt;
    }
    std::size_t at = HEADER_BYTES;
    std::size_t time_bytes = 4;
    // From version 2 on, the first block (32-bit times) is followed by a second with 64-bit
    // times, which reaches past 2038; the first is only passed over.
    if (version != '\0') {
        const std::uint64_t skipped = block_bytes(counts, 4);
        if (skipped > bytes.size() - at) {
            error = "the zone file is shorter than its header says";
            return std::nullopt;
        }
        at += static_cast<std::size_t>(skipped);
        char second_version = 0;
        if (!read_header(bytes, at, second_version, counts, error)) {
            return std::nullopt;
        }
        if (second_version == '\0') {
            error = "the zone file's second header is of version 1";
            return std::nullopt;
        }
        at += HEADER_BYTES;
        time_bytes = 8;
    }
    if (block_bytes(counts, time_bytes) > bytes.size() - at) {
        error = "the zone file is shorter than its header says";
        return std::nullopt;
    }
    if (counts.types == 0) {
        error = "the zone file has no local time types";
        return std::nullopt;
    }
    if ((counts.standard_indicators != 0 && counts.standard_indicators != counts.types) ||
        (counts.ut_indicators != 0 && counts.ut_indicators != counts.types)) {
        error = "the zone file's indicators do not match its local time types";
        return std::nullopt;
    }

    ZoneRules rules;
    rules.transitions_.reserve(counts.transitions);
    for (std::uint32_t i = 0; i < counts.transitions; ++i, at += time_bytes) {
        const std::int64_t moment = signed_of(bytes, at, time_bytes);
        if (!rules.transitions_.empty() && moment <= rules.transitions_.back()) {
            error = "the zone file's transitions are out of order";
            return std::nullopt;
        }
        rules.transitions_.push_back(moment);
    }
    const std::string_view type_indices = bytes.substr(at, counts.transitions);
    at += counts.transitions;
    std::vector<std::int32_t> type_offsets;
    type_offsets.reserve(counts.types);
    for (std::uint32_t i = 0; i < counts.types; ++i, at += 6) {
        const std::int64_t offset = signed_of(bytes, at, 4);
        const auto summer = static_cast<unsigned char>(bytes[at + 4]);
        const auto abbreviation = static_cast<unsigned char>(bytes[at + 5]);
        if (offset < OFFSET_MIN || offset > OFFSET_MAX || summer > 1 ||
            abbreviation >= counts.abbreviation_bytes) {
            error = "the zone file has a broken local time type";
            return std::nullopt;
        }
        type_offsets.push_back(static_cast<std::int32_t>(offset));
    }
    rules.offsets_.reserve(counts.transitions);
    for (const char index : type_indices) {
        if (static_cast<unsigned char>(index) >= counts.types) {
            error = "a transition of the zone file names a local time type it lacks";
            return std::nullopt;
        }
        rules.offsets_.push_back(type_offsets[static_cast<unsigned char>(index)]);
    }
    // Before the first transition the first type holds.
    rules.before_first_ = type_offsets.front();
    // Leap seconds are passed over: only the "right/" zones count them, which no system is set
    // to; there a transition would come the few seconds leapt since 1972 late.
    at += counts.abbreviation_bytes + std::uint64_t{counts.leap_seconds} * (time_bytes + 4);
    for (std::uint32_t i = 0; i < counts.standard_indicators + counts.ut_indicators; ++i, ++at) {
        if (static_cast<unsigned char>(bytes[at]) > 1) {
            error = "the zone file has a broken indicator";
            return std::nullopt;
        }
    }

    // After the second block, a TZ string between two newlines says what follows the last
    // transition; an empty one says that the last transition's type goes on.
    if (version != '\0') {
        if (at == bytes.size() || bytes[at] != '\n') {
            error = "the zone file has no TZ string at its end";
            return std::nullopt;
        }
        const std::size_t end = bytes.find('\n', at + 1);
        if (end == std::string_view::npos) {
            error = "the zone file's TZ string is cut off";
            return std::nullopt;
        }
        const std::string_view tz = bytes.substr(at + 1, end - at - 1);
        if (!tz.empty()) {
            std::string why;
            rules.after_last_ = parse_posix(tz, why);
            if (!rules.after_last_) {
                error = "the zone file's TZ string is broken: " + why;
                return std::nullopt;
            }
        }
    }
    return rules;
}

std::chrono::seconds ZoneRules::offset_at(std::chrono::sys_seconds utc) const {
    const std::int64_t moment = utc.time_since_epoch().count();
    if (transitions_.empty() || moment < transitions_.front()) {
        // A file without transitions is ruled by its TZ string alone, where it has one.
        return std::chrono::seconds(
            transitions_.empty() && after_last_ ? after_last_->offset_at(moment) : before_first_);
    }
    if (after_last_ && moment > transitions_.back()) {
        return std::chrono::seconds(after_last_->offset_at(moment));
    }
    const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), moment);
    return std::chrono::seconds(
        offsets_[static_cast<std::size_t>(after - transitions_.begin()) - 1]);
}

}  // namespace platform
