#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// Another running copy of an application as the single-instance rules see it.
class DuplicateApplicationProcess {
public:
    using LaunchDate = std::chrono::system_clock::time_point;

    virtual ~DuplicateApplicationProcess() = default;

    virtual int32_t processIdentifier() const = 0;
    // Absent when the system cannot tell the application it belongs to.
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // Absent when the system no longer knows when it started.
    virtual std::optional<LaunchDate> launchDate() const = 0;
    virtual bool isTerminated() const = 0;
    // Asks the system to end the process at once; false when the request was refused.
    virtual bool forceTerminate() = 0;
};

} // namespace korvel
