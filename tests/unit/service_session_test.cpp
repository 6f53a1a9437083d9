// The programs' session with the service, on a channel that answers as a script says: what is
// said to a server that is not the system's own, what a broken connection does to the token, and
// how the answers are read. The real service answers the same session in the Windows suite.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/service/service_session.h"

namespace {

using core::Json;

// What the channel saw, shared by every connection a session makes.
struct Script {
    bool privileged = true;
    std::deque<std::optional<std::string>> answers;  // nothing: the connection breaks
    std::vector<Json> sent;
    int connections = 0;
    // Lines the server sends of its own accord, before the next answer; a connection found
    // closed when they are gone.
    std::deque<std::string> unsolicited;
    bool closed_after_unsolicited = false;
};

class ScriptedClient : public platform::ChannelClient {
public:
    explicit ScriptedClient(Script& script) : script_(script) {}
    bool server_is_privileged() override { return script_.privileged; }
    std::optional<std::string> exchange(std::string_view line, int, std::string& error) override {
        script_.sent.push_back(Json::parse(line));
        awaiting_ = true;
        if (!script_.unsolicited.empty()) {
            return pop_unsolicited();
        }
        return answer(error);
    }
    std::optional<std::string> next_line(int, std::string& error) override {
        if (!script_.unsolicited.empty()) {
            return pop_unsolicited();
        }
        if (awaiting_) {
            return answer(error);
        }
        if (script_.closed_after_unsolicited) {
            error = "the service closed the connection";
        }
        return std::nullopt;
    }

private:
    std::string pop_unsolicited() {
        std::string line = script_.unsolicited.front();
        script_.unsolicited.pop_front();
        return line;
    }
    std::optional<std::string> answer(std::string& error) {
        awaiting_ = false;
        if (script_.answers.empty() || !script_.answers.front()) {
            if (!script_.answers.empty()) {
                script_.answers.pop_front();
            }
            error = "the connection broke";
            return std::nullopt;
        }
        std::string answer = *script_.answers.front();
        script_.answers.pop_front();
        // The service gives each answer the id of its request; a script names another one only
        // to show a line that answers no request.
        Json parsed = Json::parse(answer, nullptr, false);
        if (parsed.is_object() && !parsed.contains("id")) {
            parsed["id"] = script_.sent.back()["id"];
            return parsed.dump();
        }
        return answer;
    }

    Script& script_;
    bool awaiting_ = false;
};

core::ServiceSession session_on(Script& script) {
    return core::ServiceSession([&script](std::string&) {
        ++script.connections;
        return std::make_unique<ScriptedClient>(script);
    });
}

const std::string kToken(43, 't');
const std::string kUnlocked = R"({"version":1,"ok":true,"token":")" + kToken + R"("})";

}  // namespace

TEST(ServiceSession, AServerThatIsNotTheSystemsOwnHearsNothing) {
    Script script;
    script.privileged = false;
    core::ServiceSession session = session_on(script);
    const core::ServiceAnswer answer = session.unlock("ひみつ");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, core::SERVICE_UNREACHABLE);
    EXPECT_TRUE(script.sent.empty()) << "the password never left";

    core::ServiceSession nobody([](std::string& error) {
        error = "no socket";
        return std::unique_ptr<platform::ChannelClient>();
    });
    EXPECT_EQ(nobody.read("usage").error, core::SERVICE_UNREACHABLE);
    EXPECT_EQ(nobody.read("usage").message, "no socket");
}

TEST(ServiceSession, TheTokenGoesWithItsConnectionAndARefusedOne) {
    Script script;
    script.answers = {kUnlocked,
                      R"({"version":1,"ok":true,"mode":"timed","until":"2026-12-18T21:30:00"})",
                      std::nullopt, kUnlocked,
                      R"({"version":1,"ok":false,"error":"bad_token","message":"expired"})"};
    core::ServiceSession session = session_on(script);
    ASSERT_TRUE(session.unlock("ひみつ").ok);
    EXPECT_TRUE(session.grant(30).ok);
    ASSERT_EQ(script.sent.size(), 2u);
    EXPECT_EQ(
        script.sent[1],
        (Json{{"op", "grant"}, {"choice", 30}, {"token", kToken}, {"version", 1}, {"id", 2}}));

    // The connection breaks: its token is gone, and nothing is sent with it again.
    EXPECT_EQ(session.grant(0).error, "bad_token");
    EXPECT_EQ(script.sent[2]["choice"], "midnight");
    EXPECT_FALSE(session.has_token());
    EXPECT_EQ(session.grant(10).error, "bad_token");
    EXPECT_EQ(script.sent.size(), 3u);

    // A new connection for the next request; a token the service refuses is forgotten too.
    ASSERT_TRUE(session.unlock("ひみつ").ok);
    EXPECT_EQ(script.connections, 2);
    EXPECT_EQ(session.set_password("あたらしい").error, "bad_token");
    EXPECT_FALSE(session.has_token());
}

TEST(ServiceSession, AConnectionTheServiceClosedIsMadeAgainOnce) {
    Script script;
    script.answers = {R"({"ok":true,"protected":false})",
                      // The line the service sent as it closed the silent connection: it answers
                      // no request.
                      R"({"version":1,"id":null,"ok":false,"error":"slow","message":"30 s"})",
                      R"({"ok":true,"protected":false})", std::nullopt, std::nullopt};
    core::ServiceSession session = session_on(script);
    core::ServiceAnswer answer;
    ASSERT_TRUE(session.status(answer));
    ASSERT_TRUE(session.status(answer)) << answer.message;
    EXPECT_EQ(script.connections, 2);
    EXPECT_EQ(script.sent.size(), 3u);

    // A new connection that breaks at once is not tried again and again.
    EXPECT_FALSE(session.status(answer));
    EXPECT_EQ(answer.error, core::SERVICE_UNREACHABLE);
    EXPECT_EQ(script.sent.size(), 5u);
    EXPECT_EQ(script.connections, 3);
}

TEST(ServiceSession, StatusAnswersAreReadOrRefused) {
    const struct {
        const char* what;
        std::optional<std::string> answer;
        bool read;
        bool protected_account;
        bool holidays;
    } cases[] = {
        {"unprotected", R"({"version":1,"ok":true,"protected":false})", true, false, false},
        {"protected",
         R"({"ok":true,"protected":true,"settings":{"countdown_seconds":45},)"
         R"("holidays":"2026-01-01,元日\n"})",
         true, true, true},
        {"protected without holidays",
         R"({"ok":true,"protected":true,"settings":{"countdown_seconds":30},"holidays":null})",
         true, true, false},
        {"protected without settings", R"({"ok":true,"protected":true})", false, false, false},
        {"no JSON", "Ormelin", false, false, false},
        {"no ok", R"({"protected":false})", false, false, false},
        {"refused", R"({"ok":false,"error":"forbidden","message":"no"})", false, false, false},
        {"broken", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.answers = {c.answer};
        core::ServiceSession session = session_on(script);
        core::ServiceAnswer answer;
        const std::optional<core::ServiceStatus> status = session.status(answer);
        ASSERT_EQ(status.has_value(), c.read) << answer.message;
        if (status) {
            EXPECT_EQ(status->protected_account, c.protected_account);
            EXPECT_EQ(status->holidays.has_value(), c.holidays);
            if (c.protected_account) {
                EXPECT_NE(status->settings_text.find("\"countdown_seconds\""), std::string::npos)
                    << "the settings as the settings file's text";
            }
        } else {
            EXPECT_FALSE(answer.error.empty());
        }
        // The per-user guard stands aside only where the service answers that it keeps watch.
        Script again;
        again.answers = {c.answer};
        EXPECT_EQ(core::service_keeps_watch([&again](std::string&) {
                      return std::make_unique<ScriptedClient>(again);
                  }),
                  c.read && c.protected_account);
    }
}

TEST(ServiceSession, WhatTheServicePushesIsSetAsideForKivoAndTheAnswerStillComes) {
    const std::string saved = R"({"version":1,"event":"saved"})";
    Script script;
    script.answers = {R"({"ok":true,"what":"usage","dates":{}})"};
    core::ServiceSession session = session_on(script);
    bool broken = true;
    EXPECT_TRUE(session.take_events(broken).empty()) << "nothing without a connection";
    EXPECT_FALSE(broken);

    // Two pushes came before the answer: the answer is the answer, the pushes are kept (once).
    script.unsolicited = {saved, saved};
    const core::ServiceAnswer answer = session.read("usage");
    ASSERT_TRUE(answer.ok) << answer.message;
    EXPECT_EQ(answer.body["what"], "usage");
    EXPECT_EQ(session.take_events(broken), std::vector<std::string>{"saved"});
    EXPECT_FALSE(broken);
    EXPECT_TRUE(session.take_events(broken).empty());

    // Between requests: read as they come, and a closed connection is told.
    script.unsolicited = {saved};
    script.closed_after_unsolicited = true;
    EXPECT_EQ(session.take_events(broken), std::vector<std::string>{"saved"});
    EXPECT_TRUE(broken);
    EXPECT_FALSE(session.connected());

    // The line the service sends as it closes a connection is no event.
    script.closed_after_unsolicited = false;
    script.answers = {R"({"ok":true})"};
    ASSERT_TRUE(session.report(Json::object()).ok);
    EXPECT_EQ(script.sent.back()["op"], "report");
    script.unsolicited = {R"({"version":1,"ok":false,"error":"slow","message":"30 s"})"};
    EXPECT_TRUE(session.take_events(broken).empty());
    EXPECT_TRUE(broken);
}
