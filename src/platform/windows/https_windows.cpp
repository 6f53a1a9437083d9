// Windows: WinHTTP, with its own time-outs for the connection and for each wait for data. WinHTTP
// does not follow redirects here; the shared loop does, checking each hop for HTTPS.
#include <windows.h>
// After windows.h, which they build on.
#include <wincrypt.h>
#include <winhttp.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/https.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// Fetches one HTTPS address per call through WinHTTP and reports the answer or a classified
// failure. The client's fetch_once splits the address, opens session, connection and request in
// that order, sends a GET and gathers status, headers and body into a SingleResponse. When the
// options name an authority file, the server's certificate chain is checked against it between
// sending the request and receiving the answer. The handles live in owning pointers local to the
// call, so an early return releases them, the request before its connection and the session last.
struct InternetHandleCloser {
    void operator()(HINTERNET handle) const {
        if (handle != nullptr) {
            WinHttpCloseHandle(handle);
        }
    }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// Builds the text shown for an error: the number first, then the system's message if there is one.
// With no message, code 12002 gives just "WinHTTP error 12002".
std::string winhttp_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // WinHTTP's own messages are stored in winhttp.dll, so that module is searched as well as the
    // system table. Inserts are ignored because no arguments are passed to fill them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    // FormatMessageW allocated the buffer, so it is released here, after the copy. If the call
    // failed the pointer is still null, which LocalFree accepts.
    LocalFree(buffer);
    // System messages end in a line break, which would split the one-line error text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    std::string result = "WinHTTP error " + std::to_string(code);
    if (!text.empty()) {
        result += ": " + wide_to_utf8(text);
    }
    return result;
}

// Sorts a WinHTTP or socket error into the kinds callers tell apart. A code not listed, such as
// one for lack of memory, becomes Other.
HttpsFailure classify(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // Wine passes the socket's own error on
            return HttpsFailure::Timeout;
        case WSAECONNREFUSED:
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return HttpsFailure::Connection;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return HttpsFailure::Security;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL:
            return HttpsFailure::Address;
        default:
            return HttpsFailure::Other;
    }
}

struct CertificateCloser {
    void operator()(PCCERT_CONTEXT certificate) const {
        if (certificate != nullptr) {
            CertFreeCertificateContext(certificate);
        }
    }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateCloser>;

// Reads a PEM file into a certificate context. On failure it returns null and fills error, so the
// caller needs to test only the pointer.
Certificate load_authority(const Path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read from the stream's buffer and leave the stream's state alone, so this
    // catches a file that could not be opened.
    if (!in && !in.eof()) {
        error = "the trusted authority file cannot be read: " + path_to_utf8(file);
        return nullptr;
    }
    DWORD der_size = 0;
    // Called without an output buffer, it only reports the decoded size; the second call below
    // writes the bytes. Text without a PEM header fails here already.
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &der_size, nullptr, nullptr)) {
        error = "the trusted authority file holds no certificate: " + path_to_utf8(file);
        return nullptr;
    }
    std::string der(der_size, '\0');
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &der_size, nullptr, nullptr);
    // The context keeps its own copy of the encoded bytes, so der may go out of scope.
    Certificate authority(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       reinterpret_cast<const BYTE*>(der.data()),
                                                       der_size));
    if (!authority) {
        error = "the trusted authority file holds no certificate: " + path_to_utf8(file);
    }
    return authority;
}

// With a trusted authority of its own the caller has asked WinHTTP to let an unknown root pass;
// here the chain must end in exactly that authority, be valid in every other respect, and name
// the host.
bool verify_against_authority(HINTERNET request, const Path& authority_file,
                              const std::wstring& host, std::string& error) {
    const Certificate authority = load_authority(authority_file, error);
    if (!authority) {
        return false;
    }
    PCCERT_CONTEXT raw_server = nullptr;
    DWORD size = sizeof raw_server;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw_server, &size) ||
        raw_server == nullptr) {
        error = "the server's certificate is not available";
        return false;
    }
    // The query hands over a reference that the caller must free; from here on this pointer does
    // so on every return.
    const Certificate server(raw_server);
    // The extra store lets the chain builder find the authority when neither the server sends it
    // nor Windows has it. Being in this store does not make it trusted.
    const HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    CertAddCertificateContextToStore(extra, authority.get(), CERT_STORE_ADD_ALWAYS, nullptr);
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const bool built = CertGetCertificateChain(nullptr, server.get(), nullptr, extra, &chain_para,
                                               0, nullptr, &chain) != 0;
    bool trusted = false;
    if (!built || chain == nullptr || chain->cChain == 0) {
        error = "the server's certificate chain cannot be built";
    } else {
        // The first simple chain starts at the server's certificate and runs towards the root.
        // With three elements, the server is at 0, an intermediate at 1 and the root at 2, which
        // is cElement - 1.
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        const PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        // The authority need not be in Windows' root store, so an untrusted root alone is no
        // error. The chain is built with flags 0, which asks for no revocation check, so the two
        // revocation bits are let through too. Status 0x20 (untrusted root) leaves 0 after masking
        // and passes; 0x21 leaves the expired-date bit and is refused.
        const DWORD tolerated = CERT_TRUST_IS_UNTRUSTED_ROOT |
                                CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                CERT_TRUST_IS_OFFLINE_REVOCATION;
        if (!CertCompareCertificate(X509_ASN_ENCODING, root->pCertInfo, authority->pCertInfo)) {
            error = "the server's certificate does not come from the trusted authority";
        } else if ((chain->TrustStatus.dwErrorStatus & ~tolerated) != 0) {
            error = "the server's certificate is not valid (trust status " +
                    std::to_string(chain->TrustStatus.dwErrorStatus) + ")";
        } else {
            HTTPSPolicyCallbackData ssl{};
            ssl.cbStruct = sizeof ssl;
            ssl.dwAuthType = AUTHTYPE_SERVER;
            ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            // The policy check compares this name with the certificate. It is needed because
            // fetch_once tells WinHTTP to ignore a wrong host name when an authority file is
            // given.
            ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
            CERT_CHAIN_POLICY_PARA policy{};
            policy.cbSize = sizeof policy;
            policy.pvExtraPolicyPara = &ssl;
            CERT_CHAIN_POLICY_STATUS status{};
            status.cbSize = sizeof status;
            // The return value only says whether the policy could be evaluated; the verdict is in
            // dwError, so both are tested.
            if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) ||
                status.dwError != 0) {
                error = "the server's certificate was refused (policy error " +
                        std::to_string(status.dwError) + ")";
            } else {
                trusted = true;
            }
        }
    }
    // Reached by success and failure alike once the store is open. A return added between there
    // and here would leak the chain and the store.
    if (chain != nullptr) {
        CertFreeCertificateChain(chain);
    }
    CertCloseStore(extra, 0);
    return trusted;
}

// Reads one text header in two calls, the first for its size. A missing header gives an empty
// string, so callers cannot tell it from an empty one.
std::wstring query_text_header(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return {};
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    // Sizes are in bytes, and only the first one counts the terminator. For "/a" the first call
    // reports 6 bytes, giving 3 characters; the second reports 4, and the text shrinks to 2.
    text.resize(size / sizeof(wchar_t));
    return text;
}

class WinHttpClient final : public RedirectCheckingHttpsClient {
protected:
    SingleResponse fetch_once(const std::string& url, const HttpsOptions& options) override {
        SingleResponse single;
        HttpsResponse& response = single.response;
        // Returns a copy of single as filled so far, so a failure while reading the body still
        // carries the reason and location.
        const auto fail = [&](HttpsFailure failure, std::string error) {
            response.failure = failure;
            response.error = std::move(error);
            return single;
        };
        const auto fail_with_last_error = [&] {
            // Read before anything else, since building the text makes further system calls that
            // can overwrite the last error.
            const DWORD code = GetLastError();
            return fail(classify(code), winhttp_error_text(code));
        };

        std::wstring wide_url = utf8_to_wide(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks WinHTTP to point into wide_url instead of
        // copying. The parts are not zero-terminated, so they are used with their lengths, and
        // wide_url must stay unchanged until they are copied below.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) {
            return fail(HttpsFailure::Address, "not a valid address: " + url);
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return fail(HttpsFailure::Address, "not an HTTPS address: " + url);
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) {
            path = L"/";
        }

        InternetHandle session(WinHttpOpen(L"Ormelin", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) {
            // Before Windows 8.1 there is no automatic proxy; the configured one is the next best.
            session.reset(WinHttpOpen(L"Ormelin", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        }
        if (!session) {
            return fail_with_last_error();
        }
        const int limit = static_cast<int>(options.timeout.count());
        // The same limit, in milliseconds, applies separately to name resolution, connecting,
        // sending and receiving, so a whole request can take longer than one limit.
        WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
        // The wait for the answer's headers has a limit of its own (90 s unless set), and some
        // WinHTTP implementations apply it to the TLS handshake as well.
        DWORD response_limit = static_cast<DWORD>(limit);
        WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit,
                         sizeof response_limit);
        // This only records host and port; the network connection is made when the request is
        // sent. The port is 443 unless the address names another.
        InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) {
            return fail_with_last_error();
        }
        InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE));
        if (!request) {
            return fail_with_last_error();
        }
        // Every GET stands alone: a connection kept alive for a later request would skip the
        // certificate check of that request.
        DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
        if (options.trusted_authority_file) {
            // WinHTTP lets the unknown root pass here; the chain, the host name and the dates are
            // then checked against the given authority before a byte of the answer is read.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
            WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        }
        // A steady clock, so that a change of the system time cannot distort the measured wait.
        // With a limit of 10 s, a secure-channel error after 10.2 s counts as a time-out, and one
        // after 0.3 s stays a security failure.
        const auto sending = std::chrono::steady_clock::now();
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            const DWORD code = GetLastError();
            // Wine reports a TLS handshake that ran into the time-out as a broken secure
            // channel; after the whole wait it is a time-out all the same.
            if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
                std::chrono::steady_clock::now() - sending >= options.timeout) {
                return fail(HttpsFailure::Timeout, "timed out: " + winhttp_error_text(code));
            }
            return fail(classify(code), winhttp_error_text(code));
        }
        // The certificate exists only once sending has completed the TLS handshake, so the check
        // cannot come earlier. Without an authority file the security flags were left alone, and
        // WinHTTP's own validation has already decided within the send.
        if (options.trusted_authority_file) {
            std::string error;
            if (!verify_against_authority(request.get(), *options.trusted_authority_file, host,
                                          error)) {
                return fail(HttpsFailure::Security, std::move(error));
            }
        }
        if (!WinHttpReceiveResponse(request.get(), nullptr)) {
            return fail_with_last_error();
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        // The number flag makes WinHTTP write the status as a DWORD instead of as text.
        WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        single.reason = wide_to_utf8(query_text_header(request.get(), WINHTTP_QUERY_STATUS_TEXT));
        // Handed on unfollowed: redirects are disabled on the request, and a plain answer leaves
        // this empty.
        single.location = wide_to_utf8(query_text_header(request.get(), WINHTTP_QUERY_LOCATION));

        std::string body;
        char buffer[64 * 1024];
        for (;;) {
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &read)) {
                return fail_with_last_error();
            }
            // A successful read of zero bytes marks the end of the answer.
            if (read == 0) {
                break;
            }
            // Tested before appending, so the body never grows past the limit; one of exactly that
            // size is still accepted.
            if (body.size() + read > MAX_HTTPS_BODY_BYTES) {
                return fail(HttpsFailure::TooLarge,
                            "the answer is larger than " +
                                std::to_string(MAX_HTTPS_BODY_BYTES / (1024 * 1024)) + " MB");
            }
            body.append(buffer, read);
        }
        // Set only after the whole body has arrived. It means that an answer was received,
        // whatever its status: a 404 is ok as well.
        response.ok = true;
        response.status = static_cast<long>(status);
        response.body = std::move(body);
        return single;
    }
};

}  // namespace

// The class is local to this file, so callers hold it through the HttpsClient interface and own
// it.
std::unique_ptr<HttpsClient> make_system_https_client() {
    return std::make_unique<WinHttpClient>();
}

}  // namespace platform
