// The monitor's side of the handoff: the resume request taken up by the check loop, the password
// digest from the registry and its prompt, and the start of the settings application with a
// one-time token.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <regex>

#include "core/files/admin_override.h"
#include "core/files/handoff.h"
#include "core/files/password.h"
#include "platform/launcher.h"
#include "support/kivo_harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::write_bytes;

class KivoHandoff : public testing_support::KivoHarness {
protected:
    // Every temporary state that a save of the settings application ends.
    void arrange_temporary_states(monitor::KivoApp& kivo) {
        // Ten minutes ahead, while the checks move the clock by seconds: none of these times can
        // run out by itself, so a state that vanishes was cleared.
        const core::LocalDateTime later = clock_.now().plus_seconds(600);
        kivo.loop().state().snooze_until = later;
        // Set through the method, since the test also looks at ADMIN_OVERRIDE_FILE, which a plain
        // assignment to the state would not touch. A failed assertion here leaves only this
        // helper; the calling test runs on.
        ASSERT_TRUE(kivo.loop()._set_admin_override(later, "timed"));
        kivo.loop().state().startup_grace_until = later;
        kivo.loop().state().waiting_for_session_unlock = true;
        kivo.loop().state().post_lock_watch_started_at = clock_.now();
        kivo.loop().state().custom_action_waiting_for_restriction_clear = true;
    }
    // True while at least one of five states is left. post_lock_watch_started_at is not among
    // them; the resume test checks it separately.
    static bool any_temporary_state(const monitor::KivoApp& kivo) {
        return kivo.loop().state().snooze_until || kivo.loop().state().admin_override_until || kivo.loop().state().startup_grace_until ||
               kivo.loop().state().waiting_for_session_unlock || kivo.loop().state().custom_action_waiting_for_restriction_clear;
    }
};

TEST_F(KivoHandoff, ResumeRequestEndsEveryTemporaryStateOnce) {
    monitor::KivoApp& kivo = start();
    const fs::path flag = data_file(core::RESUME_MONITOR_FILE);

    arrange_temporary_states(kivo);
    // The control: the same states go through one check without a request, so the clearing further
    // down can only be put down to the flag file.
    next_check_after(5);
    EXPECT_TRUE(any_temporary_state(kivo)) << "no request: the states stay";

    // A save: a rule in force now, and the request.
    write_settings({{"rules", core::Json::array({testing_support::rule_from_nine()})}});
    // Written after the settings and before the check, so the check that finds the request also
    // finds the new rule.
    write_bytes(flag, "1799443805.5");
    // One check has to do everything: delete the flag, clear the states and judge the rule. The
    // countdown is expected below without a further check.
    next_check_after(5);
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_FALSE(fs::exists(data_file(core::ADMIN_OVERRIDE_FILE)));
    EXPECT_FALSE(kivo.loop().state().snooze_until);
    EXPECT_FALSE(kivo.loop().state().admin_override_until);
    EXPECT_FALSE(kivo.loop().state().startup_grace_until);
    EXPECT_FALSE(kivo.loop().state().waiting_for_session_unlock);
    EXPECT_FALSE(kivo.loop().state().post_lock_watch_started_at);
    EXPECT_FALSE(kivo.loop().state().custom_action_waiting_for_restriction_clear);
    // The rule is in force and nothing holds it back any more: the countdown opens.
    EXPECT_TRUE(kivo.loop().state().is_countdown_active);
}

TEST_F(KivoHandoff, RequestThatCannotBeDeletedIsTriedAgainAtEveryCheck) {
    monitor::KivoApp& kivo = start();
    const fs::path flag = data_file(core::RESUME_MONITOR_FILE);
    // A directory that is not empty stands where the flag file should be. A plain delete fails on
    // it, whereas an empty directory could simply be removed.
    fs::create_directories(flag / "in the way");
    take_output();
    kivo.loop().state().snooze_until = clock_.now().plus_seconds(600);
    // Two rounds show that the failure is met again at the second check, and that the request is
    // neither dropped nor half carried out in between.
    for (int check = 0; check < 2; ++check) {
        next_check_after(5);
        EXPECT_TRUE(kivo.loop().state().snooze_until) << "not consumed, so nothing is cleared";
        EXPECT_NE(take_output().find("Failed to delete the resume request: "), std::string::npos);
    }
    fs::remove_all(flag);
    // An empty file is enough: the request counts by being there, whatever its content.
    write_bytes(flag, "");
    next_check_after(5);
    EXPECT_FALSE(kivo.loop().state().snooze_until);
    EXPECT_FALSE(fs::exists(flag));
}

TEST_F(KivoHandoff, PasswordDigestComesFromTheRegistry) {
    store_password("ひみつ");
    // Started after the password is stored, because the digest is expected right away, without a
    // call to load it.
    monitor::KivoApp& kivo = start();
    EXPECT_EQ(kivo.loop().state().settings.password_hash, core::hash_password("ひみつ"));

    // Removed while the monitor runs: in force at the next reading.
    registry_.store.set(core::REGISTRY_KEY, core::PASSWORD_REGISTRY_VALUE,
                        {platform::RegistryType::String, ""});
    kivo.loop()._load_password_hash_from_registry();
    EXPECT_EQ(kivo.loop().state().settings.password_hash, "");

    // A registry that cannot be read means no password, with a diagnostic line only.
    store_password("x");
    // Drops the earlier output, so the message looked for below must come from the reading that
    // fails.
    take_output();
    registry_.read_failure =
        platform::RegistryRead{platform::RegistryStatus::Failed, {}, "registry.json: not JSON"};
    kivo.loop()._load_password_hash_from_registry();
    // "x" is stored at this point, so a reading that went through would have given its digest. The
    // empty one shows that the failure counts as no password.
    EXPECT_EQ(kivo.loop().state().settings.password_hash, "");
    EXPECT_NE(take_output().find("registry.json: not JSON"), std::string::npos);
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(KivoHandoff, PromptUsesTheMonitorStyleAndTheDigestHeldWhenItOpened) {
    monitor::KivoApp& kivo = start();
    QWidget countdown;

    // No password: true without a prompt.
    EXPECT_TRUE(kivo.show_auth_dialog(&countdown));
    EXPECT_TRUE(dialogs_.prompts.empty());

    store_password("old");
    // The prompt works from the digest held in the state, not from the registry, so the stored
    // password has to be loaded first.
    kivo.loop()._load_password_hash_from_registry();
    // The digest changes while the prompt is open: the prompt keeps the one it opened with.
    dialogs_.typed_passwords = {"wrong", "old"};
    // Runs while the prompt is open. "wrong" fails and "old" passes on the second attempt, though
    // the state holds the digest of "new" by then. Were the state read again at each attempt, both
    // entries would fail.
    dialogs_.while_prompt_open = [&] { kivo.loop().state().settings.password_hash = core::hash_password("new"); };
    EXPECT_TRUE(kivo.show_auth_dialog(&countdown));
    dialogs_.while_prompt_open = nullptr;
    // A wrong entry uses up an attempt within the same prompt: two attempts, but one prompt on
    // record.
    ASSERT_EQ(dialogs_.prompts.size(), 1u);
    EXPECT_EQ(dialogs_.prompts[0].parent, &countdown);
    EXPECT_EQ(dialogs_.prompts[0].style, widgets::PromptStyle::Monitor);
    EXPECT_EQ(dialogs_.prompts[0].message, "設定を変更するにはパスワードを入力してください。");
    EXPECT_EQ(dialogs_.prompts[0].attempts, 2);

    // No value stands for a cancelled prompt, which must give false. The state still holds the
    // digest of "new", so a prompt does open here.
    dialogs_.typed_passwords = {std::nullopt};
    EXPECT_FALSE(kivo.show_auth_dialog(&countdown, "別の文"));
    EXPECT_EQ(dialogs_.prompts.back().message, "別の文");
}

TEST_F(KivoHandoff, TokenFileHoldsTheTokenAndTheUnixTime) {
    monitor::KivoApp& kivo = start();
    // A quarter of a second is exact in binary, so the time can be compared as text below without
    // rounding.
    unix_clock_.set(1799443800.25);
    std::string error;
    const auto token = kivo._create_unlock_auth_token(&error);
    ASSERT_TRUE(token) << error;
    // None of these characters needs escaping in JSON, which lets the next check build the
    // expected file by joining strings.
    EXPECT_TRUE(std::regex_match(*token, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(read_bytes(data_file(core::UNLOCK_AUTH_FILE)),
              "{\"token\": \"" + *token + "\", \"created_at\": 1799443800.25}");
    // 1799443920.25 is 120 seconds after the token was made: at that age it is still accepted.
    EXPECT_EQ(core::consume_unlock_token(data_file(core::UNLOCK_AUTH_FILE), *token, 1799443920.25),
              core::TokenVerdict::Accepted);
}

TEST_F(KivoHandoff, StartsTheSettingsApplicationWithANewToken) {
    monitor::KivoApp& kivo = start();
    // Without the program in its folder the start ends in an error box before the launcher is
    // reached.
    place_settings_program();
    take_output();
    ASSERT_TRUE(kivo._start_settings_application());
    const std::string path = platform::path_to_utf8(settings_program());
    EXPECT_NE(
        take_output().find("Starting " + std::string(core::SETTINGS_PROGRAM_FILE) + " at: " + path),
        std::string::npos);
    ASSERT_EQ(launcher_.starts.size(), 1u);
    EXPECT_EQ(launcher_.starts[0].program, settings_program());
    ASSERT_EQ(launcher_.starts[0].arguments.size(), 3u);
    EXPECT_EQ(launcher_.starts[0].arguments[0], "--from-kivo-unlock");
    EXPECT_EQ(launcher_.starts[0].arguments[1], "--unlock-token");
    const std::string& token = launcher_.starts[0].arguments[2];
    // The token from the command line is judged against the one in the file: the two must belong
    // together, or the started program would be turned away.
    EXPECT_EQ(core::judge_unlock_token(read_bytes(data_file(core::UNLOCK_AUTH_FILE)), token,
                                       unix_clock_.unix_seconds()),
              core::TokenVerdict::Accepted);
    EXPECT_TRUE(dialogs_.shown.empty());

    // Each start makes a new token.
    ASSERT_TRUE(kivo._start_settings_application());
    EXPECT_NE(launcher_.starts[1].arguments[2], token);
}

TEST_F(KivoHandoff, FailuresToStartTheSettingsApplication) {
    const std::string program = std::string(core::SETTINGS_PROGRAM_FILE);
    struct Case {
        const char* name;
        bool program_there;
        bool folder_fails;
        std::optional<std::string> launch_failure;
        std::string text_begins;
        // How often the launcher is reached: only the refused start gets that far, the other two
        // cases stop before it.
        size_t starts;
    };
    const Case cases[] = {
        {"program missing", false, false, std::nullopt,
         program + "が見つかりませんでした: " + platform::path_to_utf8(settings_program()), 0},
        {"token cannot be written", true, true, std::nullopt,
         program + "の起動に失敗しました: permission denied", 0},
        {"start refused", true, false, "[WinError 5] Access is denied.",
         program + "の起動に失敗しました: [WinError 5] Access is denied.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the program placed by the case before, so program_there alone decides
        // whether it exists.
        fs::remove_all(platform_.program_folder_path);
        if (c.program_there) {
            place_settings_program();
        }
        monitor::KivoApp& kivo = start();
        // Set after start(), so that the failure meets the writing of the token and not the start
        // of the monitor.
        platform_.folder_creation_fails = c.folder_fails;
        launcher_.failure = c.launch_failure;
        launcher_.starts.clear();
        dialogs_.shown.clear();

        EXPECT_FALSE(kivo._start_settings_application());
        ASSERT_EQ(dialogs_.shown.size(), 1u);
        EXPECT_EQ(dialogs_.shown[0].kind, widgets::BoxKind::Error);
        EXPECT_EQ(dialogs_.shown[0].title, "エラー");
        // rfind with position 0 matches at the very beginning only, so this is a "starts with"
        // that allows further text after the expected part.
        EXPECT_EQ(dialogs_.shown[0].text.toStdString().rfind(c.text_begins, 0), 0u)
            << dialogs_.shown[0].text.toStdString();
        EXPECT_EQ(launcher_.starts.size(), c.starts);
        // No token is left behind for a program that never came.
        EXPECT_FALSE(fs::exists(data_file(core::UNLOCK_AUTH_FILE)));
        // Reset before the next round, whose start() would otherwise run with folder creation
        // still failing.
        platform_.folder_creation_fails = false;
    }
}

#ifndef _WIN32
TEST_F(KivoHandoff, RealStartHandsTheTokenToTheProgram) {
    // The probe program stands in for the settings application and reports its arguments.
    const fs::path probe = platform::make_system_platform()->program_folder() / "launch_probe";
    ASSERT_TRUE(fs::exists(probe)) << probe;
    fs::create_directories(settings_program().parent_path());
    // The copy takes the settings application's name and place, because the monitor looks for the
    // program there.
    fs::copy_file(probe, settings_program());
    const fs::path report = folder_.path() / "report.txt";
    ::setenv("ORMELIN_LAUNCH_PROBE_OUTPUT", report.c_str(), 1);

    // Declared before kivo and so destroyed after it: the launcher outlives the application that
    // was given it.
    std::unique_ptr<platform::Launcher> real = platform::make_system_launcher();
    monitor::HandoffServices handoff{registry_, *real, unix_clock_};
    // Built by hand, since the application from start() would use the harness's launcher, which
    // only records starts.
    monitor::KivoApp kivo(&root_, monitor::KivoServices{platform_, clock_, timers_, dialogs_,
                                                        output_, session_, https_, handoff});
    ASSERT_TRUE(kivo._start_settings_application());
    // Waits for the other process in steps of 20 ms, at most 500 of them, about ten seconds. The
    // event loop keeps running meanwhile.
    for (int i = 0; i < 500 && !fs::exists(report); ++i) {
        QTest::qWait(20);
    }
    ::unsetenv("ORMELIN_LAUNCH_PROBE_OUTPUT");
    const std::string lines = read_bytes(report);
    // Two lowercase digits for each byte, the form in which the probe reports arguments: "-" is
    // 0x2D and becomes "2d". The unsigned char keeps the shifted value from being a negative
    // index.
    const auto hex = [](const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
        return out;
    };
    const std::string file = read_bytes(data_file(core::UNLOCK_AUTH_FILE));
    // The opening {"token": " is 11 characters long, so the 43 of the token begin at index 11. A
    // change to the spacing or key order of the file breaks this cut.
    const std::string token = file.substr(11, 43);  // {"token": "…
    // The three arguments are searched as one block, which also fixes their order and leaves no
    // room for another between them.
    EXPECT_NE(lines.find("arg " + hex("--from-kivo-unlock") + "\narg " + hex("--unlock-token") +
                         "\narg " + hex(token) + "\n"),
              std::string::npos)
        << lines;
}
#endif

}  // namespace
