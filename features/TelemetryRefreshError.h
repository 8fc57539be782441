#pragma once

#include <exception>
#include <string>
#include <vector>

namespace korvel {

// A telemetry refresh that read nothing usable and met no transport error of its own.
class TelemetryRefreshError : public std::exception {
public:
    explicit TelemetryRefreshError(std::vector<std::string> failures);

    const std::vector<std::string>& failures() const { return failures_; }

    // The text shown to the user.
    std::string errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const TelemetryRefreshError& other) const { return failures_ == other.failures_; }

private:
    std::vector<std::string> failures_;
    std::string description_;
};

} // namespace korvel
