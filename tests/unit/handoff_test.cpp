// The files the two programs hand each other: the unlock token and the resume request, their
// exact bytes and the rules for accepting them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/files/handoff.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using core::TokenVerdict;
using testing_support::read_bytes;
using testing_support::TempFolder;
using testing_support::write_bytes;

// Both texts are compared whole, so the blanks after colon and comma, the digits of the time and
// the missing line end are all part of the format. A whole number of seconds keeps its ".0", and a
// fraction is written with no padding: 1767225600.25 stays as it is.
TEST(HandoffFiles, ExactBytes) {
    EXPECT_EQ(core::unlock_token_file_text("AAECAwQF-_", 1767225600.123456),
              R"({"token": "AAECAwQF-_", "created_at": 1767225600.123456})");
    EXPECT_EQ(core::unlock_token_file_text("t", 1767225600.0),
              R"({"token": "t", "created_at": 1767225600.0})");
    EXPECT_EQ(core::resume_flag_text(1767225600.25), "1767225600.25");
    EXPECT_EQ(core::resume_flag_text(1767225600.0), "1767225600.0");
}

// Every row is judged against the token "tok" at the time 1000, so a row's age is 1000 minus its
// created_at. A file passes when the token is equal byte for byte and the age lies between 0 and
// 120 seconds, both ends included. The rows also fix which verdict a bad file gets: text that
// cannot be parsed is Unreadable, while valid JSON of another shape is NotAnObject.
TEST(UnlockToken, AcceptanceRules) {
    // A small round time keeps the limits readable: 880 is exactly 120 seconds old and passes,
    // 879.999 is a thousandth older and does not. 1000.5 is half a second ahead, and even that is
    // refused.
    constexpr double kNow = 1000.0;
    struct Case {
        const char* name;
        std::string content;
        TokenVerdict verdict;
    };
    // The text "nan" needs its own row because comparisons with NaN are false, so a plain test for
    // "older than 120" would let it through. The text "inf" is a number and lands in the future,
    // whereas the bare number 1e999 already fails in the JSON parser.
    const Case cases[] = {
        {"written just now", R"({"token": "tok", "created_at": 1000.0})", TokenVerdict::Accepted},
        {"120 seconds old", R"({"token": "tok", "created_at": 880})", TokenVerdict::Accepted},
        {"a hair over 120 seconds", R"({"token": "tok", "created_at": 879.999})",
         TokenVerdict::TooOld},
        {"121 seconds old", R"({"token": "tok", "created_at": 879})", TokenVerdict::TooOld},
        {"in the future", R"({"token": "tok", "created_at": 1000.5})", TokenVerdict::InTheFuture},
        {"no created_at counts as 0", R"({"token": "tok"})", TokenVerdict::TooOld},
        {"created_at as text", R"({"token": "tok", "created_at": " 900.5 "})",
         TokenVerdict::Accepted},
        {"created_at as text with sign and exponent", R"({"token": "tok", "created_at": "+1e3"})",
         TokenVerdict::Accepted},
        {"created_at text that is no number", R"({"token": "tok", "created_at": "soon"})",
         TokenVerdict::BadCreatedAt},
        {"created_at empty text", R"({"token": "tok", "created_at": ""})",
         TokenVerdict::BadCreatedAt},
        {"created_at with digits after junk", R"({"token": "tok", "created_at": "900x"})",
         TokenVerdict::BadCreatedAt},
        {"created_at null", R"({"token": "tok", "created_at": null})", TokenVerdict::BadCreatedAt},
        {"created_at list", R"({"token": "tok", "created_at": [1000]})",
         TokenVerdict::BadCreatedAt},
        {"created_at true is 1", R"({"token": "tok", "created_at": true})", TokenVerdict::TooOld},
        {"created_at NaN", R"({"token": "tok", "created_at": "nan"})", TokenVerdict::TooOld},
        {"created_at infinite", R"({"token": "tok", "created_at": "inf"})",
         TokenVerdict::InTheFuture},
        {"a number beyond JSON's range", R"({"token": "tok", "created_at": 1e999})",
         TokenVerdict::Unreadable},
        {"other members do not matter", R"({"created_at": 990, "x": [], "token": "tok"})",
         TokenVerdict::Accepted},
        {"another token", R"({"token": "tok2", "created_at": 1000})", TokenVerdict::TokenMismatch},
        {"token in other case", R"({"token": "TOK", "created_at": 1000})",
         TokenVerdict::TokenMismatch},
        {"token with a blank", R"({"token": "tok ", "created_at": 1000})",
         TokenVerdict::TokenMismatch},
        {"no token", R"({"created_at": 1000})", TokenVerdict::TokenMismatch},
        {"token as number", R"({"token": 123, "created_at": 1000})", TokenVerdict::TokenMismatch},
        {"empty file", "", TokenVerdict::Unreadable},
        {"not JSON", "{\"token\": \"tok\"", TokenVerdict::Unreadable},
        {"byte-order mark", "\xEF\xBB\xBF{\"token\": \"tok\", \"created_at\": 1000}",
         TokenVerdict::Unreadable},
        {"not UTF-8", "{\"token\": \"tok\xff\", \"created_at\": 1000}", TokenVerdict::Unreadable},
        {"a JSON array", R"([{"token": "tok", "created_at": 1000}])", TokenVerdict::NotAnObject},
        {"a JSON text", R"("tok")", TokenVerdict::NotAnObject},
    };
    for (const Case& c : cases) {
        // The second judgement is only for the failure message: what is streamed into EXPECT_EQ is
        // evaluated when the check fails. Judging works on text alone, so asking twice changes
        // nothing.
        EXPECT_EQ(core::judge_unlock_token(c.content, "tok", kNow), c.verdict)
            << c.name << ": "
            << core::token_verdict_text(core::judge_unlock_token(c.content, "tok", kNow));
    }
    // The token "123" on the command line never matches the number 123.
    EXPECT_EQ(core::judge_unlock_token(R"({"token": 123, "created_at": 1000})", "123", kNow),
              TokenVerdict::TokenMismatch);
}

// GoogleTest builds a new fixture for each TEST_F, so the tests share no folder and can run in any
// order.
class TokenFile : public ::testing::Test {
protected:
    // This gives the path and creates nothing, so a test starts without a token file until it
    // writes one.
    fs::path file() const { return folder_.path() / "kivo_unlock_auth.json"; }
    void write(const std::string& content) const { write_bytes(file(), content); }

    TempFolder folder_;
    // Writing the token and the resume request goes through the platform, while taking them up
    // needs just the path. The real system platform is used here, so the bytes checked below come
    // from the disk.
    std::unique_ptr<platform::Platform> platform_ = platform::make_system_platform();
};

// Once a token is given, the file is gone after the attempt, even if the token was wrong or the
// content was garbage, so a second guess has nothing to be checked against. Without a token, or
// with an empty one, there is no attempt and the file must still be there.
TEST_F(TokenFile, OneAttemptUsesTheFileUpWhateverItsOutcome) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        std::optional<std::string> given;
        TokenVerdict verdict;
        // Whether the file exists after the call. It is false for the "no file" row too, since a
        // failed attempt must not create one.
        bool file_left;
    };
    const std::string fresh = R"({"token": "tok", "created_at": 1000.0})";
    const Case cases[] = {
        {"accepted", fresh, "tok", TokenVerdict::Accepted, false},
        {"no token on the command line", fresh, std::nullopt, TokenVerdict::NoToken, true},
        {"empty token on the command line", fresh, "", TokenVerdict::NoToken, true},
        {"no file", std::nullopt, "tok", TokenVerdict::Unreadable, false},
        {"another token", fresh, "other", TokenVerdict::TokenMismatch, false},
        {"too old", R"({"token": "tok", "created_at": 879.0})", "tok", TokenVerdict::TooOld, false},
        {"not JSON", "garbage", "tok", TokenVerdict::Unreadable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows without a token leave their file behind. Without this removal the "no file" row
        // would find the fresh token of the row before it and be accepted. Removing a file that is
        // not there is no error.
        fs::remove(file());
        if (c.content) {
            write(*c.content);
        }
        // An absent token and an empty one stay two different inputs here, though both end as
        // NoToken. The view points into the row's own string, which outlives the call.
        const std::optional<std::string_view> given =
            c.given ? std::optional<std::string_view>(*c.given) : std::nullopt;
        EXPECT_EQ(core::consume_unlock_token(file(), given, 1000.0), c.verdict);
        EXPECT_EQ(fs::exists(file()), c.file_left);
    }

    // The same command line a second time finds nothing.
    write(fresh);
    EXPECT_EQ(core::consume_unlock_token(file(), "tok", 1000.0), TokenVerdict::Accepted);
    // The first call deleted the file, so the repeat ends like a missing file and not as a
    // mismatch.
    EXPECT_EQ(core::consume_unlock_token(file(), "tok", 1000.0), TokenVerdict::Unreadable);

    // A folder in the file's place is not deleted.
    fs::create_directories(file() / "inside");
    // The inner folder makes the outer one non-empty, and its survival shows that nothing was
    // removed recursively. This step comes last because the path can no longer be used as a file
    // afterwards.
    EXPECT_EQ(core::consume_unlock_token(file(), "tok", 1000.0), TokenVerdict::Unreadable);
    EXPECT_TRUE(fs::exists(file() / "inside"));
}

// Creates two tokens in a row and follows the newer one to its use. The times are passed in, so
// the ages do not depend on the real clock.
TEST_F(TokenFile, CreatedTokenIsFreshRandomAndAcceptedOnce) {
    std::string error;
    const auto token = core::create_unlock_auth_token(*platform_, file(), 1767225600.5, &error);
    // The test stops here on failure, since the lines below dereference the token.
    ASSERT_TRUE(token) << error;
    // The whole token must be 43 characters of the URL-safe Base64 alphabet, the length 32 bytes
    // take without padding. None of these characters needs escaping in JSON, so the next check can
    // put the token between quotes as it is.
    EXPECT_TRUE(std::regex_match(*token, std::regex("[A-Za-z0-9_-]{43}"))) << *token;
    EXPECT_EQ(read_bytes(file()), "{\"token\": \"" + *token + "\", \"created_at\": 1767225600.5}");

    // A new token replaces the previous one, and only the newest is accepted.
    const auto second = core::create_unlock_auth_token(*platform_, file(), 1767225601.0, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(*second, *token);
    // Judging the bytes leaves the file in place for the consuming call below. The first token
    // fails on its text and not on age, as the file's created_at is just 9 seconds back.
    EXPECT_EQ(core::judge_unlock_token(read_bytes(file()), *token, 1767225610.0),
              TokenVerdict::TokenMismatch);
    EXPECT_EQ(core::consume_unlock_token(file(), *second, 1767225610.0), TokenVerdict::Accepted);

    // A folder that does not exist: the failure comes back with its text, and no token.
    error.clear();
    // The parent folder is missing and is not created on the way. The error text was cleared
    // before, so what is found in it afterwards comes from this call.
    EXPECT_FALSE(core::create_unlock_auth_token(*platform_, folder_.path() / "gone" / "t.json", 1.0,
                                                &error));
    EXPECT_FALSE(error.empty());
}

// The request is the existence of the file: taking it up means deleting it. The three answers keep
// apart no request, a request taken up, and one that is there but could not be deleted.
TEST_F(TokenFile, ResumeRequestIsWrittenAndTakenUpOnce) {
    const fs::path flag = folder_.path() / "kivo_resume_now.flag";
    std::string error;
    // A missing file is the normal state and gives None, not an error.
    EXPECT_EQ(core::consume_resume_request(flag, &error), core::ResumeRequest::None);

    // Two saves before the monitor looks leave one request.
    ASSERT_TRUE(core::write_resume_request(*platform_, flag, 1767225600.0, &error)) << error;
    ASSERT_TRUE(core::write_resume_request(*platform_, flag, 1767225600.25, &error)) << error;
    // The second write replaces the first and does not append, so the later time stands alone.
    EXPECT_EQ(read_bytes(flag), "1767225600.25");
    EXPECT_EQ(core::consume_resume_request(flag, &error), core::ResumeRequest::Consumed);
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_EQ(core::consume_resume_request(flag, &error), core::ResumeRequest::None);

    // The content does not matter.
    write_bytes(flag, "not a number");
    EXPECT_EQ(core::consume_resume_request(flag, &error), core::ResumeRequest::Consumed);

    // A request that cannot be deleted stays and is reported, every time it is tried.
    fs::create_directories(flag / "inside");
    // The second round shows that a failed deletion changes nothing: the request is still found
    // and reported again, not taken for consumed or absent.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Clearing the text makes the search below prove that this attempt wrote its own message.
        error.clear();
        EXPECT_EQ(core::consume_resume_request(flag, &error), core::ResumeRequest::NotDeleted);
        EXPECT_NE(error.find("kivo_resume_now.flag"), std::string::npos) << error;
        EXPECT_TRUE(fs::exists(flag));
    }

    // As with the token, writing does not create missing folders but reports failure.
    EXPECT_FALSE(
        core::write_resume_request(*platform_, folder_.path() / "gone" / "f", 1.0, &error));
}

// The search takes the first exact match of the name and returns the argument after it, whatever
// that looks like, even another option. With the name in last place there is no value, which
// differs from an empty value: that is returned as an empty string and later judged NoToken. Upper
// and lower case are told apart.
TEST(CommandLine, OptionValueIsTheNextArgument) {
    using Arguments = std::vector<std::string>;
    struct Case {
        Arguments arguments;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {{"--from-kivo-unlock", "--unlock-token", "abc"}, "abc"},
        {{"--unlock-token", "first", "--unlock-token", "second"}, "first"},
        {{"--from-kivo-unlock", "--unlock-token"}, std::nullopt},
        {{"--from-kivo-unlock"}, std::nullopt},
        {{}, std::nullopt},
        {{"--unlock-token", ""}, ""},
        {{"--unlock-token", "--from-kivo-unlock"}, "--from-kivo-unlock"},
        {{"--UNLOCK-TOKEN", "abc"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::get_cli_option(c.arguments, core::UNLOCK_TOKEN_OPTION), c.token);
    }
}

// The first two texts are Japanese messages and the last two are English diagnostics. The path or
// error text is put after the colon unchanged.
TEST(CommandLine, TextsAboutStartingTheOtherProgram) {
    EXPECT_EQ(core::program_missing_text("Ormelin.exe", "C:\\Apps\\Ormelin.exe"),
              "Ormelin.exeが見つかりませんでした: C:\\Apps\\Ormelin.exe");
    EXPECT_EQ(core::program_start_failed_text("Ormelin.exe", "[WinError 5] denied"),
              "Ormelin.exeの起動に失敗しました: [WinError 5] denied");
    EXPECT_EQ(core::starting_program_diagnostic("Kivo.exe", "C:\\Apps\\Kivo.exe"),
              "Starting Kivo.exe at: C:\\Apps\\Kivo.exe");
    EXPECT_EQ(core::resume_request_failed_diagnostic("disk full"),
              "Failed to request Kivo resume: disk full");
#ifdef _WIN32
    // The name carries the .exe ending on Windows alone, so each build checks the branch it was
    // compiled with.
    EXPECT_EQ(core::SETTINGS_PROGRAM_FILE, "Ormelin.exe");
#else
    EXPECT_EQ(core::SETTINGS_PROGRAM_FILE, "Ormelin");
#endif
}

}  // namespace
