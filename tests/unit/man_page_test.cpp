// The manual page's FILES section names every file the programs keep, under the folder the
// programs put it in, so a parent who looks for the password or the history finds it there.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/files/admin_override.h"
#include "core/files/autostart.h"
#include "core/files/data_folder.h"
#include "core/files/handoff.h"
#include "core/files/history.h"
#include "core/rules/settings.h"
#include "core/files/usage.h"
#include "platform/registry.h"

#ifndef _WIN32

namespace {

// Holds the manual page against the names the code itself uses: files_section cuts the FILES
// section out of the page at ORMELIN_MAN_PAGE, and the test looks in it for one line per expected
// file. A page that cannot be opened and a page without that section both give an empty string,
// which the test rejects before it compares anything.
std::string files_section() {
    std::ifstream in(ORMELIN_MAN_PAGE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    const size_t start = page.find("\n.SH FILES\n");
    if (start == std::string::npos) {
        return {};
    }
    // The search starts one character on, or it would find the FILES heading again. If no section
    // follows, find gives npos and substr stops at the end of the page.
    return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

TEST(ManPage, FilesNamesEveryFileTheProgramsKeep) {
    const std::string files = files_section();
    ASSERT_FALSE(files.empty()) << "no FILES section in " << ORMELIN_MAN_PAGE;
    const std::string data = "\n.I ~/.local/share/" + std::string(core::DATA_FOLDER_NAME) + "/";
    const std::string registry = "\n.I ~/.config/" + std::string(platform::REGISTRY_STORE_FOLDER) +
                                 "/" + std::string(platform::REGISTRY_STORE_FILE);
    const std::string autostart =
        "\n.I ~/.config/autostart/" + std::string(core::APP_NAME) + ".desktop";
    const std::string expected[] = {
        data + std::string(core::SETTINGS_FILE_NAME),
        data + std::string(core::AVAILABLE_TIME_USAGE_FILE),
        data + std::string(core::ADMIN_OVERRIDE_FILE),
        data + std::string(core::UNLOCK_AUTH_FILE),
        data + std::string(core::RESUME_MONITOR_FILE),
        data + std::string(core::HISTORY_FILE),
        data + std::string(core::LOCK_FILE_NAME),
        data + std::string(core::DEFAULT_HOLIDAY_FILE_NAME),
        registry,
        autostart,
    };
    // A newline on both sides makes the entry match a whole line, so a longer name that begins the
    // same does not count.
    for (const std::string& entry : expected) {
        EXPECT_NE(files.find(entry + "\n"), std::string::npos) << entry.substr(1);
    }
}

}  // namespace

#endif
