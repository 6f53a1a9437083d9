/*
 * Checks saving an editing model to disk, on real files in a temporary folder: a save that
 * succeeds, one refused because a field cannot be read, and one the file system refuses. The tests
 * go through core::save_settings_file with the system platform, then look at the bytes on disk or
 * the error text. The success case also reads the file back, which ties the save to the reader.
 */
#include <gtest/gtest.h>

#include "core/files/settings_store.h"
#include "core/parent/editing_model.h"
#include "support/temp_folder.h"

using testing_support::read_bytes;
using testing_support::write_bytes;

TEST(SettingsStore, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    testing_support::TempFolder folder;
    const auto file = folder.path() / "Ormelin.json";
    write_bytes(file, std::string(5000, 'x'));  // longer than the new content

    auto system = platform::make_system_platform();
    core::EditingModel settings;
    settings.countdown_seconds.set("30");
    std::string error;
    ASSERT_TRUE(core::save_settings_file(*system, file, settings, error)) << error;

    const std::string saved = read_bytes(file);
    // Comparing the whole content catches a tail of the 5000 old characters, which writing without
    // truncating would leave.
    EXPECT_EQ(saved, core::settings_file_text(core::settings_to_save(settings)));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Ormelin.json.tmp"));

    core::EditingModel reread;
    ASSERT_TRUE(core::read_settings(saved, reread, error)) << error;
    EXPECT_EQ(reread.countdown_seconds.get(), "30");
}

TEST(SettingsStore, AFieldThatCannotBeReadLeavesTheFileUntouched) {
    testing_support::TempFolder folder;
    const auto file = folder.path() / "Ormelin.json";
    write_bytes(file, "previous");

    auto system = platform::make_system_platform();
    core::EditingModel settings;
    settings.login_grace_enabled.set(true);
    // An empty text fails only while the grace is on; switched off, 60 would be written and the
    // save would succeed.
    settings.login_grace_seconds.set("");
    std::string error;
    EXPECT_FALSE(core::save_settings_file(*system, file, settings, error));
    EXPECT_NE(error.find("猶予期間"), std::string::npos) << error;
    EXPECT_EQ(read_bytes(file), "previous");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Ormelin.json.tmp"));
}

TEST(SettingsStore, AMissingFolderIsReportedNotHidden) {
    testing_support::TempFolder folder;
    auto system = platform::make_system_platform();
    core::EditingModel settings;
    std::string error;
    EXPECT_FALSE(core::save_settings_file(*system, folder.path() / "gone" / "Ormelin.json",
                                          settings, error));
    // A sentence the parent can read, with the system's own words kept.
    EXPECT_EQ(error.rfind("設定ファイルに書き込めませんでした（", 0), 0u) << error;
}
