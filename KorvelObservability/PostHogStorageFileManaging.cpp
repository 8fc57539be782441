/*
 * Implements the storage purge's file access over std::filesystem using error codes. Each failure
 * becomes a FileSystemError that names the action and the path, except in the existence check,
 * which never throws.
 */
#include "KorvelObservability/PostHogStorageFileManaging.h"

#include "platform/files/FileSystemError.h"

namespace korvel {

bool LocalPostHogStorageFileManager::itemExists(const std::filesystem::path& path) const {
    std::error_code error;
    // symlink_status looks at a link itself rather than its target, so a dangling link still
    // counts as present.
    const auto status = std::filesystem::symlink_status(path, error);
    // not_found is checked first, so a missing path reads as absent whatever the error code holds.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    // A type of none means the status could not be read; with an error set, that case counts as
    // present.
    return status.type() != std::filesystem::file_type::none || error;
}

std::vector<std::filesystem::path>
LocalPostHogStorageFileManager::contentsOfDirectory(const std::filesystem::path& folder) const {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) throw FileSystemError("list folder", folder, error);
    std::vector<std::filesystem::path> contents;
    // increment(error) is used instead of ++ so that a failure during listing lands in error,
    // which is checked after the loop.
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        const auto& path = entries->path();
        // An entry is left out as hidden when its filename starts with '.'.
        if (!path.filename().string().starts_with('.')) contents.push_back(path);
    }
    if (error) throw FileSystemError("list folder", folder, error);
    return contents;
}

void LocalPostHogStorageFileManager::removeItem(const std::filesystem::path& path) {
    std::error_code error;
    // remove_all deletes a link rather than what it points to, and empties a folder recursively; a
    // path that does not exist removes nothing and sets no error.
    std::filesystem::remove_all(path, error);
    if (error) throw FileSystemError("remove", path, error);
}

} // namespace korvel
