// preferences.json is read back from disk, where anything may have happened to it. Decoding any
// bytes either gives values (with the entries it left out) or fails with std::invalid_argument:
// never another exception type, undefined behaviour or a crash. What decodes must encode to a file
// that decodes to the same values, so a write never changes what a load found.
#include "platform/defaults/JSONFileUserDefaults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    JSONFileUserDefaults::Decoded decoded;
    try {
        decoded = JSONFileUserDefaults::decode(bytes);
    } catch (const std::invalid_argument&) {
        return 0; // a file that does not parse, reported with its reason
    }
    std::vector<std::string> skipped;
    const auto written = JSONFileUserDefaults::encode(decoded.values, &skipped);
    // Parsed JSON is UTF-8 throughout, so nothing that decoded can be left out.
    if (!skipped.empty()) std::abort();
    const auto reread = JSONFileUserDefaults::decode(written);
    if (!reread.rejectedEntries.empty() || reread.values.size() != decoded.values.size()) std::abort();
    if (JSONFileUserDefaults::encode(reread.values) != written) std::abort();
    return 0;
}
