#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// What the application calls while quitting, so that the mouse behaves normally without it: every
// diverted control goes back to normal reporting. It never fails; the application waits for it a
// fixed time and then cancels it.
class TerminationButtonRestoring {
public:
    // Controls of one target that are diverted as far as the runtime knows.
    struct DivertedControls {
        std::string device;
        uint8_t deviceIndex = 0xFF;
        std::vector<uint16_t> controlIDs;
        bool operator==(const DivertedControls&) const = default;
    };

    virtual ~TerminationButtonRestoring() = default;

    virtual asio::awaitable<void> restoreDivertedButtonsForTermination() = 0;

    // Any thread, also while a restore runs: what is still diverted, for a restore cut off at its
    // time limit.
    virtual std::vector<DivertedControls> divertedControls() const { return {}; }
};

// Logs that the restore did not end within `limit`, with what it left diverted.
void logTerminationRestoreCutOff(const TerminationButtonRestoring& restoring, std::chrono::milliseconds limit);

} // namespace korvel
