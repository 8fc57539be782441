/*
 * Unloads and deletes the per-user launch agent property list that earlier versions installed.
 * removeLegacyLaunchAgent checks for the file, runs launchctl bootout through the injected runner,
 * and then removes the file. Each step catches and logs its own errors, so the later steps still
 * run. runProcess is the real runner: it uses posix_spawn with output and errors silenced, then
 * blocks until the child ends.
 */
#include "Korvel/shell/LegacyDaemonCleanup.h"

#include "platform/log/Logger.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace korvel {

namespace {

// Closes the spawn attributes however the start ends.
struct LegacyCleanupSpawnActions {
    posix_spawn_file_actions_t actions;
    LegacyCleanupSpawnActions() {
        // Throwing here means the destructor only ever runs on actions that were initialised.
        if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
            throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
        }
    }
    ~LegacyCleanupSpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    LegacyCleanupSpawnActions(const LegacyCleanupSpawnActions&) = delete;
    LegacyCleanupSpawnActions& operator=(const LegacyCleanupSpawnActions&) = delete;
};

} // namespace

const Logger& LegacyDaemonCleanup::logger() {
    // A function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe.
    static const Logger cleanupLogger("com.velkarin.korvel", "LegacyAgentCleanup");
    return cleanupLogger;
}

std::vector<std::string> LegacyDaemonCleanup::makeBootoutArguments(uid_t uid, const std::string& plistPath) {
    return {"bootout", "gui/" + std::to_string(uid), plistPath};
}

int32_t LegacyDaemonCleanup::runProcess(const std::string& executable, const std::vector<std::string>& arguments) {
    LegacyCleanupSpawnActions spawnActions;
    // Only the child's standard output and error are redirected to the null device; its standard
    // input is left as inherited.
    for (const int descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        if (const int error =
                posix_spawn_file_actions_addopen(&spawnActions.actions, descriptor, "/dev/null", O_WRONLY, 0);
            error != 0) {
            throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_addopen");
        }
    }
    // argv[0] is the executable path. The strings live in argumentStorage, so the char pointers
    // taken from it stay valid through the posix_spawn call.
    std::vector<std::string> argumentStorage;
    argumentStorage.reserve(arguments.size() + 1);
    argumentStorage.push_back(executable);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    if (const int error = posix_spawn(&child, executable.c_str(), &spawnActions.actions, nullptr, argv.data(), environ);
        error != 0) {
        throw std::system_error(error, std::generic_category(), "Could not start " + executable);
    }
    int status = 0;
    // Waiting again after EINTR keeps a signal from abandoning the wait before the child ends.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal reports the signal's number, so SIGTERM gives 15.
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

void LegacyDaemonCleanup::removeLegacyLaunchAgent(LegacyLaunchAgentFileManaging& files,
                                                  LegacyDaemonProcessRunning& runner, const std::filesystem::path& home,
                                                  uid_t uid) {
    const auto plist = home / "Library" / "LaunchAgents" / "com.velkarin.korveld.plist";
    try {
        // An error while checking counts as no file, so nothing is unloaded or deleted.
        if (!files.fileExists(plist)) return;
    } catch (const std::exception&) {
        return;
    }
    try {
        // For example, uid 501 runs launchctl with bootout, gui/501 and the full property-list
        // path.
        const int32_t status = runner.runProcess("/bin/launchctl", makeBootoutArguments(uid, plist.string()));
        // A not-loaded agent answers non-zero; its file is stale all the same.
        if (status != 0) logger().error("Legacy launchctl bootout exited with {}; removing stale plist anyway", status);
    } catch (const std::exception& error) {
        logger().error("Legacy launchctl bootout failed: {}", error.what());
    }
    try {
        // Runs after the bootout whatever its status or exception was.
        files.removeItem(plist);
        logger().info("Removed legacy Korvel LaunchAgent plist");
    } catch (const std::exception& error) {
        logger().error("Could not remove legacy Korvel LaunchAgent plist: {}", error.what());
    }
}

} // namespace korvel
