#pragma once

#include <filesystem>
#include <string_view>

namespace korvel {

// The process's handler of fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP). It
// runs on an alternate stack of the installing thread and uses async-signal-safe calls only: it
// writes a crash record to a path prepared at install, restores the previous actions and lets the
// signal take its course. One installation per process.
class CrashSignalHandler {
public:
    static constexpr std::string_view recordExtension = ".crashrecord";

    // Creates the folder, captures the module table, primes the stack walk and installs. The
    // records name `release` and `environment` (each left out when empty or not one line), so a
    // record is reported as the run that wrote it. False when a handler of ours is already installed
    // or the folder cannot be made.
    static bool install(const std::filesystem::path& recordsDirectory, std::string_view release = {},
                        std::string_view environment = {});

    // Restores the previous actions and alternate stack. Call on the installing thread.
    static void uninstall();
};

} // namespace korvel
