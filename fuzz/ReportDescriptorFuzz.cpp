// A report descriptor comes from the device (or sysfs): any bytes must yield a list of collections,
// never a read past the end, a throw or a hang.
#include "platform/hid/HIDReportDescriptorParser.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    (void)korvel::HIDReportDescriptorParser::topLevelCollections(std::span<const uint8_t>(data, size));
    return 0;
}
