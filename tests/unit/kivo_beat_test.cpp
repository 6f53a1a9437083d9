/*
 * Checks the client side of the agreement on which Kivo runs in a session: a claim made once at
 * the start, then heartbeats from a background thread that also claims again or stops, depending
 * on the answers. The tests hand KivoBeat a channel to a scripted service in the same process,
 * which logs each request and returns the next prepared answer. The claim is made before start(),
 * and the log is shared between the two threads under a mutex. Timing is real, so the tests wait
 * by polling.
 */
#include "core/service/kivo_beat.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace core {
namespace {

using namespace std::chrono_literals;

// A service that answers each request with the next of its lines (or, once they run out, the
// last again), and keeps what it was asked. The beating thread asks it while the test looks.
class ScriptedService {
public:
    explicit ScriptedService(std::deque<Json> answers) : answers_(std::move(answers)) {}
    // The function returned keeps a pointer to this service, and so do its clients. The service
    // must outlive the KivoBeat, which the tests ensure by declaring it first.
    ServiceSession::Connect channel() {
        return [this](std::string& error) -> std::unique_ptr<platform::ChannelClient> {
            // Only a script that was empty from the start gives no connection, because exchange()
            // leaves the last answer in place.
            if (answers_.empty()) {
                error = "no service";
                return nullptr;
            }
            return std::make_unique<Client>(*this);
        };
    }
    // Returns a copy made under the lock, so the caller can go through it while the beating thread
    // adds more.
    std::vector<Json> asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    // Waits until `count` requests came.
    std::vector<Json> wait_for(std::size_t count) {
        // Gives up after about 5 seconds, 500 rounds of 10 ms, and returns what came until then.
        // The result may be shorter or longer than asked for, so callers check its size before
        // they index.
        for (int i = 0; i < 500 && asked().size() < count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return asked();
    }

private:
    class Client : public platform::ChannelClient {
    public:
        explicit Client(ScriptedService& service) : service_(service) {}
        bool server_is_privileged() override { return true; }
        std::optional<std::string> exchange(std::string_view line, int, std::string&) override {
            const std::lock_guard lock(service_.mutex_);
            const Json request = Json::parse(line);
            service_.asked_.push_back(request);
            Json answer = service_.answers_.front();
            if (service_.answers_.size() > 1) {
                service_.answers_.pop_front();
            }
            // The version and the id are filled in here, so the scripts can leave them out and
            // each answer still carries the id of its own request.
            answer["version"] = 1;
            answer["id"] = request["id"];
            return answer.dump();
        }

    private:
        ScriptedService& service_;
    };
    std::mutex mutex_;
    std::deque<Json> answers_;
    std::vector<Json> asked_;
};

const Json kOne = {{"ok", true}, {"one", true}};
const Json kOther = {{"ok", true}, {"one", false}};

Json refusal(const char* error) {
    return {{"ok", false}, {"error", error}, {"message", "…"}};
}

// Maps each kind of answer to a SessionClaim. A "forbidden" refusal counts the same as no service
// at all, while "not_protected" has a result of its own.
TEST(KivoBeat, TheClaimAtStartDecidesWhetherThisKivoRuns) {
    const struct {
        const char* what;
        std::deque<Json> answers;
        SessionClaim claim;
    } cases[] = {
        {"the session's own", {kOne}, SessionClaim::One},
        {"another live Kivo is", {kOther}, SessionClaim::Other},
        {"an ordinary account", {refusal("not_protected")}, SessionClaim::NotProtected},
        {"not the installed Kivo", {refusal("forbidden")}, SessionClaim::Unanswered},
        {"no service", {}, SessionClaim::Unanswered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedService service(c.answers);
        KivoBeat beat(service.channel());
        EXPECT_EQ(beat.claim("lock"), c.claim);
        // Without a connection no request is logged, so there is nothing to look at in the last
        // case.
        if (!c.answers.empty()) {
            EXPECT_EQ(service.asked().at(0).value("kept_out", ""), "lock");
        }
    }
}

TEST(KivoBeat, ItBeatsWithTheTimeSinceTheLastCheckClaimsAgainWhenAskedAndEndsWhenReplaced) {
    // One answer per request, in order: the claim, a heartbeat, a heartbeat that is told its claim
    // is lost, the new claim, a heartbeat, and a heartbeat that hears of another Kivo.
    ScriptedService service(std::deque<Json>{kOne, kOne, refusal("not_claimed"), kOne, kOne, kOther});
    KivoBeat beat(service.channel(), 20ms);
    ASSERT_EQ(beat.claim({}), SessionClaim::One);
    beat.start();
    const std::vector<Json> asked = service.wait_for(6);
    ASSERT_GE(asked.size(), 6u);
    const auto op = [&](std::size_t i) { return asked[i].value("op", ""); };
    EXPECT_EQ(op(1), "heartbeat");
    EXPECT_EQ(asked[1]["checked_ago"], 0);
    EXPECT_EQ(op(2), "heartbeat");  // answered "not_claimed"
    EXPECT_EQ(op(3), "claim") << "a claim lost on the way is made again";
    EXPECT_FALSE(asked[3].contains("kept_out"));
    EXPECT_EQ(op(4), "heartbeat");
    EXPECT_EQ(op(5), "heartbeat");  // answered: another Kivo is the one
    // The sixth request is logged before its answer has reached the beating thread, so the flag
    // may come a little later. This waits up to a second for it.
    for (int i = 0; i < 100 && !beat.superseded(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(beat.superseded());
    // Five times the interval of 20 ms, long enough for further beats to show if the thread went
    // on.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.asked().size(), 6u) << "a replaced Kivo beats no more";
}

TEST(KivoBeat, AKivoWhoseChecksStoppedSaysSo) {
    ScriptedService service(std::deque<Json>{kOne});
    KivoBeat beat(service.channel(), 600ms);
    ASSERT_EQ(beat.claim({}), SessionClaim::One);
    // No check is reported for 1.1 seconds, which is sent as 1 in whole seconds. Even one interval
    // of 600 ms on top makes 1.7, still 1; after checked() the next beat comes within a second and
    // says 0.
    std::this_thread::sleep_for(1100ms);
    beat.start();
    const std::vector<Json> asked = service.wait_for(2);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1]["checked_ago"], 1);
    beat.checked();
    EXPECT_EQ(service.wait_for(3).at(2)["checked_ago"], 0);
}

}  // namespace
}  // namespace core
