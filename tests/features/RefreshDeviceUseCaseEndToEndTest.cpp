/*
 * Runs feature discovery and RefreshDeviceUseCase end to end on simulated receivers and Bluetooth
 * mice, through real HID handles and a virtual clock. SimulatedPlatform wraps the two steps in the
 * order a refresh needs them. discover builds the feature-ID-to-index map, and refresh reads
 * telemetry with that map, the fixed DPI list, and the caller's rate mask and pairing interval.
 * The tests check the snapshot and diagnostics of an awake device and the errors thrown once a
 * sleeping one yields nothing. They also check the handle's circuit opening after time-outs and
 * recovering after a cool-down, and a sensor whose DPI list runs to 32000.
 */
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "features/DiscoverFeaturesUseCase.h"
#include "features/RefreshDeviceUseCase.h"
#include "hid/HIDError.h"
#include "hid/HIDManager.h"
#include "hidpp/DPI.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "sim/SimulatedReceiver.h"

#include <asio/io_context.hpp>

#include "tests/features/SimulatedMousePlatform.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::refresh_device_use_case_end_to_end_test {
namespace {

using namespace std::chrono_literals;

const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};
const HIDManager::DeviceMatch bluetoothMatch{0x046D, std::nullopt,           1,
                                             2,      "Bluetooth Low Energy", HIDUsagePair{0xFF43, 0x0202}};
// Discovery looks up only these feature IDs, so the refresh can read at most what they map to.
const std::set<uint16_t> telemetryFeatures = {0x1004, 0x2200, 0x2201, 0x8060, 0x8061};
// The fixed discovered DPI list for refresh; the awake readings 1600 and 1000 are both in it, so
// those tests see no DPI partial failure.
const std::vector<int> dpiList = {400, 800, 1000, 1600, 3200};
// For a device that answers nothing at all.
const auto always = [] { return true; };

// The shared platform, with the two steps every telemetry test takes.
struct SimulatedPlatform : testing::SimulatedMousePlatform {
    std::map<uint16_t, uint8_t> discover(HIDDeviceHandle& handle, uint8_t deviceIndex) {
        return run(DiscoverFeaturesUseCase{}.featureIndexCache(handle, deviceIndex, telemetryFeatures, 1s));
    }

    DeviceSnapshot refresh(HIDDeviceHandle& handle, uint8_t deviceIndex, const std::map<uint16_t, uint8_t>& features,
                           uint16_t mask, std::optional<int> pairingInterval, FirePredicate mayFireTimeout = nullptr) {
        // mayFireTimeout goes to run, not to the use case; tests that expect reads to time out
        // pass a predicate that allows it.
        return run(RefreshDeviceUseCase{}.execute(handle, deviceIndex, features, dpiList, mask, pairingInterval, clock),
                   std::move(mayFireTimeout));
    }
};

std::vector<std::string> labels(const DeviceSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& diagnostic : snapshot.readDiagnostics) result.push_back(diagnostic.label);
    return result;
}

std::shared_ptr<sim::SimulatedMouse> mouseWith(sim::SimulatedMouseProfile profile, uint8_t percent, uint8_t status,
                                               uint16_t dpi) {
    auto mouse = std::make_shared<sim::SimulatedMouse>(std::move(profile));
    auto state = mouse->state();
    state.batteryPercent = percent;
    state.batteryStatus = status;
    state.dpi = dpi;
    mouse->setState(state);
    return mouse;
}

TEST(RefreshDeviceUseCaseEndToEndTest, MouseBehindAReceiverAwakeThenAsleep) {
    SimulatedPlatform p;
    auto mouse = mouseWith(sim::SimulatedMouseProfile::makeDefault(), 64, 1, 1600);
    auto state = mouse->state();
    // A 2 ms report interval gives the 500 Hz expected below (1000 / 2).
    state.reportIntervalMilliseconds = 2;
    mouse->setState(state);
    auto receiver = sim::SimulatedReceiver::make(p.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, mouse);
    auto& handle = p.open(receiver, unifyingMatch);
    const auto features = p.discover(handle, 2);
    // The sum is 3 only if battery, sensor DPI and the standard rate were all discovered; without
    // one of them the later expectations would not test the same reads.
    ASSERT_EQ(features.count(0x1004) + features.count(0x2201) + features.count(0x8060), 3u);

    // The receiver's 0x8060 list mask: 1, 2, 4 and 8 ms.
    const auto awake = p.refresh(handle, 2, features, 0x8B, 8);
    EXPECT_EQ(awake.batteryPercent, 64);
    EXPECT_EQ(awake.batteryStatus, BatteryStatus::charging);
    EXPECT_EQ(awake.currentDPI, 1600);
    // 1000 is the profile's default DPI; the current 1600 was set through the state.
    EXPECT_EQ(awake.defaultDPI, 1000);
    // The standard read succeeded, so the pairing interval of 8 was not used.
    EXPECT_EQ(awake.pollingRateHz, 500);
    EXPECT_TRUE(awake.partialFailures.empty());
    EXPECT_EQ(labels(awake), (std::vector<std::string>{"battery", "DPI", "standard polling rate"}));

    // Asleep: the receiver answers every read with HID++ 1.0 error 0x09; the first one is thrown.
    mouse->setOnline(false);
    try {
        p.refresh(handle, 2, features, 0x8B, 8);
        ADD_FAILURE() << "a refresh that read nothing must throw";
    } catch (const HIDPP10ErrorResponse& error) {
        EXPECT_EQ(error.errorCode, 0x09);
        EXPECT_EQ(error.deviceIndex, 2);
    }
}

TEST(RefreshDeviceUseCaseEndToEndTest, SilentSlotTimesOutUntilTheCircuitOpensAndRecoversAfterTheCoolDown) {
    SimulatedPlatform p;
    auto mouse = mouseWith(sim::SimulatedMouseProfile::makeDefault(), 30, 0, 800);
    auto receiver = sim::SimulatedReceiver::make(p.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(1, mouse);
    auto& handle = p.open(receiver, unifyingMatch);
    const auto features = p.discover(handle, 1);

    // Two default time-outs (battery, DPI) open the handle's circuit; the rate read then fails at once.
    receiver->setUnreachableAnswer(sim::SimulatedReceiver::UnreachableAnswer::silence);
    // With the silence answer the receiver leaves the offline mouse's reads unanswered instead of
    // replying with an error, as it did in the test above.
    mouse->setOnline(false);
    const auto asleepAt = p.clock.now();
    try {
        // always lets each read's time-out fire, which is how the virtual clock reaches the 5 s
        // checked below.
        p.refresh(handle, 1, features, 0x8B, 8, always);
        ADD_FAILURE() << "a refresh that read nothing must throw";
    } catch (const HIDError& error) {
        EXPECT_EQ(error.code(), HIDError::Code::circuitOpen);
    }
    EXPECT_EQ(p.clock.now() - asleepAt, Duration(5s)) << "two reads of the 2.5 s default each";

    mouse->setOnline(true);
    // Advancing 30 s of virtual time passes the cool-down, after which the handle sends reads
    // again.
    p.clock.advance(30s);
    const auto awake = p.refresh(handle, 1, features, 0x8B, 8);
    EXPECT_EQ(awake.batteryPercent, 30);
    EXPECT_EQ(awake.currentDPI, 1000) << "asleep, the mouse forgot the 800 it had";
    // 125 Hz is an 8 ms interval, the same rate the default profile gives in the one-time-out test
    // below.
    EXPECT_EQ(awake.pollingRateHz, 125);
}

TEST(RefreshDeviceUseCaseEndToEndTest, BluetoothMouseAwakeThenAsleep) {
    SimulatedPlatform p;
    // withFeature adds 0x8061, so the extended rate is discovered and read instead of the standard
    // one.
    auto mouse = mouseWith(sim::SimulatedMouseProfile::makeDefault().withFeature(0x8061), 90, 3, 3200);
    auto state = mouse->state();
    state.extendedReportRateIndex = 2; // 500 Hz
    mouse->setState(state);
    auto& handle = p.open(sim::SimulatedBluetoothMouse::make(p.clock, mouse), bluetoothMatch);
    const auto features = p.discover(handle, 0xFF);
    ASSERT_TRUE(features.contains(0x8061));

    // The 0x8061 list mask: 125 to 1000 Hz.
    const auto awake = p.refresh(handle, 0xFF, features, 0x0F, std::nullopt);
    EXPECT_EQ(awake.batteryPercent, 90);
    EXPECT_EQ(awake.batteryStatus, BatteryStatus::charged);
    EXPECT_EQ(awake.currentDPI, 3200);
    EXPECT_EQ(awake.pollingRateHz, 500);
    EXPECT_EQ(labels(awake), (std::vector<std::string>{"battery", "DPI", "extended polling rate"}));
    // Each of the three reads returned a usable value, so none needed a fallback.
    for (const auto& diagnostic : awake.readDiagnostics) EXPECT_TRUE(diagnostic.valueRead);

    // Asleep, the mouse answers nothing: two time-outs, then the open circuit ends the refresh.
    mouse->setOnline(false);
    try {
        p.refresh(handle, 0xFF, features, 0x0F, std::nullopt, always);
        ADD_FAILURE() << "a refresh that read nothing must throw";
    } catch (const HIDError& error) {
        EXPECT_EQ(error.code(), HIDError::Code::circuitOpen);
    }
}

TEST(RefreshDeviceUseCaseEndToEndTest, OneTimeOutAmongUsableReadsIsReportedAsADiagnostic) {
    SimulatedPlatform p;
    auto mouse = mouseWith(sim::SimulatedMouseProfile::makeDefault(), 50, 0, 1000);
    auto& handle = p.open(sim::SimulatedBluetoothMouse::make(p.clock, mouse), bluetoothMatch);
    const auto features = p.discover(handle, 0xFF);

    // The battery read goes unanswered; the others are answered at once.
    sim::SimulatedMouseBehaviour silentOnce;
    silentOnce.silent = true;
    mouse->scriptNextReply(silentOnce);
    // The battery read is the next request the mouse will count, so its count then equals this
    // value.
    const auto batteryRequestSeen = mouse->requestCount() + 1;
    bool fired = false;
    const auto snapshot = p.refresh(handle, 0xFF, features, 0x8B, std::nullopt, [&] {
        // Lets exactly one time-out fire, and only while the battery request is the mouse's
        // latest.
        if (fired || mouse->requestCount() != batteryRequestSeen) return false;
        fired = true;
        return true;
    });
    // A single time-out among answered reads stays a partial failure; the two in a row that open
    // the circuit never happen.
    EXPECT_EQ(snapshot.batteryPercent, std::nullopt);
    EXPECT_EQ(snapshot.currentDPI, 1000);
    EXPECT_EQ(snapshot.pollingRateHz, 125);
    EXPECT_EQ(snapshot.partialFailures, std::vector<std::string>{"battery timed out"});
    ASSERT_FALSE(snapshot.readDiagnostics.empty());
    EXPECT_EQ(snapshot.readDiagnostics[0].errorClass, "HIDError.timeout");
    // The battery read's duration is the full 2500 ms default time-out on the virtual clock.
    EXPECT_EQ(snapshot.readDiagnostics[0].durationMilliseconds, 2500.0);
}

TEST(RefreshDeviceUseCaseEndToEndTest, HighDPIMouseChargingSlowlyReadsAsItIs) {
    SimulatedPlatform p;
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.dpiListWords = {400, 0xE190, 32000}; // 400 to 32000 by 400
    profile.dpiDefault = 1600;
    auto mouse = mouseWith(profile, 60, 2, 32000);
    auto& handle = p.open(sim::SimulatedBluetoothMouse::make(p.clock, mouse), bluetoothMatch);
    const auto features = p.discover(handle, 0xFF);
    ASSERT_TRUE(features.contains(0x2201));

    auto listRequest = DPI::makeGetSensorDPIListRequest(0xFF, features.at(0x2201), 0);
    // sendFeatureRequest is called on its own here to fetch the sensor's list before any refresh.
    const auto listReply = p.run(RefreshDeviceUseCase::sendFeatureRequest(std::move(listRequest), handle, 0xFF));
    ASSERT_TRUE(listReply);
    const auto list = DPI::parseSensorDPIList(*listReply);
    // 400 to 32000 in steps of 400 gives (32000 - 400) / 400 + 1 = 80 values.
    ASSERT_EQ(list.size(), 80u);
    EXPECT_EQ(list.front(), 400);
    EXPECT_EQ(list.back(), 32000);

    const auto snapshot =
        p.run(RefreshDeviceUseCase{}.execute(handle, 0xFF, features, list, 0x8B, std::nullopt, p.clock));
    EXPECT_EQ(snapshot.currentDPI, 32000);
    EXPECT_EQ(snapshot.defaultDPI, 1600);
    EXPECT_EQ(snapshot.batteryStatus, BatteryStatus::slowRecharge);
    EXPECT_TRUE(snapshot.partialFailures.empty());
}

} // namespace
} // namespace korvel::refresh_device_use_case_end_to_end_test
