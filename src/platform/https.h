// HTTPS GET with a time-out and certificate verification that is always on. libcurl on Linux,
// WinHTTP on Windows; tests of the callers use a fake.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

struct HttpsOptions {
    // For the connection (the TLS handshake included) and for each wait for data.
    std::chrono::milliseconds timeout{15000};
    // When set, the server's certificate must come from this authority (a PEM file) instead of
    // one the system trusts. Verification itself is never switched off.
    std::optional<Path> trusted_authority_file;
};

// Why a GET failed, so callers and tests can tell the cases apart on every system; the text in
// `error` is the system's own description.
enum class HttpsFailure {
    None,
    Address,     // not an https:// address
    Connection,  // no connection (refused, no route, name not found)
    Timeout,     // the connection or a wait for data took longer than allowed
    Security,    // the secure connection failed: certificate refused or TLS handshake broken
    HttpStatus,  // the server answered with a status other than 2xx
    Redirect,    // redirected to an address that is not HTTPS, or too often
    TooLarge,    // the body is larger than MAX_HTTPS_BODY_BYTES
    Other,
};

// A holiday file is some twenty kilobytes; a body far beyond that is no holiday file, and taking
// it whole would only eat memory.
inline constexpr size_t MAX_HTTPS_BODY_BYTES = 16 * 1024 * 1024;
inline constexpr int MAX_HTTPS_REDIRECTS = 10;

struct HttpsResponse {
    bool ok = false;
    std::string body;  // the whole body of a 2xx answer
    HttpsFailure failure = HttpsFailure::None;
    std::string error;
    long status = 0;        // the last HTTP status seen, 0 when none
    std::string final_url;  // the address that answered, after redirects
};

class HttpsClient {
public:
    virtual ~HttpsClient() = default;
    // GET of an https:// address. A redirect is followed only to another https:// address.
    virtual HttpsResponse get(const std::string& url, const HttpsOptions& options) = 0;
};

std::unique_ptr<HttpsClient> make_system_https_client();

// What the backends share: one request without following redirects, and the loop that follows
// them itself so that every hop can be checked.
class RedirectCheckingHttpsClient : public HttpsClient {
public:
    HttpsResponse get(const std::string& url, const HttpsOptions& options) final;

protected:
    struct SingleResponse {
        HttpsResponse response;         // ok, body, status, or the failure of this hop
        std::string location;           // the Location of a 3xx answer, as sent
        std::string reason;             // the reason phrase of the status line
        std::string resolved_location;  // the backend's own resolution of `location`, if any
    };
    virtual SingleResponse fetch_once(const std::string& url, const HttpsOptions& options) = 0;
};

// The absolute address a Location header names, seen from `base`: absolute addresses as they
// are, "//host/path", "/path" and relative paths resolved against the base.
std::string resolve_location(const std::string& base, const std::string& location);

// Whether an address starts with "https://" (the scheme in any case).
bool is_https_url(std::string_view url);

}  // namespace platform
