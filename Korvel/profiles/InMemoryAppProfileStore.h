#pragma once

#include "Korvel/profiles/AppProfileStoring.h"

#include <cstddef>
#include <exception>
#include <vector>

namespace korvel {

// Application profiles held in memory, for tests: counts loads and saves, and fails a load or
// the saves on request.
class InMemoryAppProfileStore final : public AppProfileStoring {
public:
    std::vector<AppProfile> load() override {
        ++loadCount;
        if (loadError) std::rethrow_exception(loadError);
        return profiles;
    }

    void save(const std::vector<AppProfile>& list) override {
        ++saveCount;
        if (saveError) std::rethrow_exception(saveError);
        profiles = list;
        savedLists.push_back(list);
    }

    std::vector<AppProfile> profiles;
    std::exception_ptr loadError; // thrown by every load while set
    std::exception_ptr saveError; // thrown by every save while set; nothing is kept
    std::size_t loadCount = 0;
    std::size_t saveCount = 0;
    std::vector<std::vector<AppProfile>> savedLists; // every list kept, in order
};

} // namespace korvel
