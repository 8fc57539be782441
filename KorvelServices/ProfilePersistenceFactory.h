#pragma once

#include "KorvelServices/ProfilePersistence.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace korvel {

class ApplicationSupportLocating;
class Logger;

// Sets up the profile store, falling back to memory when the file store cannot be set up, and
// loads tolerantly. None of these fail.
struct ProfilePersistenceFactory {
    ProfilePersistenceFactory() = delete;

    // The file store at its default place under $XDG_DATA_HOME (or ~/.local/share).
    static std::shared_ptr<ProfilePersistence> makeDefault(const Logger& logger);
    static std::shared_ptr<ProfilePersistence> makeDefault(const Logger& logger,
                                                           const ApplicationSupportLocating& applicationSupport);
    static std::shared_ptr<ProfilePersistence> makeDefault(const std::filesystem::path& directory,
                                                           const Logger& logger);

    // The stored list, or an empty one when loading fails.
    static std::vector<DeviceProfile> loadProfiles(ProfilePersistence& persistence, const Logger& logger);
};

} // namespace korvel
