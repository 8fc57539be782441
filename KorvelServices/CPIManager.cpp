/*
 * Keeps a device's fixed list of resolution drivers and answers range, validity, clamp and
 * feature-index queries from whichever driver is active, along with a recorded current DPI. Every
 * query goes through activeDriver(), which prefers the adjustable-DPI driver and otherwise takes
 * the first one. With no drivers, the queries give nothing, 0, false or the input unchanged. The
 * current DPI lives in the shared Isolated block, and currentDPI() and setCurrentDPI() only touch
 * it from steps run on that block's serial executor.
 */
#include "KorvelServices/CPIManager.h"

#include "concurrency/Actor.h"

#include <algorithm>

namespace korvel {

struct CPIManager::Isolated {
    // The serial executor is derived once from the given executor; every read and write of
    // currentDPI is sent to it.
    explicit Isolated(const asio::any_io_executor& executor) : serial(makeSerialExecutor(executor)) {}

    SerialExecutor serial;
    std::optional<int64_t> currentDPI; // only on `serial`
};

CPIManager::CPIManager(std::vector<CPIDriver> drivers, const asio::any_io_executor& executor)
    : drivers_(std::move(drivers)),
      isolated_(std::make_shared<Isolated>(executor)) {}

CPIManager::~CPIManager() = default;

std::shared_ptr<CPIManager> CPIManager::make(const std::vector<int64_t>& dpiValues, uint8_t featureIndex,
                                             const asio::any_io_executor& executor) {
    // The empty case must return early, because minmax_element on an empty range returns end
    // iterators, which cannot be dereferenced.
    if (dpiValues.empty()) return nullptr;
    // For example, {1600, 400, 3200} gives minDPI 400 and maxDPI 3200. The driver below also gets
    // sensorCount 1 and step 0.
    const auto [smallest, largest] = std::minmax_element(dpiValues.begin(), dpiValues.end());
    CPIDriver driver{HIDPPConstants::adjustableDPIFeatureID, featureIndex, 1, *smallest, *largest, 0};
    return std::make_shared<CPIManager>(std::vector<CPIDriver>{driver}, executor);
}

std::optional<CPIDriver> CPIManager::activeDriver() const {
    // A linear search in which the first adjustable-DPI driver wins. The result is a copy, so
    // callers hold no reference into drivers_.
    const auto dpiDriver =
        std::find_if(drivers_.begin(), drivers_.end(), [](const CPIDriver& driver) { return driver.isDPIFeature(); });
    if (dpiDriver != drivers_.end()) return *dpiDriver;
    // This is reached only when no driver is the DPI feature. An empty list gives nullopt, which
    // each query below turns into its empty answer.
    if (drivers_.empty()) return std::nullopt;
    return drivers_.front();
}

int64_t CPIManager::sensorCount() const {
    const auto driver = activeDriver();
    return driver ? driver->sensorCount : 0;
}

std::optional<CPIManager::DPIRange> CPIManager::dpiRange() const {
    const auto driver = activeDriver();
    if (!driver) return std::nullopt;
    return DPIRange{driver->minDPI, driver->maxDPI, driver->step};
}

bool CPIManager::isValidDPI(int64_t dpi) const {
    const auto driver = activeDriver();
    // The range check comes first, so the modulo below only runs for a dpi inside [minDPI,
    // maxDPI].
    if (!driver || dpi < driver->minDPI || dpi > driver->maxDPI) return false;
    if (driver->step <= 0) return true;
    // With minDPI 100 and step 50, a dpi of 250 gives an offset of 150, which is a multiple of 50,
    // so it is valid. A dpi of 275 is not valid.
    return (static_cast<__int128>(dpi) - driver->minDPI) % driver->step == 0;
}

int64_t CPIManager::clampDPI(int64_t dpi) const {
    const auto driver = activeDriver();
    if (!driver) return dpi;
    // The value is clamped into [minDPI, maxDPI] first; when there is no driver, dpi comes back as
    // given.
    const int64_t limited = std::max(std::min(dpi, driver->maxDPI), driver->minDPI);
    if (driver->step <= 0) return limited;

    // Nearest step from minDPI, halves upward; wide arithmetic so extreme ranges cannot overflow.
    const __int128 step = driver->step;
    const __int128 offset = static_cast<__int128>(limited) - driver->minDPI;
    // With min 100, max 1000 and step 200: dpi 750 gives offset 650, (650 + 100) / 200 = 3, so the
    // result is 700. Dpi 1000 gives (900 + 100) / 200 = 5, which is 1100, and the next step brings
    // that down to 900.
    __int128 rounded = driver->minDPI + (offset + step / 2) / step * step;
    // Rounding up can pass maxDPI when the range is not a whole number of steps: take the
    // highest step inside the range instead.
    if (rounded > driver->maxDPI && rounded - step >= driver->minDPI) rounded -= step;
    // This is reached only when minDPI exceeds maxDPI, where rounded is minDPI itself. The answer
    // is then minDPI, as the clamp above already gave.
    if (rounded > driver->maxDPI) rounded = driver->minDPI;
    return static_cast<int64_t>(rounded);
}

std::optional<uint8_t> CPIManager::featureIndex() const {
    // Gives nullopt without a driver, otherwise the active driver's index.
    const auto driver = activeDriver();
    if (!driver) return std::nullopt;
    return driver->featureIndex;
}

namespace {

// The spawned step holds the state it touches, so it stays valid if the manager goes first.
asio::awaitable<std::optional<int64_t>> readValue(std::shared_ptr<CPIManager::Isolated> isolated) {
    co_return isolated->currentDPI;
}

asio::awaitable<void> writeValue(std::shared_ptr<CPIManager::Isolated> isolated, int64_t dpi) {
    isolated->currentDPI = dpi;
    co_return;
}

} // namespace

asio::awaitable<std::optional<int64_t>> CPIManager::currentDPI() {
    // The read step holds its own reference to isolated_ and runs on the serial executor. It gives
    // nullopt until a setCurrentDPI call has completed.
    auto read = readValue(isolated_);
    auto value = co_await runOn(isolated_->serial, std::move(read));
    co_return value;
}

asio::awaitable<void> CPIManager::setCurrentDPI(int64_t dpi) {
    // The value is stored as given; nothing here clamps it or checks it against the driver's
    // range.
    auto write = writeValue(isolated_, dpi);
    co_await runOn(isolated_->serial, std::move(write));
    co_return;
}

} // namespace korvel
