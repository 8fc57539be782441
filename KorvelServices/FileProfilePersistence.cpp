#include "KorvelServices/FileProfilePersistence.h"

#include "KorvelServices/JSONReader.h"
#include "platform/files/ApplicationSupportLocating.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileSystemError.h"
#include "platform/identity/ISO8601Date.h"
#include "platform/log/Logger.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace korvel {

namespace {

constexpr const char* fileName = "profiles.json";
constexpr const char* folderName = "Korvel";

Logger storeLogger() { return Logger("com.velkarin.korvel", "ProfileStore"); }

// False only when nothing is there. Any other failure to look (a folder that may not be searched,
// an I/O error) throws: taken for "no file", it would let the next save replace the user's file.
bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (error) throw FileSystemError("look at", path, error);
    return true;
}

void createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileSystemError("create folder", folder, error);
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Every failure, a folder in the file's place included, is the system's reason, never empty content.
std::string readFile(const std::filesystem::path& path) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    };
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw FileSystemError("open", path, lastError());
    std::string content;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
        if (count == 0) return content;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError("read", path, lastError());
        }
        content.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

// Moves profiles.json of the earlier release's folder into place, once. Where either file cannot
// be looked at, nothing moves; the load then reports the reason.
void moveLegacyFile(const std::filesystem::path& applicationSupport, const std::filesystem::path& fileURL) {
    const auto legacyFolder = applicationSupport / FileProfilePersistence::legacyFolderName();
    const auto legacyFile = legacyFolder / fileName;
    try {
        if (fileExists(fileURL) || !fileExists(legacyFile)) return;
    } catch (const FileSystemError& error) {
        storeLogger().error("ProfileStore legacy profile migration skipped: {}", error.what());
        return;
    }

    std::error_code error;
    std::filesystem::rename(legacyFile, fileURL, error);
    if (error) {
        storeLogger().error("ProfileStore legacy profile migration failed: {}",
                            FileSystemError("move", legacyFile, error).what());
        return;
    }
    std::filesystem::directory_iterator entries(legacyFolder, error);
    if (error) return;
    if (entries == std::filesystem::directory_iterator()) std::filesystem::remove(legacyFolder, error);
}

// "20250301T093000Z": the UTC time without separators, safe in any file name.
std::string compactTimestamp() {
    auto text = ISO8601Date::format(std::chrono::system_clock::now());
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == ':'; }), text.end());
    return text;
}

} // namespace

FileProfilePersistence::FileProfilePersistence(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

std::string FileProfilePersistence::legacyFolderName() {
    constexpr std::array<char, 4> codes = {0x4B, 0x6F, 0x72, 0x76};
    return std::string(codes.begin(), codes.end());
}

FileProfilePersistence FileProfilePersistence::atDefaultPlace(const ApplicationSupportLocating& applicationSupport) {
    const auto base = applicationSupport.applicationSupportDirectory();
    const auto folder = base / folderName;
    createFolder(folder);
    FileProfilePersistence persistence(folder / fileName);
    moveLegacyFile(base, persistence.fileURL());
    return persistence;
}

FileProfilePersistence FileProfilePersistence::inDirectory(const std::filesystem::path& directory) {
    createFolder(directory);
    return FileProfilePersistence(directory / fileName);
}

std::filesystem::path FileProfilePersistence::backupURL() const {
    auto backup = fileURL_;
    backup += ".bak";
    return backup;
}

std::string FileProfilePersistence::encode(const std::vector<DeviceProfile>& profiles) {
    auto array = nlohmann::json::array();
    for (const auto& profile : profiles) array.push_back(profile.toJSON());
    // The object type keeps its keys sorted, so the dump lists them in order.
    try {
        return array.dump(2);
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("Could not encode the device profiles: ") + error.what());
    }
}

std::vector<DeviceProfile> FileProfilePersistence::decode(std::string_view bytes) {
    const auto json = JSONReader::parse(bytes);
    if (!json.is_array()) {
        JSONReader::fail(JSONDecodingError::Kind::typeMismatch, "",
                         std::string("Expected an array of profiles but found ") + json.type_name());
    }
    std::vector<DeviceProfile> profiles;
    profiles.reserve(json.size());
    for (std::size_t index = 0; index < json.size(); ++index) {
        profiles.push_back(DeviceProfile::fromJSON(json[index], "[" + std::to_string(index) + "]"));
    }
    return profiles;
}

std::vector<DeviceProfile> FileProfilePersistence::loadProfiles() {
    if (!fileExists(fileURL_)) return {};
    return decode(readFile(fileURL_));
}

void FileProfilePersistence::moveUnreadableFileAside(const std::string& reason) const {
    const auto stem = fileURL_.string() + ".unreadable-" + compactTimestamp();
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::filesystem::path target = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        if (AtomicFileWriter::renameWithoutReplacing(fileURL_, target)) {
            storeLogger().error("{} could not be loaded ({}); moved it to {} and kept it there", fileURL_.string(),
                                reason, target.string());
            return;
        }
    }
    throw FileSystemError("find a free name to move aside", fileURL_, std::make_error_code(std::errc::file_exists));
}

void FileProfilePersistence::saveProfiles(const std::vector<DeviceProfile>& profiles) {
    const auto bytes = encode(profiles);

    if (fileExists(fileURL_)) {
        // The backup is replaced by every save, so it cannot keep a file this release cannot
        // decode (one from a newer release, say); such a file gets its own name instead. A file
        // that cannot be read at all fails the save.
        const auto content = readFile(fileURL_);
        std::optional<std::string> loadFailure;
        try {
            decode(content);
        } catch (const JSONDecodingError& error) {
            loadFailure = error.what();
        }
        if (loadFailure) {
            moveUnreadableFileAside(*loadFailure);
        } else {
            const auto backup = backupURL();
            std::error_code error;
            if (std::filesystem::exists(backup, error)) {
                std::filesystem::remove(backup, error);
                if (error) throw FileSystemError("remove", backup, error);
            }
            std::filesystem::copy_file(fileURL_, backup, error);
            if (error) throw FileSystemError("copy to", backup, error);
        }
    }
    AtomicFileWriter::write(fileURL_, bytes);
}

} // namespace korvel
