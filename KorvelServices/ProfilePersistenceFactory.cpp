/*
 * Builds the profile store and wraps loading. Any std::exception from setting up the file store is
 * logged and answered with an in-memory store, and any std::exception from loading is logged and
 * answered with an empty list, so callers get a usable result without handling those errors.
 */
#include "KorvelServices/ProfilePersistenceFactory.h"

#include "KorvelServices/FileProfilePersistence.h"
#include "KorvelServices/InMemoryProfilePersistence.h"
#include "platform/files/XdgApplicationSupportLocator.h"
#include "platform/log/Logger.h"

namespace korvel {

std::shared_ptr<ProfilePersistence> ProfilePersistenceFactory::makeDefault(const Logger& logger) {
    // Resolves the support directory from the environment, then takes the same path as the
    // two-argument form.
    return makeDefault(logger, XdgApplicationSupportLocator::fromEnvironment());
}

std::shared_ptr<ProfilePersistence>
ProfilePersistenceFactory::makeDefault(const Logger& logger, const ApplicationSupportLocating& applicationSupport) {
    try {
        // atDefaultPlace and the constructor both run inside the try, so a failure in either falls
        // back to memory.
        return std::make_shared<FileProfilePersistence>(FileProfilePersistence::atDefaultPlace(applicationSupport));
    } catch (const std::exception& error) {
        logger.error("FileProfilePersistence init failed ({}); falling back to in-memory — changes will NOT persist",
                     error.what());
        return std::make_shared<InMemoryProfilePersistence>();
    }
}

std::shared_ptr<ProfilePersistence> ProfilePersistenceFactory::makeDefault(const std::filesystem::path& directory,
                                                                           const Logger& logger) {
    try {
        return std::make_shared<FileProfilePersistence>(FileProfilePersistence::inDirectory(directory));
    } catch (const std::exception& error) {
        logger.error("FileProfilePersistence(directory:) init failed ({}); falling back to in-memory", error.what());
        return std::make_shared<InMemoryProfilePersistence>();
    }
}

std::vector<DeviceProfile> ProfilePersistenceFactory::loadProfiles(ProfilePersistence& persistence,
                                                                   const Logger& logger) {
    try {
        return persistence.loadProfiles();
    } catch (const std::exception& error) {
        logger.error("loadProfiles failed: {}", error.what());
        // To the caller a load failure looks the same as having no stored profiles; only the log
        // tells them apart.
        return {};
    }
}

} // namespace korvel
