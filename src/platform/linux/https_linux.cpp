// Linux: libcurl. Redirects are not followed by curl; the shared loop follows them so that each
// hop is checked for HTTPS.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/https.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// What one request shares between fetch_once and the three curl callbacks, which receive it as
// their `user` pointer. The callbacks collect the body and reason phrase and note why they stopped
// a transfer; fetch_once reads these once curl_easy_perform has returned. It must therefore stay
// alive and in place for the whole transfer.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    std::string reason;
    bool too_large = false;
    bool timed_out = false;
    std::chrono::milliseconds wait_limit{0};
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
};

// Collects the body piece by piece. The size is tested before appending, so the body never exceeds
// the limit; a body of exactly MAX_HTTPS_BODY_BYTES is still accepted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.body.size() + bytes > MAX_HTTPS_BODY_BYTES) {
        transfer.too_large = true;
        // Returning a count other than `bytes` makes curl abort with a write error; `too_large`
        // keeps the real cause for fetch_once.
        return 0;
    }
    transfer.body.append(data, bytes);
    transfer.last_activity = Clock::now();
    return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    transfer.last_activity = Clock::now();
    // "HTTP/1.1 404 Not Found": keep the reason phrase of the status line.
    if (line.starts_with("HTTP/")) {
        // One transfer can bring several status lines, for example an interim 100 before the final
        // answer, so the phrase of an earlier one must not remain.
        transfer.reason.clear();
        const size_t code = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the phrase starts at 13. A
        // line without a second blank leaves the reason empty.
        const size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        if (reason != std::string_view::npos) {
            std::string_view text = line.substr(reason + 1);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
                text.remove_suffix(1);
            }
            transfer.reason = std::string(text);
        }
    }
    return size * count;
}

// curl calls this at least about once a second, also while nothing arrives. The connection has
// its own limit (CURLOPT_CONNECTTIMEOUT_MS); from the moment it stands, every wait for data is
// limited here, which curl's own options cannot express in milliseconds.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (!transfer.connected) {
        curl_off_t connected_after = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_APPCONNECT_TIME_T, &connected_after);
        // The TLS handshake is not finished while this time is zero, so the connect limit still
        // applies and the transfer goes on.
        if (connected_after <= 0) {
            return 0;
        }
        transfer.connected = true;
        // The wait starts afresh here. With a limit of 5000 ms and a handshake finished after 4900
        // ms, the server would otherwise have only 100 ms left to answer.
        transfer.last_activity = now;
        return 0;
    }
    // Each header or body piece renews last_activity, so this limits a single silence and not the
    // total time: a long download passes as long as data keeps coming. As the check runs only when
    // curl calls, the stop can come somewhat after the limit.
    if (now - transfer.last_activity > transfer.wait_limit) {
        transfer.timed_out = true;
        // A nonzero return makes curl abort the transfer.
        return 1;
    }
    return 0;
}

// Sorts curl's own errors into the categories callers see. Aborts by on_body and on_progress are
// recognised by their flags before this is called; here their codes would fall under Other. The
// Timeout case covers limits curl enforces itself, such as the one on connecting.
HttpsFailure classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpsFailure::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return HttpsFailure::Connection;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return HttpsFailure::Security;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpsFailure::Address;
        default:
            return HttpsFailure::Other;
    }
}

class CurlHttpsClient final : public RedirectCheckingHttpsClient {
public:
    CurlHttpsClient() {
        // curl_global_init is meant to run once per process, before other curl use. Clients
        // constructed at the same time on other threads wait here until it has finished.
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

protected:
    // Makes one request, a single hop, with a fresh handle, so no option or connection carries
    // over from an earlier call. A failure is reported in the response, with `ok` left unset here.
    SingleResponse fetch_once(const std::string& url, const HttpsOptions& options) override {
        SingleResponse single;
        HttpsResponse& response = single.response;
        // Owns the handle, so each return below also cleans it up.
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                         &curl_easy_cleanup);
        if (!handle) {
            response.failure = HttpsFailure::Other;
            response.error = "the HTTPS client could not be set up";
            return single;
        }
        CURL* curl = handle.get();
        Transfer transfer;
        // on_progress needs the handle to ask whether the connection stands.
        transfer.curl = curl;
        transfer.wait_limit = options.timeout;
        char error_text[CURL_ERROR_SIZE] = {};
        const std::string authority =
            options.trusted_authority_file ? path_to_utf8(*options.trusted_authority_file) : "";

        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
        // The string form exists from libcurl 7.85.0 on (0x075500); older versions take the bit
        // mask. Either way another scheme is refused with CURLE_UNSUPPORTED_PROTOCOL, which
        // classify reports as Address.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
#else
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which would affect the whole process
        // and its other threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.timeout.count()));
        // Progress calls are off by default; without this line on_progress would not run and a
        // silent server would not be timed out.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Ormelin");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 demands that the certificate names the host in the URL; VERIFYPEER alone checks only
        // the chain to a trusted authority.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!authority.empty()) {
            // Only this authority: neither the bundle nor the folder of the system.
            curl_easy_setopt(curl, CURLOPT_CAINFO, authority.c_str());
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }

        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK) {
            // The flags come first because curl's code says only that a callback stopped the
            // transfer, not why.
            if (transfer.too_large) {
                response.failure = HttpsFailure::TooLarge;
                response.error = "the answer is larger than " +
                                 std::to_string(MAX_HTTPS_BODY_BYTES / (1024 * 1024)) + " MB";
            } else if (transfer.timed_out) {
                response.failure = HttpsFailure::Timeout;
                response.error =
                    "timed out: no data for " + std::to_string(options.timeout.count()) + " ms";
            } else {
                response.failure = classify(code);
                // The buffer holds the more detailed message when curl wrote one; otherwise the
                // general text for the code is used.
                response.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            }
            return single;
        }
        // Reached for error statuses too: a 404 is a completed exchange, so it gives ok = true
        // with status 404, and judging the status is left to the caller.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* redirect = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
        // curl gives the target as an absolute URL even when the server sent a relative one, so
        // both fields get the same text. The pointer belongs to the handle and is valid only until
        // cleanup.
        if (redirect != nullptr) {
            single.location = redirect;
            single.resolved_location = redirect;
        }
        response.ok = true;
        response.status = status;
        response.body = std::move(transfer.body);
        single.reason = std::move(transfer.reason);
        return single;
    }
};

}  // namespace

// Making the first client also runs libcurl's global setup.
std::unique_ptr<HttpsClient> make_system_https_client() {
    return std::make_unique<CurlHttpsClient>();
}

}  // namespace platform
