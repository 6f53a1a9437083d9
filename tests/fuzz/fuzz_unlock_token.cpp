// Feeds arbitrary token files to the settings application's token reader. The input's first line
// is the token from the command line, the rest the file. Beyond "no crash" it checks what must
// hold for any input: an accepted token is accepted only within its lifetime and only for its
// own text, and a file the monitor writes is always accepted for exactly 120 seconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/files/handoff.h"
#include "fuzz_require.h"
#include "platform/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = input.find('\n');
    const std::string_view given = input.substr(0, line_end);
    const std::string_view file =
        line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    constexpr double kNow = 1799443800.5;
    const core::TokenVerdict verdict = core::judge_unlock_token(file, given, kNow);
    if (verdict == core::TokenVerdict::Accepted) {
        require(core::judge_unlock_token(file, given, kNow + 120.5) == core::TokenVerdict::TooOld,
                "a token outlived its lifetime");
        require(core::judge_unlock_token(file, std::string(given) + "x", kNow) ==
                    core::TokenVerdict::TokenMismatch,
                "another token was accepted");
        require(!given.empty(), "an empty token was accepted");
    }

    // Whatever the bytes, the file the monitor writes for them as a token is accepted from the
    // moment of writing up to 120 seconds later, and at no other time.
    const std::string token = platform::base64_url_no_padding(given);
    const double written = 1700000000.0 + static_cast<double>(size % 100000) + 0.5;
    const std::string text = core::unlock_token_file_text(token, written);
    require(core::judge_unlock_token(text, token, written) == core::TokenVerdict::Accepted,
            "a fresh token was refused");
    require(core::judge_unlock_token(text, token, written + 120.0) == core::TokenVerdict::Accepted,
            "a token of 120 seconds was refused");
    require(core::judge_unlock_token(text, token, written + 120.5) == core::TokenVerdict::TooOld,
            "an old token was not refused as too old");
    require(core::judge_unlock_token(text, token, written - 0.5) == core::TokenVerdict::InTheFuture,
            "a token from the future was not refused");
    if (token != given) {
        require(core::judge_unlock_token(text, given, written) == core::TokenVerdict::TokenMismatch,
                "a token was accepted for another text");
    }
    return 0;
}
