#pragma once

#include <functional>
#include <memory>

namespace korvel {

// Turns SIGTERM, SIGINT and SIGHUP into one call on the Qt main thread: the signal handler only
// writes a byte to a pipe, which a socket notifier on the main loop reads. One instance per
// process; destroying it restores the signals' previous dispositions.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal);
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvel
