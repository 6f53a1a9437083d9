#include "core/rules/holidays.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "core/rules/day_keys.h"
#include "core/base/text.h"
#include "platform/text_decoding.h"

namespace core {
namespace {

int day_number(Date date) {
    return static_cast<int>(std::chrono::sys_days(date).time_since_epoch().count());
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// YYYY-MM-DD without a trip through printf: the monitor formats every date of the file in
// every check.
std::string canonical_text(Date date) {
    const int year = static_cast<int>(date.year());
    const unsigned month = static_cast<unsigned>(date.month());
    const unsigned day = static_cast<unsigned>(date.day());
    if (year < 0 || year > 9999) {
        return date_text(date);
    }
    std::string text(10, '-');
    text[0] = static_cast<char>('0' + year / 1000);
    text[1] = static_cast<char>('0' + year / 100 % 10);
    text[2] = static_cast<char>('0' + year / 10 % 10);
    text[3] = static_cast<char>('0' + year % 10);
    text[5] = static_cast<char>('0' + month / 10);
    text[6] = static_cast<char>('0' + month % 10);
    text[8] = static_cast<char>('0' + day / 10);
    text[9] = static_cast<char>('0' + day % 10);
    return text;
}

// A date text exactly as the set stores it, or nothing.
std::optional<Date> parse_canonical(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(text[i])) {
            return std::nullopt;
        }
    }
    const auto number = [&](size_t from, size_t length) {
        int value = 0;
        for (size_t i = from; i < from + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const Date date{std::chrono::year{number(0, 4)}, std::chrono::month(number(5, 2)),
                    std::chrono::day(number(8, 2))};
    if (!date.ok() || number(0, 4) == 0) {
        return std::nullopt;
    }
    return date;
}

int digit(char c) {
    return c - '0';
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(int year, unsigned month) {
    constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// The bytes that matter to the CSV structure; everything else is plain content.
enum CharClass : uint8_t { PLAIN = 0, COMMA = 1, QUOTE = 2, LINE_END = 4 };

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> classes{};
    classes[','] = COMMA;
    classes['"'] = QUOTE;
    classes['\r'] = LINE_END;
    classes['\n'] = LINE_END;
    return classes;
}
constexpr std::array<uint8_t, 256> CLASSES = make_classes();

uint8_t class_of(char c) {
    return CLASSES[static_cast<uint8_t>(c)];
}

// The text with every byte sequence that is not valid UTF-8 dropped. This must happen before the
// CSV is read: a dropped byte between two quotes, or between a comma and a quote, changes where
// fields begin and end. Valid text (a downloaded file) is passed through without a copy.
std::string_view valid_utf8_only(std::string_view bytes, std::string& storage) {
    const size_t n = bytes.size();
    size_t i = 0;
    for (;;) {
        while (i < n && static_cast<uint8_t>(bytes[i]) < 0x80) {
            ++i;
        }
        if (i == n) {
            return bytes;
        }
        const size_t length = platform::utf8_sequence_length(bytes, i);
        if (length == 0) {
            break;
        }
        i += length;
    }
    // The text only shrinks: write it into room of the input's size.
    storage.resize(n);
    std::memcpy(storage.data(), bytes.data(), i);
    char* out = storage.data() + i;
    while (i < n) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (byte < 0x80) {
            *out++ = static_cast<char>(byte);
            ++i;
            continue;
        }
        // Continuation bytes and lead bytes no sequence starts with (most bytes of a Shift_JIS
        // text) are dropped without a closer look.
        const size_t length =
            byte < 0xC2 || byte > 0xF4 ? 0 : platform::utf8_sequence_length(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        std::memcpy(out, bytes.data() + i, length);
        out += length;
        i += length;
    }
    storage.resize(static_cast<size_t>(out - storage.data()));
    return storage;
}

// Reads one quoted field starting after its opening quote; answers the position after it. A
// doubled quote stands for one quote; text after the closing quote up to the next comma or line
// end belongs to the field too; a quote that never closes runs to the end of the text.
size_t read_quoted_field(std::string_view text, size_t pos, std::string* field) {
    const size_t n = text.size();
    for (;;) {
        const size_t quote = text.find('"', pos);
        if (quote == std::string_view::npos) {
            if (field) {
                field->append(text.substr(pos));
            }
            return n;
        }
        if (field) {
            field->append(text.substr(pos, quote - pos));
        }
        pos = quote + 1;
        if (pos < n && text[pos] == '"') {
            if (field) {
                field->push_back('"');
            }
            ++pos;
            continue;
        }
        // Closed: whatever follows up to the field's end is kept as it stands.
        const size_t start = pos;
        while (pos < n && (class_of(text[pos]) & (COMMA | LINE_END)) == 0) {
            ++pos;
        }
        if (field) {
            field->append(text.substr(start, pos - start));
        }
        return pos;
    }
}

size_t after_line_end(std::string_view text, size_t pos) {
    if (pos < text.size() && text[pos] == '\r') {
        ++pos;
    }
    if (pos < text.size() && text[pos] == '\n') {
        ++pos;
    }
    return pos;
}

// Skips the fields after the first, from the comma or line end at `pos`, up to and including the
// record's line end. A quote opens a quoted field only at the start of a field; elsewhere it is
// plain content. Most records hold no quote at all and end at the next line end.
size_t skip_rest_of_record(std::string_view text, size_t pos) {
    const size_t n = text.size();
    size_t i = pos;
    while (i < n && (class_of(text[i]) & (QUOTE | LINE_END)) == 0) {
        ++i;
    }
    if (i == n || class_of(text[i]) == LINE_END) {
        return after_line_end(text, i);
    }
    while (pos < n) {
        const uint8_t kind = class_of(text[pos]);
        if (kind == LINE_END) {
            break;
        }
        ++pos;
        if (kind == COMMA && pos < n && text[pos] == '"') {
            pos = read_quoted_field(text, pos + 1, nullptr);
        }
    }
    return after_line_end(text, pos);
}

// A field of the raw bytes with its invalid UTF-8 dropped; the field itself when it is ASCII.
std::string_view cleaned_field(std::string_view field, bool ascii, std::string& scratch) {
    if (ascii) {
        return field;
    }
    return valid_utf8_only(field, scratch);
}

// Characters that never stand at either end of a stripped field: printable ASCII other than the
// space. Fields of dates start and end with them, and skip the Unicode-aware strip.
bool is_plain_ascii_edge(char c) {
    return c > 0x20 && c < 0x7F;
}

void add_if_date(std::string_view field, HolidaySet& holidays) {
    if (field.empty() || !is_plain_ascii_edge(field.front()) ||
        !is_plain_ascii_edge(field.back())) {
        field = strip_white_space(field);
    }
    if (const auto date = parse_holiday_date(field)) {
        holidays.add(*date);
    }
}

}  // namespace

namespace {
std::atomic<unsigned long long> last_revision{0};
}  // namespace

void HolidaySet::touch() {
    revision_ = ++last_revision;
}

HolidaySet::HolidaySet(const HolidaySet& other)
    : days_(other.days_),
      others_(other.others_),
      days_in_order_(other.days_in_order_),
      revision_(other.revision_) {}

HolidaySet::HolidaySet(HolidaySet&& other) noexcept
    : days_(std::move(other.days_)),
      others_(std::move(other.others_)),
      days_in_order_(other.days_in_order_),
      sorted_(std::move(other.sorted_)),
      sorted_valid_(other.sorted_valid_),
      texts_(std::move(other.texts_)),
      texts_valid_(other.texts_valid_),
      revision_(other.revision_) {
    other.clear();
}

HolidaySet& HolidaySet::operator=(HolidaySet&& other) noexcept {
    if (this != &other) {
        days_ = std::move(other.days_);
        others_ = std::move(other.others_);
        days_in_order_ = other.days_in_order_;
        sorted_ = std::move(other.sorted_);
        sorted_valid_ = other.sorted_valid_;
        texts_ = std::move(other.texts_);
        texts_valid_ = other.texts_valid_;
        revision_ = other.revision_;
        other.clear();
    }
    return *this;
}

HolidaySet& HolidaySet::operator=(const HolidaySet& other) {
    if (this != &other) {
        days_ = other.days_;
        others_ = other.others_;
        days_in_order_ = other.days_in_order_;
        sorted_valid_ = false;
        texts_valid_ = false;
        texts_.clear();
        revision_ = other.revision_;
    }
    return *this;
}

void HolidaySet::add(std::string date_text) {
    if (const auto date = parse_canonical(date_text)) {
        add(*date);
        return;
    }
    others_.emplace_back(size(), std::move(date_text));
    texts_valid_ = false;
    touch();
}

void HolidaySet::add(Date date) {
    const int number = day_number(date);
    if (!days_.empty() && number < days_.back()) {
        days_in_order_ = false;
    }
    days_.push_back(number);
    sorted_valid_ = false;
    texts_valid_ = false;
    touch();
}

void HolidaySet::clear() {
    days_.clear();
    others_.clear();
    days_in_order_ = true;
    sorted_valid_ = false;
    texts_valid_ = false;
    texts_.clear();
    touch();
}

void HolidaySet::reserve(size_t count) {
    days_.reserve(count);
}

const std::vector<int>& HolidaySet::sorted_days() const {
    // The Cabinet Office file is in date order, so usually no copy is needed.
    if (days_in_order_) {
        return days_;
    }
    if (!sorted_valid_) {
        sorted_ = days_;
        std::sort(sorted_.begin(), sorted_.end());
        sorted_valid_ = true;
    }
    return sorted_;
}

bool HolidaySet::contains(std::string_view text) const {
    if (const auto date = parse_canonical(text)) {
        return contains(*date);
    }
    // Only a text added as it stands can equal a text that is no date.
    return std::any_of(others_.begin(), others_.end(),
                       [&](const auto& other) { return other.second == text; });
}

bool HolidaySet::contains(Date date) const {
    const std::vector<int>& days = sorted_days();
    return std::binary_search(days.begin(), days.end(), day_number(date));
}

bool HolidaySet::contains_between(Date first, Date last) const {
    const std::vector<int>& days = sorted_days();
    const auto found = std::lower_bound(days.begin(), days.end(), day_number(first));
    return found != days.end() && *found <= day_number(last);
}

const std::vector<std::string>& HolidaySet::dates() const {
    if (!texts_valid_) {
        texts_.clear();
        texts_.reserve(size());
        auto other = others_.begin();
        for (const int number : days_) {
            while (other != others_.end() && other->first == texts_.size()) {
                texts_.push_back(other->second);
                ++other;
            }
            texts_.push_back(
                canonical_text(Date(std::chrono::sys_days(std::chrono::days(number)))));
        }
        for (; other != others_.end(); ++other) {
            texts_.push_back(other->second);
        }
        texts_valid_ = true;
    }
    return texts_;
}

std::pair<int, int> HolidaySet::year_range() const {
    const std::vector<int>& days = sorted_days();
    if (days.empty()) {
        return {0, 0};
    }
    const auto year_of = [](int number) {
        return static_cast<int>(Date(std::chrono::sys_days(std::chrono::days(number))).year());
    };
    return {year_of(days.front()), year_of(days.back())};
}

std::optional<Date> parse_holiday_date(std::string_view field) {
    // Shortest "2024/1/1", longest "2024/12/31" (or "2024/12/ 5").
    const size_t n = field.size();
    if (n < 8 || n > 10) {
        return std::nullopt;
    }
    // The separator after the year decides between year/month/day and year-month-day.
    const char separator = field[4];
    if (separator != '/' && separator != '-') {
        return std::nullopt;
    }
    int year = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!is_digit(field[i])) {
            return std::nullopt;
        }
        year = year * 10 + digit(field[i]);
    }
    // Month: one digit 1 to 9, or two digits 01 to 12.
    size_t i = 5;
    unsigned month = 0;
    if (is_digit(field[i]) && field[i + 1] == separator) {
        month = static_cast<unsigned>(digit(field[i]));
        i += 2;
    } else if (is_digit(field[i]) && is_digit(field[i + 1]) && i + 2 < n &&
               field[i + 2] == separator) {
        month = static_cast<unsigned>(digit(field[i]) * 10 + digit(field[i + 1]));
        i += 3;
    } else {
        return std::nullopt;
    }
    // Day: one digit 1 to 9, a space and one digit 1 to 9, or two digits 01 to 31.
    const std::string_view rest = field.substr(i);
    unsigned day = 0;
    if (rest.size() == 1 && is_digit(rest[0])) {
        day = static_cast<unsigned>(digit(rest[0]));
    } else if (rest.size() == 2 && rest[0] == ' ' && is_digit(rest[1])) {
        day = static_cast<unsigned>(digit(rest[1]));
    } else if (rest.size() == 2 && is_digit(rest[0]) && is_digit(rest[1])) {
        day = static_cast<unsigned>(digit(rest[0]) * 10 + digit(rest[1]));
    } else {
        return std::nullopt;
    }
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    return Date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

void read_holiday_csv(std::string_view bytes, HolidaySet& holidays) {
    // Invalid UTF-8 is dropped before the fields are found, because a dropped byte between two
    // quotes, or between a comma and a quote, changes where fields begin and end. Without any
    // quote the fields are the same either way, and cleaning only the first field of each line
    // (the only one read) spares a copy of the whole text: the Cabinet Office file has no quote.
    const bool quotes = bytes.find('"') != std::string_view::npos;
    std::string cleaned;
    const std::string_view text = quotes ? valid_utf8_only(bytes, cleaned) : bytes;
    // A Cabinet Office line takes some twenty bytes; a huge file of other lines must not make us
    // reserve room for millions of dates.
    holidays.reserve(holidays.size() + std::min<size_t>(text.size() / 16 + 16, 4096));
    std::string quoted;
    std::string scratch;
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        if (class_of(text[pos]) == LINE_END) {
            // An empty line has no field at all.
            pos += (text[pos] == '\r' && pos + 1 < n && text[pos + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (text[pos] == '"') {
            quoted.clear();
            pos = read_quoted_field(text, pos + 1, &quoted);
            add_if_date(quoted, holidays);
        } else {
            const size_t start = pos;
            unsigned seen = 0;  // the field's bytes or-ed together: below 0x80 when all ASCII
            while (pos < n && (class_of(text[pos]) & (COMMA | LINE_END)) == 0) {
                seen |= static_cast<uint8_t>(text[pos]);
                ++pos;
            }
            add_if_date(
                cleaned_field(text.substr(start, pos - start), quotes || seen < 0x80, scratch),
                holidays);
        }
        pos = skip_rest_of_record(text, pos);
    }
}

bool parse_holiday_csv_text(std::string_view text, HolidayCsv& result, std::string& error) {
    result = HolidayCsv{};
    read_holiday_csv(text, result.holidays);
    if (result.holidays.empty()) {
        error = std::string(NO_HOLIDAY_DATA_ERROR);
        return false;
    }
    std::tie(result.min_year, result.max_year) = result.holidays.year_range();
    return true;
}

bool has_holiday_within_days(const HolidaySet& holidays, Date today, int days) {
    const Date last{std::chrono::sys_days(today) + std::chrono::days(days)};
    return holidays.contains_between(today, last);
}

bool holiday_update_question_needed(const HolidaySet& holidays, Date today) {
    return !holidays.empty() &&
           !has_holiday_within_days(holidays, today, HOLIDAY_UPDATE_LOOKAHEAD_DAYS);
}

std::string_view day_key(Date date, const HolidaySet& holidays) {
    if (holidays.contains(date)) {
        return "hol";
    }
    return WEEKDAY_DAY_KEYS[static_cast<size_t>(weekday_monday0(date))];
}

std::optional<size_t> day_key_index(std::string_view key) {
    for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        if (AVAILABLE_TIME_DAY_KEYS[i] == key) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace core
