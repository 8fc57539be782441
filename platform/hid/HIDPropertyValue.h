#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// One entry of "DeviceUsagePairs": keys "DeviceUsagePage" and "DeviceUsage" when present.
using HIDUsageDictionary = std::map<std::string, int64_t>;

// A typed device property, as the system hands it out: a number, a text, or a list of
// usage dictionaries.
using HIDPropertyValue = std::variant<int64_t, std::string, std::vector<HIDUsageDictionary>>;

namespace HIDPropertyKey {
inline constexpr const char* vendorID = "VendorID";
inline constexpr const char* productID = "ProductID";
inline constexpr const char* product = "Product";
inline constexpr const char* transport = "Transport";
inline constexpr const char* primaryUsagePage = "PrimaryUsagePage";
inline constexpr const char* primaryUsage = "PrimaryUsage";
inline constexpr const char* deviceUsagePairs = "DeviceUsagePairs";
inline constexpr const char* deviceUsagePage = "DeviceUsagePage";
inline constexpr const char* deviceUsage = "DeviceUsage";
inline constexpr const char* serialNumber = "SerialNumber";
inline constexpr const char* locationID = "LocationID";
} // namespace HIDPropertyKey

// The "Transport" texts.
inline constexpr const char* kHIDTransportUSB = "USB";
inline constexpr const char* kHIDTransportBluetoothLowEnergy = "Bluetooth Low Energy";

// A matching dictionary: keys of HIDPropertyKey with a number or a text.
using HIDMatchingDictionary = std::map<std::string, std::variant<int64_t, std::string>>;

} // namespace korvel
