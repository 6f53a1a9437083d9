/*
 * Keeps the holiday texts as a list and a lookup set in step, and picks a date's day key, where a
 * holiday outranks the weekday.
 */
#include "core/holidays.h"

#include "core/day_keys.h"

namespace core {

void HolidaySet::add(std::string date_text) {
    // Insert first: the next line moves the text away.
    lookup_.insert(date_text);
    dates_.push_back(std::move(date_text));
}

void HolidaySet::clear() {
    dates_.clear();
    lookup_.clear();
}

bool HolidaySet::contains(std::string_view text) const {
    return lookup_.find(std::string(text)) != lookup_.end();
}

bool HolidaySet::contains(Date date) const { return contains(date_text(date)); }

std::string_view day_key(Date date, const HolidaySet& holidays) {
    if (holidays.contains(date)) {
        return "hol";
    }
    return WEEKDAY_DAY_KEYS[static_cast<size_t>(weekday_monday0(date))];
}

// Index 0 is a valid hit, so test the optional, not the number.
std::optional<size_t> day_key_index(std::string_view key) {
    for (size_t i = 0; i < AVAILABLE_TIME_DAY_KEYS.size(); ++i) {
        if (AVAILABLE_TIME_DAY_KEYS[i] == key) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace core
