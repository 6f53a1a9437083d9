// The HTTPS GET of the platform layer and the holiday download against real TLS servers on the
// loopback address (started by ctest; see tls_test_server.py).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/files/holiday_file.h"
#include "core/base/json.h"
#include "platform/https.h"
#include "support/temp_folder.h"

using platform::HttpsFailure;
using testing_support::read_bytes;
using testing_support::TempFolder;

namespace {

// Ports of the test servers and the path of the authority file their certificates are checked
// against. A port of 0 means that it was not read.
struct Servers {
    int main = 0;
    int rogue = 0;
    int wrong_name = 0;
    int silent = 0;
    int closed = 0;
    std::filesystem::path authority;
};

// Reads server.json on the first call and keeps the result for the rest of the process, so the
// servers must have written the file before any test asks. A missing or malformed file leaves the
// ports at 0, which SetUp turns into a readable failure.
const Servers& servers() {
    static const Servers loaded = [] {
        Servers servers;
        std::ifstream in(std::filesystem::path(ORMELIN_TLS_SERVER_FOLDER) / "server.json");
        if (!in) {
            return servers;
        }
        // The last argument turns parse exceptions off; malformed text comes back as a discarded
        // value, tested next.
        const core::Json state = core::Json::parse(in, nullptr, false);
        if (state.is_discarded()) {
            return servers;
        }
        // A missing key also falls back to 0.
        servers.main = state.value("main", 0);
        servers.rogue = state.value("rogue", 0);
        servers.wrong_name = state.value("wrong_name", 0);
        servers.silent = state.value("silent", 0);
        servers.closed = state.value("closed", 0);
        servers.authority = state.value("authority", std::string());
        return servers;
    }();
    return loaded;
}

std::string url(std::string_view scenario, size_t path = 0, int port = servers().main) {
    return "https://127.0.0.1:" + std::to_string(port) + "/" + std::string(scenario) +
           std::string(core::HOLIDAY_CSV_PATHS[path]);
}

// Options that name the test authority's file, so certificates it issued can pass verification.
// The ten-second default keeps ordinary cases clear of the timeout; the stall test passes a
// shorter one.
platform::HttpsOptions trusting_test_authority(
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    platform::HttpsOptions options;
    options.timeout = timeout;
    options.trusted_authority_file = servers().authority;
    return options;
}

// The expected body for the "ok" scenario, read from disk once and shared by the tests.
const std::string& fixture_bytes() {
    static const std::string bytes =
        read_bytes(std::filesystem::path(ORMELIN_FIXTURES) / "syukujitsu-cp932.csv");
    return bytes;
}

// Gives each test its own system HTTPS client and requires running servers.
class HttpsGet : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test sends requests to port
    // 0.
    void SetUp() override {
        ASSERT_NE(servers().main, 0) << "The test servers are not running: ctest starts them "
                                        "with the test tls_server_start.";
    }

    std::unique_ptr<platform::HttpsClient> client_ = platform::make_system_https_client();
};

TEST_F(HttpsGet, DeliversTheBodyByteForByte) {
    const platform::HttpsResponse response = client_->get(url("ok"), trusting_test_authority());
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, fixture_bytes());
    EXPECT_EQ(response.failure, HttpsFailure::None);
}

TEST_F(HttpsGet, FollowsARedirectToAnotherHttpsAddress) {
    const platform::HttpsResponse response =
        client_->get(url("redirect-https"), trusting_test_authority());
    ASSERT_TRUE(response.ok) << response.error;
    EXPECT_EQ(response.body, fixture_bytes());
    // The final address is the one that delivered the body, not the one that was asked for.
    EXPECT_EQ(response.final_url, url("ok"));
}

// Runs one request per row and checks the failure kind, part of the error text, and that no body
// is handed out.
TEST_F(HttpsGet, EachFailureIsToldApart) {
    struct Case {
        std::string name;
        std::string address;
        bool trust_test_authority;
        HttpsFailure failure;
        std::string error_part;
    };
    // Uses the main server's port, so something is listening there; the expected Address failure
    // comes from the scheme and not from a refused connection.
    const std::string plain_http = "http://127.0.0.1:" + std::to_string(servers().main) + "/ok";
    const Case cases[] = {
        {"not found", url("notfound"), true, HttpsFailure::HttpStatus, "HTTP error 404: Not Found"},
        {"server error", url("servererror"), true, HttpsFailure::HttpStatus, "HTTP error 500"},
        {"redirect to plain HTTP", url("redirect-http"), true, HttpsFailure::Redirect,
         "redirected to an address that is not HTTPS: http://127.0.0.1:"},
        {"endless redirects", url("redirect-loop"), true, HttpsFailure::Redirect, "redirects"},
        {"unknown authority", url("ok", 0, servers().rogue), true, HttpsFailure::Security, ""},
        {"certificate for another host", url("ok", 0, servers().wrong_name), true,
         HttpsFailure::Security, ""},
        // Without the test authority the system's own trust applies, and it knows nothing of
        // the test authority: verification is on in the production configuration.
        {"system trust only", url("ok"), false, HttpsFailure::Security, ""},
        {"nobody listening", url("ok", 0, servers().closed), true, HttpsFailure::Connection, ""},
        {"plain HTTP address", plain_http, true, HttpsFailure::Address, "not an HTTPS address"},
        {"body too large", url("huge"), true, HttpsFailure::TooLarge, "larger than 16 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::HttpsResponse response =
            client_->get(c.address, c.trust_test_authority ? trusting_test_authority()
                                                           : platform::HttpsOptions{});
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.failure, c.failure) << response.error;
        EXPECT_FALSE(response.error.empty());
        // An empty error_part is found at position 0 of any text, so those rows check only the
        // failure kind and that some error text exists.
        EXPECT_NE(response.error.find(c.error_part), std::string::npos) << response.error;
        // This also covers the oversized body: what had arrived before the limit must not be
        // handed out.
        EXPECT_TRUE(response.body.empty());
    }
}

// The three rows stall at successive stages of a request, to show that the timeout covers the
// handshake, the wait for an answer and the transfer of the body.
TEST_F(HttpsGet, AServerThatStallsTimesOutAfterTheGivenTime) {
    using namespace std::chrono;
    const milliseconds timeout(1500);
    const struct {
        std::string name;
        std::string address;
    } cases[] = {
        {"no TLS handshake", url("ok", 0, servers().silent)},
        {"no answer to the request", url("stall")},
        {"body stops half-way", url("stall-body")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A steady clock is used because a change of the system time would distort the
        // measurement.
        const auto started = steady_clock::now();
        const platform::HttpsResponse response =
            client_->get(c.address, trusting_test_authority(timeout));
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - started);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.failure, HttpsFailure::Timeout) << response.error;
        // With a timeout of 1500 ms, the accepted range runs from 1400 ms to just under 7500 ms.
        // The lower bound allows for timer granularity, the upper one for a slow machine.
        EXPECT_GE(elapsed, timeout - milliseconds(100));
        EXPECT_LT(elapsed, timeout + seconds(6));
    }
}

// Takes over the client and the server check from HttpsGet; the separate name groups the download
// tests in a suite of their own.
class HolidayDownload : public HttpsGet {};

TEST_F(HolidayDownload, AnHttpErrorFirstAndAValidFileSecondTakesTheSecond) {
    const core::HolidayDownload download = core::download_holiday_csv(
        *client_, {url("notfound", 0), url("ok", 1)}, trusting_test_authority());
    ASSERT_TRUE(download.ok) << download.failure_list();
    EXPECT_EQ(download.url, url("ok", 1));
    // The count and the years describe the fixture file, so replacing the fixture means changing
    // these numbers too.
    EXPECT_EQ(download.csv.count(), 1067u);
    EXPECT_EQ(download.csv.min_year, 1955);
    EXPECT_EQ(download.csv.max_year, 2027);
    // A successful download still reports the addresses that failed before it. Each entry is the
    // address, a line break, two spaces and the reason.
    ASSERT_EQ(download.failures.size(), 1u);
    EXPECT_EQ(download.failures[0], url("notfound", 0) + "\n  HTTP error 404: Not Found");
}

TEST_F(HolidayDownload, APageWithoutDatesAndAnUnreachableAddressListBothFailures) {
    // Nobody listens on this port, so the second address fails at the connection while the first
    // one fails on its content.
    const std::string unreachable = url("ok", 1, servers().closed);
    const core::HolidayDownload download = core::download_holiday_csv(
        *client_, {url("html", 0), unreachable}, trusting_test_authority());
    EXPECT_FALSE(download.ok);
    ASSERT_EQ(download.failures.size(), 2u);
    EXPECT_EQ(download.failures[0],
              url("html", 0) + "\n  " + std::string(core::NO_HOLIDAY_DATA_ERROR));
    EXPECT_TRUE(download.failures[1].starts_with(unreachable + "\n  ")) << download.failures[1];
    // The line break and two spaces make up the 3, so a greater size proves that a reason follows.
    // Its wording is left open.
    EXPECT_GT(download.failures[1].size(), unreachable.size() + 3);
    // The combined list keeps the order of the attempts and puts a blank line between entries.
    EXPECT_EQ(download.failure_list(), download.failures[0] + "\n\n" + download.failures[1]);
}

// These requests get as far as the content check: an empty body and one that is no CSV give the
// same error, while undecodable bytes are reported as an encoding problem.
TEST_F(HolidayDownload, BodiesThatAreNoHolidayFileAreRefused) {
    const struct {
        std::string scenario;
        std::string error_start;
    } cases[] = {
        {"empty", std::string(core::NO_HOLIDAY_DATA_ERROR)},
        {"notcsv", std::string(core::NO_HOLIDAY_DATA_ERROR)},
        {"undecodable", "unsupported encoding: Shift_JIS: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const core::HolidayDownload download =
            core::download_holiday_csv(*client_, {url(c.scenario)}, trusting_test_authority());
        EXPECT_FALSE(download.ok);
        ASSERT_EQ(download.failures.size(), 1u);
        EXPECT_TRUE(download.failures[0].starts_with(url(c.scenario) + "\n  " + c.error_start))
            << download.failures[0];
    }
}

TEST_F(HolidayDownload, WritesTheTextAsUtf8WithAByteOrderMarkAndTheLineEndsAsReceived) {
    TempFolder folder;
    const auto platform = platform::make_system_platform();
    // Neither "new" nor "folder" exists yet in the temporary folder, so the update has to create
    // both.
    const auto target = folder.path() / "new" / "folder" / "syukujitsu.csv";
    const core::HolidayUpdate update = core::update_holiday_file(
        *platform, *client_, target, {url("mixed")}, trusting_test_authority());
    ASSERT_EQ(update.outcome, core::HolidayUpdate::Outcome::Updated) << update.error;
    // The expected text mixes CRLF, LF and a lone CR, so converting any of them would fail the
    // comparison. The first three bytes are the UTF-8 byte order mark.
    EXPECT_EQ(read_bytes(target),
              "\xEF\xBB\xBF"
              "国民の祝日・休日月日,国民の祝日・休日名称\r\n2027/1/1,元日\n2027/1/11,成人の日\r"
              "2027/2/11,建国記念の日\r\n");
    // No temporary file may remain beside the target after a successful update.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));
    // Parsed dates are padded and dashed, so 2027/1/1 in the file becomes 2027-01-01 here, while
    // the written file keeps the original spelling.
    EXPECT_EQ(update.download.csv.holidays.dates(),
              (std::vector<std::string>{"2027-01-01", "2027-01-11", "2027-02-11"}));
}

TEST_F(HolidayDownload, AFailedDownloadLeavesThePreviousFileAlone) {
    TempFolder folder;
    const auto platform = platform::make_system_platform();
    const auto target = folder.path() / "syukujitsu.csv";
    // The old content is deliberately no holiday file, so any rewrite of the target would show.
    testing_support::write_bytes(target, "previous content\r\n");
    const core::HolidayUpdate update = core::update_holiday_file(
        *platform, *client_, target, {url("notcsv", 0), url("undecodable", 1)},
        trusting_test_authority());
    EXPECT_EQ(update.outcome, core::HolidayUpdate::Outcome::DownloadFailed);
    // Both addresses were tried before the update gave up, one refused for its content and one for
    // its encoding.
    EXPECT_EQ(update.download.failures.size(), 2u);
    EXPECT_EQ(read_bytes(target), "previous content\r\n");
}

}  // namespace
