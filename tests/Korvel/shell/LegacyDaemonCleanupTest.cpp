/*
 * Tests a routine that removes an old per-user launch agent plist. It checks whether the file
 * exists, runs `launchctl bootout` for the user's GUI domain, and then removes the file, logging
 * under a fixed subsystem and category. Two fakes append to one journal, so each test checks the
 * order of the existence check, the process run and the removal. A capturing sink collects the log
 * lines. Further tests cover a missing agent, the Linux file manager, the argument list and the
 * real process runner.
 */
#include "Korvel/shell/LegacyDaemonCleanup.h"

#include "Korvel/shell/LinuxLegacyLaunchAgentFileManager.h"
#include "platform/log/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace korvel::legacy_daemon_cleanup_test {

// Both fakes write into one journal, so a test sees the order of the unload and the removal.
struct LegacyCleanupJournal {
    // Entries take the form "exists <path>", "run <executable> <arguments…>" or "remove <path>".
    std::vector<std::string> entries;
};

class FakeLegacyFiles final : public LegacyLaunchAgentFileManaging {
public:
    // Keeps a reference, so the journal must outlive the fake; tests declare it first.
    explicit FakeLegacyFiles(LegacyCleanupJournal& journal) : journal_(journal) {}
    // What `fileExists` answers.
    bool present = true;
    // When set, `removeItem` throws with this message after journaling the attempt, so the removal
    // still shows in the journal.
    std::optional<std::string> removeFailure;

    bool fileExists(const std::filesystem::path& path) override {
        journal_.entries.push_back("exists " + path.string());
        return present;
    }
    void removeItem(const std::filesystem::path& path) override {
        journal_.entries.push_back("remove " + path.string());
        if (removeFailure) throw std::runtime_error(*removeFailure);
    }

private:
    LegacyCleanupJournal& journal_;
};

class FakeLegacyRunner final : public LegacyDaemonProcessRunning {
public:
    explicit FakeLegacyRunner(LegacyCleanupJournal& journal) : journal_(journal) {}
    // The status `runProcess` returns when it does not throw.
    int32_t exitStatus = 0;
    // When set, `runProcess` throws after journaling, standing in for a process that cannot start.
    std::optional<std::string> launchFailure;

    int32_t runProcess(const std::string& executable, const std::vector<std::string>& arguments) override {
        std::string entry = "run " + executable;
        for (const auto& argument : arguments) entry += " " + argument;
        journal_.entries.push_back(entry);
        if (launchFailure) throw std::runtime_error(*launchFailure);
        return exitStatus;
    }

private:
    LegacyCleanupJournal& journal_;
};

TEST(LegacyDaemonCleanupTest, UnloadsThenDeletesAPresentAgentWhateverTheUnloadAnswers) {
    const std::string plist = "/home/u/Library/LaunchAgents/com.velkarin.korveld.plist";
    const struct {
        const char* name;
        int32_t exitStatus;
        std::optional<std::string> launchFailure;
        std::optional<std::string> removeFailure;
        std::vector<LogLine> lines;
    } cases[] = {
        {"unloaded and deleted",
         0,
         std::nullopt,
         std::nullopt,
         {{LogLevel::info, "", "", "Removed legacy Korvel LaunchAgent plist"}}},
        {"the agent was not loaded",
         5,
         std::nullopt,
         std::nullopt,
         {{LogLevel::error, "", "", "Legacy launchctl bootout exited with 5; removing stale plist anyway"},
          {LogLevel::info, "", "", "Removed legacy Korvel LaunchAgent plist"}}},
        {"launchctl cannot start",
         0,
         "No such file or directory",
         std::nullopt,
         {{LogLevel::error, "", "", "Legacy launchctl bootout failed: No such file or directory"},
          {LogLevel::info, "", "", "Removed legacy Korvel LaunchAgent plist"}}},
        {"the file cannot be deleted",
         0,
         std::nullopt,
         "Permission denied",
         {{LogLevel::error, "", "", "Could not remove legacy Korvel LaunchAgent plist: Permission denied"}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // One sink per case, so each case's lines are compared on their own.
        const CapturingLogSink log;
        LegacyCleanupJournal journal;
        FakeLegacyFiles files(journal);
        files.removeFailure = testCase.removeFailure;
        FakeLegacyRunner runner(journal);
        runner.exitStatus = testCase.exitStatus;
        runner.launchFailure = testCase.launchFailure;
        // Home "/home/u" gives the plist path under Library/LaunchAgents, and user id 501 gives
        // the domain gui/501.
        LegacyDaemonCleanup::removeLegacyLaunchAgent(files, runner, "/home/u", 501);
        EXPECT_EQ(journal.entries,
                  (std::vector<std::string>{"exists " + plist, "run /bin/launchctl bootout gui/501 " + plist,
                                            "remove " + plist}));
        // The table gives only level and message; every line shares the same subsystem and
        // category, so those are filled in here.
        auto expected = testCase.lines;
        for (auto& line : expected) {
            line.subsystem = "com.velkarin.korvel";
            line.category = "LegacyAgentCleanup";
        }
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(LegacyDaemonCleanupTest, WithoutTheAgentNothingRunsAndNothingIsLogged) {
    const CapturingLogSink log;
    LegacyCleanupJournal journal;
    FakeLegacyFiles files(journal);
    files.present = false;
    FakeLegacyRunner runner(journal);
    LegacyDaemonCleanup::removeLegacyLaunchAgent(files, runner, "/home/u", 501);
    // With no file present, neither the runner nor the removal is reached.
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"exists /home/u/Library/LaunchAgents/com.velkarin.korveld.plist"}));
    EXPECT_TRUE(log.lines().empty());

    // On Linux there is never an agent to find.
    LinuxLegacyLaunchAgentFileManager linuxFiles;
    // Reuses the same journal: its size staying at 1 shows that this call neither ran a process
    // nor removed a file.
    LegacyDaemonCleanup::removeLegacyLaunchAgent(linuxFiles, runner, "/home/u", 501);
    EXPECT_EQ(journal.entries.size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(LegacyDaemonCleanupTest, TheProcessRunnerReturnsTheExitStatusOrThrows) {
    EXPECT_EQ(LegacyDaemonCleanup::makeBootoutArguments(501, "/p.plist"),
              (std::vector<std::string>{"bootout", "gui/501", "/p.plist"}));
    // Output on stdout and stderr does not change the result; only the exit code is returned.
    EXPECT_EQ(LegacyDaemonCleanup::runProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 0"}), 0);
    EXPECT_EQ(LegacyDaemonCleanup::runProcess("/bin/sh", {"-c", "exit 3"}), 3);
    // An executable that cannot be started throws `std::system_error` instead of returning a
    // status.
    EXPECT_THROW(LegacyDaemonCleanup::runProcess("/nonexistent/launchctl", {"bootout"}), std::system_error);
}

} // namespace korvel::legacy_daemon_cleanup_test
