#pragma once

#include "hid/HIDDeviceProperties.h"
#include "platform/hid/HIDSystemDevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// A hashable reference to one system HID device object. Equal references denote the same object.
class HIDDeviceRef {
public:
    explicit HIDDeviceRef(std::shared_ptr<HIDSystemDevice> underlying) : underlying_(std::move(underlying)) {}

    const std::shared_ptr<HIDSystemDevice>& underlying() const { return underlying_; }

    // "hid:" and 16 upper-case hex digits of the object's hash: names the object, not the device.
    std::string identity() const;
    std::optional<std::string> transport() const;
    HIDDeviceProperties properties() const;

    // Stays the same for one physical device across reconnects: a hash of the serial number
    // (never the serial itself), else the location id, else none.
    std::optional<std::string> stableIdentity() const;

    bool operator==(const HIDDeviceRef& other) const { return underlying_ == other.underlying_; }
    std::size_t hashValue() const { return static_cast<std::size_t>(underlying_->hashValue()); }

    // 64-bit FNV-1a.
    static uint64_t fnv1a(std::string_view bytes);

private:
    std::shared_ptr<HIDSystemDevice> underlying_;
};

} // namespace korvel

template <>
struct std::hash<korvel::HIDDeviceRef> {
    std::size_t operator()(const korvel::HIDDeviceRef& ref) const noexcept { return ref.hashValue(); }
};
