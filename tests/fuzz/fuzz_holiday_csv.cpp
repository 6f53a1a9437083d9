// Feeds arbitrary bytes to the holiday file's readers: the byte-decoding order (with the system
// decoders behind it) and the CSV reader both programs use. Beyond "no crash" it checks what must
// hold for any input: decoded text is valid UTF-8, every date the reader keeps is a real date in
// its canonical form and a member of the set, the raw bytes read like the same bytes without
// their invalid UTF-8, and both programs agree on a file that is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/files/holiday_file.h"
#include "core/rules/holidays.h"
#include "core/base/text.h"
#include "fuzz_require.h"
#include "platform/text_decoding.h"

namespace {

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = platform::utf8_sequence_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string without_invalid_utf8(std::string_view bytes) {
    std::string text;
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t length = platform::utf8_sequence_length(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        text.append(bytes.substr(i, length));
        i += length;
    }
    return text;
}

std::vector<std::string> dates_of(std::string_view text) {
    core::HolidaySet set;
    core::read_holiday_csv(text, set);
    for (const std::string& date : set.dates()) {
        const auto parsed = core::parse_holiday_date(date);
        require(parsed && core::date_text(*parsed) == date, "a kept date is not canonical");
        require(set.contains(date) && set.contains(*parsed), "a kept date is not a member");
    }
    return set.dates();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The monitor reads the bytes as they are.
    const std::vector<std::string> monitor = dates_of(core::without_utf8_bom(bytes));
    require(dates_of(bytes) == dates_of(without_invalid_utf8(bytes)),
            "the raw bytes read differently from their valid UTF-8");

    // The settings application decodes first.
    std::string text;
    std::string error;
    if (core::decode_holiday_csv_bytes(bytes, text, error)) {
        require(is_valid_utf8(text), "decoded text is not UTF-8");
        if (is_valid_utf8(bytes)) {
            require(dates_of(text) == monitor, "the two programs read a UTF-8 file differently");
        }
        core::HolidayCsv csv;
        const bool parsed = core::parse_holiday_csv_text(text, csv, error);
        require(parsed == !csv.holidays.empty(), "the parse answer and the set disagree");
        require(!parsed || csv.min_year <= csv.max_year, "the years are out of order");
    } else {
        require(error.starts_with("unsupported encoding: "), "a decoding failure without its text");
    }

    // The look-ahead agrees with a walk over the days.
    core::HolidaySet set;
    core::read_holiday_csv(bytes, set);
    if (!set.empty()) {
        const auto first = core::parse_holiday_date(set.dates().front());
        for (const int offset : {-91, -1, 0, 45}) {
            const core::Date today{std::chrono::sys_days(*first) + std::chrono::days(offset)};
            bool walked = false;
            for (int day = 0; day <= core::HOLIDAY_UPDATE_LOOKAHEAD_DAYS && !walked; ++day) {
                walked =
                    set.contains(core::Date{std::chrono::sys_days(today) + std::chrono::days(day)});
            }
            require(core::has_holiday_within_days(set, today,
                                                  core::HOLIDAY_UPDATE_LOOKAHEAD_DAYS) == walked,
                    "the look-ahead disagrees with a walk over the days");
        }
    }
    return 0;
}
