#pragma once

#include "Korvel/profiles/AppProfileStoring.h"
#include "platform/defaults/UserDefaultsStoring.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvel {

// The application profiles as one JSON document, a data value under one key of the user
// defaults. Keeps no cache: every load reads the defaults and every save replaces the value.
class UserDefaultsAppProfileStore final : public AppProfileStoring {
public:
    // The key the application keeps its profiles under.
    static constexpr std::string_view standardKey = "com.velkarin.korvel.profiles.v1";

    // A document of a format this version does not read, or a stored value that is no document.
    class StoreError : public std::runtime_error {
    public:
        enum class Kind {
            unsupportedSchemaVersion,
            // A value of another kind than data at the key.
            valueOfAnotherKind,
            // The defaults could not read what they hold at the key.
            unreadableDefaults,
        };

        static StoreError unsupportedSchemaVersion(int64_t version);
        static StoreError valueOfAnotherKind();
        static StoreError unreadableDefaults();

        Kind kind() const { return kind_; }
        // The refused schema version; 0 for the other kinds.
        int64_t version() const { return version_; }

    private:
        StoreError(Kind kind, int64_t version, const std::string& message);
        Kind kind_;
        int64_t version_;
    };

    UserDefaultsAppProfileStore(std::shared_ptr<UserDefaultsStoring> defaults, std::string key);

    const std::shared_ptr<UserDefaultsStoring>& defaults() const { return defaults_; }
    const std::string& key() const { return key_; }

    // Nothing stored is an empty list. A document that does not decode throws JSONDecodingError;
    // one of another schema version, a value of another kind than data (left as it is, like any
    // value that does not load) and a key the defaults could not read throw StoreError.
    std::vector<AppProfile> load() override;
    // Throws JSONEncodingError (a non-finite acceleration, text that is not UTF-8) before writing.
    void save(const std::vector<AppProfile>& profiles) override;
    std::optional<std::string> setAsideFile() const override;
    void dismissSetAsideFile() override;
    void setSetAsideFileObserver(std::function<void()> observer) override;

private:
    std::shared_ptr<UserDefaultsStoring> defaults_;
    std::string key_;
};

} // namespace korvel
