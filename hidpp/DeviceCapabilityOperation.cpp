/*
 * Turns free-form operation texts into DeviceCapabilityOperation values by normalising each text,
 * then looking it up with the header's exact raw-value match.
 */
#include "hidpp/DeviceCapabilityOperation.h"

#include "hidpp/detail/TextHelpers.h"

#include <cctype>

namespace korvel {

std::vector<DeviceCapabilityOperation> parseDeviceCapabilityOperationList(const std::vector<std::string>& texts) {
    std::vector<DeviceCapabilityOperation> operations;
    for (const auto& text : texts) {
        std::string key = detail::trimmedWhitespace(text);
        // Lower-casing goes through unsigned char because std::tolower on a negative char is
        // undefined; for example " Write\n" becomes "write".
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto operation = deviceCapabilityOperationFromRawValue(key)) operations.push_back(*operation);
    }
    return operations;
}

} // namespace korvel
