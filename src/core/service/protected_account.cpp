/*
 * Converts an account's zone file and its copy to JSON text and back, and checks settings and
 * holidays that arrive in a request. Both parsers test the nesting depth, then the version, and
 * refuse a text that fails either. After that and the "protected" flag, parse_account_copy is
 * lenient: an unusable part leaves its field at the default instead of failing the copy. Settings
 * in a copy are read by the monitor's rules, those in a request by the app's stricter ones.
 */
#include "core/service/protected_account.h"

#include <algorithm>

#include "core/rules/holidays.h"

namespace core {

std::string zone_file_text(std::string_view zone) {
    return json_file_text(Json{{"version", ACCOUNT_ZONE_VERSION}, {"zone", std::string(zone)}}, 2);
}

std::optional<std::string> parse_zone_file(std::string_view text) {
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        return std::nullopt;
    }
    const Json data = Json::parse(text, nullptr, false);
    // is_object() must come first, because value() throws on other types. A missing version
    // becomes null, which equals no number and is refused.
    if (!data.is_object() || data.value("version", Json()) != ACCOUNT_ZONE_VERSION) {
        return std::nullopt;
    }
    const auto zone = data.find("zone");
    // The length is counted in bytes, and the name is not looked up as a real zone here.
    if (zone == data.end() || !zone->is_string() ||
        zone->get_ref<const std::string&>().size() > ZONE_NAME_MAX_BYTES) {
        return std::nullopt;
    }
    return zone->get<std::string>();
}

std::string account_copy_text(const AccountCopy& copy) {
    Json data = {{"version", ACCOUNT_COPY_VERSION}, {"protected", copy.is_protected}};
    // An unprotected account's copy ends after these two members, and parse_account_copy stops at
    // the same point.
    if (copy.is_protected) {
        data["settings"] = copy.settings ? settings_file_data(*copy.settings) : Json::object();
        data["holidays"] = copy.holidays;
        data["zone"] = copy.zone;
        data["usage"] = {{"date", date_text(copy.today)},
                         {"used_seconds", copy.used_seconds_today}};
        data["permission"] = copy.permission ? Json{{"mode", copy.permission->mode},
                                                    {"until", copy.permission->until.iso_seconds()}}
                                             : Json();
    }
    return json_file_text(data, 2);
}

std::optional<AccountCopy> parse_account_copy(std::string_view text) {
    if (json_nested_deeper_than(text, MAX_JSON_NESTING_DEPTH)) {
        return std::nullopt;
    }
    const Json data = Json::parse(text, nullptr, false);
    if (!data.is_object() || data.value("version", Json()) != ACCOUNT_COPY_VERSION) {
        return std::nullopt;
    }
    const auto is_protected = data.find("protected");
    if (is_protected == data.end() || !is_protected->is_boolean()) {
        return std::nullopt;
    }
    AccountCopy copy;
    copy.is_protected = is_protected->get<bool>();
    if (!copy.is_protected) {
        return copy;
    }
    if (const auto settings = data.find("settings"); settings != data.end()) {
        Settings read;
        std::string ignored;
        // Dumped back to text because read_settings takes text. Reading into `read` keeps a
        // half-applied result, such as one whose "rules" is no list, out of the copy.
        if (settings->is_object() &&
            read_settings(settings->dump(), read, SettingsReader::Monitor, ignored)) {
            copy.settings = std::move(read);
        }
    }
    const auto text_of = [&](const char* key) {
        const auto found = data.find(key);
        return found != data.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
    };
    copy.holidays = text_of("holidays");
    copy.zone = text_of("zone");
    if (const auto usage = data.find("usage"); usage != data.end() && usage->is_object()) {
        const auto date = usage->find("date");
        const auto used = usage->find("used_seconds");
        std::optional<LocalDateTime> midnight;
        if (date != usage->end() && date->is_string()) {
            // The file holds a bare date, so midnight is added to make the full date and time
            // given to the parser.
            midnight = LocalDateTime::parse_iso(date->get<std::string>() + "T00:00:00");
        }
        // Day and seconds are taken together or not at all, since a count without its day could be
        // charged to another one. The count is held within one day: -5 becomes 0 and 90,000
        // becomes 86,400.
        if (midnight && used != usage->end() && used->is_number_integer()) {
            copy.today = midnight->date();
            copy.used_seconds_today = std::clamp<long long>(used->get<long long>(), 0, 86'400);
        }
    }
    if (const auto permission = data.find("permission");
        permission != data.end() && permission->is_object()) {
        copy.permission = read_admin_override(permission->dump());
    }
    return copy;
}

bool settings_from_request(const Json& document, Settings& settings, std::string& error) {
    if (!document.is_object()) {
        error = "\"settings\" is the settings file's object";
        return false;
    }
    // Read aside so that a refused request leaves `settings` untouched. It starts from defaults,
    // so a key missing from the request does not keep the caller's earlier value.
    Settings read;
    if (!read_settings(document.dump(), read, SettingsReader::SettingsApp, error)) {
        return false;
    }
    settings = std::move(read);
    return true;
}

bool holidays_from_request(std::string_view text, std::string& error) {
    // The parsed table is dropped; the call serves for its verdict and its error text.
    HolidayCsv csv;
    return parse_holiday_csv_text(text, csv, error);
}

}  // namespace core
