// Device profiles: the listing, the application (baselines, the use case's writes, the read-back
// and its commit, the undo) and the switch with its saves, over a scripted handle and over a
// simulated mouse on a receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "hid/HIDError.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/InterceptingHIDDeviceHandle.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace korvel::device_runtime_profiles_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Kind = DeviceError::Kind;
using testing::Outcome;
using testing::outcomeOf;
using testing::sentSince;
using testing::text;
using testing::timeoutText;
using Step = testing::ScriptedRuntimeTest::Step;

// Feature indexes on the scripted mouse: 0x1B04 at 5, 0x2201 at 9, 0x8061 at 10, and 0x8060 at 11
// in the test that adds it.
constexpr uint8_t controlsIndex = 5;
constexpr uint8_t dpiIndex = 9;
constexpr uint8_t extendedIndex = 10;
constexpr uint8_t standardIndex = 11;

// Error texts the expected outcomes are compared against, built once.
const std::string commandFailed = text(DeviceError::hidCommandFailed());
const std::string unexpected = text(DeviceError::unexpectedResponse());
const std::string superseded = text(DeviceError::operationSuperseded());

// Splits a 16-bit value big-endian: 1600 is 0x0640, so `hi` gives 0x06 and `lo` 0x40.
uint8_t hi(int64_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t lo(int64_t value) { return static_cast<uint8_t>(value); }

// A long report from the device at 0xFF with software id 1.
HIDReport report(std::vector<uint8_t> head) {
    // Pads to the 20-byte long-report size with zeros, so a 5-byte head gains 15 zeros.
    head.resize(20, 0);
    return head;
}
// The error form: 0xFF in the feature-index byte, then the refused request's feature index and
// function byte, then the error code.
HIDReport errorReply(uint8_t featureIndex, uint8_t function, uint8_t code) {
    return report({0x11, 0xFF, 0xFF, featureIndex, function, code});
}

// Function byte 0x21 is function 2 with software id 1, the function being its high nibble as
// `askedOf` reads it; the sensor index follows.
HIDReport readDPI(uint8_t sensor = 0) { return report({0x11, 0xFF, dpiIndex, 0x21, sensor}); }
// The reply echoes the sensor and carries the DPI big-endian, so 1600 becomes 0x06, 0x40.
HIDReport dpiReply(int64_t dpi, uint8_t sensor = 0) {
    return report({0x11, 0xFF, dpiIndex, 0x21, sensor, hi(dpi), lo(dpi), 0x03, 0xE8});
}
// The request and its acknowledgement are alike.
HIDReport writeDPI(int64_t dpi, uint8_t sensor = 0) {
    // Function 3 with the sensor and the DPI; the scripted acknowledgement is this very report.
    return report({0x11, 0xFF, dpiIndex, 0x31, sensor, hi(dpi), lo(dpi)});
}

// 0x8061 with rates 125, 250, 500 and 1000 Hz (indexes 0 to 3).
const HIDReport readRate = report({0x11, 0xFF, extendedIndex, 0x21});
// The reply's first parameter is the rate index: with the rates listed above, 2 is 500 Hz and 3 is
// 1000 Hz.
HIDReport rateReply(uint8_t index) { return report({0x11, 0xFF, extendedIndex, 0x21, index}); }
// Writes a rate by its index; its acknowledgement is this same report.
HIDReport writeRate(uint8_t index) { return report({0x11, 0xFF, extendedIndex, 0x31, index}); }

// A control's reporting as the device answers it.
struct Control {
    uint16_t cid = 0;
    // The remap target; empty when the control is not remapped.
    std::optional<uint16_t> target;
    // Whether the device reports the control as diverted.
    bool diverted = false;
    bool operator==(const Control&) const = default;
};
// Function 0 asks for the number of controls.
const HIDReport readCount = report({0x11, 0xFF, controlsIndex, 0x01});
// Function 1 asks for a control by its position in the list, not by its id.
HIDReport readInfo(uint8_t index) { return report({0x11, 0xFF, controlsIndex, 0x11, index}); }
// Function 2 asks for one control's reporting by its id.
HIDReport readReporting(uint16_t cid) { return report({0x11, 0xFF, controlsIndex, 0x21, hi(cid), lo(cid)}); }
HIDReport writeReporting(uint16_t cid, std::optional<uint16_t> target, bool diverted) {
    // With no remap the control's own id goes in the target field, so writeReporting(0x53,
    // nullopt, true) ends with 0x00, 0x53. The flag byte is 0x03 when diverting and 0x02
    // otherwise.
    const uint16_t sent = target.value_or(cid);
    return report({0x11, 0xFF, controlsIndex, 0x31, hi(cid), lo(cid), static_cast<uint8_t>(diverted ? 0x03 : 0x02),
                   hi(sent), lo(sent)});
}
HIDReport reportingReply(const Control& control) {
    // The reply's form differs from the write's: no remap reads as target 0, and the diverted flag
    // is 1 or 0.
    const uint16_t target = control.target.value_or(0);
    return report({0x11, 0xFF, controlsIndex, 0x21, hi(control.cid), lo(control.cid),
                   static_cast<uint8_t>(control.diverted ? 1 : 0), hi(target), lo(target)});
}

// One read of the whole control list: the requests and the device's answers.
struct Exchange {
    // The requests, in the order the runtime must send them.
    std::vector<HIDReport> sent;
    // One scripted answer per request, in the same order.
    std::vector<Step> answers;
};
// The count answer comes first, then for each control its info read by position and its reporting
// read by id. Two controls therefore make five requests and five answers.
Exchange controlsRead(const std::vector<Control>& controls) {
    Exchange read;
    read.sent.push_back(readCount);
    // The count byte is the number of controls passed in.
    read.answers.push_back(Step(testing::ScriptedRuntimeTest::answer(
        report({0x11, 0xFF, controlsIndex, 0x01, static_cast<uint8_t>(controls.size())}))));
    for (std::size_t index = 0; index < controls.size(); ++index) {
        const auto& control = controls[index];
        read.sent.push_back(readInfo(static_cast<uint8_t>(index)));
        // Every info reply is alike apart from the control id.
        read.answers.push_back(testing::ScriptedRuntimeTest::answer(report(
            {0x11, 0xFF, controlsIndex, 0x11, hi(control.cid), lo(control.cid), 0x00, 0x3C, 0x71, 0, 2, 0x03, 0})));
        read.sent.push_back(readReporting(control.cid));
        read.answers.push_back(testing::ScriptedRuntimeTest::answer(reportingReply(control)));
    }
    return read;
}

// One control's reporting, read by itself.
Exchange reportingRead(const Control& control) {
    // One request and one answer, the form used when the runtime already holds the list.
    return {{readReporting(control.cid)}, {testing::ScriptedRuntimeTest::answer(reportingReply(control))}};
}

// The control list as the runtime holds it after reading `controls`.
std::vector<ButtonInfo> held(const std::vector<Control>& controls) {
    // Tests install this as the runtime's list to stand for a list read earlier.
    std::vector<ButtonInfo> list;
    for (const auto& control : controls) {
        ButtonInfo info;
        info.controlId = control.cid;
        // Left empty when the control is not remapped.
        if (control.target) info.remappedTo = *control.target;
        info.isDiverted = control.diverted;
        list.push_back(std::move(info));
    }
    return list;
}

// The inverse of `held`, so the runtime's list can be compared with `Control` values; only the id,
// remap and diversion are kept.
std::vector<Control> reportingOf(const std::vector<ButtonInfo>& controls) {
    std::vector<Control> result;
    for (const auto& control : controls) {
        std::optional<uint16_t> target;
        if (control.remappedTo) target = static_cast<uint16_t>(*control.remappedTo);
        result.push_back({static_cast<uint16_t>(control.controlId), target, control.isDiverted});
    }
    return result;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Joins with "; ": {"polling: a", "DPI: b"} gives "polling: a; DPI: b", the form the rollback
// texts below expect.
std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& part : parts) all += (all.empty() ? "" : "; ") + part;
    return all;
}

// A profile store whose saves can be made to fail, one scripted answer per save.
class ScriptedProfileStore final : public ProfilePersistence {
public:
    // What the last successful save wrote, and what a load returns.
    std::vector<DeviceProfile> stored;
    // Counts every attempted save, failed ones too.
    int saves = 0;
    std::deque<bool> failingSaves; // front: whether the next save fails

    std::vector<DeviceProfile> loadProfiles() override { return stored; }
    // Each save takes one entry from the front of `failingSaves`, and with the queue empty saves
    // succeed. The thrown text names the attempt's number, so a switch's second save fails with
    // "disk full on save 2". A failing save leaves `stored` as it was.
    void saveProfiles(const std::vector<DeviceProfile>& profiles) override {
        ++saves;
        const bool fails = !failingSaves.empty() && failingSaves.front();
        if (!failingSaves.empty()) failingSaves.pop_front();
        if (fails) throw std::runtime_error("disk full on save " + std::to_string(saves));
        stored = profiles;
    }
};

DeviceProfile makeProfile(std::string name, std::string deviceIdentifier, std::vector<SensorDPI> dpi, int64_t hz,
                          bool writesRate, std::vector<SavedButtonMapping> mappings, bool active = false) {
    // A fixed creation and change time keeps profiles built at different moments equal under ==.
    const DeviceProfile::Date when{std::chrono::seconds(1'700'000'000)};
    // Every profile gets the default UUID.
    return DeviceProfile(UUID{}, std::move(name), std::move(deviceIdentifier), std::move(dpi), hz, writesRate,
                         std::move(mappings), active, when, when);
}

// A Bluetooth mouse adopted directly, answering from a list of steps, with 0x1B04, 0x2201 and
// 0x8061 (its mask read). Its DPI was last read as 1200 and its rate as 250 Hz; the stored
// profiles are "Home" (active) and "Work".
class ProfilesScriptedTest : public testing::ScriptedRuntimeTest {
public: // the case tables arrange through it
    // The runtime's graph id for the adopted mouse, used as the device identifier of every local
    // profile.
    std::string node;
    std::shared_ptr<ScriptedProfileStore> store = std::make_shared<ScriptedProfileStore>();
    // The list as loaded, kept for comparison after each case.
    std::vector<DeviceProfile> stored;
    // A one-control list with id 0x50, installed as the held list so a test can tell whether an
    // operation replaced it.
    const std::vector<ButtonInfo> earlierControls = [] {
        ButtonInfo earlier;
        earlier.controlId = 0x50;
        earlier.name = "earlier";
        return std::vector<ButtonInfo>{earlier};
    }();

    // Each case starts with a mouse that has seen no request.
    void SetUp() override {
        // A fresh handle per call, since several tests call SetUp again for each case.
        device = std::make_shared<testing::ScriptedHIDDeviceHandle>();
        // Feature id to index for the three features the mouse offers.
        adoptScriptedMouse({{0x1B04, controlsIndex}, {0x2201, dpiIndex}, {0x8061, extendedIndex}});
        // Bits 0 to 3 are set, so rate indexes 0 to 3 are usable and any higher index is refused.
        Peer::supportedPollingMask(runtime) = 0x0F;
        Peer::supportedPollingFeatureID(runtime) = 0x8061;
        Peer::Readings readings;
        readings.currentDPI = 1200;
        readings.pollingRateHz = 250;
        // The held readings that `dpi()` and `rate()` report; failed operations must leave 1200
        // and 250 in place.
        Peer::setReadings(runtime, readings);
        Peer::buttonMappings(runtime) = earlierControls;
        // Profiles must carry this id to belong to the adopted target.
        node = runtime.activeGraphTargetID().value_or("");
        ASSERT_FALSE(node.empty());
        // "Home" at 800 DPI and 500 Hz is active; "Work" is second.
        storeProfiles({makeProfile("Home", node, {{0, 800}}, 500, true, {}, true), work()});
    }

    // DPI 1600, 1000 Hz, and control 0x53 diverted.
    DeviceProfile work() const { return makeProfile("Work", node, {{0, 1600}}, 1000, true, {{0x53, {}, true}}); }

    void storeProfiles(std::vector<DeviceProfile> profiles) {
        // Keeps the test's copy, the store's list and the runtime's list equal, clears the save
        // count and failure queue, and makes "Home" the active name.
        stored = std::move(profiles);
        store->stored = stored;
        store->saves = 0;
        store->failingSaves.clear();
        Peer::loadProfiles(runtime, stored, store, "Home");
    }
    // Appends answers after those already scripted, in order.
    void script(const std::vector<Step>& more) {
        for (const auto& step : more) steps.push_back(step);
    }
    // No control list held: the application reads the whole list before and after its writes.
    void holdNoControls() { Peer::buttonMappings(runtime).clear(); }

    // Runs the operation to its end and captures whether it passed, its error kind and its text
    // instead of letting it throw.
    Outcome apply(const DeviceProfile& profile) {
        return outcomeOf([&] { h.run(runtime.applyProfile(profile)); });
    }
    Outcome switchTo(const std::string& name) {
        return outcomeOf([&] { h.run(runtime.switchProfile(name)); });
    }
    // The runtime's current DPI as its state reports it; empty when unknown.
    std::optional<int64_t> dpi() { return h.run(runtime.dpiState()).currentDPI; }
    std::optional<int64_t> rate() { return h.run(runtime.pollingRateState()).currentHz; }

    // Nothing of the runtime's state or the stored list changed.
    void expectUnchanged(int saves) {
        // Checks the held DPI and rate, the runtime's and the store's lists, the active name and
        // the number of saves.
        EXPECT_EQ(dpi(), 1200);
        EXPECT_EQ(rate(), 250);
        EXPECT_EQ(Peer::profiles(runtime), stored);
        EXPECT_EQ(Peer::activeProfileName(runtime), "Home");
        EXPECT_EQ(store->stored, stored);
        EXPECT_EQ(store->saves, saves);
    }
};

// Two profiles, one for another device: the listing returns both in stored order with their active
// flag, sensor DPIs and rate.
TEST_F(ProfilesScriptedTest, ListsEveryStoredProfileInOrderWithoutTouchingTheDevice) {
    storeProfiles({makeProfile("Home", node, {{0, 800}, {1, 400}}, 500, true, {{0x53, 0x56, false}}, true),
                   makeProfile("Game", "elsewhere", {}, 125, false, {})});

    const auto infos = h.run(runtime.runtimeProfiles());

    const std::vector<ProfileInfo> expected = {
        {"Home", true, {{0, 800}, {1, 400}}, 500},
        {"Game", false, {}, 125},
    };
    EXPECT_EQ(infos, expected);
    // The listing sends no request.
    EXPECT_TRUE(device->requests().empty());
}

// Each case scripts the DPI and rate baselines, then the controls baseline, then only the writes
// whose values differ, then the read-back of DPI, rate and controls; the exact request sequence is
// checked. "everything differs" starts at 1000 DPI and index 2, so DPI, index 3 and the diversion
// of 0x53 are all written. "the device has the profile already" writes nothing but still reads
// everything back.
TEST_F(ProfilesScriptedTest, ApplyWritesWhatDiffersReadsTheWholeProfileBackAndCommitsIt) {
    const struct {
        const char* name;
        int64_t dpi;
        uint8_t rate;
        // Its first entry is 0x53, the control "Work" maps.
        std::vector<Control> controls; // before the application
        std::vector<HIDReport> writes;
    } cases[] = {
        {"everything differs",
         1000,
         2,
         {{0x53, {}, false}, {0x56, {}, false}},
         {writeDPI(1600), writeRate(3), writeReporting(0x53, std::nullopt, true)}},
        {"only the control differs",
         1600,
         3,
         {{0x53, 0x56, false}, {0x56, {}, false}},
         {writeReporting(0x53, std::nullopt, true)}},
        {"the device has the profile already", 1600, 3, {{0x53, {}, true}, {0x56, {}, false}}, {}},
    };
    // With the list held, only the mapped control's reporting is read before and after.
    for (const bool listHeld : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(listHeld ? "list held: " : "no list: ") + c.name);
            // Resets the fixture for each case, with a fresh handle and the stored profiles again.
            SetUp();
            // An empty list makes the runtime read the whole list; the case's list makes it read
            // only 0x53.
            Peer::buttonMappings(runtime) = held(listHeld ? c.controls : std::vector<Control>{});
            CapturingLogSink log;
            auto after = c.controls;
            // "Work" diverts 0x53 with no remap; the other control reads back unchanged.
            after[0] = {0x53, std::nullopt, true};
            const auto baseline = listHeld ? reportingRead(c.controls[0]) : controlsRead(c.controls);
            const auto readBack = listHeld ? reportingRead(after[0]) : controlsRead(after);
            // The baseline answers are the case's DPI and rate index.
            steps = {answer(dpiReply(c.dpi)), answer(rateReply(c.rate))};
            script(baseline.answers);
            // Each write's acknowledgement is the write itself.
            for (const auto& write : c.writes) steps.push_back(answer(write));
            // The read-back finds the profile's 1600 DPI and index 3.
            script({answer(dpiReply(1600)), answer(rateReply(3))});
            script(readBack.answers);

            const auto outcome = apply(work());

            EXPECT_TRUE(outcome.passed) << outcome.text;
            std::vector<HIDReport> expected = {readDPI(), readRate};
            append(expected, baseline.sent);
            append(expected, c.writes);
            append(expected, {readDPI(), readRate});
            append(expected, readBack.sent);
            // The sent requests are compared in full, so an extra or reordered request fails here.
            EXPECT_EQ(device->sentReports(), expected);
            // Every scripted answer was used.
            EXPECT_TRUE(steps.empty());
            EXPECT_EQ(dpi(), 1600);
            // Index 3 is reported as 1000 Hz.
            EXPECT_EQ(rate(), 1000);
            EXPECT_EQ(reportingOf(Peer::buttonMappings(runtime)), after);
            // Applying is not switching: the stored list and the active name stay.
            EXPECT_EQ(Peer::profiles(runtime), stored);
            EXPECT_EQ(Peer::activeProfileName(runtime), "Home");
            EXPECT_EQ(store->saves, 0);
            EXPECT_TRUE(log.linesOf("DeviceRuntime+Profiles").empty());
        }
    }
}

// The profile has no DPI entry, does not write the rate and maps no control, so it needs no
// feature. It passes with the feature cache emptied, without a single request.
TEST_F(ProfilesScriptedTest, AnEmptyProfileNeedsNoFeatureReadsNothingAndChangesNothing) {
    Peer::target(runtime).featureIndexCache.clear();

    const auto outcome = apply(makeProfile("Empty", node, {}, 1000, false, {}));

    EXPECT_TRUE(outcome.passed) << outcome.text;
    EXPECT_TRUE(device->requests().empty());
    // The held control list is not replaced when nothing is read.
    EXPECT_EQ(Peer::buttonMappings(runtime), earlierControls);
    expectUnchanged(0);
}

// Each case breaks one precondition or one baseline read and runs both as an application of "Work"
// and as a switch to it. Cases refused before the device is touched send nothing; the others send
// exactly the baseline reads made before the failure. No write is sent. The runtime's state and
// the stored list end as they began.
TEST_F(ProfilesScriptedTest, NothingIsWrittenWhenTheApplicationCannotStart) {
    // Two distinct controls, read whole in the case whose feature table changes during the last
    // read.
    const auto both = controlsRead({{0x53, {}, false}, {0x56, {}, false}});
    // A list that names 0x53 twice, which the application refuses.
    const auto repeated = controlsRead({{0x53, {}, false}, {0x53, {}, false}});
    const std::vector<HIDReport> baselines = {readDPI(), readRate};
    const struct {
        const char* name;
        std::function<void(ProfilesScriptedTest&)> arrange; // may replace "Work"
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::string text;
        bool beforeTheSave = false; // the switch fails before it saves anything
    } cases[] = {
        {"termination restore begun",
         [](ProfilesScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown()),
         true},
        {"no device handle",
         [](ProfilesScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound()),
         true},
        {"a profile of another target",
         [](ProfilesScriptedTest& t) {
             // A "Work" for another device identifier: found by name, but not the active target's.
             auto foreign = t.work();
             foreign.setDeviceIdentifier(t.node + "-other");
             t.storeProfiles({t.stored[0], foreign});
         },
         {},
         Kind::operationSuperseded,
         superseded,
         true},
        {"a target without a graph node",
         [](ProfilesScriptedTest& t) { Peer::target(t.runtime).activeTargetProductIDIsKnown = false; },
         {},
         Kind::operationSuperseded,
         superseded,
         true},
        {"no DPI feature",
         [](ProfilesScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.erase(0x2201); },
         {},
         Kind::featureNotFound,
         text(DeviceError::featureNotFound(0x2201))},
        {"no report-rate feature",
         [](ProfilesScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.erase(0x8061); },
         {},
         Kind::featureNotFound,
         text(DeviceError::featureNotFound(0x8060))},
        {"a sensor index no request can carry",
         [](ProfilesScriptedTest& t) {
             // Sensor 256 does not fit the one-byte sensor field, so the profile is refused before
             // any request.
             auto wide = t.work();
             wide.setDpiSettings({{256, 1600}});
             t.storeProfiles({t.stored[0], wide});
         },
         {},
         Kind::unexpectedResponse,
         unexpected},
        {"DPI baseline timed out",
         [](ProfilesScriptedTest& t) { t.steps = {timeOut()}; },
         {readDPI()},
         std::nullopt,
         timeoutText},
        {"DPI baseline refused",
         [](ProfilesScriptedTest& t) { t.steps = {answer(errorReply(dpiIndex, 0x21, 2))}; },
         {readDPI()},
         Kind::unexpectedResponse,
         unexpected},
        {"target switched during the DPI baseline",
         [](ProfilesScriptedTest& t) {
             // The answer's step advances the discovery generation first, so the reply arrives
             // after the target changed.
             t.steps = {[&t] {
                 t.runtime.advanceDiscoveryGeneration();
                 return dpiReply(1000);
             }};
         },
         {readDPI()},
         Kind::operationSuperseded,
         superseded},
        {"rate baseline timed out",
         [](ProfilesScriptedTest& t) {
             // The DPI baseline answers; the rate read then gets no answer.
             t.steps = {answer(dpiReply(1000)), timeOut()};
         },
         baselines, std::nullopt, timeoutText},
        {"rate baseline unreadable",
         [](ProfilesScriptedTest& t) {
             // Index 7 is outside mask 0x0F, whose bits cover indexes 0 to 3.
             t.steps = {answer(dpiReply(1000)), answer(rateReply(7))};
         },
         baselines, Kind::unexpectedResponse, unexpected},
        {"control count timed out",
         [](ProfilesScriptedTest& t) {
             // Both baselines answer, and the control count read gets no answer.
             t.steps = {answer(dpiReply(1000)), answer(rateReply(2)), timeOut()};
         },
         {readDPI(), readRate, readCount},
         std::nullopt,
         timeoutText},
        {"a control listed twice",
         [&repeated](ProfilesScriptedTest& t) {
             // After the baselines the list read names 0x53 twice.
             t.steps = {answer(dpiReply(1000)), answer(rateReply(2))};
             t.script(repeated.answers);
         },
         [&] {
             auto sent = baselines;
             append(sent, repeated.sent);
             return sent;
         }(),
         Kind::unexpectedResponse, unexpected},
        // Only the feature picture moves: the context still holds, the use case's first check refuses.
        {"feature table changed during the last baseline",
         [&both](ProfilesScriptedTest& t) {
             // Wraps the last answer so the feature generation advances as it is returned, after
             // the whole list has been read.
             t.steps = {answer(dpiReply(1000)), answer(rateReply(2))};
             t.script(both.answers);
             // `last` is copied into the wrapper because the slot it came from is overwritten.
             auto last = t.steps.back();
             t.steps.back() = [&t, last] {
                 t.runtime.advanceFeatureGeneration();
                 return last();
             };
         },
         [&] {
             auto sent = baselines;
             append(sent, both.sent);
             return sent;
         }(),
         Kind::operationSuperseded, superseded},
    };
    // Every case runs once as an application and once as a switch.
    for (const bool switching : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(switching ? "switch: " : "apply: ") + c.name);
            SetUp();
            // With no list held, each case reads the whole control list after the baselines.
            holdNoControls();
            // The arrangement runs after SetUp, so it may replace the stored profiles and the
            // script.
            c.arrange(*this);
            // Requests sent before the operation are left out of the check.
            const auto before = device->requests().size();

            // `stored[1]` is read after the arrangement, so it is the replaced "Work" where a case
            // replaced it.
            const auto outcome = switching ? switchTo("Work") : apply(stored[1]);

            EXPECT_EQ(outcome.kind, c.kind);
            EXPECT_EQ(outcome.text, c.text);
            EXPECT_EQ(sentSince(*device, before), c.sent);
            EXPECT_TRUE(steps.empty());
            // A switch that saved the new list has put the old one back.
            expectUnchanged(switching && !c.beforeTheSave ? 2 : 0);
            // A control list that failed the lookup is not kept.
            EXPECT_TRUE(Peer::buttonMappings(runtime).empty());
        }
    }
}

// Every failure after the first write is crossed with every kind of undo. From 1000 DPI and index
// 2 the profile writes 1600 and index 3. When every restore succeeds the outcome is the failure
// itself. When any restore fails it becomes `rollbackFailed`, with the failure's text and the
// restore texts joined. The runtime's held state and the stored list stay as they were in every
// pair.
TEST_F(ProfilesScriptedTest, EveryFailureAfterAWriteLeftIsUndoneOrReportedWithBothTexts) {
    // DPI 1000 to 1600 and 500 Hz to 1000 Hz, no controls.
    const auto profile = makeProfile("Work", node, {{0, 1600}}, 1000, true, {});
    // The two settings an undo can restore.
    enum class Restore { polling, dpi };
    const struct {
        const char* name;
        std::function<std::vector<Step>(ProfilesScriptedTest&)> answers; // from the first write on
        std::vector<HIDReport> sent;
        std::vector<Restore> restores; // in the undo's order
        std::optional<Kind> kind;
        std::string text;
    } failures[] = {
        {"DPI write refused",
         [](ProfilesScriptedTest&) { return std::vector<Step>{answer(errorReply(dpiIndex, 0x31, 5))}; },
         {writeDPI(1600)},
         {Restore::dpi},
         Kind::hidCommandFailed,
         commandFailed},
        {"DPI write timed out",
         [](ProfilesScriptedTest&) { return std::vector<Step>{timeOut()}; },
         {writeDPI(1600)},
         {Restore::dpi},
         std::nullopt,
         timeoutText},
        {"target switched while the DPI write was out",
         [](ProfilesScriptedTest& t) {
             // The DPI write's answer first advances the discovery generation.
             return std::vector<Step>{[&t] {
                 t.runtime.advanceDiscoveryGeneration();
                 return writeDPI(1600);
             }};
         },
         {writeDPI(1600)},
         {Restore::dpi},
         Kind::operationSuperseded,
         superseded},
        {"feature table changed before the rate write",
         [](ProfilesScriptedTest& t) {
             // The DPI acknowledgement arrives after the feature generation advanced, so the rate
             // write is never sent and only DPI is undone.
             return std::vector<Step>{[&t] {
                 t.runtime.advanceFeatureGeneration();
                 return writeDPI(1600);
             }};
         },
         {writeDPI(1600)},
         {Restore::dpi},
         Kind::operationSuperseded,
         superseded},
        {"rate write refused",
         [](ProfilesScriptedTest&) {
             // The DPI write lands and the rate write is refused; both are undone, polling first.
             return std::vector<Step>{answer(writeDPI(1600)), answer(errorReply(extendedIndex, 0x31, 5))};
         },
         {writeDPI(1600), writeRate(3)},
         {Restore::polling, Restore::dpi},
         Kind::hidCommandFailed,
         commandFailed},
        {"DPI read back differs",
         [](ProfilesScriptedTest&) {
             // The read-back finds 1550 instead of 1600.
             return std::vector<Step>{answer(writeDPI(1600)), answer(writeRate(3)), answer(dpiReply(1550))};
         },
         {writeDPI(1600), writeRate(3), readDPI()},
         {Restore::polling, Restore::dpi},
         Kind::unexpectedResponse,
         unexpected},
        {"rate read back differs",
         [](ProfilesScriptedTest&) {
             // DPI reads back right, but the rate reads back index 2 instead of 3.
             return std::vector<Step>{answer(writeDPI(1600)), answer(writeRate(3)), answer(dpiReply(1600)),
                                      answer(rateReply(2))};
         },
         {writeDPI(1600), writeRate(3), readDPI(), readRate},
         {Restore::polling, Restore::dpi},
         Kind::unexpectedResponse,
         unexpected},
        {"read-back timed out",
         [](ProfilesScriptedTest&) {
             return std::vector<Step>{answer(writeDPI(1600)), answer(writeRate(3)), timeOut()};
         },
         {writeDPI(1600), writeRate(3), readDPI()},
         {Restore::polling, Restore::dpi},
         std::nullopt,
         timeoutText},
        {"target switched during the read-back",
         [](ProfilesScriptedTest& t) {
             // The generation advances as the rate read-back is answered.
             return std::vector<Step>{answer(writeDPI(1600)), answer(writeRate(3)), answer(dpiReply(1600)), [&t] {
                                          t.runtime.advanceDiscoveryGeneration();
                                          return rateReply(3);
                                      }};
         },
         {writeDPI(1600), writeRate(3), readDPI(), readRate},
         {Restore::polling, Restore::dpi},
         Kind::operationSuperseded,
         superseded},
    };
    const struct {
        const char* name;
        // The answers one restore of the given setting gets.
        std::function<std::vector<Step>(Restore)> answers;
        // The requests that restore sends.
        std::function<std::vector<HIDReport>(Restore)> sent;
        std::optional<std::string> failure; // what each restore reports
    } undos[] = {
        {"restored",
         [](Restore r) {
             // A good restore writes the baseline back, 1000 DPI or index 2, and reads it to
             // confirm.
             return r == Restore::dpi ? std::vector<Step>{answer(writeDPI(1000)), answer(dpiReply(1000))}
                                      : std::vector<Step>{answer(writeRate(2)), answer(rateReply(2))};
         },
         [](Restore r) {
             return r == Restore::dpi ? std::vector<HIDReport>{writeDPI(1000), readDPI()}
                                      : std::vector<HIDReport>{writeRate(2), readRate};
         },
         std::nullopt},
        {"restore refused",
         [](Restore r) {
             // The restore write is refused, so no confirming read follows.
             return std::vector<Step>{r == Restore::dpi ? answer(errorReply(dpiIndex, 0x31, 5))
                                                        : answer(errorReply(extendedIndex, 0x31, 5))};
         },
         [](Restore r) { return std::vector<HIDReport>{r == Restore::dpi ? writeDPI(1000) : writeRate(2)}; },
         commandFailed},
        {"restore timed out", [](Restore) { return std::vector<Step>{timeOut()}; },
         [](Restore r) { return std::vector<HIDReport>{r == Restore::dpi ? writeDPI(1000) : writeRate(2)}; },
         timeoutText},
        {"restore not confirmed",
         [](Restore r) {
             // The restore is acknowledged, but the read still finds the profile's value.
             return r == Restore::dpi ? std::vector<Step>{answer(writeDPI(1000)), answer(dpiReply(1600))}
                                      : std::vector<Step>{answer(writeRate(2)), answer(rateReply(3))};
         },
         [](Restore r) {
             return r == Restore::dpi ? std::vector<HIDReport>{writeDPI(1000), readDPI()}
                                      : std::vector<HIDReport>{writeRate(2), readRate};
         },
         unexpected},
    };
    for (const auto& f : failures) {
        for (const auto& u : undos) {
            SCOPED_TRACE(std::string(f.name) + " / " + u.name);
            SetUp();
            // Baselines of 1000 DPI and index 2, which a restore must put back.
            steps = {answer(dpiReply(1000)), answer(rateReply(2))};
            script(f.answers(*this));
            std::vector<HIDReport> expected = {readDPI(), readRate};
            append(expected, f.sent);
            std::vector<std::string> restoreFailures;
            // Restores are scripted in the undo's order, each with its answers and its requests.
            for (const auto restore : f.restores) {
                script(u.answers(restore));
                append(expected, u.sent(restore));
                // Each failed restore is named by its setting, "DPI: " or "polling: ".
                if (u.failure)
                    restoreFailures.push_back((restore == Restore::dpi ? "DPI: " : "polling: ") + *u.failure);
            }

            const auto outcome = apply(profile);

            EXPECT_FALSE(outcome.passed);
            // No restore failed, so the outcome is the first failure unchanged.
            if (restoreFailures.empty()) {
                EXPECT_EQ(outcome.kind, f.kind);
                EXPECT_EQ(outcome.text, f.text);
            } else {
                EXPECT_EQ(outcome.kind, Kind::rollbackFailed);
                EXPECT_EQ(outcome.text, text(DeviceError::rollbackFailed(f.text, joined(restoreFailures))));
            }
            EXPECT_EQ(device->sentReports(), expected);
            EXPECT_TRUE(steps.empty());
            // Even after a successful undo the held readings remain 1200 and 250: the undo does
            // not commit the baselines it read.
            expectUnchanged(0);
        }
    }
}

// The writes succeed and DPI and rate read back right, but the controls read back do not match
// "Work". The control is gone, is not diverted, or is remapped. Each miss is crossed with four
// undo outcomes. The failure is reported as a command failure, and a failed undo wraps it twice.
TEST_F(ProfilesScriptedTest, ControlsAreCheckedAgainstTheProfileAfterTheWritesAndPutBackOnAMiss) {
    // Neither control is diverted or remapped before the application.
    const std::vector<Control> before = {{0x53, {}, false}, {0x56, {}, false}};
    const auto baseline = controlsRead(before);
    const struct {
        const char* name;
        std::vector<Control> readBack;
    } cases[] = {
        {"the control is gone", {{0x56, {}, false}}},
        {"the control is not diverted", {{0x53, {}, false}, {0x56, {}, false}}},
        {"the control is remapped", {{0x53, 0x56, true}, {0x56, {}, false}}},
    };
    // The undo writes the control back and reads it.
    const auto restore = writeReporting(0x53, std::nullopt, false);
    const struct {
        const char* name;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
        std::optional<std::string> failure;
    } undos[] = {
        {"restored", {answer(restore), answer(reportingReply(before[0]))}, {restore, readReporting(0x53)}, {}},
        {"restore refused", {answer(errorReply(controlsIndex, 0x31, 5))}, {restore}, commandFailed},
        {"restore timed out", {timeOut()}, {restore}, timeoutText},
        {"restore not confirmed",
         {answer(restore), answer(reportingReply({0x53, {}, true}))},
         {restore, readReporting(0x53)},
         unexpected},
    };
    for (const auto& c : cases) {
        for (const auto& u : undos) {
            SCOPED_TRACE(std::string(c.name) + " / " + u.name);
            SetUp();
            holdNoControls();
            const auto readBack = controlsRead(c.readBack);
            // The device already has 1600 and index 3, so only the control is written.
            steps = {answer(dpiReply(1600)), answer(rateReply(3))};
            script(baseline.answers);
            // The diversion of 0x53 is acknowledged, then DPI and rate read back right.
            script({answer(writeReporting(0x53, std::nullopt, true)), answer(dpiReply(1600)), answer(rateReply(3))});
            script(readBack.answers);
            // The undo's answers follow the whole control read-back.
            script(u.answers);

            const auto outcome = apply(work());

            if (u.failure) {
                // The inner text names the control, 0x53, together with the restore's failure.
                const auto buttons = text(DeviceError::rollbackFailed("button rollback", "0x53: " + *u.failure));
                EXPECT_EQ(outcome.kind, Kind::rollbackFailed);
                // The outer text puts the command failure first and the inner text after "buttons:
                // ".
                EXPECT_EQ(outcome.text, text(DeviceError::rollbackFailed(commandFailed, "buttons: " + buttons)));
            } else {
                EXPECT_EQ(outcome.kind, Kind::hidCommandFailed);
                EXPECT_EQ(outcome.text, commandFailed);
            }
            std::vector<HIDReport> expected = {readDPI(), readRate};
            append(expected, baseline.sent);
            append(expected, {writeReporting(0x53, std::nullopt, true), readDPI(), readRate});
            append(expected, readBack.sent);
            append(expected, u.sent);
            EXPECT_EQ(device->sentReports(), expected);
            EXPECT_TRUE(steps.empty());
            // DPI and rate already matched and were not written, so the held values stay.
            expectUnchanged(0);
            // The baseline read replaced the controls; the failed read-back did not.
            EXPECT_EQ(reportingOf(Peer::buttonMappings(runtime)), before);
        }
    }
}

// The first DPI entry names sensor 1, so every DPI request carries sensor 1 and the sensor 0 entry
// is ignored. The profile does not write the rate, so no rate request appears. "already there"
// reads sensor 1 and reads it again, with no write in between.
TEST_F(ProfilesScriptedTest, TheDPIOfTheWrittenSensorIsTheOneReadUndoneAndReadBack) {
    // Sensor 1 first; the second entry is stored but never applied. The stored current DPI stays
    // sensor 0's.
    const auto profile = makeProfile("Work", node, {{1, 1600}, {0, 800}}, 1000, false, {});
    const struct {
        const char* name;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        // The held current DPI expected afterwards.
        int64_t stored;
    } cases[] = {
        {"written and read back",
         {answer(dpiReply(1000, 1)), answer(writeDPI(1600, 1)), answer(dpiReply(1600, 1))},
         {readDPI(1), writeDPI(1600, 1), readDPI(1)},
         std::nullopt,
         1200},
        {"already there",
         {answer(dpiReply(1600, 1)), answer(dpiReply(1600, 1))},
         {readDPI(1), readDPI(1)},
         std::nullopt,
         1200},
        {"read back differs and is undone",
         {answer(dpiReply(1000, 1)), answer(writeDPI(1600, 1)), answer(dpiReply(1000, 1)), answer(writeDPI(1000, 1)),
          answer(dpiReply(1000, 1))},
         {readDPI(1), writeDPI(1600, 1), readDPI(1), writeDPI(1000, 1), readDPI(1)},
         Kind::unexpectedResponse,
         1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Replaces the script with the case's answers.
        steps.assign(c.answers.begin(), c.answers.end());

        const auto outcome = apply(profile);

        // A case with no error kind must pass.
        EXPECT_EQ(outcome.passed, !c.kind) << outcome.text;
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(device->sentReports(), c.sent);
        EXPECT_EQ(dpi(), c.stored);
        // The rate is untouched, since the profile does not write it.
        EXPECT_EQ(rate(), 250);
    }
}

// Both rate features are present, but the mask was read from 0x8060, so the rate goes there and
// 0x8061 is never asked. Here 0x8060 reads with function 1 and writes with function 2. For 125 Hz
// it gets the value 8, the figure 1000 / 125, and its baseline answer is 2.
TEST_F(ProfilesScriptedTest, TheRateGoesToTheFeatureItsMaskWasReadFrom) {
    // Both rate features, the mask read from 0x8060 (intervals 1, 2, 4 and 8 ms).
    Peer::target(runtime).featureIndexCache = {{0x8060, standardIndex}, {0x8061, extendedIndex}};
    // The mask as read from 0x8060.
    Peer::supportedPollingMask(runtime) = 0x8B;
    Peer::supportedPollingFeatureID(runtime) = 0x8060;
    const auto readStandard = report({0x11, 0xFF, standardIndex, 0x11});
    // The written value 8 also serves as its acknowledgement.
    const auto writeStandard = report({0x11, 0xFF, standardIndex, 0x21, 8});
    steps = {answer(report({0x11, 0xFF, standardIndex, 0x11, 2})), answer(writeStandard),
             answer(report({0x11, 0xFF, standardIndex, 0x11, 8}))};

    const auto outcome = apply(makeProfile("Slow", node, {}, 125, true, {}));

    EXPECT_TRUE(outcome.passed) << outcome.text;
    EXPECT_EQ(device->sentReports(), (std::vector<HIDReport>{readStandard, writeStandard, readStandard}));
    // The read-back of 8 is committed as 125 Hz.
    EXPECT_EQ(rate(), 125);
}

// Two stored profiles are named "Work"; only the first becomes active, while the twin stays
// inactive and unchanged. The switch saves the new list once, then applies the first "Work" from
// 1000 DPI and index 2, and logs one info line.
TEST_F(ProfilesScriptedTest, SwitchSavesTheListWithOnlyTheFirstOfThatNameActiveThenApplies) {
    auto twin = makeProfile("Work", node, {{0, 3200}}, 125, true, {});
    storeProfiles({stored[0], work(), twin});
    holdNoControls();
    CapturingLogSink log;
    // 0x53 is plain in the baseline and diverted in the read-back.
    const auto baseline = controlsRead({{0x53, {}, false}});
    const auto readBack = controlsRead({{0x53, {}, true}});
    steps = {answer(dpiReply(1000)), answer(rateReply(2))};
    script(baseline.answers);
    // DPI, rate and the diversion of 0x53 are all written, in that order.
    script({answer(writeDPI(1600)), answer(writeRate(3)), answer(writeReporting(0x53, std::nullopt, true)),
            answer(dpiReply(1600)), answer(rateReply(3))});
    script(readBack.answers);

    const auto outcome = switchTo("Work");

    EXPECT_TRUE(outcome.passed) << outcome.text;
    EXPECT_TRUE(steps.empty());
    std::vector<DeviceProfile> expected = stored;
    // "Home" becomes inactive and the first "Work" active.
    expected[0].setIsActive(false);
    expected[1].setIsActive(true);
    EXPECT_EQ(store->stored, expected);
    EXPECT_EQ(store->saves, 1);
    // The runtime's own list matches what was saved.
    EXPECT_EQ(Peer::profiles(runtime), expected);
    EXPECT_EQ(Peer::activeProfileName(runtime), "Work");
    EXPECT_EQ(dpi(), 1600);
    EXPECT_EQ(rate(), 1000);
    EXPECT_EQ(reportingOf(Peer::buttonMappings(runtime)), (std::vector<Control>{{0x53, {}, true}}));
    EXPECT_EQ(log.linesOf("DeviceRuntime+Profiles"),
              (std::vector<LogLine>{
                  {LogLevel::info, "com.velkarin.korvel", "DeviceRuntime+Profiles", "Switched to profile 'Work'"}}));
}

// A switch to a name that matches no profile, compared case-sensitively, fails before saving. A
// failed first save stops it before the device is touched, with the exception's text and no kind.
// A failed application saves the old list back; if that second save fails too, the outcome is
// `rollbackFailed` and the file keeps the new list. In every case the runtime's list, active name
// and DPI stay as they were.
TEST_F(ProfilesScriptedTest, AFailedSwitchLeavesTheListAsItWasOrSaysWhyItCouldNot) {
    // The list the switch saves first: "Home" inactive, "Work" active.
    const auto newList = [this] {
        auto list = stored;
        list[0].setIsActive(false);
        list[1].setIsActive(true);
        return list;
    };
    const struct {
        const char* name;
        std::string profile;
        std::deque<bool> failingSaves;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::string text;
        int saves;
        bool fileHoldsNewList;
    } cases[] = {
        {"no profile of that name",
         "Play",
         {},
         {},
         Kind::profileNotFound,
         text(DeviceError::profileNotFound()),
         0,
         false},
        {"a name differing in case only",
         "work",
         {},
         {},
         Kind::profileNotFound,
         text(DeviceError::profileNotFound()),
         0,
         false},
        {"the first save fails", "Work", {true}, {}, std::nullopt, "disk full on save 1", 1, false},
        {"the application fails, the old list is saved again",
         "Work",
         {},
         {readDPI()},
         std::nullopt,
         timeoutText,
         2,
         false},
        {"the application fails and so does the second save",
         "Work",
         {false, true},
         {readDPI()},
         Kind::rollbackFailed,
         text(DeviceError::rollbackFailed(timeoutText, "disk full on save 2")),
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        store->failingSaves = c.failingSaves;
        // Cases expecting a DPI read get one step, which goes unanswered and fails the application
        // after the first save.
        if (!c.sent.empty()) steps = {timeOut()};

        const auto outcome = switchTo(c.profile);

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(device->sentReports(), c.sent);
        EXPECT_EQ(store->saves, c.saves);
        // The file holds the new list only when the save meant to restore the old one failed.
        EXPECT_EQ(store->stored, c.fileHoldsNewList ? newList() : stored);
        EXPECT_EQ(Peer::profiles(runtime), stored);
        EXPECT_EQ(Peer::activeProfileName(runtime), "Home");
        EXPECT_EQ(dpi(), 1200);
    }
}

// What a request to a simulated mouse asks: its feature, its function and, for 0x1B04, the control.
struct Asked {
    uint16_t feature = 0;
    uint8_t function = 0;
    // Zero for requests that carry no control.
    uint16_t control = 0;
    bool operator==(const Asked&) const = default;
};
// Lets gtest print an `Asked` as "2201/3", with " control 0053" appended when there is a control.
void PrintTo(const Asked& asked, std::ostream* out) {
    *out << fmt::format("{:04X}/{}", asked.feature, asked.function);
    if (asked.control != 0) *out << fmt::format(" control {:04X}", asked.control);
}
// Byte 2 is a feature index, looked up in the simulated mouse's own feature table, and the
// function is the high nibble of byte 3. For 0x1B04 functions 2 and up, bytes 4 and 5 are the
// control id, so readReporting(0x53) gives {0x1B04, 2, 0x53}.
Asked askedOf(const HIDReport& request, const sim::SimulatedMouseProfile& mouse) {
    Asked asked;
    asked.feature = mouse.features.at(request.at(2)).id;
    asked.function = static_cast<uint8_t>(request.at(3) >> 4);
    if (asked.feature == 0x1B04 && asked.function >= 2)
        asked.control = static_cast<uint16_t>(request.at(4) << 8 | request.at(5));
    return asked;
}

// The default simulated mouse (0x1B04, 0x2201, 0x8060 and 0x8100; onboard mode) in slot 2 of a
// Unifying receiver, its report-rate list read.
class ProfilesEndToEndTest : public ::testing::Test {
protected:
    // The harness is declared first because the runtime's initializer calls its `make`.
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    // The mouse paired in slot 2.
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    std::shared_ptr<ScriptedProfileStore> store = std::make_shared<ScriptedProfileStore>();
    std::string node;
    // Records every request sent through the receiver, so tests see what reached the mouse.
    std::shared_ptr<testing::InterceptingHIDDeviceHandle> receiverHandle;

    void SetUp() override {
        // The adoption builds the receiver's handle; the callback wraps it in the intercepting
        // handle and keeps a pointer to it.
        testing::adoptInUnifyingSlot2(h, runtime, mouse, [this](std::shared_ptr<HIDDeviceHandle> base) {
            receiverHandle = std::make_shared<testing::InterceptingHIDDeviceHandle>(std::move(base));
            return receiverHandle;
        });
        auto& target = Peer::target(runtime);
        // Copies the mouse's own indexes for the four features into the target's cache.
        for (const uint16_t id : {0x1B04, 0x2201, 0x8060, 0x8100}) {
            target.featureIndexCache[id] = *mouse->profile().featureIndex(id);
        }
        // Loads the supported rates, from which a profile's rate is written.
        h.run(runtime.loadPollingRateCapabilities());
        node = runtime.activeGraphTargetID().value_or("");
        ASSERT_FALSE(node.empty());
        store->stored = {office(), gaming()};
        // No profile is active at the start.
        Peer::loadProfiles(runtime, store->stored, store, std::nullopt);
    }

    // 2400 DPI, 250 Hz, back diverted and forward acting as back.
    DeviceProfile office() const {
        // Control 0x56 is remapped to 0x53 and not diverted.
        return makeProfile("Office", node, {{0, 2400}}, 250, true, {{0x53, {}, true}, {0x56, 0x53, false}});
    }
    // 800 DPI, 1000 Hz, both controls as they came.
    DeviceProfile gaming() const {
        // Both controls plain, which undoes Office's mappings.
        return makeProfile("Gaming", node, {{0, 800}}, 1000, true, {{0x53, {}, false}, {0x56, {}, false}});
    }

    // What the requests to the mouse from the `from`th on asked for.
    std::vector<Asked> askedSince(std::size_t from) const {
        std::vector<Asked> asked;
        const auto& requests = receiverHandle->requests();
        for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(from); request != requests.end();
             ++request) {
            // Byte 1 is the device index; only requests addressed to slot 2 are kept, not those to
            // the receiver itself.
            if ((*request)[1] == 2) asked.push_back(askedOf(*request, mouse->profile()));
        }
        return asked;
    }

    // What the mouse has, in the form the runtime reports it.
    void expectRuntimeReportsTheMouse() {
        // Compares the runtime's held values with the mouse's actual state.
        const auto state = mouse->state();
        EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, state.dpi);
        // The mouse keeps an interval in milliseconds, so 4 ms is 250 Hz.
        EXPECT_EQ(h.run(runtime.pollingRateState()).currentHz, 1000 / state.reportIntervalMilliseconds);
        const auto& controls = Peer::buttonMappings(runtime);
        // Every control the mouse has is held.
        EXPECT_EQ(controls.size(), mouse->profile().controls.size());
        for (const auto& control : controls) {
            SCOPED_TRACE(control.controlId);
            const auto found = state.controls.find(static_cast<uint16_t>(control.controlId));
            // A control the state does not list counts as neither diverted nor remapped.
            const auto reporting =
                found == state.controls.end() ? sim::SimulatedMouseState::ControlReporting{} : found->second;
            EXPECT_EQ(control.isDiverted, reporting.diverted);
            // A held empty remap is compared as 0.
            EXPECT_EQ(control.remappedTo.value_or(0), reporting.remapTarget);
        }
    }
};

// Applying "Office" sets the mouse and the runtime alike without saving. Switching to "Gaming"
// then undoes Office's control changes and saves the list with Gaming active.
TEST_F(ProfilesEndToEndTest, ApplyAndSwitchLeaveTheMouseAsTheRuntimeReportsIt) {
    h.run(runtime.applyProfile(office()));

    auto state = mouse->state();
    EXPECT_EQ(state.dpi, 2400);
    EXPECT_EQ(state.reportIntervalMilliseconds, 4);
    EXPECT_TRUE(state.controls[0x53].diverted);
    EXPECT_EQ(state.controls[0x56].remapTarget, 0x53);
    // The application also leaves the mode written through 0x8100.
    EXPECT_EQ(state.onboardMode, 2);
    expectRuntimeReportsTheMouse();
    EXPECT_EQ(store->saves, 0);

    h.run(runtime.switchProfile("Gaming"));

    state = mouse->state();
    EXPECT_EQ(state.dpi, 800);
    // An interval of 1 ms is 1000 Hz.
    EXPECT_EQ(state.reportIntervalMilliseconds, 1);
    EXPECT_FALSE(state.controls[0x53].diverted);
    EXPECT_EQ(state.controls[0x56].remapTarget, 0);
    expectRuntimeReportsTheMouse();
    EXPECT_EQ(Peer::activeProfileName(runtime), "Gaming");
    ASSERT_EQ(store->stored.size(), 2U);
    // The list keeps its order: Office first, Gaming second and now active.
    EXPECT_FALSE(store->stored[0].isActive());
    EXPECT_TRUE(store->stored[1].isActive());
    EXPECT_EQ(Peer::profiles(runtime), store->stored);
}

// When the mouse already has the profile, the switch only saves; a write would be refused and fail
// it.
TEST_F(ProfilesEndToEndTest, ASwitchToWhatTheMouseHasSavesAndWritesNothing) {
    h.run(runtime.applyProfile(office()));
    const auto before = mouse->state();
    // Any write would now be refused and fail the switch.
    mouse->failNextWrites(0x02);

    h.run(runtime.switchProfile("Office"));

    EXPECT_EQ(mouse->state(), before);
    expectRuntimeReportsTheMouse();
    // The single save marks "Office" active.
    EXPECT_EQ(store->saves, 1);
    EXPECT_TRUE(store->stored[0].isActive());
    EXPECT_EQ(Peer::activeProfileName(runtime), "Office");
}

// Each case lets `skip` writes through and refuses the next `count`. The rate is refused twice,
// once per encoding, and is reported as `settingRejected`. Whatever is refused, the mouse ends in
// its fresh state, and the runtime holds no DPI. The file and the runtime's list are unchanged,
// and no profile is active.
TEST_F(ProfilesEndToEndTest, ARefusedWriteLeavesTheMouseAndTheFileExactlyAsBefore) {
    const auto fresh = mouse->state();
    const auto list = store->stored;
    // The writes in order: host mode, DPI, rate (refused in both encodings), back, forward.
    const struct {
        const char* name;
        int skip;
        int count;
        Kind kind;
    } cases[] = {
        {"host mode", 0, 1, Kind::hidCommandFailed},
        {"DPI", 1, 1, Kind::hidCommandFailed},
        {"rate", 2, 2, Kind::settingRejected},
        {"first control", 3, 1, Kind::hidCommandFailed},
        {"second control", 4, 1, Kind::hidCommandFailed},
    };
    for (const bool switching : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(switching ? "switch: " : "apply: ") + c.name);
            // Each case starts from the same mouse state.
            mouse->setState(fresh);
            // Lets `skip` writes through, then refuses the next `count`.
            mouse->failNextWrites(0x02, c.count, c.skip);

            const auto outcome = outcomeOf([&] {
                if (switching) {
                    h.run(runtime.switchProfile("Office"));
                } else {
                    h.run(runtime.applyProfile(office()));
                }
            });

            EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
            EXPECT_EQ(mouse->state(), fresh);
            // After the failure the runtime reports no current DPI.
            EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, std::nullopt);
            EXPECT_EQ(store->stored, list);
            EXPECT_EQ(Peer::profiles(runtime), list);
            EXPECT_EQ(Peer::activeProfileName(runtime), std::nullopt);
        }
    }
}

// A diverted control that nobody maps does nothing when pressed: the next profile puts it back.
TEST_F(ProfilesEndToEndTest, AControlTheProfileDoesNotMapGoesBackToNormalReporting) {
    // "Back" first diverts 0x53, then the next profile, with the same DPI and rate, maps another
    // control or none. Either way 0x53 goes back to normal reporting. If the mouse refuses that
    // write, the application fails and the mouse is as before, 0x53 still diverted.
    const struct {
        const char* name;
        std::vector<SavedButtonMapping> mappings;
        bool refused; // the mouse refuses the write that puts the control back
        std::map<uint16_t, bool> divertedAfter;
    } cases[] = {
        {"the profile maps another control", {{0x56, {}, true}}, false, {{0x53, false}, {0x56, true}}},
        {"the profile maps no control", {}, false, {{0x53, false}, {0x56, false}}},
        {"the mouse refuses to put it back", {}, true, {{0x53, true}, {0x56, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the mouse for each case.
        mouse->setState(mouse->profile().initialState());
        h.run(runtime.applyProfile(makeProfile("Back", node, {{0, 2400}}, 250, true, {{0x53, {}, true}})));
        ASSERT_TRUE(mouse->state().controls[0x53].diverted);
        const auto before = mouse->state();
        // Refuses the first write from here on.
        if (c.refused) mouse->failNextWrites(0x02);

        // The same resolution and rate: the controls are all that differs.
        const auto outcome = outcomeOf([&] {
            h.run(runtime.applyProfile(makeProfile("Next", node, {{0, 2400}}, 250, true, c.mappings)));
        });

        // Passes exactly when the write was not refused.
        EXPECT_EQ(outcome.passed, !c.refused) << outcome.text;
        if (c.refused) {
            EXPECT_EQ(mouse->state(), before);
        }
        auto state = mouse->state();
        for (const auto& [control, diverted] : c.divertedAfter) {
            EXPECT_EQ(state.controls[control].diverted, diverted) << control;
        }
        expectRuntimeReportsTheMouse();
    }
}

// The control list was read when the mouse came: an application then reads and writes only the
// reporting of the controls it changes, never the list again.
TEST_F(ProfilesEndToEndTest, WithTheControlListHeldAnApplicationAsksOnlyForTheControlsItWrites) {
    // The reads before any write are DPI, rate and only the reporting of 0x53, the control the
    // profile maps. A control held as diverted and still diverted at the application is also read,
    // put back and read back. One the mouse has forgotten is only read, then left.
    constexpr uint16_t back = 0x53;
    constexpr uint16_t forward = 0x56;
    // 0x2201 get/set DPI 2/3, 0x8060 get/set rate 1/2, 0x8100 set/get mode 1/2, 0x1B04 get/set reporting 2/3.
    const std::vector<Asked> baselines = {{0x2201, 2}, {0x8060, 1}, {0x1B04, 2, back}};
    // The 0x8100 exchange, sent after the baselines and before the writes.
    const std::vector<Asked> hostMode = {{0x8100, 2}, {0x8100, 1}};
    // The three writes, in order.
    const std::vector<Asked> writes = {{0x2201, 3}, {0x8060, 2}, {0x1B04, 3, back}};
    const std::vector<Asked> readBack = {{0x2201, 2}, {0x8060, 1}, {0x1B04, 2, back}};
    // Joins the parts in the order given.
    const auto concatenated = [](std::vector<std::vector<Asked>> parts) {
        std::vector<Asked> all;
        for (const auto& part : parts) append(all, part);
        return all;
    };
    const struct {
        const char* name;
        bool forwardDivertedWhenRead;   // as the held list shows it
        bool forwardDivertedAtTheApply; // a mouse switched off since has forgotten it
        std::vector<Asked> asked;
    } cases[] = {
        {"only the mapped control", false, false, concatenated({baselines, hostMode, writes, readBack})},
        {"a control held as diverted goes back to normal", true, true,
         concatenated({baselines,
                       {{0x1B04, 2, forward}},
                       hostMode,
                       writes,
                       {{0x1B04, 3, forward}},
                       readBack,
                       {{0x1B04, 2, forward}}})},
        {"a control held as diverted that the mouse forgot", true, false,
         concatenated({baselines, {{0x1B04, 2, forward}}, hostMode, writes, readBack})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = mouse->profile().initialState();
        // Sets forward's diversion as the held list will record it.
        state.controls[forward].diverted = c.forwardDivertedWhenRead;
        mouse->setState(state);
        // Reads the full list once, so the application that follows holds it.
        h.run(runtime.loadButtonCapabilities());
        ASSERT_EQ(Peer::buttonMappings(runtime).size(), mouse->profile().controls.size());
        // Changes the mouse after the read, so the held list and the mouse can disagree.
        state.controls[forward].diverted = c.forwardDivertedAtTheApply;
        mouse->setState(state);
        // Only requests from here on are compared.
        const auto from = receiverHandle->requests().size();

        h.run(runtime.applyProfile(makeProfile("Back", node, {{0, 2400}}, 250, true, {{back, {}, true}})));

        EXPECT_EQ(askedSince(from), c.asked);
        state = mouse->state();
        EXPECT_EQ(state.dpi, 2400);
        EXPECT_EQ(state.reportIntervalMilliseconds, 4);
        EXPECT_TRUE(state.controls[back].diverted);
        // Forward ends undiverted in every case.
        EXPECT_FALSE(state.controls[forward].diverted);
        expectRuntimeReportsTheMouse();
    }
}

// Changing the serial of the target's pairing record makes an application and a switch both
// superseded before any request. The mouse sees no request, its state is untouched and nothing is
// saved.
TEST_F(ProfilesEndToEndTest, ASlotWhosePairingChangedIsLeftAlone) {
    Peer::target(runtime).activePairingInfo->serial = "99887766";
    const auto before = mouse->state();
    const auto requests = mouse->requestCount();

    for (const bool switching : {false, true}) {
        const auto outcome = outcomeOf([&] {
            if (switching) {
                h.run(runtime.switchProfile("Office"));
            } else {
                h.run(runtime.applyProfile(office()));
            }
        });

        EXPECT_EQ(outcome.kind, Kind::operationSuperseded);
    }
    EXPECT_EQ(mouse->requestCount(), requests);
    EXPECT_EQ(mouse->state(), before);
    EXPECT_EQ(store->saves, 0);
}

// A profile made on another mouse maps a control this one lacks, or controls at all: the rest of it
// is applied all the same, and the skip is logged once per session of the mouse.
TEST(ProfilesFromAnotherMouseEndToEndTest, AMappingOfAControlTheMouseLacksIsSkippedAndTheRestApplied) {
    // The profile maps 0x53 and 0x59. The mouse lacks 0x59, and in one case lacks 0x1B04
    // altogether, so that both mappings are skipped. DPI and rate are applied regardless, and two
    // applications log each skip once.
    constexpr uint16_t back = 0x53;
    constexpr uint16_t elsewhere = 0x59; // not on the default mouse
    // The notice line expected for a skipped control, its id in four hex digits.
    const auto skipped = [](uint16_t control) {
        return LogLine{
            LogLevel::notice, "com.velkarin.korvel", "DeviceRuntime+Profiles",
            fmt::format("The mouse has no control 0x{:04X}: the profile's mapping of it is skipped", control)};
    };
    const struct {
        const char* name;
        sim::SimulatedMouseProfile mouse;
        bool listHeld;
        bool backDiverted;
        std::vector<LogLine> logged;
    } cases[] = {
        {"a control the mouse lacks", testing::slot2MouseProfile(), false, true, {skipped(elsewhere)}},
        {"a control the mouse lacks, its list held", testing::slot2MouseProfile(), true, true, {skipped(elsewhere)}},
        {"a mouse without 0x1B04",
         testing::slot2MouseProfile().withoutFeature(0x1B04),
         false,
         false,
         {skipped(back), skipped(elsewhere)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RuntimeHarness h;
        DeviceRuntime& runtime = h.make();
        const auto mouse = std::make_shared<sim::SimulatedMouse>(c.mouse);
        testing::adoptInUnifyingSlot2(h, runtime, mouse);
        for (const uint16_t id : {0x1B04, 0x2201, 0x8060, 0x8100}) {
            // Only features the mouse has enter the cache, so the case without 0x1B04 has no index
            // for it.
            if (const auto index = c.mouse.featureIndex(id)) Peer::target(runtime).featureIndexCache[id] = *index;
        }
        h.run(runtime.loadPollingRateCapabilities());
        // Two of the cases hold a control list read in advance.
        if (c.listHeld) h.run(runtime.loadButtonCapabilities());
        const auto node = runtime.activeGraphTargetID().value_or("");
        const auto profile =
            makeProfile("Elsewhere", node, {{0, 2400}}, 250, true, {{back, {}, true}, {elsewhere, {}, true}});
        const auto apply = [&] {
            const auto outcome = outcomeOf([&] { h.run(runtime.applyProfile(profile)); });
            EXPECT_TRUE(outcome.passed) << outcome.text;
        };
        CapturingLogSink log;

        apply();
        apply();

        auto state = mouse->state();
        EXPECT_EQ(state.dpi, 2400);
        EXPECT_EQ(state.reportIntervalMilliseconds, 4);
        // 0x53 is diverted only where the mouse has 0x1B04.
        EXPECT_EQ(state.controls[back].diverted, c.backDiverted);
        EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, 2400);
        EXPECT_EQ(h.run(runtime.pollingRateState()).currentHz, 250);
        EXPECT_EQ(log.linesOf("DeviceRuntime+Profiles"), c.logged) << "once in the session";

        // A new session of the mouse logs it again.
        ++Peer::targetSessionGeneration(runtime);
        // The session generation advanced just before this, so each skip counts as not yet logged
        // and is logged again.
        apply();
        // The third application doubled the lines.
        EXPECT_EQ(log.linesOf("DeviceRuntime+Profiles").size(), 2 * c.logged.size());
    }
}

// A two-sensor mouse: the profile's first entry is for the second sensor.
TEST(ProfilesTwoSensorEndToEndTest, TheProfileSetsTheSensorItNamesAndLeavesTheOther) {
    // The profile's first entry sets sensor 1 to 2400 and the second entry is ignored. Sensor 0
    // keeps 1000, and since it is never read the runtime reports no current DPI. When the write is
    // refused, sensor 1 gets its earlier 1200 back and the mouse state is identical.
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    auto profile = testing::slot2MouseProfile();
    profile.dpiSensorCount = 2;
    const auto mouse = std::make_shared<sim::SimulatedMouse>(profile);
    testing::adoptInUnifyingSlot2(h, runtime, mouse);
    // Only 0x2201 is in the cache, so no rate or control request is sent.
    Peer::target(runtime).featureIndexCache = {{0x2201, *profile.featureIndex(0x2201)}};
    const auto node = runtime.activeGraphTargetID().value_or("");
    // The profile does not write the rate and maps no control.
    const auto second = makeProfile("Second", node, {{1, 2400}, {0, 800}}, 1000, false, {});

    h.run(runtime.applyProfile(second));

    auto state = mouse->state();
    EXPECT_EQ(state.otherSensorDPI.at(1), 2400);
    EXPECT_EQ(state.dpi, 1000) << "the first sensor keeps its resolution";
    EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, std::nullopt) << "the current DPI is the first sensor's";

    // Refused: the second sensor is put back to what it had, the first is never written.
    state.otherSensorDPI[1] = 1200;
    // Sensor 1 starts at 1200 here, so the undo's result can be told apart from 2400.
    mouse->setState(state);
    // The next write is refused.
    mouse->failNextWrites(0x02);
    const auto outcome = outcomeOf([&] { h.run(runtime.applyProfile(second)); });

    EXPECT_EQ(outcome.kind, Kind::hidCommandFailed);
    EXPECT_EQ(mouse->state(), state);
    EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, std::nullopt);
}

// The profile file's save (an fsync) runs on the blocking lane, here a loop the test turns by hand:
// the runtime answers meanwhile, and the switch keeps the mutation gate, so a profile applied
// meanwhile reaches the mouse only after the switch.
TEST(ProfilesBlockingSaveTest, ASwitchSavesOffTheStrandAndKeepsTheMutationGate) {
    // The blocking executor, run only when the test polls it. The switch waits there for its save,
    // and meanwhile the runtime still answers a listing. An application spawned meanwhile does not
    // reach the mouse. After the lane runs the save both tasks finish, and the application's 1600
    // DPI is written after Gaming's 800.
    asio::io_context lane;
    testing::RuntimeHarness h;
    // The runtime gets the lane as its blocking executor.
    DeviceRuntime& runtime = h.make(nullptr, lane.get_executor());
    const auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    testing::adoptInUnifyingSlot2(h, runtime, mouse);
    Peer::target(runtime).featureIndexCache = {{0x2201, *mouse->profile().featureIndex(0x2201)}};
    const auto node = runtime.activeGraphTargetID().value_or("");
    auto store = std::make_shared<ScriptedProfileStore>();
    store->stored = {makeProfile("Gaming", node, {{0, 800}}, 1000, false, {})};
    Peer::loadProfiles(runtime, store->stored, store, std::nullopt);
    // Everything the loop and the HID thread can do without the lane or the clock.
    const auto runLoop = [&h] {
        // Alternates the HID thread and the io loop until a poll runs no handler, so work passed
        // between them settles without the lane.
        do {
            h.platform.syncHIDThread();
            h.platform.io.restart();
        } while (h.platform.io.poll() > 0);
    };

    // The switch starts as a task on the runtime's io executor and is not run to its end here.
    auto switching = spawnTask(h.platform.io.get_executor(), runtime.switchProfile("Gaming"));
    runLoop();
    // The save waits on the lane, which has not been polled.
    EXPECT_EQ(store->saves, 0);
    EXPECT_FALSE(switching.isFinished());
    // A listing finishes while the switch waits.
    EXPECT_EQ(h.run(runtime.runtimeProfiles()).size(), 1u);
    auto applying = spawnTask(h.platform.io.get_executor(),
                              runtime.applyProfile(makeProfile("Office", node, {{0, 1600}}, 1000, false, {})));
    // The application waits behind the switch.
    runLoop();
    EXPECT_EQ(mouse->state().dpi, 1000) << "nothing written before the switch's save";

    // Runs the save; the loop that follows lets the switch finish and the application proceed.
    lane.poll();
    runLoop();
    ASSERT_TRUE(switching.isFinished());
    ASSERT_TRUE(applying.isFinished());
    // Takes each task's result through the harness.
    h.run(switching.value());
    h.run(applying.value());
    EXPECT_EQ(store->saves, 1);
    EXPECT_TRUE(store->stored.at(0).isActive());
    EXPECT_EQ(mouse->state().dpi, 1600) << "the profile applied meanwhile came last";
}

} // namespace
} // namespace korvel::device_runtime_profiles_test
