/*
 * Checks how UdevRule decides that its rule file is installed. A RuleFolders object builds a fresh
 * temporary tree of five rule folders, the tests drop files into those folders, and they ask
 * UdevRule::isInstalledIn whether the rule is found. The second test checks the real folder list
 * and the rule's file name against the build-time KORVEL_INSTALL_PREFIX and KORVEL_UDEV_RULE. Each
 * RuleFolders deletes its tree when it is destroyed, so every tree starts out empty.
 */
#include "hid/UdevRule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::udev_rule_test {
namespace {

namespace fs = std::filesystem;

// The rule folders of a system, under a temporary root.
class RuleFolders {
public:
    RuleFolders() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable
        // buffer that ends in exactly those six characters; after the call it holds the name of
        // the directory that was created.
        std::string pattern = (fs::temp_directory_path() / "korvel-udev-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        for (const char* folder : {"etc/udev/rules.d", "run/udev/rules.d", "usr/lib/udev/rules.d", "lib/udev/rules.d",
                                   "usr/local/lib/udev/rules.d"}) {
            folders_.push_back(root_ / folder);
            fs::create_directories(folders_.back());
        }
    }
    ~RuleFolders() {
        // The error_code overload of remove_all reports failure through `ignored` instead of
        // throwing, so a failed cleanup cannot throw out of a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const std::vector<fs::path>& folders() const { return folders_; }
    // Only the file's name matters to the check, so a single newline is enough content; the
    // temporary ofstream closes the file at the end of the statement.
    void put(const fs::path& folder, const std::string& name) const { std::ofstream(folder / name) << "\n"; }

private:
    fs::path root_;
    std::vector<fs::path> folders_;
};

TEST(UdevRuleTest, TheRuleIsFoundInEveryRuleFolderAndOnlyUnderItsName) {
    // Each of the five folders gets its own fresh tree, so a rule left in an earlier folder cannot
    // make a later pass succeed.
    for (std::size_t index = 0; index < 5; ++index) {
        const RuleFolders tree;
        SCOPED_TRACE(tree.folders()[index].string());
        tree.put(tree.folders()[index], UdevRule::ruleFileName);
        EXPECT_TRUE(UdevRule::isInstalledIn(tree.folders()));
    }
    const RuleFolders tree;
    EXPECT_FALSE(UdevRule::isInstalledIn(tree.folders())) << "no rule at all";
    // These files are near misses: another number prefix, an extra suffix, and another name in
    // another folder. None of them may count as the rule.
    tree.put(tree.folders()[0], "69-korvel.rules");
    tree.put(tree.folders()[0], "70-korvel.rules.bak");
    tree.put(tree.folders()[1], "70-other.rules");
    EXPECT_FALSE(UdevRule::isInstalledIn(tree.folders())) << "other rules are not ours";
    // A folder that does not exist has to give false rather than an error.
    EXPECT_FALSE(UdevRule::isInstalledIn({tree.folders()[0] / "missing"})) << "a folder that is not there";
    EXPECT_FALSE(UdevRule::isInstalledIn({}));
}

// udev's folders, then the one `cmake --install` puts the rule in; the name is the shipped file's.
TEST(UdevRuleTest, LooksInUdevsFoldersAndTheInstallPrefixs) {
    // EXPECT_EQ compares vectors element by element, so the order of the folders is part of what
    // is checked, not only which folders are listed.
    const std::vector<fs::path> expected = {
        "/etc/udev/rules.d",
        "/run/udev/rules.d",
        "/usr/lib/udev/rules.d",
        "/lib/udev/rules.d",
        fs::path(KORVEL_INSTALL_PREFIX) / "lib/udev/rules.d",
    };
    EXPECT_EQ(UdevRule::ruleFolders(), expected);
    EXPECT_EQ(fs::path(KORVEL_UDEV_RULE).filename(), UdevRule::ruleFileName);
    EXPECT_EQ(fs::path(UdevRule::rulePath).filename(), UdevRule::ruleFileName) << "the commands install it there";
}

} // namespace
} // namespace korvel::udev_rule_test
