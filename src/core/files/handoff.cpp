/*
 * Writes, judges and uses up the two small files through which the programs hand over control, and
 * finds options on a command line. create_unlock_auth_token stores a random token with its time
 * and returns it; consume_unlock_token later takes that file away and has judge_unlock_token
 * compare its content with the token it was given. The resume request works by its mere presence.
 * The time is passed in as a parameter, so writer and reader must use seconds on the same scale.
 */
#include "core/files/handoff.h"

#include <charconv>
#include <exception>
#include <filesystem>

#include "core/base/datetime.h"
#include "core/base/file_io.h"
#include "core/base/json.h"
#include "platform/crypto.h"

namespace core {
namespace {

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A number written as text, as a float conversion reads it: blanks around it, a sign, digits
// with a fraction and an exponent. Infinities and NaN read too; no age ever accepts them.
std::optional<double> number_in_text(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_blank(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no plus but does take a minus, so the sign is handled above and a second
    // one refused here; otherwise "+-5" would read as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number outside the range of a double still counts as a number; the age check, not the
    // syntax, then decides about it.
    if (error != std::errc() && error != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    // Reading stops at the first character that does not fit, so "12abc" ends early and is
    // refused.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// "created_at" as seconds: a number, or a text holding one; a missing member is 0.
std::optional<double> created_at_of(const Json& data) {
    const auto found = data.find("created_at");
    if (found == data.end()) {
        return 0.0;
    }
    if (found->is_number()) {
        return found->get<double>();
    }
    if (found->is_boolean()) {
        return found->get<bool>() ? 1.0 : 0.0;
    }
    if (found->is_string()) {
        return number_in_text(found->get_ref<const std::string&>());
    }
    return std::nullopt;
}

}  // namespace

// Only the token goes through the JSON library, which supplies its quotes and escapes; the rest is
// put together by hand so that seconds_text decides how the number looks.
std::string unlock_token_file_text(std::string_view token, double created_at) {
    return "{\"token\": " + Json(std::string(token)).dump() +
           ", \"created_at\": " + seconds_text(created_at) + "}";
}

std::string resume_flag_text(double now) {
    return seconds_text(now);
}

std::string_view token_verdict_text(TokenVerdict verdict) {
    switch (verdict) {
        case TokenVerdict::Accepted:
            return "accepted";
        case TokenVerdict::NoToken:
            return "no token given";
        case TokenVerdict::Unreadable:
            return "token file missing or unreadable";
        case TokenVerdict::NotAnObject:
            return "token file holds no JSON object";
        case TokenVerdict::TokenMismatch:
            return "token does not match";
        case TokenVerdict::BadCreatedAt:
            return "created_at is not a number";
        case TokenVerdict::TooOld:
            return "token expired";
        case TokenVerdict::InTheFuture:
            return "token created in the future";
    }
    // Reached only by a value outside the enumeration, since the switch names each verdict.
    return "unknown";
}

// The token is compared before the time is looked at, so a file with both a wrong token and a bad
// time answers TokenMismatch.
TokenVerdict judge_unlock_token(std::string_view file_content, std::string_view given_token,
                                double now) {
    // The monitor writes plain UTF-8; a byte-order mark means someone else wrote the file.
    if (file_content.starts_with("\xEF\xBB\xBF")) {
        return TokenVerdict::Unreadable;
    }
    // The last argument turns parse exceptions off: broken text yields a discarded value instead.
    const Json data = Json::parse(file_content, nullptr, false);
    if (data.is_discarded()) {
        return TokenVerdict::Unreadable;
    }
    if (!data.is_object()) {
        return TokenVerdict::NotAnObject;
    }
    const auto token = data.find("token");
    // The type test must come before get_ref, which throws for a value that is no string.
    if (token == data.end() || !token->is_string() ||
        !platform::constant_time_equal(token->get_ref<const std::string&>(), given_token)) {
        return TokenVerdict::TokenMismatch;
    }
    const std::optional<double> created_at = created_at_of(data);
    if (!created_at) {
        return TokenVerdict::BadCreatedAt;
    }
    // With `now` at 1000, a created_at of 880 gives 120 and is accepted, 879 gives 121 and is too
    // old, and 1001 gives -1 and lies in the future.
    const double age = now - *created_at;
    if (age < 0) {
        return TokenVerdict::InTheFuture;
    }
    if (!(age <= UNLOCK_AUTH_TOKEN_TTL_SECONDS)) {  // NaN too
        return TokenVerdict::TooOld;
    }
    return TokenVerdict::Accepted;
}

TokenVerdict consume_unlock_token(const platform::Path& file,
                                  std::optional<std::string_view> given_token, double now) {
    if (!given_token || given_token->empty()) {
        return TokenVerdict::NoToken;
    }
    std::string content;
    std::string error;
    ReadStatus read = ReadStatus::Failed;
    try {
        read = read_whole_file(file, content, error);
    } catch (const std::exception&) {
        // The stream library reports some failures (a folder in the file's place) by throwing.
        read = ReadStatus::Failed;
    }
    // Used up whatever it holds. A folder in its place is not ours to delete.
    std::error_code ignored;
    // remove would also delete an empty folder, hence the test. The content was read before, so
    // deleting the file takes nothing from the judgement below.
    if (!std::filesystem::is_directory(file, ignored)) {
        std::filesystem::remove(file, ignored);
    }
    if (read != ReadStatus::Ok) {
        return TokenVerdict::Unreadable;
    }
    return judge_unlock_token(content, *given_token, now);
}

std::optional<std::string> create_unlock_auth_token(platform::Platform& platform,
                                                    const platform::Path& file, double now,
                                                    std::string* error) {
    const auto bytes = platform::secure_random_bytes(UNLOCK_TOKEN_BYTES, error);
    if (!bytes) {
        return std::nullopt;
    }
    std::string token = platform::base64_url_no_padding(*bytes);
    // The token is returned only once the file holding it is written, so the caller gets none that
    // lacks its file.
    if (!platform.write_file_atomically(file, unlock_token_file_text(token, now), error)) {
        return std::nullopt;
    }
    return token;
}

bool write_resume_request(platform::Platform& platform, const platform::Path& file, double now,
                          std::string* error) {
    return platform.write_file_atomically(file, resume_flag_text(now), error);
}

ResumeRequest consume_resume_request(const platform::Path& file, std::string* error) {
    std::error_code code;
    // A failed look also answers false and counts as no request.
    if (!std::filesystem::exists(file, code)) {
        return ResumeRequest::None;
    }
    const bool removed = std::filesystem::remove(file, code);
    // remove answers false without an error code when the file vanished after the look above; that
    // too is reported as NotDeleted, with a text of its own.
    if (!removed || code) {
        if (error) {
            *error =
                platform::path_to_utf8(file) + ": " +
                (code ? code.message() : std::string("it was gone before it could be deleted"));
        }
        return ResumeRequest::NotDeleted;
    }
    return ResumeRequest::Consumed;
}

// The value is taken as it stands, even when it looks like another option. The search ends at the
// first match, so a later repetition is not tried when that match has no value.
std::optional<std::string> get_cli_option(const std::vector<std::string>& arguments,
                                          std::string_view name) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name) {
            if (i + 1 < arguments.size()) {
                return arguments[i + 1];
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string program_missing_text(std::string_view program_file, std::string_view path) {
    return std::string(program_file) + "が見つかりませんでした: " + std::string(path);
}

std::string program_start_failed_text(std::string_view program_file, std::string_view error) {
    return std::string(program_file) + "の起動に失敗しました: " + std::string(error);
}

// The diagnostics here and below are in English, unlike the two Japanese texts above.
std::string starting_program_diagnostic(std::string_view program_file, std::string_view path) {
    return "Starting " + std::string(program_file) + " at: " + std::string(path);
}

std::string resume_request_failed_diagnostic(std::string_view error) {
    return "Failed to request Kivo resume: " + std::string(error);
}

}  // namespace core
