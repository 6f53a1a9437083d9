// An HTTPS client answering from a script by address; every request is recorded. An address
// without a scripted answer cannot be reached.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/https.h"

namespace testing_support {

// Requests are matched to answers by their full address. A test fills the map, usually with
// responses built by the two static helpers, and get() logs the call, looks the address up and
// hands back a copy, so one scripted answer serves any number of requests.
class FakeHttpsClient final : public platform::HttpsClient {
public:
    struct Request {
        std::string url;
        platform::HttpsOptions options;
    };

    std::map<std::string, platform::HttpsResponse> answers;
    std::vector<Request> requests;

    static platform::HttpsResponse body(std::string bytes) {
        platform::HttpsResponse response;
        response.ok = true;
        response.status = 200;
        response.body = std::move(bytes);
        return response;
    }

    // Sets just the failure kind and its text; ok and status keep the defaults of HttpsResponse.
    static platform::HttpsResponse failure(platform::HttpsFailure failure, std::string error) {
        platform::HttpsResponse response;
        response.failure = failure;
        response.error = std::move(error);
        return response;
    }

    platform::HttpsResponse get(const std::string& url,
                                const platform::HttpsOptions& options) override {
        requests.push_back({url, options});
        const auto found = answers.find(url);
        platform::HttpsResponse response =
            found != answers.end()
                ? found->second
                : failure(platform::HttpsFailure::Connection, "connection refused");
        // Written over the copy for scripted answers too, so a different final_url placed in the
        // map never reaches the caller.
        response.final_url = url;
        return response;
    }
};

}  // namespace testing_support
