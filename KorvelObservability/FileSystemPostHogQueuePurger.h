#pragma once

#include "KorvelObservability/PostHogQueuePurging.h"
#include "KorvelObservability/PostHogStorageFileManaging.h"
#include "platform/defaults/UserDefaultsStoring.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Purges the analytics client's storage: the bundle folder (the bundle identifier inside the
// Application Support folder) with one folder per project token. Nothing outside the bundle
// folder is ever removed.
class FileSystemPostHogQueuePurger final : public PostHogQueuePurging {
public:
    // The privacy-policy version under which queues are kept now.
    static constexpr int64_t currentPrivacyPolicyVersion = 1;
    static constexpr std::string_view projectTokenPrefix = "phc_";

    // An absent Application Support folder means the user's own ($XDG_DATA_HOME).
    FileSystemPostHogQueuePurger(std::shared_ptr<PostHogStorageFileManaging> fileManager,
                                 std::optional<std::filesystem::path> applicationSupportDirectory,
                                 std::optional<std::string> bundleIdentifier,
                                 std::shared_ptr<UserDefaultsStoring> userDefaults);

    // The prefix, 8 to 256 characters (grapheme clusters), each a letter, mark or number in the
    // Unicode sense, "_" or "-". Text that is not UTF-8 is not a token.
    static bool isWellFormedProjectToken(std::string_view token);

    struct StorageDirectories {
        std::filesystem::path bundleFolder;
        std::filesystem::path tokenFolder;

        bool operator==(const StorageDirectories&) const = default;
    };
    // None without a bundle identifier that names one folder, without an Application Support
    // folder, or for a token that is not well-formed.
    std::optional<StorageDirectories> storageDirectories(const std::string& projectToken) const;

    bool isPurgeRequired(const std::string& projectToken) const override;
    void markPurgeRequired(const std::string& projectToken) override;
    bool needsPolicyMigration(const std::string& projectToken) const override;
    bool purgeAllQueues(const std::string& projectToken) override;
    bool purgeQueueFiles(const std::string& projectToken) override;

private:
    std::string purgeRequiredKey() const;
    std::string privacyPolicyVersionKey(const std::string& projectToken) const;
    bool purgeFlag() const;
    bool removeIfPresent(const std::filesystem::path& path);

    std::shared_ptr<PostHogStorageFileManaging> fileManager_;
    std::optional<std::filesystem::path> applicationSupportDirectory_;
    std::optional<std::string> bundleIdentifier_;
    std::shared_ptr<UserDefaultsStoring> userDefaults_;
};

} // namespace korvel
