#pragma once

#include <exception>

namespace korvel {

// Thrown by the operations that observe task cancellation (sleeps, cancellable waits, explicit checks).
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The task was cancelled."; }
};

// Thrown by withTimeout when the operation did not finish within its limit.
class TimeoutError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation timed out."; }
};

} // namespace korvel
