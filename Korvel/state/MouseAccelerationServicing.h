#pragma once

#include <optional>

namespace korvel {

// The system's pointer acceleration for mice, as the tuning page shows it (0 to 3).
struct MouseAccelerationState {
    bool isSupported = false;
    // Absent when the system reports none.
    std::optional<double> value;

    bool operator==(const MouseAccelerationState&) const = default;
};

// Reads and writes the system's pointer acceleration. Main thread only; both calls are quick.
class MouseAccelerationServicing {
public:
    virtual ~MouseAccelerationServicing() = default;

    // Never fails: what cannot be read is the unsupported state.
    virtual MouseAccelerationState readAccelerationState() = 0;
    // Throws an exception whose what() is a text for the user when the write fails.
    virtual void writeAcceleration(double value) = 0;
};

} // namespace korvel
