// The application profiles are read back from the user-defaults file, where anything may have
// happened to them. Loading any bytes either gives profiles or fails with a decoding error or the
// store's version error: never another exception type, undefined behaviour or a crash. What loads
// must save without error and load again to the same profiles, so a save never changes what a load
// found.
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "KorvelServices/JSONDecodingError.h"
#include "platform/defaults/InMemoryUserDefaults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto defaults = std::make_shared<InMemoryUserDefaults>();
    const std::string key = "profiles";
    defaults->values[key] = UserDefaultsData(data, data + size);
    UserDefaultsAppProfileStore store(defaults, key);
    std::vector<AppProfile> profiles;
    try {
        profiles = store.load();
    } catch (const JSONDecodingError&) {
        return 0; // unreadable, reported with its reason
    } catch (const UserDefaultsAppProfileStore::StoreError&) {
        return 0; // another format version
    }
    store.save(profiles);
    if (store.load() != profiles) std::abort();
    return 0;
}
