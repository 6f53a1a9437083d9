// The service's own file in its store, "service.json": which accounts are protected. Only the
// service reads and writes it; the store's folder is closed to everybody else.
//
//   {"version": 1, "protected_accounts": []}
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/service/service_protocol.h"
#include "platform/platform.h"

namespace core {

constexpr int SERVICE_STATE_VERSION = 1;
inline constexpr const char* SERVICE_STATE_FILE = "service.json";

struct ServiceState {
    std::set<std::string> protected_accounts;
};

// The state a file's text holds; false when the text is not such a file.
bool parse_service_state(std::string_view text, ServiceState& state);
std::string service_state_text(const ServiceState& state);

}  // namespace core
