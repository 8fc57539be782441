#pragma once

#include "KorvelServices/CPIDriver.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// What is known of a device's DPI range, and the clamp applied to a DPI before it is written.
// A serialised owner: the recorded current DPI is only touched on its own serial executor. The
// drivers never change, so the queries and the clamp answer at once from any thread.
class CPIManager {
public:
    struct DPIRange {
        int64_t minDPI = 0;
        int64_t maxDPI = 0;
        int64_t step = 0;

        bool operator==(const DPIRange&) const = default;
    };

    CPIManager(std::vector<CPIDriver> drivers, const asio::any_io_executor& executor);
    ~CPIManager();

    CPIManager(const CPIManager&) = delete;
    CPIManager& operator=(const CPIManager&) = delete;

    // One adjustable-DPI driver spanning the smallest to the largest reported value, with no
    // step; nothing for an empty list. Values between the extremes are not kept.
    static std::shared_ptr<CPIManager> make(const std::vector<int64_t>& dpiValues, uint8_t featureIndex,
                                            const asio::any_io_executor& executor);

    const std::vector<CPIDriver>& drivers() const { return drivers_; }

    bool supportsDPI() const { return !drivers_.empty(); }
    // The adjustable-DPI driver, else the first one.
    std::optional<CPIDriver> activeDriver() const;
    int64_t sensorCount() const;
    std::optional<DPIRange> dpiRange() const;
    bool isValidDPI(int64_t dpi) const;
    int64_t clampDPI(int64_t dpi) const;
    std::optional<uint8_t> featureIndex() const;

    asio::awaitable<std::optional<int64_t>> currentDPI();
    asio::awaitable<void> setCurrentDPI(int64_t dpi);

    // The serialised state; shared with the steps spawned onto its executor.
    struct Isolated;

private:
    std::vector<CPIDriver> drivers_;
    std::shared_ptr<Isolated> isolated_;
};

} // namespace korvel
