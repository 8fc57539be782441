#pragma once

#include <filesystem>
#include <vector>

namespace korvel {

// The file-system access of the analytics storage purge.
class PostHogStorageFileManaging {
public:
    virtual ~PostHogStorageFileManaging() = default;
    // True when anything is at the path: a file, a folder or a link, also a dangling one. A path
    // that cannot be looked at counts as present, so that its removal is tried and fails.
    virtual bool itemExists(const std::filesystem::path& path) const = 0;
    // The entries of a folder, hidden ones (a leading ".") left out. Throws FileSystemError.
    virtual std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const = 0;
    // Removes a file, a link (never what it points to) or a folder with everything in it. Throws
    // FileSystemError.
    virtual void removeItem(const std::filesystem::path& path) = 0;
};

// Over the local file system.
class LocalPostHogStorageFileManager final : public PostHogStorageFileManaging {
public:
    bool itemExists(const std::filesystem::path& path) const override;
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override;
    void removeItem(const std::filesystem::path& path) override;
};

} // namespace korvel
