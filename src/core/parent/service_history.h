// The history of a protected account as the system service gives it: a day per answer, each
// answer naming the next day it holds, so that a week is gathered without the user's own file,
// which the child could forge or delete.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/base/datetime.h"
#include "core/files/history.h"
#include "core/service/service_session.h"

namespace core {

struct ServiceHistoryReading {
    // The days from the first asked for on, with the heartbeat; `problem` is set when the service
    // refused or answered something that is no history.
    HistoryReading reading;
    // The refusal's word (SERVICE_UNREACHABLE when no service answered); empty otherwise.
    std::string refusal;
};

// Asks `read_day` for the day `first` and then for each later day the answers name, until one
// names none. The answers' days and heartbeat are read as the history file itself would be.
ServiceHistoryReading read_service_history(
    const std::function<ServiceAnswer(const std::string& day)>& read_day, Date first,
    std::chrono::seconds zone_offset);

}  // namespace core
