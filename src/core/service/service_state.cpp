/*
 * Converts the set of protected accounts to and from JSON text, taking a text only as a whole: a
 * wrong version or a single entry that is_account_text refuses turns all of it down.
 */
#include "core/service/service_state.h"

#include "core/base/json.h"

namespace core {

bool parse_service_state(std::string_view text, ServiceState& state) {
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        return false;
    }
    // With exceptions switched off, broken JSON gives a discarded value, which the is_object()
    // test below turns down.
    const Json data = Json::parse(text, nullptr, false);
    if (!data.is_object() || !data.contains("version") || !data["version"].is_number_integer() ||
        data["version"] != SERVICE_STATE_VERSION) {
        return false;
    }
    const auto accounts = data.find("protected_accounts");
    if (accounts == data.end() || !accounts->is_array()) {
        return false;
    }
    // Filled aside and moved over at the end, so that a refusal halfway leaves the caller's state
    // untouched.
    ServiceState read;
    for (const Json& account : *accounts) {
        if (!account.is_string() || !is_account_text(account.get_ref<const std::string&>())) {
            return false;
        }
        read.protected_accounts.insert(account.get<std::string>());
    }
    state = std::move(read);
    return true;
}

std::string service_state_text(const ServiceState& state) {
    Json accounts = Json::array();
    for (const std::string& account : state.protected_accounts) {
        accounts.push_back(account);
    }
    return json_file_text(
        Json{{"version", SERVICE_STATE_VERSION}, {"protected_accounts", accounts}}, 2);
}

}  // namespace core
