/*
 * Checks where the two programs keep their files, using a fake platform whose local and roaming
 * folders are switched on or off by each test. get_config_path prefers the local folder; without
 * it the settings app turns to the roaming folder and the monitor to the program folder. That call
 * also creates the folder when it lies under one of the user's folders, whereas the default
 * holiday file and the lock file are merely worked out. The paths lie in a temporary folder, so
 * the tests can also look at what really appears on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/data_folder.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

using core::Program;
using platform::Path;
using platform::path_from_utf8;

namespace {

// A Japanese user name in every path, as on an ordinary Japanese Windows installation.
class DataFolder : public ::testing::Test {
protected:
    // Must stay declared before the three paths, which are built from it.
    testing_support::TempFolder temp{"ormelin-data-folder"};
    const Path local = temp.path() / path_from_utf8("Users/太郎/AppData/Local");
    const Path roaming = temp.path() / path_from_utf8("Users/太郎/AppData/Roaming");
    const Path program = temp.path() / path_from_utf8("Program Files/オルメリン");
    testing_support::FakePlatform platform;

    // The local and roaming folders stay unset here, so a test that sets neither sees the last
    // fallback.
    void SetUp() override { platform.program_folder_path = program; }
};

TEST_F(DataFolder, LocalAppDataServesBothPrograms) {
    platform.local_app_data_folder = local;
    platform.app_data_folder = roaming;
    // The loop variable hides the fixture's path of the same name; the loops that need that path
    // call theirs program_kind.
    for (const Program program : {Program::SettingsApp, Program::Monitor}) {
        // Without this the second round would count the first program's folder as well.
        platform.created_folders.clear();
        std::string error;
        const auto path = core::get_config_path(platform, program, "Ormelin.json", &error);
        ASSERT_TRUE(path) << error;
        EXPECT_EQ(*path, local / "Ormelin" / "Ormelin.json");
        EXPECT_TRUE(std::filesystem::is_directory(local / "Ormelin"));
        ASSERT_EQ(platform.created_folders.size(), 1u);
        EXPECT_EQ(platform.created_folders[0], local / "Ormelin");
        EXPECT_EQ(core::data_folder(platform, program), local / "Ormelin");
    }
    // Created on every call; a folder that exists is no error.
    EXPECT_TRUE(core::get_config_path(platform, Program::Monitor, "kivo_resume_now.flag"));
    // One creation from the loop's last round and one from the call above. data_folder was called
    // in between and added none, so asking for the folder does not create it.
    EXPECT_EQ(platform.created_folders.size(), 2u);
}

TEST_F(DataFolder, WithoutLocalAppDataTheProgramsPart) {
    platform.app_data_folder = roaming;

    const auto settings_path =
        core::get_config_path(platform, Program::SettingsApp, "Ormelin.json");
    ASSERT_TRUE(settings_path);
    EXPECT_EQ(*settings_path, roaming / "Ormelin" / "Ormelin.json");
    EXPECT_TRUE(std::filesystem::is_directory(roaming / "Ormelin"));

    // The monitor keeps its files beside itself and creates nothing there.
    platform.created_folders.clear();
    const auto monitor_path = core::get_config_path(platform, Program::Monitor, "Ormelin.json");
    ASSERT_TRUE(monitor_path);
    EXPECT_EQ(*monitor_path, program / "Ormelin.json");
    EXPECT_TRUE(platform.created_folders.empty());
    // The program folder is not made on disk in this test, so the monitor's path is given without
    // checking that its folder exists.
    EXPECT_FALSE(std::filesystem::exists(program));
    EXPECT_EQ(core::data_folder(platform, Program::Monitor), program);
}

TEST_F(DataFolder, WithNeitherFolderBothUseTheProgramFolder) {
    for (const Program program_kind : {Program::SettingsApp, Program::Monitor}) {
        const auto path = core::get_config_path(platform, program_kind, "Ormelin.json");
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, program / "Ormelin.json");
    }
    EXPECT_TRUE(platform.created_folders.empty());
}

TEST_F(DataFolder, FolderThatCannotBeCreatedGivesNoPath) {
    // With a local folder set, a failed creation ends the lookup: the program folder is known
    // here, yet neither program falls back to it.
    platform.folder_creation_fails = true;
    platform.local_app_data_folder = local;
    for (const Program program_kind : {Program::SettingsApp, Program::Monitor}) {
        std::string error;
        EXPECT_FALSE(core::get_config_path(platform, program_kind, "Ormelin.json", &error));
        EXPECT_EQ(error, "permission denied");
        // No error text wanted: the answer alone tells.
        EXPECT_FALSE(core::get_config_path(platform, program_kind, "Ormelin.json"));
    }

    // The monitor's fallback creates nothing, so nothing can fail there.
    platform.local_app_data_folder.reset();
    // Creation is still set to fail at this point, so the path can come only from a branch that
    // does not try it.
    EXPECT_TRUE(core::get_config_path(platform, Program::Monitor, "Ormelin.json"));
}

TEST_F(DataFolder, DefaultHolidayFileAndLockFileFollowTheirOwnRule) {
    // The last row shows where the two rules part: with neither folder the holiday file lies
    // directly in the program folder, while the lock file keeps its Ormelin subfolder.
    const struct {
        bool has_local;
        bool has_roaming;
        Path holiday_file;
        Path lock_file;
    } cases[] = {
        {true, true, local / "Ormelin" / "syukujitsu.csv", local / "Ormelin" / "Kivo.lock"},
        {false, true, roaming / "Ormelin" / "syukujitsu.csv", roaming / "Ormelin" / "Kivo.lock"},
        {false, false, program / "syukujitsu.csv", program / "Ormelin" / "Kivo.lock"},
    };
    for (const auto& c : cases) {
        // Both are cleared first, or the second row would still have the local folder of the
        // first.
        platform.local_app_data_folder.reset();
        platform.app_data_folder.reset();
        if (c.has_local) {
            platform.local_app_data_folder = local;
        }
        if (c.has_roaming) {
            platform.app_data_folder = roaming;
        }
        // The same in both programs, even where the monitor's state files fall back to the
        // program folder.
        EXPECT_EQ(core::default_holiday_file(platform), c.holiday_file);
        EXPECT_EQ(core::lock_file_path(platform), c.lock_file);
    }
    // These two lookups create nothing, so a caller about to write there cannot count on the
    // folder being present.
    EXPECT_TRUE(platform.created_folders.empty());
    // The disk is checked too, which would show a folder made without passing through the fake's
    // list.
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_FALSE(std::filesystem::exists(roaming));
}

}  // namespace
