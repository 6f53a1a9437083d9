#include "core/service/service_protocol.h"

#include <algorithm>

#include "core/base/json.h"

namespace core {
namespace {

// Nothing a request holds goes deeper than this.
constexpr std::size_t REQUEST_NESTING = 4;

Json answer_head(const Json& id) {
    Json answer = {{"version", SERVICE_PROTOCOL_VERSION}};
    if (!id.is_null()) {
        answer["id"] = id;
    }
    return answer;
}

std::string line_of(const Json& answer) {
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string refusal(const Json& id, std::string_view error, std::string_view message) {
    Json answer = answer_head(id);
    answer["ok"] = false;
    answer["error"] = error;
    answer["message"] = message;
    if (error == "version") {
        answer["protocol"] = SERVICE_PROTOCOL_VERSION;
    }
    return line_of(answer);
}

}  // namespace

bool is_account_text(std::string_view account) {
    const auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digits(account)) {
        return account.size() <= 10;
    }
    // S-<revision>-<authority>(-<sub authority>)*, at most 15 sub authorities.
    if (!account.starts_with("S-") || account.size() > 200) {
        return false;
    }
    std::size_t parts = 0;
    std::string_view rest = account.substr(2);
    while (true) {
        const std::size_t dash = rest.find('-');
        if (!digits(rest.substr(0, dash)) || rest.substr(0, dash).size() > 10) {
            return false;
        }
        ++parts;
        if (dash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dash + 1);
    }
    return parts >= 3 && parts <= 17;
}

std::string service_refusal_line(std::string_view error, std::string_view message) {
    return refusal(nullptr, error, message);
}

std::string answer_service_line(std::string_view line, const ServiceCaller& caller,
                                const ServiceFacts& facts) {
    if (json_nested_deeper_than(line, REQUEST_NESTING)) {
        return refusal(nullptr, "not_json", "a request is one JSON object on one line");
    }
    const Json request = Json::parse(line, nullptr, false);
    if (!request.is_object()) {
        return refusal(nullptr, "not_json", "a request is one JSON object on one line");
    }
    Json id = nullptr;
    if (const auto found = request.find("id"); found != request.end()) {
        if (!found->is_number_integer() && !found->is_string()) {
            return refusal(nullptr, "bad_request", "\"id\" is a whole number or a text");
        }
        id = *found;
    }
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        return refusal(id, "bad_request", "\"op\" names the operation");
    }
    // The version is asked before anything else, so it is answered whatever version the caller
    // speaks.
    if (*op == "version") {
        Json answer = answer_head(id);
        answer["ok"] = true;
        answer["protocol"] = SERVICE_PROTOCOL_VERSION;
        return line_of(answer);
    }
    const auto version = request.find("version");
    if (version == request.end() || !version->is_number_integer() ||
        *version != SERVICE_PROTOCOL_VERSION) {
        return refusal(id, "version", "this service speaks protocol version 1");
    }

    std::string account = caller.account;
    if (const auto named = request.find("account"); named != request.end()) {
        if (!named->is_string() || !is_account_text(named->get_ref<const std::string&>())) {
            return refusal(id, "bad_request", "\"account\" is a uid or a SID");
        }
        account = named->get<std::string>();
    }
    if (account != caller.account && !caller.administrator) {
        return refusal(id, "forbidden", "only an administrator may ask about another account");
    }

    Json answer = answer_head(id);
    answer["ok"] = true;
    if (*op == "whoami") {
        answer["account"] = caller.account;
        answer["name"] = caller.name;
        answer["administrator"] = caller.administrator;
    } else if (*op == "status") {
        answer["account"] = account;
        answer["protected"] = facts.is_protected(account);
    } else {
        return refusal(id, "unknown_op", "no such operation");
    }
    return line_of(answer);
}

ServiceConnections::ServiceConnections(const ServiceFacts& facts) : facts_(facts) {}

std::optional<std::uint64_t> ServiceConnections::open(const ServiceCaller& caller, std::int64_t now,
                                                      ServiceReply& refusal) {
    const auto of_caller = std::count_if(connections_.begin(), connections_.end(), [&](auto& c) {
        return c.second.caller.account == caller.account;
    });
    if (of_caller >= SERVICE_CONNECTIONS_PER_CALLER ||
        connections_.size() >= static_cast<std::size_t>(SERVICE_CONNECTIONS_IN_ALL)) {
        refusal = {service_refusal_line("busy", "too many connections are open"), true};
        return std::nullopt;
    }
    const std::uint64_t number = next_++;
    connections_.emplace(number, Connection{caller, {}, now + SERVICE_LINE_SECONDS});
    return number;
}

ServiceReply ServiceConnections::receive(std::uint64_t connection, std::string_view bytes,
                                         std::int64_t now) {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) {
        return {{}, true};
    }
    Connection& c = found->second;
    ServiceReply reply;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        // The bound holds for the line with its newline, however it arrives in pieces.
        if (c.pending.size() + part.size() + 1 > SERVICE_REQUEST_LIMIT) {
            reply.bytes += service_refusal_line("too_long", "a request is at most 64 KB");
            reply.close = true;
            break;
        }
        c.pending.append(part);
        if (end == std::string_view::npos) {
            break;
        }
        std::string line = std::move(c.pending);
        c.pending.clear();
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        reply.bytes += answer_service_line(line, c.caller, facts_);
        c.due = now + SERVICE_LINE_SECONDS;
        bytes.remove_prefix(end + 1);
    }
    if (reply.close) {
        connections_.erase(found);
    }
    return reply;
}

std::vector<std::pair<std::uint64_t, ServiceReply>> ServiceConnections::overdue(std::int64_t now) {
    std::vector<std::pair<std::uint64_t, ServiceReply>> late;
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (now >= it->second.due) {
            late.push_back(
                {it->first,
                 {service_refusal_line("slow", "a request line takes at most 30 s"), true}});
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    return late;
}

void ServiceConnections::close(std::uint64_t connection) {
    connections_.erase(connection);
}

}  // namespace core
