/*
 * Carries signals to the Qt main loop by the self-pipe method. The constructor makes a
 * non-blocking, close-on-exec pipe and publishes its write end in a global for the handler. It
 * watches the read end with a QSocketNotifier, then installs the handler for each signal, keeping
 * the previous actions. Each signal writes one byte, and the notifier's slot drains every byte and
 * calls onSignal once per byte with the signal number. The destructor undoes these steps in
 * reverse order.
 */
#include "Korvel/app/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace korvel {

namespace {

constexpr std::array handledSignals{SIGTERM, SIGINT, SIGHUP};

// The write end, read by the signal handler: an int written once before the handlers go in.
std::atomic<int> signalPipeWriteEnd{-1};

// Uses only write() and errno, both usable inside a signal handler. errno is saved and restored so
// the interrupted code still sees its own value.
extern "C" void writeSignalToPipe(int signal) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Nothing to do about a full pipe: the bytes already in it will end the program.
    [[maybe_unused]] const auto written = ::write(signalPipeWriteEnd.load(), &byte, 1);
    errno = savedErrno;
}

} // namespace

struct TerminationSignals::State {
    std::array<int, 2> pipe{-1, -1};
    std::array<struct sigaction, handledSignals.size()> previous{};
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(std::function<void(int signal)> onSignal) : state_(std::make_unique<State>()) {
    // The global write end doubles as the one-instance check: it is -1 only while no instance
    // exists.
    if (signalPipeWriteEnd.load() != -1) throw std::logic_error("termination signals are already handled");
    // With a non-blocking pipe, the handler never stalls on a full pipe, and the drain loop ends
    // when read() fails with EAGAIN instead of blocking.
    if (::pipe2(state_->pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot make the signal pipe");
    }
    // Stored before the handlers go in, so a handler never writes to -1.
    signalPipeWriteEnd.store(state_->pipe[1]);
    state_->notifier = std::make_unique<QSocketNotifier>(state_->pipe[0], QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated,
                     [readEnd = state_->pipe[0], onSignal = std::move(onSignal)] {
                         // Reading one byte at a time until read() stops returning 1 delivers
                         // signals that arrived together as separate calls.
                         unsigned char byte = 0;
                         while (::read(readEnd, &byte, 1) == 1) onSignal(byte);
                     });
    for (size_t index = 0; index < handledSignals.size(); ++index) {
        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        // With SA_RESTART, system calls interrupted by one of these signals resume instead of
        // failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(handledSignals[index], &action, &state_->previous[index]);
    }
}

// The previous actions are restored first, and only then is the write end cleared and closed, so
// no handler of this class can run against a closed or reused descriptor.
TerminationSignals::~TerminationSignals() {
    for (size_t index = 0; index < handledSignals.size(); ++index) {
        ::sigaction(handledSignals[index], &state_->previous[index], nullptr);
    }
    state_->notifier.reset();
    signalPipeWriteEnd.store(-1);
    ::close(state_->pipe[0]);
    ::close(state_->pipe[1]);
}

} // namespace korvel
