#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// Runs a program to its end, so the legacy clean-up can be tested without starting one.
class LegacyDaemonProcessRunning {
public:
    virtual ~LegacyDaemonProcessRunning() = default;
    // The termination status; throws when the program cannot be started.
    virtual int32_t runProcess(const std::string& executable, const std::vector<std::string>& arguments) = 0;
};

} // namespace korvel
