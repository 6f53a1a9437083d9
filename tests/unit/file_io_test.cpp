// Reading a whole shared file: the bytes exactly as stored, and a clear answer for what is not
// a readable file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/file_io.h"
#include "support/temp_folder.h"

namespace {

using core::ReadStatus;
using testing_support::TempFolder;

TEST(ReadWholeFile, GivesTheBytesAsStored) {
    TempFolder folder;
    std::string bytes("\xEF\xBB\xBF{\"a\": 1}\r\n\0tail", 17);
    bytes.append("日本語");
    const std::string contents[] = {std::string(), bytes, std::string(1 << 20, 'x')};
    for (const std::string& content : contents) {
        testing_support::write_bytes(folder.path() / "file", content);
        std::string read = "stale";
        std::string error;
        EXPECT_EQ(core::read_whole_file(folder.path() / "file", read, error), ReadStatus::Ok);
        EXPECT_EQ(read, content);
        EXPECT_EQ(error, "");
    }
}

TEST(ReadWholeFile, TellsAMissingFileFromOneThatCannotBeRead) {
    TempFolder folder;
    std::string content;
    std::string error;
    EXPECT_EQ(core::read_whole_file(folder.path() / "absent", content, error), ReadStatus::Missing);

    // A folder where the file belongs is a failure with the path in the text, not a crash.
    std::filesystem::create_directory(folder.path() / "Ormelin.json");
    EXPECT_EQ(core::read_whole_file(folder.path() / "Ormelin.json", content, error),
              ReadStatus::Failed);
    EXPECT_NE(error.find("Ormelin.json: "), std::string::npos) << error;
}

}  // namespace
