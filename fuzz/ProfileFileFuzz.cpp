// profiles.json is read back from disk, where anything may have happened to it. Decoding any bytes
// either gives profiles or fails with a decoding error (JSONDecodingError, carrying the reason): never
// another exception type, undefined behaviour or a crash. What decodes must encode to a file that
// decodes to the same profiles, so a save never changes what a load found.
#include "KorvelServices/FileProfilePersistence.h"
#include "KorvelServices/JSONDecodingError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<DeviceProfile> profiles;
    try {
        profiles = FileProfilePersistence::decode(bytes);
    } catch (const JSONDecodingError&) {
        return 0; // an unreadable file, reported with its reason
    }
    const auto written = FileProfilePersistence::encode(profiles);
    const auto reread = FileProfilePersistence::decode(written);
    if (FileProfilePersistence::encode(reread) != written) std::abort();
    return 0;
}
