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
};

} // namespace korvel
