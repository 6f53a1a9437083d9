// The holiday set and the reader of the holiday CSV in the form the Cabinet Office publishes:
// one holiday per line, the date in the first column, a header line and the holiday's name that
// nobody reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/datetime.h"

namespace core {

// How far ahead the staleness check looks for a coming holiday, in days.
inline constexpr int HOLIDAY_UPDATE_LOOKAHEAD_DAYS = 90;

// The failure of a text that holds no date at all.
inline constexpr std::string_view NO_HOLIDAY_DATA_ERROR =
    "有効な祝日データが見つかりませんでした。";

// The dates of the holiday file as YYYY-MM-DD texts, in file order with any repeats. The monitor
// rebuilds the set in every check and asks for membership several times, so the dates are kept as
// day numbers (a sorted view answers the questions) and the texts are formed only when asked for.
class HolidaySet {
public:
    HolidaySet() = default;
    // Copies the dates; the views formed on demand are formed again when asked for.
    HolidaySet(const HolidaySet& other);
    HolidaySet& operator=(const HolidaySet& other);
    HolidaySet(HolidaySet&& other) noexcept;
    HolidaySet& operator=(HolidaySet&& other) noexcept;

    void add(std::string date_text);
    void add(Date date);
    void clear();
    void reserve(size_t count);
    bool contains(std::string_view date_text) const;
    bool contains(Date date) const;
    // Whether a date from `first` to `last`, both included, is in the set.
    bool contains_between(Date first, Date last) const;
    const std::vector<std::string>& dates() const;
    size_t size() const { return days_.size() + others_.size(); }
    bool empty() const { return size() == 0; }
    // The smallest and the largest year among the dates; {0, 0} when there is none.
    std::pair<int, int> year_range() const;
    // Changes whenever the dates may have changed, and differs between sets that were filled
    // apart: what is worked out from the set can be kept until it changes.
    unsigned long long revision() const { return revision_; }

private:
    void touch();

    const std::vector<int>& sorted_days() const;

    // Day numbers of the dates, in the order they were added.
    std::vector<int> days_;
    // Texts added as they stand that are no date, with the position each holds in file order.
    std::vector<std::pair<size_t, std::string>> others_;
    bool days_in_order_ = true;
    mutable std::vector<int> sorted_;  // formed on demand when days_ is not in order
    mutable bool sorted_valid_ = false;
    mutable std::vector<std::string> texts_;
    mutable bool texts_valid_ = false;
    unsigned long long revision_ = 0;  // an empty set made by default has none
};

// Recognises the first field of a line (already stripped of white space) as a date written
// year/month/day, else year-month-day: exactly four digits of year, month 1 to 12 with or without
// a leading zero, day with or without a leading zero or with a space before a single digit,
// nothing before or after, and the date must exist.
std::optional<Date> parse_holiday_date(std::string_view field);

// Adds the date of every line whose first field is one. The text is read as UTF-8: every byte
// sequence that is not valid UTF-8 is dropped first, so the dates of a Shift_JIS file survive
// (they are plain ASCII) while its names vanish. Lines end with CR, LF or CR LF; fields may be
// enclosed in double quotes (a quoted field may hold line ends). Any other line is skipped
// without a word.
void read_holiday_csv(std::string_view text, HolidaySet& holidays);

// The recognised dates with the figures the settings application shows.
struct HolidayCsv {
    HolidaySet holidays;
    int min_year = 0;
    int max_year = 0;
    size_t count() const { return holidays.size(); }
};

// `_parse_holiday_csv_text`: fails with NO_HOLIDAY_DATA_ERROR when no line holds a date.
bool parse_holiday_csv_text(std::string_view text, HolidayCsv& result, std::string& error);

// `_has_holiday_within_days`: a date from `today` to `today` + `days`, both ends included.
bool has_holiday_within_days(const HolidaySet& holidays, Date today, int days);

// Whether the staleness question is due: a set that is not empty and holds no holiday within
// HOLIDAY_UPDATE_LOOKAHEAD_DAYS. An empty set never asks.
bool holiday_update_question_needed(const HolidaySet& holidays, Date today);

}  // namespace core
