/*
 * Decides when the analytics client's on-disk storage must be wiped and does the wiping, inside
 * the bundle folder under the Application Support folder. Every path it touches comes from
 * storageDirectories, which refuses a bundle identifier that is not a single folder name and a
 * project token that isn't well-formed. The purge flag (one per bundle) and the privacy-policy
 * version (one per token) are kept in user defaults. Each purge records the current policy
 * version, and purgeAllQueues also clears the flag, only after every removal has succeeded, so a
 * failed purge is tried again on a later run.
 */
#include "KorvelObservability/FileSystemPostHogQueuePurger.h"

#include "KorvelObservability/PostHogStorageLayout.h"
#include "KorvelServices/UserDefaultsKey.h"
#include "platform/files/FileSystemError.h"
#include "platform/files/XdgApplicationSupportLocator.h"
#include "platform/log/Logger.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

namespace korvel {

namespace {

// One logger shared by every function in this file, built on first use.
const Logger& purgerLog() {
    static const Logger logger("com.velkarin.korvel", "Observability");
    return logger;
}

constexpr size_t minimumProjectTokenLength = 8;
constexpr size_t maximumProjectTokenLength = 256;

// Measures first and converts second; invalid UTF-8 makes either ICU call fail and yields none.
std::optional<std::u16string> utf16FromUTF8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    // With a null buffer ICU reports the needed length through U_BUFFER_OVERFLOW_ERROR, which here
    // means success; any other failure means the input is not UTF-8.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string converted(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    // The buffer holds exactly length units with no room for a terminator, so ICU may return a
    // not-terminated warning, which U_FAILURE does not count as failure.
    u_strFromUTF8(converted.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return converted;
}

// Takes the whole Unicode general categories of letters, marks and numbers, so "é" or a non-Latin
// digit passes while ".", "/", a space or any other punctuation fails.
bool isProjectTokenCharacter(UChar32 character) {
    constexpr uint32_t lettersMarksNumbers = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return character == u'_' || character == u'-' || (U_GET_GC_MASK(character) & lettersMarksNumbers) != 0;
}

// The number of user-perceived characters (extended grapheme clusters); none when ICU fails.
std::optional<size_t> graphemeCount(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // Character break iteration finds grapheme cluster boundaries; the empty locale uses the root
    // rules.
    UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    size_t count = 0;
    while (ubrk_next(iterator) != UBRK_DONE) ++count;
    // Each call to ubrk_next past the start moves to the end of one cluster, so the count is the
    // number of clusters; "e" followed by a combining accent counts once.
    ubrk_close(iterator);
    return count;
}

// A bundle identifier names one folder inside the Application Support folder: an empty one, "."
// or "..", or one holding a separator would make the purge run in another folder.
bool isSingleFolderName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

FileSystemPostHogQueuePurger::FileSystemPostHogQueuePurger(
    std::shared_ptr<PostHogStorageFileManaging> fileManager,
    std::optional<std::filesystem::path> applicationSupportDirectory, std::optional<std::string> bundleIdentifier,
    std::shared_ptr<UserDefaultsStoring> userDefaults)
    : fileManager_(std::move(fileManager)),
      applicationSupportDirectory_(std::move(applicationSupportDirectory)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      userDefaults_(std::move(userDefaults)) {}

// The checks run in order: prefix, UTF-8, each code point, then length in clusters. "phc_abcd" is
// exactly 8 clusters and passes; "phc_abc" is 7 and fails. The prefix counts toward the length.
bool FileSystemPostHogQueuePurger::isWellFormedProjectToken(std::string_view token) {
    if (!token.starts_with(projectTokenPrefix)) return false;
    const auto utf16 = utf16FromUTF8(token);
    if (!utf16) return false;
    // U16_NEXT advances index past one whole code point, so a surrogate pair is checked as one
    // character.
    for (size_t index = 0; index < utf16->size();) {
        UChar32 character = 0;
        U16_NEXT(utf16->data(), index, utf16->size(), character);
        if (!isProjectTokenCharacter(character)) return false;
    }
    const auto length = graphemeCount(*utf16);
    return length && *length >= minimumProjectTokenLength && *length <= maximumProjectTokenLength;
}

std::optional<FileSystemPostHogQueuePurger::StorageDirectories>
FileSystemPostHogQueuePurger::storageDirectories(const std::string& projectToken) const {
    // The bundle identifier is checked before anything else, so nothing is resolved for a missing
    // or unsafe one.
    if (!bundleIdentifier_ || !isSingleFolderName(*bundleIdentifier_)) return std::nullopt;
    std::filesystem::path root;
    if (applicationSupportDirectory_) {
        root = *applicationSupportDirectory_;
    } else {
        // Only FileSystemError is caught; the purge then reports no storage rather than guessing a
        // folder.
        try {
            root = XdgApplicationSupportLocator::fromEnvironment().applicationSupportDirectory();
        } catch (const FileSystemError& error) {
            purgerLog().notice("No Application Support folder for the analytics storage: {}", error.what());
            return std::nullopt;
        }
    }
    if (!isWellFormedProjectToken(projectToken)) return std::nullopt;
    auto bundleFolder = (root / *bundleIdentifier_).lexically_normal();
    auto tokenFolder = (bundleFolder / projectToken).lexically_normal();
    // Normalized, the token folder must be a direct child of the bundle folder and not the bundle
    // folder itself, so no later removal can climb out of it.
    if (tokenFolder == bundleFolder || tokenFolder.parent_path() != bundleFolder) return std::nullopt;
    return StorageDirectories{std::move(bundleFolder), std::move(tokenFolder)};
}

bool FileSystemPostHogQueuePurger::isPurgeRequired(const std::string& projectToken) const {
    // A malformed token counts as needing a purge, and purgeAllQueues then fails for it, so
    // storage for that token never counts as ready.
    return !isWellFormedProjectToken(projectToken) || purgeFlag();
}

void FileSystemPostHogQueuePurger::markPurgeRequired(const std::string& projectToken) {
    // The flag key holds only the bundle identifier, so a withdrawal marks every project in the
    // bundle, not only this token.
    if (isWellFormedProjectToken(projectToken)) userDefaults_->set(purgeRequiredKey(), true);
}

bool FileSystemPostHogQueuePurger::needsPolicyMigration(const std::string& projectToken) const {
    if (!isWellFormedProjectToken(projectToken)) return true;
    const auto stored = userDefaults_->value(privacyPolicyVersionKey(projectToken));
    const auto* version = stored ? std::get_if<int64_t>(&*stored) : nullptr;
    // A missing or non-integer stored version counts as 0, below the current version 1, so a token
    // never recorded needs migration.
    return (version ? *version : 0) < currentPrivacyPolicyVersion;
}

bool FileSystemPostHogQueuePurger::purgeAllQueues(const std::string& projectToken) {
    const auto directories = storageDirectories(projectToken);
    if (!directories) return false;
    const auto& bundleFolder = directories->bundleFolder;

    // The current token's folder is always a target, whether or not the flag is set.
    std::vector<std::filesystem::path> targets{directories->tokenFolder};
    // A purge owed since a withdrawal covers every project that kept a queue here.
    if (purgeFlag() && fileManager_->itemExists(bundleFolder)) {
        std::vector<std::filesystem::path> entries;
        try {
            entries = fileManager_->contentsOfDirectory(bundleFolder);
        } catch (const FileSystemError& error) {
            purgerLog().notice("Analytics storage purge failed: {}", error.what());
            return false;
        }
        for (const auto& entry : entries) {
            auto normal = entry.lexically_normal();
            // Only direct children whose names are themselves well-formed tokens are taken, so
            // other files in the bundle folder stay.
            if (normal.parent_path() != bundleFolder || !isWellFormedProjectToken(normal.filename().string())) continue;
            if (std::find(targets.begin(), targets.end(), normal) == targets.end())
                targets.push_back(std::move(normal));
        }
    }
    // The first failing removal stops the purge before the flag is cleared, so the next run tries
    // again.
    for (const auto& target : targets) {
        if (!removeIfPresent(target)) return false;
    }
    for (const auto name : posthogstorage::namedEntries) {
        if (!removeIfPresent(bundleFolder / name)) return false;
    }
    // The version and flag are written only after every removal has succeeded.
    userDefaults_->set(privacyPolicyVersionKey(projectToken), currentPrivacyPolicyVersion);
    userDefaults_->set(purgeRequiredKey(), false);
    return true;
}

// A narrower cleanup for a policy change: it removes the queue marker, queue folder and queue file
// in the token folder and in the bundle folder, and leaves the purge flag as it was.
bool FileSystemPostHogQueuePurger::purgeQueueFiles(const std::string& projectToken) {
    const auto directories = storageDirectories(projectToken);
    if (!directories) return false;
    for (const auto& folder : {directories->tokenFolder, directories->bundleFolder}) {
        for (const auto name :
             {posthogstorage::queueFolderMarker, posthogstorage::queueFolder, posthogstorage::queueFile}) {
            if (!removeIfPresent(folder / name)) return false;
        }
    }
    userDefaults_->set(privacyPolicyVersionKey(projectToken), currentPrivacyPolicyVersion);
    return true;
}

std::string FileSystemPostHogQueuePurger::purgeRequiredKey() const {
    // Without a bundle identifier the keys fall back to "unknown", so reads and writes still have
    // a key.
    return UserDefaultsKey::postHogPurgeRequired(bundleIdentifier_.value_or("unknown"));
}

std::string FileSystemPostHogQueuePurger::privacyPolicyVersionKey(const std::string& projectToken) const {
    return UserDefaultsKey::postHogPrivacyPolicyVersion(bundleIdentifier_.value_or("unknown"), projectToken);
}

bool FileSystemPostHogQueuePurger::purgeFlag() const {
    const auto stored = userDefaults_->value(purgeRequiredKey());
    const auto* flag = stored ? std::get_if<bool>(&*stored) : nullptr;
    // A missing value, or one that is not a bool, reads as false.
    return flag && *flag;
}

bool FileSystemPostHogQueuePurger::removeIfPresent(const std::filesystem::path& path) {
    // An absent item counts as removed, so repeating a purge after a partial one succeeds.
    if (!fileManager_->itemExists(path)) return true;
    try {
        fileManager_->removeItem(path);
        return true;
    } catch (const FileSystemError& error) {
        purgerLog().notice("Analytics storage purge failed: {}", error.what());
        return false;
    }
}

} // namespace korvel
