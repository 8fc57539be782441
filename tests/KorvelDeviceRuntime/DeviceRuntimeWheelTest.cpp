// The wheel: the SmartShift and hi-res loads, and the SmartShift write with its read-back and
// rollback, over a scripted handle and over a simulated mouse on a receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "hid/HIDError.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace korvel::device_runtime_wheel_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::longReport;
using Kind = DeviceError::Kind;
using testing::Outcome;
using testing::outcomeOf;
using testing::sentSince;
using testing::text;
using testing::timeoutText;

// Feature indexes the scripted mouse is adopted with in SetUp: 0x2110 answers at 7 and 0x2121 at
// 8, so the third byte of every request and reply below is one of these.
constexpr uint8_t shiftIndex = 7;
constexpr uint8_t hiResIndex = 8;

// SmartShift reply parameters [wheel mode, auto-disengage].
HIDReport shiftState(uint8_t mode, uint8_t disengage, uint8_t deviceIndex = 0xFF) {
    // A reply to readShift: it repeats the request's first four bytes, then gives the mode and
    // auto-disengage bytes. The default device index 0xFF is the one the mouse is adopted at;
    // another index is used to show that a reply from a different device is refused.
    return longReport({0x11, deviceIndex, shiftIndex, 0x01, mode, disengage});
}
HIDReport shiftAck(uint8_t mode, uint8_t disengage) {
    // Byte for byte the same as writeShift with the same pair, so the acknowledgement echoes
    // exactly the write it answers.
    return longReport({0x11, 0xFF, shiftIndex, 0x11, mode, disengage});
}
// An error reply: 0xFF where the feature index goes, then the failing feature index, a fixed 0x11
// and the error code. For a failed first request the code comes back as settingRejected(code) with
// that same number.
HIDReport errorReply(uint8_t feature, uint8_t code) { return longReport({0x11, 0xFF, 0xFF, feature, 0x11, code}); }
// Seven bytes with report id 0x10 instead of a long report; wherever a long reply is awaited the
// runtime treats it as unexpectedResponse.
const HIDReport shortReply = {0x10, 0xFF, 0x8F, shiftIndex, 0x11, 0x02, 0x00};

// The request every SmartShift read sends, both the baseline before a write and the read-back
// after it.
const HIDReport readShift = longReport({0x11, 0xFF, shiftIndex, 0x01});
// The mode byte goes first, then the auto-disengage byte.
HIDReport writeShift(uint8_t mode, uint8_t disengage) {
    return longReport({0x11, 0xFF, shiftIndex, 0x11, mode, disengage});
}
// The only request loadHiResWheelState sends; its reply carries the flag byte in the fifth
// position.
const HIDReport readHiRes = longReport({0x11, 0xFF, hiResIndex, 0x11});

// A Bluetooth mouse adopted directly at device index 0xFF, answering from a list of steps; its
// wheel was last read as SmartShift 10 and the device is in ratchet mode.
class WheelScriptedTest : public testing::ScriptedRuntimeTest {
public: // the case tables arrange through it
    // Each table case calls this again, so every case starts from this adoption and from stored
    // readings of SmartShift with threshold 10; the failure cases check that those readings
    // survive when a rollback fails.
    void SetUp() override {
        adoptScriptedMouse({{0x2110, shiftIndex}, {0x2121, hiResIndex}});
        Peer::Readings readings;
        readings.wheelMode = WheelModeSetting::smartShift;
        readings.wheelModeThreshold = 10;
        Peer::setReadings(runtime, readings);
    }

    // Runs the write to its end and turns a thrown error into an Outcome, so a case compares kind
    // and text instead of catching.
    Outcome setWheel(WheelModeSetting mode, std::optional<int64_t> threshold) {
        return outcomeOf([&] { h.run(runtime.setWheelMode(mode, threshold)); });
    }
    // What the runtime reports for the wheel at this point, read after each call under test.
    WheelModeResult wheel() { return h.run(runtime.wheelState()); }
};

TEST_F(WheelScriptedTest, WritesClampedThresholdsAndStoresWhatWasConfirmed) {
    // Each case gives the parameter bytes the write must carry: SmartShift sends mode 0x02 with
    // the threshold clamped into 1 to 49 (none gives 0x14, that is 20; 100 and 2^40 both give
    // 0x31, 49), free spin sends 0x01 0x00 and ratchet 0x02 0xFF. The stored value is what the
    // runtime keeps after the read-back, where 0xFF reads as 50 and free spin keeps no threshold.
    const struct {
        const char* name;
        WheelModeSetting mode;
        std::optional<int64_t> threshold;
        uint8_t p0, p1;
        HIDReport readBack;
        std::optional<int64_t> stored;
    } cases[] = {
        {"smartShift without threshold", WheelModeSetting::smartShift, std::nullopt, 0x02, 0x14, shiftState(2, 20), 20},
        // A device reporting 0 is read as 1, so a write of 1 still matches.
        {"smartShift 0 clamps to 1", WheelModeSetting::smartShift, 0, 0x02, 0x01, shiftState(2, 0), 1},
        {"smartShift 100 clamps to 49", WheelModeSetting::smartShift, 100, 0x02, 0x31, shiftState(2, 49), 49},
        {"smartShift far out of range", WheelModeSetting::smartShift, int64_t{1} << 40, 0x02, 0x31, shiftState(2, 49),
         49},
        {"freeSpin ignores a threshold", WheelModeSetting::freeSpin, 30, 0x01, 0x00, shiftState(1, 10), std::nullopt},
        {"ratcheted ignores a threshold", WheelModeSetting::ratcheted, 5, 0x02, 0xFF, shiftState(2, 0xFF), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CapturingLogSink log;
        // Counts the requests already sent so only this case's traffic is compared.
        const auto before = device->requests().size();
        // Replies in order: the baseline read showing ratchet, the acknowledgement of exactly the
        // expected write, and the case's read-back.
        steps = {answer(shiftState(2, 0xFF)), answer(shiftAck(c.p0, c.p1)), answer(c.readBack)};

        EXPECT_TRUE(setWheel(c.mode, c.threshold).passed);

        const auto sent = sentSince(*device, before);
        // A confirmed write costs exactly three requests: baseline read, write, read-back.
        EXPECT_EQ(sent, (std::vector<HIDReport>{readShift, writeShift(c.p0, c.p1), readShift}));
        const auto state = wheel();
        EXPECT_EQ(state.currentMode, c.mode);
        EXPECT_EQ(state.threshold, c.stored);
        // A confirmed write fills in the list of modes; the failure cases show that it stays empty
        // otherwise.
        EXPECT_EQ(state.supportedModes,
                  (std::vector<WheelModeSetting>{WheelModeSetting::freeSpin, WheelModeSetting::smartShift,
                                                 WheelModeSetting::ratcheted}));
        EXPECT_TRUE(log.contains(LogLevel::info, "DeviceRuntime+Wheel",
                                 std::string("Wheel mode set to ") + std::string(rawValue(c.mode))));
    }
}

// Long replies are read at any length that holds the bytes read: the header and two state bytes
// (a reply cut short), or more than 20 bytes (a transport that pads its reports).
TEST_F(WheelScriptedTest, RepliesOfAnyLongLengthThatHoldTheStateAreRead) {
    // Truncates or pads with zeros to the given length.
    const auto resized = [](HIDReport report, std::size_t length) {
        report.resize(length, 0);
        return report;
    };
    // Six is the four header bytes plus mode and auto-disengage; 32 is longer than the 20 bytes of
    // a long report.
    for (const std::size_t length : {std::size_t{6}, std::size_t{32}}) {
        SCOPED_TRACE(length);
        SetUp();
        steps = {answer(resized(shiftState(2, 0xFF), length)), answer(resized(shiftAck(0x02, 0x1E), length)),
                 answer(resized(shiftState(2, 0x1E), length))};
        // Threshold 30 is written as 0x1E, and the read-back at the same length confirms it.
        EXPECT_TRUE(setWheel(WheelModeSetting::smartShift, 30).passed);
        EXPECT_EQ(wheel().threshold, 30);

        steps = {answer(resized(shiftState(1, 0x00), length))};
        h.run(runtime.loadSmartShiftState());
        EXPECT_EQ(wheel().currentMode, WheelModeSetting::freeSpin);

        // The hi-res reply needs only one byte after the header, so at the short length it is cut
        // to 5 bytes; 0x06 sets both flags checked below.
        steps = {answer(resized(longReport({0x11, 0xFF, hiResIndex, 0x11, 0x06}), length == 6 ? 5 : length))};
        h.run(runtime.loadHiResWheelState());
        EXPECT_EQ(wheel().hiResScrollEnabled, true);
        EXPECT_EQ(wheel().scrollInverted, true);
    }
}

TEST_F(WheelScriptedTest, EveryFailureAfterTheWriteLeftIsUndoneOrReportedWithBothTexts) {
    // Asking for SmartShift 30 while the device is in ratchet mode.
    const auto write = writeShift(0x02, 0x1E);
    // The restore writes back the baseline just read (ratchet, 0xFF), not the readings stored in
    // SetUp.
    const auto restore = writeShift(0x02, 0xFF);
    // Every way the write can fail once it has been sent, with the replies from the write on and
    // the kind and text the caller gets when the restore succeeds; a time-out carries no
    // DeviceError kind, only its text.
    const struct {
        const char* name;
        std::function<std::vector<Step>(DeviceRuntime&)> failure; // answers from the write on
        std::vector<HIDReport> sent;                              // from the write on, before the rollback
        std::optional<Kind> kind;
        std::string text;
    } failures[] = {
        {"write refused",
         [](DeviceRuntime&) { return std::vector<Step>{answer(errorReply(shiftIndex, 5))}; },
         {write},
         Kind::settingRejected,
         text(DeviceError::settingRejected(5))},
        {"write timed out",
         [](DeviceRuntime&) { return std::vector<Step>{timeOut()}; },
         {write},
         std::nullopt,
         timeoutText},
        {"write answered with a short report",
         [](DeviceRuntime&) { return std::vector<Step>{answer(shortReply)}; },
         {write},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse())},
        {"read-back shows the old mode",
         [](DeviceRuntime&) {
             // The write is acknowledged but the read-back still shows ratchet, so it counts as
             // not applied.
             return std::vector<Step>{answer(shiftAck(2, 0x1E)), answer(shiftState(2, 0xFF))};
         },
         {write, readShift},
         Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed())},
        {"read-back refused",
         [](DeviceRuntime&) {
             return std::vector<Step>{answer(shiftAck(2, 0x1E)), answer(errorReply(shiftIndex, 4))};
         },
         {write, readShift},
         Kind::settingRejected,
         text(DeviceError::settingRejected(4))},
        {"target switched while the write was out",
         [](DeviceRuntime& r) {
             // The step moves the discovery generation while it produces the acknowledgement, so
             // the reply arrives for a target the runtime no longer holds; the restore is still
             // sent, as the expected requests show.
             return std::vector<Step>{[&r] {
                 r.advanceDiscoveryGeneration();
                 return shiftAck(2, 0x1E);
             }};
         },
         {write},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
    };
    // The four ways the rollback after each failure can end, each with its replies and the
    // requests it sends.
    const struct {
        const char* name;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
        // Given the first error's text, what the caller gets; none: the first error itself.
        std::function<std::optional<std::string>(const std::string&)> rollbackFailure;
    } undos[] = {
        {"restored",
         {answer(shiftAck(2, 0xFF)), answer(shiftState(2, 0xFF))},
         {restore, readShift},
         [](const std::string&) { return std::nullopt; }},
        {"restore refused",
         {answer(errorReply(shiftIndex, 5))},
         {restore},
         [](const std::string& first) {
             // A refused restore is reported as hidCommandFailed inside the rollback error, not
             // with the refusal's own code.
             return text(DeviceError::rollbackFailed(first, text(DeviceError::hidCommandFailed())));
         }},
        {"restore timed out",
         {timeOut()},
         {restore},
         [](const std::string& first) { return text(DeviceError::rollbackFailed(first, timeoutText)); }},
        {"restore not confirmed",
         {answer(shiftAck(2, 0xFF)), answer(shiftState(2, 0x1E))},
         {restore, readShift},
         [](const std::string& first) {
             // The restore is acknowledged but the read-back still shows 30, so the restore counts
             // as unconfirmed.
             return text(DeviceError::rollbackFailed(first, text(DeviceError::unexpectedResponse())));
         }},
    };
    // All 24 pairings of failure and rollback ending; the scripted replies are laid out baseline
    // first, then the failure's, then the undo's.
    for (const auto& f : failures) {
        for (const auto& u : undos) {
            SCOPED_TRACE(std::string(f.name) + " / " + u.name);
            SetUp();
            const auto before = device->requests().size();
            steps = {answer(shiftState(2, 0xFF))};
            for (auto& step : f.failure(runtime)) steps.push_back(std::move(step));
            for (const auto& step : u.answers) steps.push_back(step);

            const auto outcome = setWheel(WheelModeSetting::smartShift, 30);

            // An empty result means the restore was confirmed and the first error reaches the
            // caller unchanged.
            const auto rollbackText = u.rollbackFailure(f.text);
            EXPECT_FALSE(outcome.passed);
            EXPECT_EQ(outcome.kind, rollbackText ? std::optional(Kind::rollbackFailed) : f.kind);
            EXPECT_EQ(outcome.text, rollbackText.value_or(f.text));
            std::vector<HIDReport> expected = {readShift};
            expected.insert(expected.end(), f.sent.begin(), f.sent.end());
            expected.insert(expected.end(), u.sent.begin(), u.sent.end());
            const auto sent = sentSince(*device, before);
            EXPECT_EQ(sent, expected);
            // Every scripted reply was consumed, so no request beyond the expected ones went out.
            EXPECT_TRUE(steps.empty());
            // A confirmed restore stores the state read before the write; the list stays as it was.
            const auto state = wheel();
            // After a confirmed restore the baseline is stored (ratchet, 50); after a failed one
            // the SetUp readings (SmartShift, 10) are kept.
            EXPECT_EQ(state.currentMode, rollbackText ? WheelModeSetting::smartShift : WheelModeSetting::ratcheted);
            EXPECT_EQ(state.threshold, rollbackText ? 10 : 50);
            // No pairing ends with a confirmed write, so the mode list is never filled in.
            EXPECT_EQ(state.supportedModes, std::nullopt);
        }
    }
}

TEST_F(WheelScriptedTest, NothingIsWrittenWhenTheWriteCannotStart) {
    // Failures that stop the write before any write request: the first three before anything is
    // sent, the rest after only the baseline read.
    const struct {
        const char* name;
        std::function<void(WheelScriptedTest&)> arrange;
        std::vector<HIDReport> sent;
        Kind kind;
        std::string text;
    } cases[] = {
        {"termination restore begun",
         [](WheelScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown())},
        {"no device handle",
         [](WheelScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound())},
        {"no SmartShift feature",
         [](WheelScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.erase(0x2110); },
         {},
         Kind::featureNotFound,
         text(DeviceError::featureNotFound(0x2110))},
        {"baseline from another device index",
         [](WheelScriptedTest& t) { t.steps = {answer(shiftState(2, 0xFF, 0x01))}; },
         {readShift},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse())},
        {"baseline refused",
         [](WheelScriptedTest& t) { t.steps = {answer(errorReply(shiftIndex, 2))}; },
         {readShift},
         Kind::settingRejected,
         text(DeviceError::settingRejected(2))},
        {"baseline not a long report",
         [](WheelScriptedTest& t) { t.steps = {answer(shortReply)}; },
         {readShift},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse())},
        // The feature picture moves while the baseline is read: the last-moment check refuses.
        {"last-moment check refused",
         [](WheelScriptedTest& t) {
             // Runs while the baseline is being answered, so the feature generation changes
             // between the read and the check made just before writing.
             t.steps = {[&t] {
                 t.runtime.advanceFeatureGeneration();
                 return shiftState(2, 0xFF);
             }};
         },
         {readShift},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        // Cleared so a case that scripts no reply has none; arrange then supplies what the case
        // needs.
        steps.clear();
        c.arrange(*this);

        // Free spin with no threshold is the write attempted in each case.
        const auto outcome = setWheel(WheelModeSetting::freeSpin, std::nullopt);

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        const auto sent = sentSince(*device, before);
        EXPECT_EQ(sent, c.sent);
        // The stored readings from SetUp are left as they were.
        EXPECT_EQ(wheel().currentMode, WheelModeSetting::smartShift);
        EXPECT_EQ(wheel().threshold, 10);
    }
}

TEST_F(WheelScriptedTest, SmartShiftLoadStoresTheStateOrLogsAndKeepsTheOld) {
    // 0x0C is stored as 12, a mode byte of 1 means free spin with no threshold, and 0x80, being
    // above 49, reads as ratchet at 50; a refusal or a time-out keeps the SetUp readings and logs
    // one error line.
    const struct {
        const char* name;
        Step answer;
        std::optional<WheelModeSetting> mode;
        std::optional<int64_t> threshold;
        std::optional<std::string> logged;
    } cases[] = {
        {"smartShift", answer(shiftState(2, 0x0C)), WheelModeSetting::smartShift, 12, std::nullopt},
        {"free spin", answer(shiftState(1, 0x0C)), WheelModeSetting::freeSpin, std::nullopt, std::nullopt},
        {"ratchet", answer(shiftState(2, 0x80)), WheelModeSetting::ratcheted, 50, std::nullopt},
        {"refused", answer(errorReply(shiftIndex, 3)), WheelModeSetting::smartShift, 10,
         "Failed to read Smart Shift state: " + text(DeviceError::settingRejected(3))},
        {"timed out", timeOut(), WheelModeSetting::smartShift, 10, "Failed to read Smart Shift state: " + timeoutText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CapturingLogSink log;
        steps = {c.answer};
        h.run(runtime.loadSmartShiftState());
        const auto state = wheel();
        EXPECT_EQ(state.currentMode, c.mode);
        EXPECT_EQ(state.threshold, c.threshold);
        // The mode list is filled in only by a successful load.
        EXPECT_EQ(state.supportedModes.has_value(), !c.logged);
        if (c.logged) {
            EXPECT_EQ(log.linesOf("DeviceRuntime+Wheel"),
                      (std::vector<LogLine>{
                          {LogLevel::error, "com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+Wheel", *c.logged}}));
        }
    }

    // Without the feature nothing is asked.
    SetUp();
    // Without feature 0x2110 in the cache the load returns without a request and without throwing.
    Peer::target(runtime).featureIndexCache.erase(0x2110);
    const auto before = device->requests().size();
    h.run(runtime.loadSmartShiftState());
    EXPECT_EQ(device->requests().size(), before);
}

TEST_F(WheelScriptedTest, HiResLoadStoresTwoFlagsOnlyForTheTargetItWasAskedFor) {
    // As the cases expect, 0x02 in the flag byte sets the hi-res flag and 0x04 the inverted one;
    // an error reply stores neither and logs nothing, while a time-out and a superseded reply are
    // logged.
    const struct {
        const char* name;
        std::function<void(WheelScriptedTest&)> arrange;
        std::size_t requests;
        std::optional<bool> hiRes, inverted;
        std::optional<std::string> logged;
    } cases[] = {
        {"all three bits",
         [](WheelScriptedTest& t) {
             t.steps = {answer(longReport({0x11, 0xFF, hiResIndex, 0x11, 0x07}))};
         },
         1, true, true, std::nullopt},
        {"high resolution only",
         [](WheelScriptedTest& t) {
             t.steps = {answer(longReport({0x11, 0xFF, hiResIndex, 0x11, 0x03}))};
         },
         1, true, false, std::nullopt},
        {"error reply", [](WheelScriptedTest& t) { t.steps = {answer(errorReply(hiResIndex, 2))}; }, 1, std::nullopt,
         std::nullopt, std::nullopt},
        {"no feature", [](WheelScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.erase(0x2121); }, 0,
         std::nullopt, std::nullopt, std::nullopt},
        {"timed out", [](WheelScriptedTest& t) { t.steps = {timeOut()}; }, 1, std::nullopt, std::nullopt,
         "Failed to read Hi-res Wheel state: " + timeoutText},
        // A reply that lands after the target was reset is not stored.
        {"target reset while reading",
         [](WheelScriptedTest& t) {
             // Moves the discovery generation while the reply is produced, so the reply lands for
             // a target that has been replaced.
             t.steps = {[&t] {
                 t.runtime.advanceDiscoveryGeneration();
                 return longReport({0x11, 0xFF, hiResIndex, 0x11, 0x07});
             }};
         },
         1, std::nullopt, std::nullopt,
         "Failed to read Hi-res Wheel state: " + text(DeviceError::operationSuperseded())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CapturingLogSink log;
        const auto before = device->requests().size();
        c.arrange(*this);
        h.run(runtime.loadHiResWheelState());
        const auto sent = sentSince(*device, before);
        // Either one hi-res read or, without the feature, none.
        EXPECT_EQ(sent, std::vector<HIDReport>(c.requests, readHiRes));
        const auto state = wheel();
        EXPECT_EQ(state.hiResScrollEnabled, c.hiRes);
        EXPECT_EQ(state.scrollInverted, c.inverted);
        // An empty expectation also checks that the error reply and the missing feature write no
        // line.
        std::vector<LogLine> expectedLog;
        if (c.logged) {
            expectedLog.push_back(
                {LogLevel::error, "com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+Wheel", *c.logged});
        }
        EXPECT_EQ(log.linesOf("DeviceRuntime+Wheel"), expectedLog);
    }
}

// A default simulated mouse in slot 2 of a Unifying receiver, adopted with its SmartShift and
// hi-res wheel features.
class WheelEndToEndTest : public ::testing::Test {
protected:
    // Declared before runtime because runtime is bound to what h.make() returns during member
    // initialisation, in declaration order.
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());

    void SetUp() override {
        // Adopts the mouse behind a Unifying receiver in slot 2; the cache then holds only the two
        // wheel features, at the indexes the mouse profile gives them.
        testing::adoptInUnifyingSlot2(h, runtime, mouse);
        auto& target = Peer::target(runtime);
        target.featureIndexCache = {{0x2110, *mouse->profile().featureIndex(0x2110)},
                                    {0x2121, *mouse->profile().featureIndex(0x2121)}};
    }

    // What the mouse holds, as the runtime reports a wheel mode.
    std::pair<std::optional<WheelModeSetting>, std::optional<int64_t>> mouseWheel() const {
        // Mirrors the runtime's mapping so the two can be compared: mode 1 is free spin without a
        // threshold, an auto-disengage of 0 to 49 is SmartShift with 0 read as 1, and anything
        // higher is ratchet at 50; for example 0xFF gives ratchet, 50.
        const auto shift = mouse->state().smartShift;
        if (shift.wheelMode == 1) return {WheelModeSetting::freeSpin, std::nullopt};
        if (shift.autoDisengage <= 49) return {WheelModeSetting::smartShift, std::max<int64_t>(shift.autoDisengage, 1)};
        return {WheelModeSetting::ratcheted, 50};
    }
    std::pair<std::optional<WheelModeSetting>, std::optional<int64_t>> reported() {
        const auto state = h.run(runtime.wheelState());
        return {state.currentMode, state.threshold};
    }
};

TEST_F(WheelEndToEndTest, LoadsAndWritesLeaveTheMouseAsTheRuntimeReportsIt) {
    auto state = mouse->state();
    // 0x06 sets both the hi-res and the inverted flag, as the scripted cases expect.
    state.hiResWheelMode = 0x06;
    mouse->setState(state);
    h.run(runtime.loadSmartShiftState());
    h.run(runtime.loadHiResWheelState());
    EXPECT_EQ(reported(), mouseWheel());
    const auto loaded = h.run(runtime.wheelState());
    EXPECT_EQ(loaded.hiResScrollEnabled, true);
    EXPECT_EQ(loaded.scrollInverted, true);

    // A sequence that passes through every mode and back, each write checked against what the
    // mouse holds afterwards.
    const struct {
        WheelModeSetting mode;
        std::optional<int64_t> threshold;
    } writes[] = {
        {WheelModeSetting::smartShift, 25},          {WheelModeSetting::freeSpin, std::nullopt},
        {WheelModeSetting::ratcheted, std::nullopt}, // out of free spin
        {WheelModeSetting::freeSpin, std::nullopt},  {WheelModeSetting::smartShift, std::nullopt},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(std::string(rawValue(w.mode)));
        h.run(runtime.setWheelMode(w.mode, w.threshold));
        EXPECT_EQ(reported(), mouseWheel());
        EXPECT_EQ(reported().first, w.mode);
    }
}

TEST_F(WheelEndToEndTest, ARefusedWriteLeavesTheMouseExactlyAsBefore) {
    for (const auto mode : wheelModeSettingAllCases) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        // Reloaded each round so the runtime's readings match the mouse before the refused write.
        h.run(runtime.loadSmartShiftState());
        const auto before = mouse->state();
        const auto reportedBefore = reported();
        // From here the mouse's next write is expected to be refused as settingRejected; the
        // threshold 5 is passed for every mode.
        mouse->failNextWrites(0x02);

        const auto outcome = outcomeOf([&] { h.run(runtime.setWheelMode(mode, 5)); });

        EXPECT_EQ(outcome.kind, Kind::settingRejected);
        // The whole mouse state must compare equal, so no part of the refused write may remain.
        EXPECT_EQ(mouse->state(), before);
        EXPECT_EQ(reported(), reportedBefore);
        EXPECT_EQ(reported(), mouseWheel());
    }
}

} // namespace
} // namespace korvel::device_runtime_wheel_test
