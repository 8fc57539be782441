/*
 * Builds the simulated HID stack: a queue and clock of its own drive a receiver with one default
 * mouse paired, plugged into a bus that a SimulatedHIDSystem serves. A setting, usually the
 * environment variable, selects it, and hidBackend hands out that system with a checker that
 * grants report reading but not input posting. The mouse's diverted controls are logged on every
 * change and once more at destruction.
 */
#include "Korvel/state/SimulatedHIDBackend.h"

#include "concurrency/ContinuousClock.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "platform/log/Logger.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace korvel {

namespace {

// The simulated devices are the process's own: their reports may always be read. Posting input
// is uinput's business, which the system's checker answers, so nothing here grants it.
class SimulatedHIDAccessChecker final : public HIDAccessChecking {
public:
    bool preflightListenEventAccess() override { return true; }
    bool requestListenEventAccess() override { return true; }
    HIDAccessType checkListenEventHIDAccess() override { return HIDAccessType::granted; }
    bool requestListenEventHIDAccess() override { return true; }

    bool isProcessTrusted() override { return false; }
    bool preflightPostEventAccess() override { return false; }
    bool isProcessTrustedWithPrompt() override { return false; }
};

constexpr uint8_t simulatedMouseSlot = 1;

} // namespace

std::shared_ptr<SimulatedHIDBackend> SimulatedHIDBackend::fromEnvironment() {
    const char* setting = std::getenv(environmentVariable);
    return forSetting(setting ? std::optional<std::string_view>(setting) : std::nullopt);
}

std::shared_ptr<SimulatedHIDBackend> SimulatedHIDBackend::forSetting(std::optional<std::string_view> setting) {
    // An empty value counts as unset; only the exact text "simulated" selects the back-end, so
    // "Simulated" throws.
    if (!setting || setting->empty()) return nullptr;
    if (*setting == "simulated") return make();
    throw std::invalid_argument(fmt::format(
        "{}=\"{}\" is not a HID back-end: set it to \"simulated\" for the simulated mouse, or leave it unset",
        environmentVariable, *setting));
}

std::shared_ptr<SimulatedHIDBackend> SimulatedHIDBackend::make() {
    // A plain new, since the constructor is private; being owned by a shared_ptr from the start is
    // what lets hidBackend call shared_from_this.
    return std::shared_ptr<SimulatedHIDBackend>(new SimulatedHIDBackend());
}

namespace {

std::string controlListText(const std::vector<uint16_t>& controls) {
    std::string summary = "[";
    for (const auto control : controls) {
        // A size above 1 means an id already follows the bracket, so the separator goes before
        // each later id: {0xC3, 0xC4} gives "[0x00C3, 0x00C4]".
        if (summary.size() > 1) summary += ", ";
        summary += fmt::format("0x{:04X}", control);
    }
    return summary + "]";
}

} // namespace

// Members are built in declaration order, so queue_ exists before clock_ takes its executor, and
// clock_ before the receiver takes it.
SimulatedHIDBackend::SimulatedHIDBackend()
    : clock_(std::make_shared<ContinuousClock>(queue_.executor())),
      bus_(std::make_unique<sim::SimulatedHIDBus>()),
      mouse_(sim::SimulatedMouse::makeDefault()),
      receiver_(sim::SimulatedReceiver::make(*clock_, sim::SimulatedReceiver::Family::unifying)),
      system_(std::make_unique<SimulatedHIDSystem>(*bus_)),
      access_(std::make_shared<SimulatedHIDAccessChecker>()) {
    receiver_->pair(simulatedMouseSlot, mouse_);
    bus_->plug(receiver_);
    // What a test of the whole program watches for: the program diverting and restoring controls.
    mouse_->setDiversionObserver([](const std::vector<uint16_t>& diverted) {
        const Logger logger("com.velkarin.korvel", "SimulatedHID");
        logger.info("Simulated mouse: diverted controls {}", controlListText(diverted));
    });
}

SimulatedHIDBackend::~SimulatedHIDBackend() {
    const Logger logger("com.velkarin.korvel", "SimulatedHID");
    logger.info("Simulated mouse at exit: diverted controls {}", divertedControlsSummary());
}

HIDBackend SimulatedHIDBackend::hidBackend() {
    // The aliasing constructor: the pointer shares this object's ownership while pointing at
    // system_, so the system cannot outlive the bus and the rest of this object.
    return {std::shared_ptr<HIDSystemProviding>(shared_from_this(), system_.get()), access_};
}

std::vector<uint16_t> SimulatedHIDBackend::divertedControls() const {
    std::vector<uint16_t> diverted;
    for (const auto& [control, reporting] : mouse_->state().controls) {
        if (reporting.diverted) diverted.push_back(control);
    }
    return diverted;
}

std::string SimulatedHIDBackend::divertedControlsSummary() const { return controlListText(divertedControls()); }

} // namespace korvel
