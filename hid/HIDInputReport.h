#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvel {

// One input report as the device sent it (report id first). Immutable, and shared: every stream
// it is handed to holds the same bytes, made in one allocation.
class HIDInputReport {
public:
    HIDInputReport() = default;
    explicit HIDInputReport(std::span<const uint8_t> bytes) : size_(bytes.size()) {
        if (bytes.empty()) return;
        auto buffer = std::make_shared_for_overwrite<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), buffer.get());
        bytes_ = std::move(buffer);
    }

    std::span<const uint8_t> bytes() const { return {bytes_.get(), size_}; }
    const uint8_t* begin() const { return bytes_.get(); }
    const uint8_t* end() const { return bytes_.get() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t operator[](std::size_t index) const { return bytes_[index]; }

    std::vector<uint8_t> toVector() const { return {begin(), end()}; }

    bool operator==(const HIDInputReport& other) const { return std::ranges::equal(bytes(), other.bytes()); }

private:
    std::shared_ptr<const uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

} // namespace korvel
