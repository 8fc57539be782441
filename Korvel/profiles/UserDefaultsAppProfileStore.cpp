/*
 * Keeps the profile list as one encoded document, stored as a data value under a single defaults
 * key. `load` reads the value, then checks its kind, decodes it and checks the schema version.
 * `save` encodes the whole list and replaces the stored value. The set-aside-file calls pass
 * straight through to the defaults.
 */
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"

#include "Korvel/profiles/AppProfileCoding.h"

#include <string_view>
#include <variant>

namespace korvel {

// The version is meaningful only for unsupportedSchemaVersion; the other factories pass 0.
UserDefaultsAppProfileStore::StoreError::StoreError(Kind kind, int64_t version, const std::string& message)
    : std::runtime_error(message),
      kind_(kind),
      version_(version) {}

UserDefaultsAppProfileStore::StoreError
UserDefaultsAppProfileStore::StoreError::unsupportedSchemaVersion(int64_t version) {
    // For example, version 2 gives the message "Unsupported profile schema version 2.".
    return StoreError(Kind::unsupportedSchemaVersion, version,
                      "Unsupported profile schema version " + std::to_string(version) + ".");
}

UserDefaultsAppProfileStore::StoreError UserDefaultsAppProfileStore::StoreError::valueOfAnotherKind() {
    return StoreError(Kind::valueOfAnotherKind, 0, "The stored profiles are not a data value.");
}

UserDefaultsAppProfileStore::StoreError UserDefaultsAppProfileStore::StoreError::unreadableDefaults() {
    return StoreError(Kind::unreadableDefaults, 0, "The preferences holding the profiles could not be read.");
}

UserDefaultsAppProfileStore::UserDefaultsAppProfileStore(std::shared_ptr<UserDefaultsStoring> defaults, std::string key)
    : defaults_(std::move(defaults)),
      key_(std::move(key)) {}

std::vector<AppProfile> UserDefaultsAppProfileStore::load() {
    const auto stored = defaults_->value(key_);
    if (!stored) {
        // Profiles may be stored where the defaults could not read: starting afresh would hide them.
        if (defaults_->isUnreadable(key_)) throw StoreError::unreadableDefaults();
        // No value and no read failure means nothing was ever saved, so the list starts empty.
        return {};
    }
    const auto* data = std::get_if<UserDefaultsData>(&*stored);
    // The stored value is not touched; only the caller learns of the mismatch.
    if (!data) throw StoreError::valueOfAnotherKind();
    // A view over the stored bytes without copying them. It is valid while `stored` lives, which
    // covers the decode.
    const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    auto envelope = AppProfileCoding::decodeDocument(bytes);
    // The version is checked only after decoding succeeds. An exact match is required, so both
    // older and newer versions are refused.
    if (envelope.schemaVersion != AppProfileCoding::currentSchemaVersion) {
        throw StoreError::unsupportedSchemaVersion(envelope.schemaVersion);
    }
    return std::move(envelope.profiles);
}

void UserDefaultsAppProfileStore::save(const std::vector<AppProfile>& profiles) {
    // Encoding comes first; if it throws, `set` never runs and the old value stays in place.
    const auto document = AppProfileCoding::encodeDocument(profiles);
    defaults_->set(key_, UserDefaultsData(document.begin(), document.end()));
}

std::optional<std::string> UserDefaultsAppProfileStore::setAsideFile() const {
    if (const auto file = defaults_->setAsideFile()) return file->string();
    return std::nullopt;
}

void UserDefaultsAppProfileStore::dismissSetAsideFile() { defaults_->dismissSetAsideFile(); }

void UserDefaultsAppProfileStore::setSetAsideFileObserver(std::function<void()> observer) {
    defaults_->setSetAsideFileObserver(std::move(observer));
}

} // namespace korvel
