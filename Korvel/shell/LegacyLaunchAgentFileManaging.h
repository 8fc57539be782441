#pragma once

#include <filesystem>

namespace korvel {

// The file operations of the legacy clean-up.
class LegacyLaunchAgentFileManaging {
public:
    virtual ~LegacyLaunchAgentFileManaging() = default;
    virtual bool fileExists(const std::filesystem::path& path) = 0;
    // Throws with the system's reason on failure.
    virtual void removeItem(const std::filesystem::path& path) = 0;
};

} // namespace korvel
