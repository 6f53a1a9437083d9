// Feeds arbitrary bytes to the service's reader of requests, as a caller would send them over
// the channel, in pieces whose sizes come from the input. Beyond "no crash" it checks what must
// hold for any input: every answer is one line holding one JSON object with the protocol's
// version and "ok", a plain caller is never answered about another account, what reaches the
// service is its own account's and never an administrator's act, and a connection ends only with
// a refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/service/service_protocol.h"
#include "fuzz_require.h"

namespace {

// Every account is protected here, so that every operation gets as far as it can.
class AllProtected : public core::ServiceDesk {
public:
    bool is_protected(const std::string&) const override { return true; }
    core::Json protected_status(const std::string&) override {
        return {{"settings", core::Json::object()}, {"holidays", nullptr}};
    }
    core::Json carry_out(const core::ServiceRequest& request, const core::ServiceCaller& caller,
                         std::uint64_t) override {
        require(request.account == caller.account, "another account's request was carried out");
        require(request.op != "protect" && request.op != "unprotect",
                "a plain caller's administrator act was carried out");
        const bool takes_settings = request.op == "save";
        require(request.settings.has_value() == takes_settings, "settings where none belong");
        require(!request.holidays || takes_settings, "holidays where none belong");
        require(request.op != "grant" || request.grant_minutes == 0 ||
                    request.grant_minutes == 10 || request.grant_minutes == 30 ||
                    request.grant_minutes == 60 || request.grant_minutes == 360,
                "a grant the menu never gives");
        return {{"ok", true}};
    }
};

void check_answers(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        require(end != std::string_view::npos, "an answer without its line end");
        const core::Json answer = core::Json::parse(bytes.substr(0, end), nullptr, false);
        require(answer.is_object(), "an answer that is no JSON object");
        require(answer.value("version", 0) == core::SERVICE_PROTOCOL_VERSION, "no version");
        require(answer.contains("ok") && answer["ok"].is_boolean(), "no \"ok\"");
        if (answer["ok"] == true && answer.contains("account")) {
            require(answer["account"] == "1000", "a plain caller was told of another account");
        }
        bytes.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    AllProtected facts;
    const core::ServiceCaller child{"1000", "child", false};

    // Each line on its own, as the reader of one line sees it.
    check_answers(core::answer_service_line(input.substr(0, input.find('\n')), child, facts));

    // The whole input as a connection's bytes, cut where the first byte says.
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    const auto connection = connections.open(child, 0, refusal);
    require(connection.has_value(), "the first connection was refused");
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    for (std::size_t at = 0; at < size; at += piece) {
        const core::ServiceReply reply =
            connections.receive(*connection, input.substr(at, piece), 0);
        check_answers(reply.bytes);
        if (reply.close) {
            require(reply.bytes.find("\"ok\":false") != std::string::npos,
                    "a connection closed without a refusal");
            require(connections.size() == 0, "a closed connection stayed open");
            break;
        }
    }
    return 0;
}
