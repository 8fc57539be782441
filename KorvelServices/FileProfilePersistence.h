#pragma once

#include "KorvelServices/ProfilePersistence.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel {

class ApplicationSupportLocating;

// The stored profiles in Korvel/profiles.json under the application-support folder: pretty-
// printed JSON with sorted keys, a backup copy taken before each save, atomic writes. Takes no
// lock; its one user calls it an operation at a time.
class FileProfilePersistence final : public ProfilePersistence {
public:
    // No I/O: uses the given file as it stands.
    explicit FileProfilePersistence(std::filesystem::path fileURL);

    // Korvel/profiles.json under the application-support folder, creating the folders and
    // moving in the file of the earlier release's folder once. Throws when a folder cannot be
    // found or created.
    static FileProfilePersistence atDefaultPlace(const ApplicationSupportLocating& applicationSupport);
    // profiles.json in `directory`, created with its parents; no move of an earlier file.
    static FileProfilePersistence inDirectory(const std::filesystem::path& directory);

    // The earlier release's folder beside Korvel/.
    static std::string legacyFolderName();

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::filesystem::path backupURL() const;

    // Empty only when there is no file: any other failure to look at or read it throws
    // FileSystemError. One profile that does not decode fails the whole load (JSONDecodingError).
    std::vector<DeviceProfile> loadProfiles() override;
    // On failure the file keeps its previous content. A file that does not decode is first
    // moved aside under a name no later save uses, so saving never destroys it; a file that
    // cannot be looked at or read fails the save, and nothing is written.
    void saveProfiles(const std::vector<DeviceProfile>& profiles) override;

    // The file's bytes for a list.
    static std::string encode(const std::vector<DeviceProfile>& profiles);
    // The list in a file's bytes; every failure is a JSONDecodingError.
    static std::vector<DeviceProfile> decode(std::string_view bytes);

private:
    void moveUnreadableFileAside(const std::string& reason) const;

    std::filesystem::path fileURL_;
};

} // namespace korvel
