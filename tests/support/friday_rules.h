// The moment most monitor tests start at, and the two rules they read it against. Qt-free, so
// that the loop's unit tests and Kivo's window tests share them.
#pragma once

#include "core/base/datetime.h"
#include "core/base/json.h"

namespace testing_support {

// Friday 2027-01-08, 21:30.
inline const core::LocalDateTime kFridayEvening =
    core::LocalDateTime::from_parts(2027, 1, 8, 21, 30);

// A rule in force on Friday evenings at 21:30, and one that is not (it begins at 23:00).
inline core::Json rule_from_nine() {
    return core::Json::parse(R"({"id": 1, "name": "夜", "active": true,
        "start_time": "21:00", "end_time": "23:00", "days": {"fri": true}})");
}
inline core::Json rule_from_eleven() {
    return core::Json::parse(R"({"id": 2, "name": "late", "active": true,
        "start_time": "23:00", "end_time": "23:30", "days": {"fri": true}})");
}

}  // namespace testing_support
