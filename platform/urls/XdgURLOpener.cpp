#include "platform/urls/XdgURLOpener.h"

#include "platform/log/Logger.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace korvel {

namespace {

const Logger& urlOpenerLogger() {
    static const Logger logger("com.velkarin.korvel", "URLOpener");
    return logger;
}

} // namespace

XdgURLOpener::XdgURLOpener(std::string program) : program_(std::move(program)) {}

XdgURLOpener::~XdgURLOpener() { reapFinishedChildren(); }

bool XdgURLOpener::open(const std::string& url) {
    reapFinishedChildren();
    if (url.empty() || url.front() == '-') {
        urlOpenerLogger().error("Not opening \"{}\": {} would read it as an option", url, program_);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Our descriptors (devices, sockets, the log) stay ours; the child starts with no signal blocked.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    std::string program = program_;
    std::string argument = url;
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int result = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv, environ);

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        urlOpenerLogger().error("Cannot open {}: {} could not be started: {}", url, program_, std::strerror(result));
        return false;
    }
    children_.push_back(child);
    return true;
}

// The handler usually exits soon after handing the URL on; its entry is collected at the next
// open rather than by waiting, so the caller's thread never blocks.
void XdgURLOpener::reapFinishedChildren() {
    std::erase_if(children_, [](pid_t child) {
        const pid_t reaped = ::waitpid(child, nullptr, WNOHANG);
        return reaped == child || reaped < 0;
    });
}

} // namespace korvel
