/*
 * Tests how XdgApplicationSupportLocator picks its folder from an XDG_DATA_HOME value and a home
 * value, both passed in directly. The chosen folder must exist once it is returned. Also checks
 * that this locator and FixedApplicationSupportLocator throw FileSystemError when no usable folder
 * can be named or created.
 */
#include "platform/files/XdgApplicationSupportLocator.h"

#include "platform/files/FileSystemError.h"
#include "platform/files/FixedApplicationSupportLocator.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel::xdg_application_support_locator_test {
namespace {

TEST(XdgApplicationSupportLocatorTest, PicksDataHomeOrFallsBackToHome) {
    testing::TemporaryFolder folder;
    const auto dataHome = (folder.path() / "data").string();
    const auto home = (folder.path() / "home").string();
    const auto homeShare = folder.path() / "home" / ".local" / "share";
    // Only an absolute data home is used as given; unset, empty and relative values all fall back
    // to home/.local/share.
    const struct {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> home;
        std::filesystem::path expected;
    } cases[] = {
        {"data home set", dataHome, home, dataHome},
        {"data home unset", std::nullopt, home, homeShare},
        {"data home empty", std::string(), home, homeShare},
        {"relative data home is ignored", std::string("relative/data"), home, homeShare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither folder exists beforehand, so the is_directory check shows that the call creates
        // the chosen folder.
        const auto directory = XdgApplicationSupportLocator(c.xdgDataHome, c.home).applicationSupportDirectory();
        EXPECT_EQ(directory, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(directory));
    }
}

TEST(XdgApplicationSupportLocatorTest, FailsWithoutAnyUsableFolder) {
    testing::TemporaryFolder folder;
    EXPECT_THROW(XdgApplicationSupportLocator(std::nullopt, std::nullopt).applicationSupportDirectory(),
                 FileSystemError);
    // An empty data home together with a relative home leaves no usable folder.
    EXPECT_THROW(XdgApplicationSupportLocator(std::string(), std::string("relative")).applicationSupportDirectory(),
                 FileSystemError);

    // A regular file where the folder should be cannot become a folder.
    const auto blocked = folder.path() / "blocked";
    { std::ofstream(blocked) << "x"; }
    // blocked is a regular file, so no folder can be created beneath it.
    EXPECT_THROW(XdgApplicationSupportLocator((blocked / "data").string(), std::nullopt).applicationSupportDirectory(),
                 FileSystemError);
    EXPECT_THROW(FixedApplicationSupportLocator(blocked / "data").applicationSupportDirectory(), FileSystemError);
    // A fixed locator given no path throws as well.
    EXPECT_THROW(FixedApplicationSupportLocator(std::nullopt).applicationSupportDirectory(), FileSystemError);
}

} // namespace
} // namespace korvel::xdg_application_support_locator_test
