#include "platform/urls/XdgURLOpener.h"

#include "platform/log/Logger.h"

#include <asio/posix/stream_descriptor.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <list>
#include <vector>

extern char** environ;

namespace korvel {

namespace {

const Logger& urlOpenerLogger() {
    static const Logger logger("com.velkarin.korvel", "URLOpener");
    return logger;
}

} // namespace

struct XdgURLOpener::State : std::enable_shared_from_this<XdgURLOpener::State> {
    // A started program, watched through its process descriptor until it ends.
    struct Watch {
        pid_t child;
        std::string url;
        asio::posix::stream_descriptor ended;
    };
    // One started where no process descriptor could be had.
    struct Unwatched {
        pid_t child;
        std::string url;
    };

    State(asio::any_io_executor executor, FailureHandler onFailure, std::string program)
        : executor(std::move(executor)),
          onFailure(std::move(onFailure)),
          program(std::move(program)) {}

    // What ended by now is collected; nobody is told any more.
    ~State() {
        for (const auto& started : watches) ::waitpid(started.child, nullptr, WNOHANG);
        for (const auto& started : unwatched) ::waitpid(started.child, nullptr, WNOHANG);
    }

    void watch(pid_t child, const std::string& url) {
        // glibc 2.36 declares no pidfd_open for C++: hence syscall().
        const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        if (descriptor < 0) {
            // An old kernel: the program is collected at the next open, and how it ended is told then.
            unwatched.push_back({child, url});
            return;
        }
        auto& watch = watches.emplace_back(Watch{child, url, asio::posix::stream_descriptor(executor)});
        const auto position = std::prev(watches.end());
        std::error_code unwatchable;
        watch.ended.assign(descriptor, unwatchable);
        if (unwatchable) {
            ::close(descriptor);
            watches.erase(position);
            unwatched.push_back({child, url});
            return;
        }
        watch.ended.async_wait(asio::posix::stream_descriptor::wait_read,
                               [weak = weak_from_this(), position](const std::error_code& error) {
                                   const auto self = weak.lock();
                                   if (!self || error) return;
                                   const pid_t child = position->child;
                                   const std::string url = position->url;
                                   self->watches.erase(position);
                                   self->collect(child, url);
                               });
    }

    void collect(pid_t child, const std::string& url) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) != child) return; // collected elsewhere: nothing to tell
        ended(url, status);
    }

    // The programs watched without a descriptor that have ended.
    void reapUnwatched() {
        std::erase_if(unwatched, [this](const Unwatched& started) {
            int status = 0;
            const pid_t reaped = ::waitpid(started.child, &status, WNOHANG);
            if (reaped == started.child) ended(started.url, status);
            return reaped == started.child || reaped < 0;
        });
    }

    void ended(const std::string& url, int status) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        // The program's own explanation, if it gave one, went to our standard error beside this.
        if (WIFEXITED(status)) {
            urlOpenerLogger().error("Cannot open {}: {} exited with status {}", url, program, WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            urlOpenerLogger().error("Cannot open {}: {} was ended by signal {} ({})", url, program, WTERMSIG(status),
                                    ::strsignal(WTERMSIG(status)));
        }
        if (onFailure) onFailure(url);
    }

    asio::any_io_executor executor;
    FailureHandler onFailure;
    std::string program;
    // A list, so a watch stays where it is while others come and go.
    std::list<Watch> watches;
    std::vector<Unwatched> unwatched;
};

XdgURLOpener::XdgURLOpener(asio::any_io_executor executor, FailureHandler onFailure, std::string program)
    : state_(std::make_shared<State>(std::move(executor), std::move(onFailure), std::move(program))) {}

XdgURLOpener::~XdgURLOpener() = default;

bool XdgURLOpener::open(const std::string& url) {
    state_->reapUnwatched();
    const auto& program = state_->program;
    if (url.empty() || url.front() == '-') {
        urlOpenerLogger().error("Not opening \"{}\": {} would read it as an option", url, program);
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

    std::string programText = program;
    std::string argument = url;
    char* const argv[] = {programText.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int result = posix_spawnp(&child, programText.c_str(), &actions, &attributes, argv, environ);

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        urlOpenerLogger().error("Cannot open {}: {} could not be started: {}", url, program, std::strerror(result));
        return false;
    }
    state_->watch(child, url);
    return true;
}

} // namespace korvel
