#pragma once

#include "Korvel/profiles/AppProfile.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Loads and saves the whole list of application profiles. Main thread only.
class AppProfileStoring {
public:
    virtual ~AppProfileStoring() = default;

    // The stored list in its order; empty when nothing is stored. Throws when the stored list
    // cannot be read, and then leaves it as it was.
    virtual std::vector<AppProfile> load() = 0;
    // Replaces the stored list; throws when the list cannot be encoded, and then writes nothing.
    virtual void save(const std::vector<AppProfile>& profiles) = 0;

    // Where stored data that could not be read was moved to keep it, until the user dismisses it.
    virtual std::optional<std::string> setAsideFile() const { return std::nullopt; }
    virtual void dismissSetAsideFile() {}
    // Called whenever setAsideFile() changes; none to stop.
    virtual void setSetAsideFileObserver(std::function<void()> observer) { (void)observer; }
};

} // namespace korvel
