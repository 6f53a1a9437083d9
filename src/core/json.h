// One JSON type for the whole program: member order is kept as read and as built.
#pragma once

#include <nlohmann/json.hpp>

namespace core {
using Json = nlohmann::ordered_json;
}
