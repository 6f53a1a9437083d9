// How the two programs hand control to each other: the one-time unlock token that lets the
// settings application open without a second password prompt, and the resume request that
// tells the monitor a save happened. Both are small files in the data folder; their formats and
// the rules for accepting them live here, as plain functions of their inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace core {

// The token file, written by the monitor, read and deleted by the settings application.
inline constexpr std::string_view UNLOCK_AUTH_FILE = "kivo_unlock_auth.json";
// The resume request, written by the settings application, deleted by the monitor.
inline constexpr std::string_view RESUME_MONITOR_FILE = "kivo_resume_now.flag";
// The age in seconds up to which a token is accepted, this age included.
inline constexpr double UNLOCK_AUTH_TOKEN_TTL_SECONDS = 120.0;
// How long a settings application that the monitor started waits before it starts the monitor
// again on its own.
inline constexpr int KIVO_UNLOCK_SETTINGS_GRACE_MS = 300000;
inline constexpr size_t UNLOCK_TOKEN_BYTES = 32;

// The settings application's command line when the monitor starts it.
inline constexpr std::string_view FROM_KIVO_UNLOCK_OPTION = "--from-kivo-unlock";
inline constexpr std::string_view UNLOCK_TOKEN_OPTION = "--unlock-token";

// Each program finds the other's file in its own folder. Texts that name a program file name
// the file of the system they run on.
#ifdef _WIN32
inline constexpr std::string_view SETTINGS_PROGRAM_FILE = "Ormelin.exe";
inline constexpr std::string_view MONITOR_PROGRAM_FILE = "Kivo.exe";
#else
inline constexpr std::string_view SETTINGS_PROGRAM_FILE = "Ormelin";
inline constexpr std::string_view MONITOR_PROGRAM_FILE = "Kivo";
#endif

// The token file's one line: {"token": "<token>", "created_at": <seconds>} without a line
// break; the seconds since the Unix epoch as the shortest decimal that reads back the same,
// always with a fraction part.
std::string unlock_token_file_text(std::string_view token, double created_at);

// The resume request's content: the seconds since the Unix epoch, the same way, no line break.
std::string resume_flag_text(double now);

// Why a token was refused, or that it was accepted.
enum class TokenVerdict {
    Accepted,
    NoToken,        // no token, or an empty one, on the command line; the file was not touched
    Unreadable,     // the file is missing, cannot be read, or is not JSON in UTF-8
    NotAnObject,    // the JSON is not an object
    TokenMismatch,  // "token" is missing, not a text, or another token
    BadCreatedAt,   // "created_at" is neither a number nor a text holding one
    TooOld,         // older than UNLOCK_AUTH_TOKEN_TTL_SECONDS (a missing "created_at" counts as 0)
    InTheFuture,    // written after `now`: the clock was set back
};

// English name of a verdict for diagnostic lines.
std::string_view token_verdict_text(TokenVerdict verdict);

// Judges the token file's content against the token from the command line at `now` (seconds
// since the Unix epoch). The tokens are compared in constant time.
TokenVerdict judge_unlock_token(std::string_view file_content, std::string_view given_token,
                                double now);

// Accepting a token (`_consume_kivo_unlock_token`): without a token the file stays as it is;
// otherwise the file is read and then deleted whatever the outcome (a failed deletion is
// ignored), so one attempt uses the token up, accepted or not.
TokenVerdict consume_unlock_token(const platform::Path& file,
                                  std::optional<std::string_view> given_token, double now);

// Makes a new token from UNLOCK_TOKEN_BYTES secure random bytes (43 characters of URL-safe
// Base64), writes the token file in one step, replacing an earlier one, and answers the token.
// Nothing, with `error` set, when the random source or the write failed.
std::optional<std::string> create_unlock_auth_token(platform::Platform& platform,
                                                    const platform::Path& file, double now,
                                                    std::string* error);

// Writes the resume request (replacing an older one); false with `error` set on failure.
bool write_resume_request(platform::Platform& platform, const platform::Path& file, double now,
                          std::string* error);

enum class ResumeRequest {
    None,        // no request is waiting
    Consumed,    // a request was waiting and is deleted now
    NotDeleted,  // a request is waiting but could not be deleted; it is tried again next time
};

// Takes up a waiting resume request by deleting it; the content is never read.
ResumeRequest consume_resume_request(const platform::Path& file, std::string* error);

// The argument after the first occurrence of `name` (`_get_cli_option`); nothing when the
// option is missing or is the last argument.
std::optional<std::string> get_cli_option(const std::vector<std::string>& arguments,
                                          std::string_view name);

// What the two programs say about starting each other.
std::string program_missing_text(std::string_view program_file, std::string_view path);
std::string program_start_failed_text(std::string_view program_file, std::string_view error);
std::string starting_program_diagnostic(std::string_view program_file, std::string_view path);
std::string resume_request_failed_diagnostic(std::string_view error);

}  // namespace core
