#pragma once

#include <filesystem>

namespace korvel {

// Finds the per-user folder where applications keep their data files.
class ApplicationSupportLocating {
public:
    virtual ~ApplicationSupportLocating() = default;

    // The folder, created with any missing parents when it does not exist yet. Throws
    // FileSystemError when there is no such folder or it cannot be created.
    virtual std::filesystem::path applicationSupportDirectory() const = 0;
};

} // namespace korvel
