#pragma once

#include "platform/defaults/UserDefaultsValue.h"

#include <optional>
#include <string>

namespace korvel {

// The user's preferences: typed values under text keys, kept across launches. Main thread only.
class UserDefaultsStoring {
public:
    virtual ~UserDefaultsStoring() = default;

    // The value as it was stored, of the kind it was stored with; none when the key is absent.
    virtual std::optional<UserDefaultsValue> value(const std::string& key) const = 0;
    // Stores and keeps the value; a store that cannot keep it logs why and still answers it to
    // later reads of this run.
    virtual void set(const std::string& key, UserDefaultsValue value) = 0;
    virtual void remove(const std::string& key) = 0;
    // True while `key` reads as absent only because what was stored could not be read (the
    // store's file, or the key's entry in it, did not decode) and the key was not set or removed
    // since: its absence then says nothing about what the user stored.
    virtual bool isUnreadable(const std::string& key) const {
        (void)key;
        return false;
    }
};

} // namespace korvel
