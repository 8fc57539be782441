#pragma once

#include <asio/awaitable.hpp>

namespace korvel {

// What the application calls while quitting, so that the mouse behaves normally without it: every
// diverted control goes back to normal reporting. It never fails; the application waits for it a
// fixed time and then cancels it.
class TerminationButtonRestoring {
public:
    virtual ~TerminationButtonRestoring() = default;

    virtual asio::awaitable<void> restoreDivertedButtonsForTermination() = 0;
};

} // namespace korvel
