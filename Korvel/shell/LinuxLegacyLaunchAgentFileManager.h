#pragma once

#include "Korvel/shell/LegacyLaunchAgentFileManaging.h"

namespace korvel {

// No version of the program on Linux ever installed a launch agent, so there is never one to find
// and the legacy clean-up ends at its first step.
class LinuxLegacyLaunchAgentFileManager final : public LegacyLaunchAgentFileManaging {
public:
    bool fileExists(const std::filesystem::path&) override { return false; }
    void removeItem(const std::filesystem::path&) override {}
};

} // namespace korvel
