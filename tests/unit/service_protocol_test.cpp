// The service's conversation: who may ask what, what a bad line gets, and the bounds that keep
// one caller from holding the channel.
#include <gtest/gtest.h>

#include <string>

#include "core/base/json.h"
#include "core/service/service_protocol.h"
#include "core/service/service_state.h"

namespace {

using core::Json;

class OneProtected : public core::ServiceFacts {
public:
    bool is_protected(const std::string& account) const override { return account == "1001"; }
};

const core::ServiceCaller kChild{"1000", "child", false};
const core::ServiceCaller kRoot{"0", "root", true};

Json answer(std::string_view line, const core::ServiceCaller& caller = kChild) {
    const OneProtected facts;
    const std::string said = core::answer_service_line(line, caller, facts);
    EXPECT_TRUE(said.ends_with('\n'));
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one answer is one line";
    return Json::parse(said);
}

TEST(ServiceProtocol, EachCallerAsksAboutItsOwnAccountAndAnAdministratorAboutAny) {
    const struct {
        const char* request;
        const core::ServiceCaller& caller;
        const char* expected;  // the answer's members besides "version"
    } cases[] = {
        {R"({"op":"version"})", kChild, R"({"ok":true,"protocol":1})"},
        // The version is told to a caller that speaks another.
        {R"({"version":7,"op":"version","id":"a"})", kChild,
         R"({"id":"a","ok":true,"protocol":1})"},
        {R"({"version":1,"op":"whoami","id":4})", kChild,
         R"({"id":4,"ok":true,"account":"1000","name":"child","administrator":false})"},
        {R"({"version":1,"op":"status"})", kChild,
         R"({"ok":true,"account":"1000","protected":false})"},
        {R"({"version":1,"op":"status","account":"1000"})", kChild,
         R"({"ok":true,"account":"1000","protected":false})"},
        {R"({"version":1,"op":"status","account":"1001"})", kChild,
         R"({"ok":false,"error":"forbidden"})"},
        {R"({"version":1,"op":"status","account":"1001"})", kRoot,
         R"({"ok":true,"account":"1001","protected":true})"},
        {R"({"version":1,"op":"status","account":"S-1-5-21-1-2-3-1001"})", kRoot,
         R"({"ok":true,"account":"S-1-5-21-1-2-3-1001","protected":false})"},
        // A whoami that names another account is still asked about another account.
        {R"({"version":1,"op":"whoami","account":"0"})", kChild,
         R"({"ok":false,"error":"forbidden"})"},
        {R"({"version":2,"op":"status"})", kChild,
         R"({"ok":false,"error":"version","protocol":1})"},
        {R"({"op":"status"})", kChild, R"({"ok":false,"error":"version","protocol":1})"},
        {R"({"version":1,"op":"unprotect"})", kRoot, R"({"ok":false,"error":"unknown_op"})"},
        {R"({"version":1})", kChild, R"({"ok":false,"error":"bad_request"})"},
        {R"({"version":1,"op":5})", kChild, R"({"ok":false,"error":"bad_request"})"},
        {R"({"version":1,"op":"status","id":[1]})", kChild,
         R"({"ok":false,"error":"bad_request"})"},
        {R"({"version":1,"op":"status","account":"../root"})", kRoot,
         R"({"ok":false,"error":"bad_request"})"},
        {R"({"version":1,"op":"status","account":1001})", kRoot,
         R"({"ok":false,"error":"bad_request"})"},
        {"garbage", kChild, R"({"ok":false,"error":"not_json"})"},
        {"[1,2]", kChild, R"({"ok":false,"error":"not_json"})"},
        {"", kChild, R"({"ok":false,"error":"not_json"})"},
        {R"({"version":1,"op":"status","x":[[[[[[1]]]]]]})", kChild,
         R"({"ok":false,"error":"not_json"})"},
        {"{\"version\":1,\"op\":\"\xff\"}", kChild, R"({"ok":false,"error":"not_json"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Json got = answer(c.request, c.caller);
        EXPECT_EQ(got["version"], 1);
        got.erase("version");
        got.erase("message");
        EXPECT_EQ(got, Json::parse(c.expected));
    }
}

TEST(ServiceProtocol, AccountTexts) {
    for (const char* good : {"0", "1000", "4294967295", "S-1-5-18", "S-1-5-21-0-0-0-1000"}) {
        EXPECT_TRUE(core::is_account_text(good)) << good;
    }
    for (const char* bad : {"", "-1", "10000000000", "1000 ", "root", "S-1", "S-1-5-", "S--5-18",
                            "S-1-5-x", "s-1-5-18"}) {
        EXPECT_FALSE(core::is_account_text(bad)) << bad;
    }
}

TEST(ServiceConnections, LinesArriveInPiecesAndTogether) {
    const OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    const auto number = connections.open(kChild, 0, refusal);
    ASSERT_TRUE(number);

    EXPECT_EQ(connections.receive(*number, R"({"version":1,"op":)", 0).bytes, "");
    const core::ServiceReply two =
        connections.receive(*number, "\"whoami\"}\r\n{\"op\":\"version\"}\n{\"op\"", 1);
    EXPECT_FALSE(two.close);
    EXPECT_EQ(two.bytes,
              R"({"version":1,"ok":true,"account":"1000","name":"child","administrator":false})"
              "\n"
              R"({"version":1,"ok":true,"protocol":1})"
              "\n");
    EXPECT_EQ(connections.receive(*number, ":\"version\"}\n", 2).bytes,
              "{\"version\":1,\"ok\":true,\"protocol\":1}\n");
}

TEST(ServiceConnections, AnOversizedLineIsRefusedAndClosedHoweverItArrives) {
    const OneProtected facts;
    for (const std::size_t piece : {std::size_t{100}, std::size_t{70'000}}) {
        SCOPED_TRACE(piece);
        core::ServiceConnections connections(facts);
        core::ServiceReply refusal;
        const auto number = connections.open(kChild, 0, refusal);
        const std::string line(core::SERVICE_REQUEST_LIMIT, 'x');
        core::ServiceReply last;
        for (std::size_t at = 0; at < line.size() && !last.close; at += piece) {
            last = connections.receive(*number, std::string_view(line).substr(at, piece), 0);
        }
        EXPECT_TRUE(last.close);
        EXPECT_EQ(Json::parse(last.bytes)["error"], "too_long");
        EXPECT_EQ(connections.size(), 0u);
    }
    // A line just within the bound is answered.
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    const auto number = connections.open(kChild, 0, refusal);
    std::string line = R"({"version":1,"op":"status","pad":")";
    line += std::string(core::SERVICE_REQUEST_LIMIT - line.size() - 3, 'x') + "\"}\n";
    const core::ServiceReply said = connections.receive(*number, line, 0);
    EXPECT_FALSE(said.close);
    EXPECT_EQ(Json::parse(said.bytes)["ok"], true);
}

TEST(ServiceConnections, TooManyConnectionsOfOneCallerAreRefusedOthersStillGetIn) {
    const OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    std::vector<std::uint64_t> held;
    for (int i = 0; i < core::SERVICE_CONNECTIONS_PER_CALLER; ++i) {
        const auto number = connections.open(kChild, 0, refusal);
        ASSERT_TRUE(number);
        held.push_back(*number);
    }
    EXPECT_FALSE(connections.open(kChild, 0, refusal));
    EXPECT_TRUE(refusal.close);
    EXPECT_EQ(Json::parse(refusal.bytes)["error"], "busy");
    EXPECT_TRUE(connections.open(kRoot, 0, refusal));
    // One closed, one more may come.
    connections.close(held.front());
    EXPECT_TRUE(connections.open(kChild, 0, refusal));

    core::ServiceConnections crowded(facts);
    for (int i = 0; i < core::SERVICE_CONNECTIONS_IN_ALL; ++i) {
        const core::ServiceCaller someone{std::to_string(2000 + i), "", false};
        ASSERT_TRUE(crowded.open(someone, 0, refusal));
    }
    EXPECT_FALSE(crowded.open(kRoot, 0, refusal));
}

TEST(ServiceConnections, ALineNotFinishedInTimeIsRefusedAndClosed) {
    const OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    const auto slow = connections.open(kChild, 100, refusal);
    const auto idle = connections.open(kChild, 100, refusal);
    const auto busy = connections.open(kChild, 100, refusal);
    connections.receive(*slow, "{\"op\"", 101);
    // An answer gives the caller its time again.
    connections.receive(*busy, "{\"op\":\"version\"}\n", 120);
    EXPECT_TRUE(connections.overdue(129).empty());

    const auto late = connections.overdue(130);
    ASSERT_EQ(late.size(), 2u);
    for (const auto& [number, reply] : late) {
        EXPECT_TRUE(number == *slow || number == *idle);
        EXPECT_TRUE(reply.close);
        EXPECT_EQ(Json::parse(reply.bytes)["error"], "slow");
    }
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.overdue(150).size(), 1u);
}

TEST(ServiceState, ReadsOnlyWhatItWritesAndRoundTrips) {
    core::ServiceState state;
    state.protected_accounts = {"1000", "S-1-5-21-0-0-0-1000"};
    const std::string text = core::service_state_text(state);
    core::ServiceState read;
    ASSERT_TRUE(core::parse_service_state(text, read));
    EXPECT_EQ(read.protected_accounts, state.protected_accounts);
    EXPECT_EQ(core::service_state_text({}),
              "{\r\n  \"version\": 1,\r\n  \"protected_accounts\": []\r\n}");

    for (const char* bad : {"", "{}", "[]", R"({"version":2,"protected_accounts":[]})",
                            R"({"version":1})", R"({"version":1,"protected_accounts":{}})",
                            R"({"version":1,"protected_accounts":[1000]})",
                            R"({"version":1,"protected_accounts":["../x"]})"}) {
        core::ServiceState kept = state;
        EXPECT_FALSE(core::parse_service_state(bad, kept)) << bad;
        EXPECT_EQ(kept.protected_accounts, state.protected_accounts) << bad;
    }
}

}  // namespace
