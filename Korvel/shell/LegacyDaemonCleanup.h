#pragma once

#include "Korvel/shell/LegacyDaemonProcessRunning.h"
#include "Korvel/shell/LegacyLaunchAgentFileManaging.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

class Logger;

// Removal of the per-user launch agent that earlier versions started at login with. Run once at
// start-up, on the main thread; it waits for the agent's unload.
struct LegacyDaemonCleanup {
    // Category "LegacyAgentCleanup"; made on first use and kept for the run.
    static const Logger& logger();

    // "bootout", "gui/<uid>", the property list's path.
    static std::vector<std::string> makeBootoutArguments(uid_t uid, const std::string& plistPath);

    // Starts `executable` with `arguments`, its output and errors to the null device, and waits for
    // it: the exit status (the signal's number for a killed one). Throws std::system_error when it
    // cannot be started.
    static int32_t runProcess(const std::string& executable, const std::vector<std::string>& arguments);

    // Looks for the agent's property list under `home`/Library/LaunchAgents; when it is there,
    // unloads the agent and deletes the file, whatever the unload answered. Never throws.
    static void removeLegacyLaunchAgent(LegacyLaunchAgentFileManaging& files, LegacyDaemonProcessRunning& runner,
                                        const std::filesystem::path& home, uid_t uid);
};

// Runs programs through LegacyDaemonCleanup::runProcess.
class SystemLegacyDaemonProcessRunner final : public LegacyDaemonProcessRunning {
public:
    int32_t runProcess(const std::string& executable, const std::vector<std::string>& arguments) override {
        return LegacyDaemonCleanup::runProcess(executable, arguments);
    }
};

} // namespace korvel
