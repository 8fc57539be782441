/*
 * Starts an Xvfb server for a test and owns it until destruction. start finds Xvfb on PATH and
 * spawns it with -displayfd 3 and TCP listening off, sending stderr to /dev/null. Xvfb picks a
 * free display and writes its number to a pipe, which start reads with a 10 s limit per poll.
 * start returns the display name ":N". The destructor sends SIGTERM and reaps the process.
 */
#include "tests/support/XvfbDisplay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvel::testing {

namespace {

// Uses the same PATH walk as elsewhere, with empty entries meaning ".". An empty result means no
// executable Xvfb was found.
std::string findXvfb() {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

void stopXvfb(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::unique_ptr<XvfbDisplay> XvfbDisplay::start(const std::string& screen) {
    const auto xvfb = findXvfb();
    if (xvfb.empty()) return nullptr;

    // Xvfb writes the display number it took to this descriptor once it accepts connections.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Target 3 must match the "-displayfd", "3" arguments. The duplicate lacks O_CLOEXEC, so it
    // survives exec.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arguments[] = {xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen};
    // The array has one more slot than there are arguments and is value-initialised, so the final
    // slot stays nullptr as execve requires.
    char* argv[std::size(arguments) + 1] = {};
    for (std::size_t index = 0; index < std::size(arguments); ++index) argv[index] = arguments[index].data();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(spawned));
    }

    std::string number;
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // Reading stops at the first newline. It also stops on a poll timeout or error, or on end of
    // file, which read reports once Xvfb exits, because the parent's write end is closed.
    while (number.find('\n') == std::string::npos) {
        if (::poll(&readable, 1, 10'000) <= 0) break;
        char buffer[32];
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        number.append(buffer, std::size_t(count));
    }
    ::close(pipeEnds[0]);
    // Without a newline Xvfb never reported a display, so it is stopped and reaped before
    // throwing.
    if (number.find('\n') == std::string::npos) {
        stopXvfb(pid);
        throw std::runtime_error("Xvfb named no display within 10 s");
    }
    // For example, "99\n" becomes "99", and the name becomes ":99".
    number.erase(number.find('\n'));
    return std::unique_ptr<XvfbDisplay>(new XvfbDisplay(pid, ":" + number));
}

XvfbDisplay::~XvfbDisplay() { stopXvfb(pid_); }

} // namespace korvel::testing
