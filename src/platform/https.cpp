/*
 * Fetches an address over HTTPS and follows redirects itself, one request per hop. The backend's
 * fetch_once makes each request, and get decides from the status whether to return the answer,
 * fail or go on. Each new address is resolved against the current one and must be HTTPS before it
 * is requested, so fetch_once is never given a plain HTTP address.
 */
#include "platform/https.h"

#include <cctype>

namespace platform {
namespace {

// A scheme is a letter, then letters, digits, "+", "-" or ".", up to a colon. In "a/b:c" the slash
// comes before the colon, so it counts as relative.
bool has_scheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return false;
    }
    for (const char c : url) {
        if (c == ':') {
            return true;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

HttpsResponse failed(HttpsFailure failure, std::string error, const std::string& url,
                     long status = 0) {
    HttpsResponse response;
    response.failure = failure;
    response.error = std::move(error);
    response.final_url = url;
    response.status = status;
    return response;
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view prefix = "https://";
    if (url.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string resolve_location(const std::string& base, const std::string& location) {
    if (has_scheme(location)) {
        return location;
    }
    const size_t scheme_end = base.find("://");
    if (scheme_end == std::string::npos) {
        return location;
    }
    if (location.starts_with("//")) {
        return base.substr(0, scheme_end + 1) + location;
    }
    const size_t authority_end = base.find_first_of("/?#", scheme_end + 3);
    const std::string origin = base.substr(0, authority_end);
    if (location.starts_with('/')) {
        return origin + location;
    }
    std::string path = authority_end == std::string::npos ? "/" : base.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path[0] != '/') {
        path = "/" + path;
    }
    if (location.empty()) {
        return origin + path;
    }
    if (location.starts_with('?') || location.starts_with('#')) {
        return origin + path + location;
    }
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

HttpsResponse RedirectCheckingHttpsClient::get(const std::string& url,
                                               const HttpsOptions& options) {
    if (!is_https_url(url)) {
        return failed(HttpsFailure::Address, "not an HTTPS address: " + url, url);
    }
    std::string current = url;
    // The first request is hop 0, so up to 10 redirects are followed with 11 requests; one more
    // redirect ends the loop in failure.
    for (int hop = 0; hop <= MAX_HTTPS_REDIRECTS; ++hop) {
        SingleResponse single = fetch_once(current, options);
        HttpsResponse& response = single.response;
        // Set before the checks, so a hop that fails also reports its own address.
        response.final_url = current;
        if (!response.ok) {
            return response;
        }
        const long status = response.status;
        if (status >= 300 && status < 400 && !single.location.empty()) {
            const std::string next = single.resolved_location.empty()
                                         ? resolve_location(current, single.location)
                                         : single.resolved_location;
            // Certificates are what make the answer trustworthy; a hop to plain HTTP would
            // throw that away.
            if (!is_https_url(next)) {
                return failed(HttpsFailure::Redirect,
                              "redirected to an address that is not HTTPS: " + next, current,
                              status);
            }
            current = next;
            continue;
        }
        // A 3xx answer without a Location ends up here too, as there is nowhere to go.
        if (status < 200 || status >= 300) {
            std::string error = "HTTP error " + std::to_string(status);
            if (!single.reason.empty()) {
                error += ": " + single.reason;
            }
            return failed(HttpsFailure::HttpStatus, std::move(error), current, status);
        }
        return response;
    }
    return failed(HttpsFailure::Redirect,
                  "more than " + std::to_string(MAX_HTTPS_REDIRECTS) + " redirects", current);
}

}  // namespace platform
