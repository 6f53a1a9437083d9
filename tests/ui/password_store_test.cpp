// Saving the password digest as the settings application does, with its failure reported.
#include <gtest/gtest.h>

#include <QWidget>
#include <sstream>

#include "core/files/password.h"
#include "support/fake_registry.h"
#include "support/scripted_dialogs.h"
#include "widgets/password_store.h"

namespace {

using platform::RegistryStatus;

// Two saves run on one registry, first a digest and then the empty text, so the second overwrites
// the first and the write log holds both in order.
TEST(SavePasswordHash, StoresTheDigestOrTheEmptyText) {
    testing_support::FakeRegistry registry;
    testing_support::ScriptedDialogs dialogs;
    std::ostringstream diagnostics;
    QWidget main_window;
    const std::string digest = core::hash_password("ひみつ");

    EXPECT_TRUE(widgets::save_password_hash_to_registry(registry, digest, dialogs, &main_window,
                                                        diagnostics));
    // Reading back through the core loader proves that writer and reader agree on the key and the
    // value name, without spelling either out here.
    EXPECT_EQ(core::load_password_hash(registry), digest);
    // Removing the password writes the empty text; the value stays.
    EXPECT_TRUE(
        widgets::save_password_hash_to_registry(registry, "", dialogs, &main_window, diagnostics));
    // This must be an ASSERT, because the next line dereferences the pointer that find returns.
    ASSERT_NE(registry.store.find("Software\\KivoApp", "PasswordHash"), nullptr);
    EXPECT_EQ(registry.store.find("Software\\KivoApp", "PasswordHash")->data, "");
    // The size is asserted before writes[1] is indexed; entry 0 is the digest and entry 1 the
    // empty text.
    ASSERT_EQ(registry.writes.size(), 2u);
    EXPECT_TRUE(registry.writes[1].text.has_value());  // written, never deleted
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(diagnostics.str(), "");
}

// Both statuses must give the same report: only the error text differs between the cases, and it
// is passed on unchanged.
TEST(SavePasswordHash, FailureIsADiagnosticLineAndAnErrorBox) {
    struct Case {
        platform::RegistryWrite failure;
    };
    const Case cases[] = {
        {{RegistryStatus::AccessDenied, "[WinError 5] アクセスが拒否されました。"}},
        {{RegistryStatus::Failed,
          "/home/u/.config/Ormelin/registry.json: No space left on device"}},
    };
    for (const Case& c : cases) {
        // Fresh fakes for each case keep the box count at one and the diagnostics to a single
        // line.
        testing_support::FakeRegistry registry;
        registry.write_failure = c.failure;
        testing_support::ScriptedDialogs dialogs;
        std::ostringstream diagnostics;
        QWidget main_window;
        EXPECT_FALSE(widgets::save_password_hash_to_registry(registry, core::hash_password("x"),
                                                             dialogs, &main_window, diagnostics));
        EXPECT_EQ(diagnostics.str(),
                  "Error saving password hash to registry: " + c.failure.error + "\n");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, widgets::BoxKind::Error);
        EXPECT_EQ(dialogs.shown[0].title, "エラー");
        // The box carries a fixed sentence, then a line break and the same error text as the
        // diagnostic line.
        EXPECT_EQ(
            dialogs.shown[0].text.toStdString(),
            "パスワードハッシュの保存に失敗しました。レジストリ書き込み権限を確認してください。"
            "\nエラー: " +
                c.failure.error);
    }
}

}  // namespace
