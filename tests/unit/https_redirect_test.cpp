// What both HTTPS backends share: following redirects hop by hop, only to HTTPS, and turning
// statuses into failures. The hops are scripted; the real servers are in tests/download.
#include <gtest/gtest.h>

#include <map>

#include "platform/https.h"

using platform::HttpsFailure;

namespace {

// Tests redirect handling without a network by replacing the single-request step with a table of
// scripted answers. A test registers answers by address and calls get, which the base class
// provides; get calls fetch_once for each hop and decides whether to follow, refuse or fail.
// Visited addresses are recorded, so a test can also prove that a request was never made.
class ScriptedHops final : public platform::RedirectCheckingHttpsClient {
public:
    // ok is set even for a 404 or a redirect, since here it means only that an answer arrived.
    // Turning the status into a failure is left to the base class under test.
    void answer(const std::string& url, long status, std::string location = "",
                std::string reason = "", std::string body = "") {
        SingleResponse hop;
        hop.response.ok = true;
        hop.response.status = status;
        hop.response.body = std::move(body);
        hop.location = std::move(location);
        hop.reason = std::move(reason);
        hops_[url] = hop;
    }

    std::vector<std::string> visited;

protected:
    SingleResponse fetch_once(const std::string& url, const platform::HttpsOptions&) override {
        // Recorded before the lookup, so addresses without a scripted answer are listed too.
        visited.push_back(url);
        const auto found = hops_.find(url);
        if (found != hops_.end()) {
            return found->second;
        }
        SingleResponse unreachable;
        unreachable.response.failure = HttpsFailure::Connection;
        unreachable.response.error = "connection refused";
        return unreachable;
    }

private:
    std::map<std::string, SingleResponse> hops_;
};

TEST(ResolveLocation, AgainstTheAddressThatRedirected) {
    const struct {
        std::string base;
        std::string location;
        std::string resolved;
    } cases[] = {
        {"https://h/a/b.csv?x=1", "https://o/p", "https://o/p"},
        {"https://h/a/b.csv", "http://o/p", "http://o/p"},
        {"https://h/a/b.csv", "//o/p", "https://o/p"},
        {"https://h:8443/a/b.csv", "/p/q.csv", "https://h:8443/p/q.csv"},
        {"https://h/a/b.csv?x=1", "c.csv", "https://h/a/c.csv"},
        {"https://h/a/b.csv?x=1", "?y=2", "https://h/a/b.csv?y=2"},
        {"https://h", "x.csv", "https://h/x.csv"},
        {"https://h/a/", "b", "https://h/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.location);
        EXPECT_EQ(platform::resolve_location(c.base, c.location), c.resolved);
    }
}

TEST(RedirectCheckingHttpsClient, FollowsHttpsHopsOnly) {
    ScriptedHops client;
    client.answer("https://h/first", 302, "/second");
    client.answer("https://h/second", 301, "HTTPS://other/third");
    // The map compares addresses exactly, so this answer is found only if the upper-case scheme is
    // accepted as HTTPS and passed on unchanged.
    client.answer("HTTPS://other/third", 200, "", "OK", "2027/1/1\r\n");
    const platform::HttpsResponse followed = client.get("https://h/first", {});
    ASSERT_TRUE(followed.ok) << followed.error;
    EXPECT_EQ(followed.body, "2027/1/1\r\n");
    EXPECT_EQ(followed.final_url, "HTTPS://other/third");

    ScriptedHops downgrade;
    downgrade.answer("https://h/first", 302, "http://h/plain");
    const platform::HttpsResponse refused = downgrade.get("https://h/first", {});
    EXPECT_EQ(refused.failure, HttpsFailure::Redirect);
    EXPECT_EQ(refused.error, "redirected to an address that is not HTTPS: http://h/plain");
    // The plain address is missing from the list: it was refused before a request went out.
    EXPECT_EQ(downgrade.visited, std::vector<std::string>{"https://h/first"});
}

// A 304 without a location is a status failure, not a redirect, and an empty reason leaves no
// colon after the number.
TEST(RedirectCheckingHttpsClient, StatusesAndAddressesThatFail) {
    ScriptedHops client;
    client.answer("https://h/missing", 404, "", "Not Found");
    client.answer("https://h/unchanged", 304);
    client.answer("https://h/loop", 302, "/loop");
    const struct {
        std::string url;
        HttpsFailure failure;
        std::string error;
    } cases[] = {
        {"https://h/missing", HttpsFailure::HttpStatus, "HTTP error 404: Not Found"},
        {"https://h/unchanged", HttpsFailure::HttpStatus, "HTTP error 304"},
        {"https://h/loop", HttpsFailure::Redirect, "more than 10 redirects"},
        {"http://h/plain", HttpsFailure::Address, "not an HTTPS address: http://h/plain"},
        {"ftp://h/x", HttpsFailure::Address, "not an HTTPS address: ftp://h/x"},
        {"https://h/nowhere", HttpsFailure::Connection, "connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        client.visited.clear();
        const platform::HttpsResponse response = client.get(c.url, {});
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.failure, c.failure);
        EXPECT_EQ(response.error, c.error);
    }
    // Cleared so that only the loop is counted: the first request plus ten followed redirects
    // makes 11, and the next redirect is refused.
    client.visited.clear();
    client.get("https://h/loop", {});
    EXPECT_EQ(client.visited.size(), 11u);
}

}  // namespace
