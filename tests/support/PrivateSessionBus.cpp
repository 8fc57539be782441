/*
 * Starts a private dbus-daemon for a test and owns it until destruction. start finds the binary on
 * PATH, writes a bus configuration into a fresh folder under /tmp, and spawns the daemon with its
 * standard output on a pipe. It then reads the first line the daemon prints, which is the bus
 * address. Only start can build an instance, because the constructor is private. The destructor
 * sends SIGTERM, waits for the process and deletes the folder.
 */
#include "tests/support/PrivateSessionBus.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvel::testing {

namespace {

// Walks PATH entry by entry and returns the first candidate with execute permission. An empty
// entry means the current directory: PATH ":/bin" tries "./name", then "/bin/name". When PATH is
// unset it searches "/usr/bin:/bin".
std::optional<std::string> findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The test is `<=` so that a trailing ':' still yields a final empty entry. With "/bin:",
    // start becomes 5, which equals the size, so "." is tried.
    while (start <= folders.size()) {
        const auto end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// Blocks until the child has exited, retrying waitpid when a signal interrupts it, so the child is
// reaped rather than left as a zombie.
void stopAndReap(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start() {
    const auto daemon = findExecutable("dbus-daemon");
    if (!daemon) return nullptr;

    // mkdtemp rewrites the XXXXXX in place, which is why this must be a writable array and not a
    // literal pointer.
    char folderTemplate[] = "/tmp/korvel-bus-XXXXXX";
    if (!::mkdtemp(folderTemplate)) throw std::runtime_error("mkdtemp failed");
    const std::string folder = folderTemplate;
    const std::string config = folder + "/session.conf";
    // With listen unix:dir=folder the daemon creates its socket inside the folder, so remove_all
    // of the folder also clears the socket.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir="
                          << folder
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";

    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of other children. The dup2 onto stdout makes a copy without
    // that flag, so the daemon can still write there.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const std::string configArgument = "--config-file=" + config;
    std::string arguments[] = {*daemon, configArgument, "--nofork", "--nopidfile", "--print-address=1"};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                    arguments[3].data(), arguments[4].data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, which is why strerror takes
    // `spawned`.
    const int spawned = ::posix_spawn(&pid, daemon->c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        std::filesystem::remove_all(folder);
        throw std::runtime_error(std::string("cannot start dbus-daemon: ") + std::strerror(spawned));
    }

    // The daemon prints its address once it listens.
    std::string address;
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // The parent has already closed its write end, so if the daemon exits, read returns 0 and the
    // loop stops instead of blocking. The 10 000 ms limit applies to each poll, not to the whole
    // loop.
    while (address.find('\n') == std::string::npos) {
        if (::poll(&readable, 1, 10'000) <= 0) break;
        char buffer[256];
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        address.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    // No newline covers a poll timeout, a poll error, a read error and end of file. In each case
    // the daemon is stopped and the folder removed before throwing.
    if (address.find('\n') == std::string::npos) {
        stopAndReap(pid);
        std::filesystem::remove_all(folder);
        throw std::runtime_error("dbus-daemon printed no address within 10 s");
    }
    // Erasing from the first newline drops it and anything after it, leaving only the address.
    address.erase(address.find('\n'));
    return std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus(folder, pid, address));
}

PrivateSessionBus::~PrivateSessionBus() {
    stopAndReap(pid_);
    // The error_code overload reports failure through `ignored` instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace korvel::testing
