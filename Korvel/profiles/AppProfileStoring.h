#pragma once

#include "Korvel/profiles/AppProfile.h"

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
};

} // namespace korvel
