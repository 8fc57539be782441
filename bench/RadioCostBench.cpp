// The radio cost of the whole application at rest, and how long a mouse that was switched off waits
// for its settings. The real application state (stored profiles, orchestrator, runtime, HID
// manager) runs with its default settings (auto-refresh every 5 s) over the simulated bus on a
// virtual clock. The mouse answers each request in 30 ms and the receiver its registers in 3 ms of
// virtual time, so the figures are counted requests and virtual milliseconds: the same on any
// machine and under any load.
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "Korvel/state/AppState.h"
#include "bench/CountingEndpoint.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/Korvel/state/HarnessAppStateSystemServices.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvel {
namespace {

using namespace std::chrono_literals;

constexpr auto mouseLatency = 30ms;
constexpr auto receiverLatency = 3ms;
constexpr const char* profilesKey = "com.velkarin.korvel.profiles.v1";
constexpr uint16_t backButton = 0x0053;
// A control the program can name ("DPI Down") but the simulated mouse's table does not list.
constexpr uint16_t dpiDownButton = 0x00D0;
// HID++ 2.0 "not allowed": the mouse cannot take the value, however often it is asked.
constexpr uint8_t notAllowed = 0x05;
// A Bluetooth product id that the device table does not list.
constexpr uint16_t unlistedBluetoothProductID = 0xB0FF;
// How long a mouse back from power-off may wait for its settings before the figure gives up.
constexpr Duration settingsBackCap = 60s;

// One change from the default: the default mouse in slot 2 of a Unifying receiver is the target and
// the active profile maps Back to a keyboard shortcut.
struct Scenario {
    std::vector<uint16_t> alsoMapped{};          // controls the active profile maps besides Back
    std::optional<uint8_t> reportIntervalList{}; // the mouse's 0x8060 rate list, when not the default
    bool refusesWrites = false;
    // A Bluetooth mouse is the target; the receiver's mouse is only listed.
    bool bluetoothTarget = false;
    Duration linkLossTimeout{0}; // the receiver's
};

UUID fixedID(const char* text) { return UUID::fromString(text).value(); }

// Active and unbound, as the application's Work profile: 1600 DPI, 1000 Hz, Back posts Ctrl+Shift+T.
AppProfile workProfile(const Scenario& scenario) {
    AppProfile profile;
    profile.id = fixedID("00000000-0000-0000-0000-00000000A001");
    profile.name = "Work";
    profile.isActive = true;
    profile.dpi = 1600;
    profile.pollingRateHz = 1000;
    profile.scrollSpeed = 5;
    profile.buttonMappings = {{fixedID("00000000-0000-0000-0000-00000000B001"), "Back", backButton,
                               ButtonAction::keyboardShortcut("t", {"ctrl", "shift"})}};
    for (const auto control : scenario.alsoMapped) {
        profile.buttonMappings.push_back({fixedID("00000000-0000-0000-0000-00000000B002"), "DPI Down", control,
                                          ButtonAction::keyboardShortcut("d", {"ctrl"})});
    }
    return profile;
}

using Controls = std::set<uint16_t>;

// The controls whose actions the application runs itself, so that the mouse diverts them.
Controls divertedBy(const AppProfile& profile) {
    Controls controls;
    for (const auto& mapping : profile.buttonMappings) {
        if (!std::holds_alternative<ButtonAction::DeviceControl>(mapping.action.value)) {
            controls.insert(static_cast<uint16_t>(mapping.controlId));
        }
    }
    return controls;
}

// The application state over the real orchestrator, runtime and HID manager, on the harness's loop
// and virtual clock, with the receiver's requests counted by device index.
class RadioApplication {
public:
    explicit RadioApplication(const Scenario& scenario) : profile_(workProfile(scenario)) {
        auto profile = testing::slot2MouseProfile();
        if (scenario.reportIntervalList) profile.reportIntervalList = *scenario.reportIntervalList;
        mouse_ = std::make_shared<sim::SimulatedMouse>(std::move(profile));
        mouse_->setLatency(mouseLatency);
        if (scenario.refusesWrites) mouse_->failNextWrites(notAllowed, std::numeric_limits<int>::max());
        receiver_->setLatency(receiverLatency);
        receiver_->setLinkLossTimeout(scenario.linkLossTimeout);
        receiver_->pair(2, mouse_);
        counting_ = std::make_shared<CountingEndpoint>(receiver_);
        UserDefaultsAppProfileStore(defaults_, profilesKey).save({profile_});

        if (scenario.bluetoothTarget) {
            // A product id the device table does not list, so that its whole feature table is read
            // and it scores as the receiver's mouse does: with a listed one only the listed features
            // are probed, and the receiver's mouse, scoring higher, takes the target over.
            auto directProfile = sim::SimulatedMouseProfile::makeDefault();
            directProfile.bluetoothProductID = unlistedBluetoothProductID;
            auto direct = std::make_shared<sim::SimulatedMouse>(std::move(directProfile));
            direct->setLatency(mouseLatency);
            harness_.platform.bus.plug(sim::SimulatedBluetoothMouse::make(harness_.platform.clock, std::move(direct)));
            start();
            // Plugged once the Bluetooth mouse is the target: an equal mouse found later does not replace it.
            harness_.platform.bus.plug(counting_);
        } else {
            harness_.platform.bus.plug(counting_);
            start();
        }
    }

    // Stops what is left running, so that no task holds the runtime when the harness goes.
    ~RadioApplication() {
        if (!state_) return;
        if (state_->deviceRuntime()->isMonitoringActive()) {
            state_->stop();
            runUntil([this] { return !state_->deviceRuntime()->isMonitoringActive(); }, 1min);
        }
        state_.reset();
        runPending();
    }

    RadioApplication(const RadioApplication&) = delete;
    RadioApplication& operator=(const RadioApplication&) = delete;

    Instant now() const { return harness_.platform.clock.now(); }
    bool hasTarget() const { return hasTarget_; }
    sim::SimulatedMouse& mouse() const { return *mouse_; }          // the receiver's, in slot 2
    const CountingEndpoint& counting() const { return *counting_; } // the receiver's endpoint

    bool targetIsDirect() const {
        const auto& target = state_->device()->activeGraphTargetID();
        return target && target->ends_with(":direct");
    }

    // The profile's resolution, rate and diversions, exactly, are on the receiver's mouse.
    bool profileOnMouse() const {
        const auto now = mouse_->state();
        Controls diverted;
        for (const auto& [control, reporting] : now.controls) {
            if (reporting.diverted) diverted.insert(control);
        }
        return now.dpi == profile_.dpi && now.reportIntervalMilliseconds == 1000 / profile_.pollingRateHz &&
               diverted == divertedBy(profile_);
    }

    bool profileApplied() const {
        return state_->lastAppliedProfileID() == profile_.id && !state_->pendingProfileID() && profileOnMouse();
    }

    // Runs the loop and the HID thread until `done` holds; the virtual clock moves to its next
    // deadline only when nothing else is left to run. False when `done` still fails after `limit`.
    bool runUntil(const std::function<bool()>& done, Duration limit) { return harness_.platform.runUntil(done, limit); }

    // Runs everything due within `duration` of virtual time, and the clock to its end.
    void runFor(Duration duration) { harness_.platform.runFor(duration); }

private:
    // As the program starts, then until a target is connected.
    void start() {
        AppState::Injections injections;
        state_ = AppState::make({harness_.platform.io.get_executor(), system_, &harness_.platform.clock, uuids_},
                                std::move(injections), defaults_, profilesKey, true);
        hasTarget_ = runUntil(
            [this] { return state_->device()->isConnected() && state_->device()->activeGraphTargetID(); }, 1min);
    }

    void runPending() { harness_.platform.runPending(); }

    testing::MonitoringHarness harness_;
    const AppProfile profile_;
    std::shared_ptr<sim::SimulatedReceiver> receiver_ =
        sim::SimulatedReceiver::make(harness_.platform.clock, sim::SimulatedReceiver::Family::unifying, 0x14100000);
    std::shared_ptr<sim::SimulatedMouse> mouse_;
    std::shared_ptr<CountingEndpoint> counting_;
    std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<testing::HarnessAppStateSystemServices> system_ =
        std::make_shared<testing::HarnessAppStateSystemServices>(harness_, std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<SequentialUUIDGenerator> uuids_ = std::make_shared<SequentialUUIDGenerator>();
    std::shared_ptr<AppState> state_;
    bool hasTarget_ = false;
};

enum class Measure {
    mouseRequestsPerMinute,    // to the receiver's mouse (slot 2), minutes 2 to 6
    receiverRequestsPerMinute, // the receiver's own registers (0xFF), minutes 2 to 6
    settingsBackMilliseconds,  // from the mouse's return to the profile on it again
};

struct Figure {
    const char* counter;
    Measure measure;
    Scenario scenario;
    Duration off{0}; // how long the mouse is switched off (settings back only)
};

// Requests per minute over five minutes, after a first minute that settles the start.
double steadyPerMinute(benchmark::State& state, const Figure& figure) {
    RadioApplication app(figure.scenario);
    if (!app.hasTarget()) {
        state.SkipWithError("no target connected within a minute");
        return 0;
    }
    app.runFor(1min);
    const auto count = [&] {
        return figure.measure == Measure::mouseRequestsPerMinute ? app.counting().slot2Requests.load()
                                                                 : app.counting().receiverRequests.load();
    };
    const auto before = count();
    app.runFor(5min);
    if (figure.scenario.bluetoothTarget && !app.targetIsDirect()) {
        state.SkipWithError("the receiver's mouse replaced the Bluetooth target");
    }
    return static_cast<double>(count() - before) / 5.0;
}

// Virtual milliseconds from the mouse's return until its state holds the profile again; the cap
// when it never does.
double settingsBackMilliseconds(benchmark::State& state, const Figure& figure) {
    RadioApplication app(figure.scenario);
    if (!app.hasTarget() || !app.runUntil([&] { return app.profileApplied(); }, 1min)) {
        state.SkipWithError("the profile never reached the mouse");
        return 0;
    }
    app.runFor(1min);
    app.mouse().setOnline(false);
    app.runFor(figure.off);
    app.mouse().setOnline(true);
    const auto back = app.now();
    if (!app.runUntil([&] { return app.profileOnMouse(); }, settingsBackCap)) {
        state.SetLabel("capped: the settings were not back within 60 s");
        return std::chrono::duration<double, std::milli>(settingsBackCap).count();
    }
    return std::chrono::duration<double, std::milli>(app.now() - back).count();
}

void measureFigure(benchmark::State& state, const Figure& figure) {
    double total = 0;
    for (auto _ : state) {
        total += figure.measure == Measure::settingsBackMilliseconds ? settingsBackMilliseconds(state, figure)
                                                                     : steadyPerMinute(state, figure);
    }
    state.counters[figure.counter] = total / static_cast<double>(state.iterations());
}

const Figure figures[] = {
    {"mouse_requests_per_minute_target_behind_receiver", Measure::mouseRequestsPerMinute, {}},
    {"mouse_requests_per_minute_profile_maps_missing_control",
     Measure::mouseRequestsPerMinute,
     {.alsoMapped = {dpiDownButton}}},
    // No bit of the list stands for a rate the program knows (1, 2, 4 or 8 ms); here none at all.
    {"mouse_requests_per_minute_empty_rate_list", Measure::mouseRequestsPerMinute, {.reportIntervalList = 0x00}},
    {"mouse_requests_per_minute_refuses_writes", Measure::mouseRequestsPerMinute, {.refusesWrites = true}},
    {"mouse_requests_per_minute_listed_beside_bluetooth_target",
     Measure::mouseRequestsPerMinute,
     {.bluetoothTarget = true}},
    {"receiver_requests_per_minute_steady", Measure::receiverRequestsPerMinute, {}},
    // Back within the receiver's time-out, the mouse is reported only with a link-up.
    {"settings_back_ms_off_300ms_link_up_only", Measure::settingsBackMilliseconds, {.linkLossTimeout = 2s}, 300ms},
    {"settings_back_ms_off_20s", Measure::settingsBackMilliseconds, {}, 20s},
};

} // namespace
} // namespace korvel

int main(int argc, char** argv) {
    for (const auto& figure : korvel::figures) {
        // One iteration: the figures are virtual time and counts, the same on every run.
        benchmark::RegisterBenchmark((std::string("BM_RadioCost/") + figure.counter).c_str(), korvel::measureFigure,
                                     figure)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
