// The service's conversation: who may ask what, what a bad line gets, and the bounds that keep
// one caller from holding the channel.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/base/json.h"
#include "core/service/service_protocol.h"
#include "core/service/service_state.h"

namespace {

using core::Json;

// The service's side as the checks see it: account 1001 is protected, and what reaches it is
// kept so that a test can see what passed and in which form.
class OneProtected : public core::ServiceDesk {
public:
    // kChild is account 1000, so its own status comes back unprotected, without settings or
    // holidays.
    bool is_protected(const std::string& account) const override { return account == "1001"; }
    // These members are put into the status answer beside "account" and "protected", as the row
    // with kRoot and account 1001 shows.
    Json protected_status(const std::string&) override {
        return {{"settings", Json::object()}, {"holidays", nullptr}};
    }
    // Reached only by a request that passed the checks of form and permission. The "done" member
    // marks an answer that came from here; those to version, whoami and status have none.
    Json carry_out(const core::ServiceRequest& request, const core::ServiceCaller&,
                   std::uint64_t connection) override {
        carried_out.push_back(request);
        // Kept in step with carried_out: the same index gives a request and the connection it came
        // on.
        connections.push_back(connection);
        return {{"ok", true}, {"done", request.op}};
    }
    // A test puts a connection's number into kept to play the holder of a token; the time passed
    // in is ignored.
    bool keeps_open(std::uint64_t connection, std::int64_t) const override {
        return kept.contains(connection);
    }
    std::vector<core::ServiceRequest> carried_out;
    std::vector<std::uint64_t> connections;
    std::set<std::uint64_t> kept;
};

// An ordinary caller: it may ask about account 1000 and gets "forbidden" for another one, even for
// a whoami.
const core::ServiceCaller kChild{"1000", "child", false};
// The last member makes this caller an administrator, who may name other accounts. A malformed
// account or an unknown operation is still refused.
const core::ServiceCaller kRoot{"0", "root", true};

// Makes a new desk for each line, so no row sees what an earlier one left. The two checks on the
// newline run for refusals too, because a client finds the end of an answer by it.
Json answer(std::string_view line, const core::ServiceCaller& caller = kChild) {
    OneProtected facts;
    const std::string said = core::answer_service_line(line, caller, facts);
    EXPECT_TRUE(said.ends_with('\n'));
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one answer is one line";
    return Json::parse(said);
}

TEST(ServiceProtocol, EachCallerAsksAboutItsOwnAccountAndAnAdministratorAboutAny) {
    const struct {
        const char* request;
        // A reference to one of the two constants above, which outlive the table.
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
         R"({"ok":true,"account":"1001","protected":true,"settings":{},"holidays":null})"},
        {R"({"version":1,"op":"status","account":"S-1-5-21-1-2-3-1001"})", kRoot,
         R"({"ok":true,"account":"S-1-5-21-1-2-3-1001","protected":false})"},
        // A whoami that names another account is still asked about another account.
        {R"({"version":1,"op":"whoami","account":"0"})", kChild,
         R"({"ok":false,"error":"forbidden"})"},
        {R"({"version":2,"op":"status"})", kChild,
         R"({"ok":false,"error":"version","protocol":1})"},
        {R"({"op":"status"})", kChild, R"({"ok":false,"error":"version","protocol":1})"},
        {R"({"version":1,"op":"reboot"})", kRoot, R"({"ok":false,"error":"unknown_op"})"},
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
        // Checked once here for the whole table, then removed, because the expected texts leave it
        // out.
        EXPECT_EQ(got["version"], 1);
        got.erase("version");
        // The message is wording for people and not compared; an answer without one is not changed
        // by this.
        got.erase("message");
        // Compares the whole object, so a member too many fails the row as well, such as settings
        // told to a caller who may not see them.
        EXPECT_EQ(got, Json::parse(c.expected));
    }
}

TEST(ServiceProtocol, TheProtectedAccountsOperationsReachTheServiceOnlyWellFormedAndAsked) {
    // Right in form, though no unlock issued it. The desk accepts it, so this table tests the form
    // alone: 43 characters pass, and the row with one more is refused.
    const std::string token(43, 'A');
    // A heading line and one dated line. The text without any date is refused in a row below.
    const std::string holidays = "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/1,元日\r\n";
    const Json settings = {{"countdown_seconds", 45}, {"rules", Json::array()}};
    // Takes the request by value, so the templates below stay as they are from row to row. Passing
    // nullptr sets the member to JSON null and does not remove it; a row that needs a member
    // missing builds its request anew.
    const auto with = [](Json request, const char* key, Json value) {
        request[key] = std::move(value);
        return request.dump();
    };
    // Names no account, which means the caller's own. The rows then try an empty password, one of
    // 1025 bytes and a number in place of text, and each is a bad request.
    const Json unlock = {{"version", 1}, {"op", "unlock"}, {"password", "ひみつ"}};
    const Json save = {{"version", 1}, {"op", "save"}, {"token", token}, {"settings", settings}};
    // The choice is a whole number from a fixed set or "midnight": 30 and 360 pass, while 20, the
    // text "30" and the fraction 30.0 do not.
    const Json grant = {{"version", 1}, {"op", "grant"}, {"token", token}, {"choice", 30}};
    const Json read = {{"version", 1}, {"op", "read"}, {"what", "history"}};
    // A day has 86400 seconds, so 86401 is refused, as are -1 and 1.5. The date must exist, which
    // 2027-02-30 does not, and nine dates in one report are too many.
    const Json report = {{"version", 1}, {"op", "report"}, {"usage", {{"2027-01-08", 600}}}};
    // The rest of this history is valid, so a row that is refused fails because of the event's
    // kind and nothing else.
    const auto history_with = [](const char* kind) {
        return Json{{"version", 2},
                    {"days",
                     {{"2027-01-08",
                       {{"used_seconds", 60},
                        {"events", {{{"at", "2027-01-08T21:00:00"}, {"kind", kind}}}}}}}}};
    };
    // Names account 1001, so the child is refused with "forbidden" and only the administrator gets
    // as far as the desk. Naming its own account does not help the child either.
    const Json protect = {{"version", 1},
                          {"op", "protect"},
                          {"account", "1001"},
                          {"settings", settings},
                          {"password", "ひみつ"}};
    // Permission is judged before the missing account: an unprotect without one is "forbidden" for
    // the child and "bad_request" for the administrator.
    const struct {
        std::string request;
        const core::ServiceCaller& caller;
        const char* error;  // empty: carried out
    } cases[] = {
        {unlock.dump(), kChild, ""},
        {with(unlock, "account", "1001"), kChild, "forbidden"},
        {with(unlock, "account", "1001"), kRoot, ""},
        {with(unlock, "password", ""), kChild, "bad_request"},
        {with(unlock, "password", std::string(1025, 'x')), kChild, "bad_request"},
        {with(unlock, "password", 1234), kChild, "bad_request"},
        {save.dump(), kChild, ""},
        {with(save, "holidays", holidays), kChild, ""},
        // Settings Ormelin could not read, holidays without a date, a token not of unlock's form.
        {with(save, "settings", {{"rules", {{"id", 1}}}}), kChild, "bad_request"},
        {with(save, "settings", "{}"), kChild, "bad_request"},
        {with(save, "holidays", "祝日はありません"), kChild, "bad_request"},
        {with(save, "token", token + "A"), kChild, "bad_request"},
        {with(save, "token", nullptr), kChild, "bad_request"},
        {Json{{"version", 1}, {"op", "save"}, {"token", token}}.dump(), kChild, "bad_request"},
        {Json{{"version", 1}, {"op", "set_password"}, {"token", token}, {"password", "x"}}.dump(),
         kChild, ""},
        {grant.dump(), kChild, ""},
        {with(grant, "choice", "midnight"), kChild, ""},
        {with(grant, "choice", 360), kChild, ""},
        {with(grant, "choice", 20), kChild, "bad_request"},
        {with(grant, "choice", "30"), kChild, "bad_request"},
        {with(grant, "choice", 30.0), kChild, "bad_request"},
        {read.dump(), kChild, ""},
        {with(read, "day", "2026-12-14"), kChild, ""},
        {with(read, "day", "2026-02-30"), kChild, "bad_request"},
        // A day belongs to the history only.
        {with(Json::parse(with(read, "what", "usage")), "day", "2026-12-14"), kChild,
         "bad_request"},
        {with(read, "what", "password"), kChild, "bad_request"},
        // Kivo's report: a week of whole seconds of a day, the history's own form, and only
        // what Kivo records; a permission or a password is the service's to record.
        {report.dump(), kChild, ""},
        {with(report, "history", history_with("countdown")), kChild, ""},
        {with(report, "history", history_with("service_unreachable")), kChild, ""},
        {with(report, "history", history_with("permission")), kChild, "bad_request"},
        {with(report, "history", history_with("wrong_password")), kChild, "bad_request"},
        {with(report, "history", history_with("password_removed")), kChild, "bad_request"},
        // The time without a live Kivo and the clocks are what the service sees itself.
        {with(report, "history", history_with("gap")), kChild, "bad_request"},
        {with(report, "history", history_with("clock_moved")), kChild, "bad_request"},
        {with(report, "history", history_with("zone_changed")), kChild, "bad_request"},
        {with(report, "history", {{"version", 1}, {"days", Json::object()}}), kChild,
         "bad_request"},
        {with(report, "history", {{"version", "2"}}), kChild, "bad_request"},
        {with(report, "history", {{"version", 2}, {"days", {{"gestern", Json::object()}}}}), kChild,
         "bad_request"},
        {with(report, "usage", {{"2027-01-08", 86401}}), kChild, "bad_request"},
        {with(report, "usage", {{"2027-01-08", -1}}), kChild, "bad_request"},
        {with(report, "usage", {{"2027-01-08", 1.5}}), kChild, "bad_request"},
        {with(report, "usage", {{"2027-02-30", 1}}), kChild, "bad_request"},
        {with(report, "usage", Json::array()), kChild, "bad_request"},
        {with(report, "usage",
              {{"2027-01-01", 1},
               {"2027-01-02", 1},
               {"2027-01-03", 1},
               {"2027-01-04", 1},
               {"2027-01-05", 1},
               {"2027-01-06", 1},
               {"2027-01-07", 1},
               {"2027-01-08", 1},
               {"2027-01-09", 1}}),
         kChild, "bad_request"},
        {with(report, "countdown", "yes"), kChild, "bad_request"},
        // Kivo's claim of its session names what kept it out, if anything; its heartbeat, the
        // time since its last check.
        {R"({"version":1,"op":"claim"})", kChild, ""},
        {R"({"version":1,"op":"claim","kept_out":"lock"})", kChild, ""},
        {R"({"version":1,"op":"claim","kept_out":"name"})", kChild, ""},
        {R"({"version":1,"op":"claim","kept_out":"Kivo.lock"})", kChild, "bad_request"},
        {R"({"version":1,"op":"claim","kept_out":true})", kChild, "bad_request"},
        {R"({"version":1,"op":"heartbeat","checked_ago":3})", kChild, ""},
        {R"({"version":1,"op":"heartbeat"})", kChild, "bad_request"},
        {R"({"version":1,"op":"heartbeat","checked_ago":-1})", kChild, "bad_request"},
        {R"({"version":1,"op":"heartbeat","checked_ago":"3"})", kChild, "bad_request"},
        // Protection is an administrator's act, and names its account.
        {protect.dump(), kChild, "forbidden"},
        {with(protect, "account", "1000"), kChild, "forbidden"},
        {protect.dump(), kRoot, ""},
        {with(protect, "holidays", holidays), kRoot, ""},
        {Json{{"version", 1}, {"op", "protect"}, {"settings", settings}, {"password", "x"}}.dump(),
         kRoot, "bad_request"},
        {with(protect, "password", nullptr), kRoot, "bad_request"},
        {R"({"version":1,"op":"unprotect","account":"1001"})", kRoot, ""},
        {R"({"version":1,"op":"unprotect"})", kChild, "forbidden"},
        {R"({"version":1,"op":"unprotect"})", kRoot, "bad_request"},
        // Any account proposes for itself; the administrator's helper confirms by the id alone.
        {Json{{"version", 1},
              {"op", "propose"},
              {"act", "protect"},
              {"settings", settings},
              {"password", "ひみつ"}}
             .dump(),
         kChild, ""},
        {Json{{"version", 1}, {"op", "propose"}, {"act", "protect"}, {"settings", settings}}.dump(),
         kChild, "bad_request"},
        {Json{{"version", 1}, {"op", "propose"}, {"act", "protect"}, {"password", "ひみつ"}}.dump(),
         kChild, "bad_request"},
        {R"({"version":1,"op":"propose","act":"unprotect"})", kChild, ""},
        {R"({"version":1,"op":"propose","act":"unprotect","account":"1001"})", kChild, "forbidden"},
        {R"({"version":1,"op":"propose","act":"grant"})", kChild, "bad_request"},
        {R"({"version":1,"op":"propose"})", kChild, "bad_request"},
        {R"({"version":1,"op":"protect","account":"1001","request":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kRoot, ""},
        {R"({"version":1,"op":"unprotect","account":"1001","request":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kRoot, ""},
        {R"({"version":1,"op":"protect","account":"1000","request":"AAAAAAAAAAAAAAAAAAAAAA"})",
         kChild, "forbidden"},
        {R"({"version":1,"op":"protect","account":"1001","request":"AAAA"})", kRoot, "bad_request"},
        {R"({"version":1,"op":"protect","account":"1001","request":7})", kRoot, "bad_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A new desk for each row, so that the counts below speak of this request alone.
        OneProtected desk;
        // The 7 is an arbitrary connection number that has to reach the desk unchanged.
        const Json got = Json::parse(core::answer_service_line(c.request, c.caller, desk, 7));
        if (*c.error == '\0') {
            EXPECT_EQ(got["ok"], true) << got.dump();
            // Exactly one call: a request carried out twice would fail here too.
            ASSERT_EQ(desk.carried_out.size(), 1u);
            EXPECT_EQ(desk.connections, std::vector<std::uint64_t>{7});
        } else {
            // The empty default makes a request that was wrongly accepted fail the comparison,
            // with the whole answer printed, where reading a missing member could throw.
            EXPECT_EQ(got.value("error", ""), c.error) << got.dump();
            EXPECT_TRUE(desk.carried_out.empty()) << "a refused request reached the service";
        }
    }
}

TEST(ServiceProtocol, WhatPassesArrivesTyped) {
    OneProtected desk;
    // Each request given to this must be one that passes. The desk is shared, so a refused request
    // would add nothing and back() would return the one before it.
    const auto ask = [&](const Json& request, const core::ServiceCaller& caller) {
        core::answer_service_line(request.dump(), caller, desk);
        return desk.carried_out.back();
    };
    const std::string token(43, 'x');
    core::ServiceRequest got = ask({{"version", 1},
                                    {"op", "protect"},
                                    {"account", "1001"},
                                    {"settings", {{"countdown_seconds", 999}}},
                                    {"holidays", "2027/1/1,元日"},
                                    {"password", "ひみつ"}},
                                   kRoot);
    EXPECT_EQ(got.account, "1001");
    EXPECT_EQ(got.password, "ひみつ");
    ASSERT_TRUE(got.settings);
    // Read as Ormelin reads the file: the countdown is clamped.
    EXPECT_EQ(got.settings->countdown_seconds, core::MAX_COUNTDOWN_SECONDS);
    // The holidays arrive as the text that was sent, without a line end added.
    EXPECT_EQ(got.holidays, "2027/1/1,元日");

    got = ask({{"version", 1}, {"op", "grant"}, {"token", token}, {"choice", "midnight"}}, kChild);
    // No account was named, so the caller's own is filled in before the desk sees the request.
    EXPECT_EQ(got.account, "1000");
    EXPECT_EQ(got.token, token);
    // Zero minutes stands for "midnight"; a timed choice arrives as its own number, as the 60
    // below does. Code that reads this must not take 0 for no time at all.
    EXPECT_EQ(got.grant_minutes, 0);
    got = ask({{"version", 1}, {"op", "grant"}, {"token", token}, {"choice", 60}}, kChild);
    EXPECT_EQ(got.grant_minutes, 60);

    got = ask({{"version", 1}, {"op", "read"}, {"what", "history"}, {"day", "2026-12-14"}}, kChild);
    EXPECT_EQ(got.what, "history");
    // The text has become a date by now, so the desk never has to parse it.
    EXPECT_EQ(got.day, core::LocalDateTime::from_parts(2026, 12, 14, 0, 0).date());
    got = ask({{"version", 1}, {"op", "save"}, {"token", token}, {"settings", Json::object()}},
              kChild);
    // A save without holidays leaves the optional empty, which differs from sending an empty text.
    EXPECT_FALSE(got.holidays);
    // An empty settings object is well formed and is read as the defaults.
    EXPECT_EQ(got.settings, core::Settings());

    // A report's history comes as the history file's text would, its heartbeat in UTC.
    core::History news;
    news.heartbeat = core::Heartbeat{core::UtcSeconds(std::chrono::seconds(1799443800)), "boot",
                                     "c2", false, 5000};
    core::add_history_event(news, {core::LocalDateTime::from_parts(2027, 1, 8, 21, 0),
                                   "lock",
                                   "lock",
                                   "ok",
                                   std::nullopt});
    // Booked besides the event, so the comparison below covers the day's seconds as well as its
    // events and the heartbeat.
    core::book_history_seconds(news, core::LocalDateTime::from_parts(2027, 1, 8, 21, 6), 60);
    got = ask({{"version", 1},
               {"op", "report"},
               {"usage", {{"2027-01-08", 1200}}},
               {"history", Json::parse(core::history_text(news))},
               {"countdown", true}},
              kChild);
    // Compares the whole history after it went to text, into the request and back, so a part lost
    // on the way shows here.
    EXPECT_EQ(got.news, news);
    EXPECT_EQ(core::used_seconds(got.usage, "2027-01-08"), 1200);
    EXPECT_TRUE(got.countdown);
    // The request had no "locked" member; a missing flag is read as false.
    EXPECT_FALSE(got.locked);

    EXPECT_EQ(ask({{"version", 1}, {"op", "claim"}, {"kept_out", "name"}}, kChild).kept_out, "name");
    EXPECT_EQ(ask({{"version", 1}, {"op", "heartbeat"}, {"checked_ago", 42}}, kChild).checked_ago,
              42);
}

TEST(ServiceProtocol, AccountTexts) {
    // A plain number or a text beginning with S-1. 4294967295 is the largest value of 32 bits.
    for (const char* good : {"0", "1000", "4294967295", "S-1-5-18", "S-1-5-21-0-0-0-1000"}) {
        EXPECT_TRUE(core::is_account_text(good)) << good;
    }
    // The near misses: eleven digits, a trailing space, a name, an S text that is too short, one
    // with an empty part at its end or in its middle, one with a letter for a number, and one with
    // a small s.
    for (const char* bad : {"", "-1", "10000000000", "1000 ", "root", "S-1", "S-1-5-", "S--5-18",
                            "S-1-5-x", "s-1-5-18"}) {
        EXPECT_FALSE(core::is_account_text(bad)) << bad;
    }
}

TEST(ServiceConnections, LinesArriveInPiecesAndTogether) {
    OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    // Returns the connection's number, or nothing when it is refused; the refusal then holds the
    // answer to send. The 0 is the time of opening, which the tests give themselves.
    const auto number = connections.open(kChild, 0, refusal);
    ASSERT_TRUE(number);

    // There is no line end yet, so the piece is kept and nothing is answered.
    EXPECT_EQ(connections.receive(*number, R"({"version":1,"op":)", 0).bytes, "");
    // One piece finishes the first line, brings a whole second one and begins a third. The first
    // ends in \r\n and the second in \n, and both endings are accepted.
    const core::ServiceReply two =
        connections.receive(*number, "\"whoami\"}\r\n{\"op\":\"version\"}\n{\"op\"", 1);
    EXPECT_FALSE(two.close);
    // Both answers come back in one reply, in the order of their lines, while the begun third line
    // waits for the next piece.
    EXPECT_EQ(two.bytes,
              R"({"version":1,"ok":true,"account":"1000","name":"child","administrator":false})"
              "\n"
              R"({"version":1,"ok":true,"protocol":1})"
              "\n");
    EXPECT_EQ(connections.receive(*number, ":\"version\"}\n", 2).bytes,
              "{\"version\":1,\"ok\":true,\"protocol\":1}\n");
}

TEST(ServiceConnections, AnOversizedLineIsRefusedAndClosedHoweverItArrives) {
    OneProtected facts;
    // Arriving in small pieces, the line passes through many calls of receive(); in large ones
    // through few. Neither way may get round the bound.
    for (const std::size_t piece : {std::size_t{100}, std::size_t{70'000}}) {
        SCOPED_TRACE(piece);
        core::ServiceConnections connections(facts);
        core::ServiceReply refusal;
        const auto number = connections.open(kChild, 0, refusal);
        // Has no line end, so the refusal must come from the length alone, without waiting for the
        // line to finish.
        const std::string line(core::SERVICE_REQUEST_LIMIT, 'x');
        core::ServiceReply last;
        // Stops at the first reply that closes, because the number is no longer in use after that.
        for (std::size_t at = 0; at < line.size() && !last.close; at += piece) {
            last = connections.receive(*number, std::string_view(line).substr(at, piece), 0);
        }
        EXPECT_TRUE(last.close);
        EXPECT_EQ(Json::parse(last.bytes)["error"], "too_long");
        // The connection is already gone from the count, though the test never called close().
        EXPECT_EQ(connections.size(), 0u);
    }
    // A line just within the bound is answered.
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    const auto number = connections.open(kChild, 0, refusal);
    std::string line = R"({"version":1,"op":"status","pad":")";
    // The 3 are the closing quote, the brace and the line end, so the line is exactly
    // SERVICE_REQUEST_LIMIT bytes with its line end. The same number of bytes without a line end
    // is refused above.
    line += std::string(core::SERVICE_REQUEST_LIMIT - line.size() - 3, 'x') + "\"}\n";
    const core::ServiceReply said = connections.receive(*number, line, 0);
    EXPECT_FALSE(said.close);
    // The unknown member "pad" is no reason to refuse a request.
    EXPECT_EQ(Json::parse(said.bytes)["ok"], true);
}

TEST(ServiceConnections, TooManyConnectionsOfOneCallerAreRefusedOthersStillGetIn) {
    OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    std::vector<std::uint64_t> held;
    // Fills the child's share to the last place; the next open() is the first that is refused.
    for (int i = 0; i < core::SERVICE_CONNECTIONS_PER_CALLER; ++i) {
        const auto number = connections.open(kChild, 0, refusal);
        ASSERT_TRUE(number);
        held.push_back(*number);
    }
    EXPECT_FALSE(connections.open(kChild, 0, refusal));
    EXPECT_TRUE(refusal.close);
    EXPECT_EQ(Json::parse(refusal.bytes)["error"], "busy");
    // The count is kept for each caller, so the child's full share does not keep the administrator
    // out.
    EXPECT_TRUE(connections.open(kRoot, 0, refusal));
    // One closed, one more may come.
    connections.close(held.front());
    EXPECT_TRUE(connections.open(kChild, 0, refusal));

    core::ServiceConnections crowded(facts);
    for (int i = 0; i < core::SERVICE_CONNECTIONS_IN_ALL; ++i) {
        // A different account each time (2000, 2001 and so on), so the bound for one caller is
        // never met and the refusal below can come only from the bound for all.
        const core::ServiceCaller someone{std::to_string(2000 + i), "", false};
        ASSERT_TRUE(crowded.open(someone, 0, refusal));
    }
    // An administrator has no place set aside: once the total is reached, it is refused like the
    // others.
    EXPECT_FALSE(crowded.open(kRoot, 0, refusal));
}

TEST(ServiceConnections, ALineNotFinishedInTimeIsRefusedAndClosed) {
    OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    // Three connections opened at 100 with 30 s each: one begins a line, one says nothing, one
    // gets an answer.
    const auto slow = connections.open(kChild, 100, refusal);
    const auto idle = connections.open(kChild, 100, refusal);
    const auto busy = connections.open(kChild, 100, refusal);
    // A begun line gives no new time: this caller is still due at 130, not at 131.
    connections.receive(*slow, "{\"op\"", 101);
    // An answer gives the caller its time again.
    connections.receive(*busy, "{\"op\":\"version\"}\n", 120);
    EXPECT_TRUE(connections.overdue(129).empty());

    const auto late = connections.overdue(130);
    // The two that were never answered, 30 s after opening. The third was answered at 120 and has
    // until 150.
    ASSERT_EQ(late.size(), 2u);
    for (const auto& [number, reply] : late) {
        // Either order is accepted, so the test does not depend on how the connections are stored.
        EXPECT_TRUE(number == *slow || number == *idle);
        EXPECT_TRUE(reply.close);
        EXPECT_EQ(Json::parse(reply.bytes)["error"], "slow");
    }
    // overdue() drops the connections it reports, so the next call does not report them again.
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections.overdue(150).size(), 1u);
}

TEST(ServiceConnections, AConnectionHoldingATokenMayIdleButNotDawdleOverALine) {
    OneProtected facts;
    core::ServiceConnections connections(facts);
    core::ServiceReply refusal;
    const auto holder = connections.open(kChild, 100, refusal);
    // Possible only after open(), which gives out the number that the desk is asked about.
    facts.kept.insert(*holder);
    EXPECT_TRUE(connections.overdue(1000).empty()) << "an idle holder stays";

    // Once a line begins, it has its 30 s from its first byte, as any caller's line has.
    connections.receive(*holder, "{\"op\"", 1000);
    // The line began at 1000, so its time ends at 1030. Counted from the opening at 100 it would
    // have been over long ago.
    EXPECT_TRUE(connections.overdue(1029).empty());
    const auto late = connections.overdue(1030);
    // The desk still says to keep this connection open; that covers waiting between lines, not a
    // line left unfinished.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(Json::parse(late[0].second.bytes)["error"], "slow");
}

TEST(ServiceState, ReadsOnlyWhatItWritesAndRoundTrips) {
    core::ServiceState state;
    // One account of each form, a plain number and an S text.
    state.protected_accounts = {"1000", "S-1-5-21-0-0-0-1000"};
    const std::string text = core::service_state_text(state);
    core::ServiceState read;
    ASSERT_TRUE(core::parse_service_state(text, read));
    EXPECT_EQ(read.protected_accounts, state.protected_accounts);
    // Fixes the layout of the text: \r\n line ends, two spaces of indent and no line end after the
    // last brace.
    EXPECT_EQ(core::service_state_text({}),
              "{\r\n  \"version\": 1,\r\n  \"protected_accounts\": []\r\n}");

    // Besides broken and incomplete texts: another version, an object where the list belongs, an
    // account given as a number, and one that is not an account text.
    for (const char* bad : {"", "{}", "[]", R"({"version":2,"protected_accounts":[]})",
                            R"({"version":1})", R"({"version":1,"protected_accounts":{}})",
                            R"({"version":1,"protected_accounts":[1000]})",
                            R"({"version":1,"protected_accounts":["../x"]})"}) {
        // Starts out filled, so a parse that cleared or half replaced the state before failing
        // would show in the comparison below.
        core::ServiceState kept = state;
        EXPECT_FALSE(core::parse_service_state(bad, kept)) << bad;
        EXPECT_EQ(kept.protected_accounts, state.protected_accounts) << bad;
    }
}

}  // namespace
