// The holiday set: the dates of the holiday file as YYYY-MM-DD texts, in file order with any
// repeats, and a fast membership test.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/datetime.h"

namespace core {

class HolidaySet {
public:
    void add(std::string date_text);
    void clear();
    bool contains(std::string_view date_text) const;
    bool contains(Date date) const;
    const std::vector<std::string>& dates() const { return dates_; }
    size_t size() const { return dates_.size(); }
    bool empty() const { return dates_.empty(); }

private:
    std::vector<std::string> dates_;
    std::unordered_set<std::string> lookup_;
};

}  // namespace core
