// Report rate: the list load, and the plain and targeted writes with host mode, read-back, rate
// rollback and onboard-mode restore, over a scripted handle and over simulated mice on a receiver.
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

namespace korvel::device_runtime_polling_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::longReport;
using Kind = DeviceError::Kind;
using testing::Outcome;
using testing::outcomeOf;
using testing::sentSince;
using testing::text;
using testing::timeoutText;

// Feature indexes that SetUp and useStandardFeature put in the target's cache. Every report built
// below carries one of them, so the expected request lists show which feature the runtime
// addressed.
constexpr uint8_t extendedIndex = 10;
constexpr uint8_t standardIndex = 11;
constexpr uint8_t onboardIndex = 12;
// 0x8061: 125 to 1000 Hz (indexes 0 to 3). 0x8060: intervals 1, 2, 4 and 8 ms.
constexpr uint16_t extendedMask = 0x0F;
// Standard mask that useStandardFeature installs. The list-load test also returns it as the 0x8060
// list before a 125 Hz write goes through that feature.
constexpr uint16_t standardMask = 0x8B;

// readExtended and extendedRate share their leading bytes, and extendedRate appends the rate
// index. The simulated mouse turns index i into 125 << i Hz, so extendedRate(2) reads as 500 Hz
// and writeExtended(3) asks for 1000 Hz.
const HIDReport readExtended = longReport({0x11, 0xFF, extendedIndex, 0x21});
const HIDReport readExtendedList = longReport({0x11, 0xFF, extendedIndex, 0x11});
// writeExtended and extendedAck build identical bytes, so a scripted write is acknowledged by
// echoing the request.
HIDReport writeExtended(uint8_t index) { return longReport({0x11, 0xFF, extendedIndex, 0x31, index}); }
HIDReport extendedRate(uint8_t index) { return longReport({0x11, 0xFF, extendedIndex, 0x21, index}); }
HIDReport extendedAck(uint8_t index) { return longReport({0x11, 0xFF, extendedIndex, 0x31, index}); }
// The mask follows a zero byte. In the list-load test, 0x7F yields the seven rates 125 through
// 8000 Hz, each double the last.
HIDReport extendedList(uint8_t mask) { return longReport({0x11, 0xFF, extendedIndex, 0x11, 0x00, mask}); }

// readStandard and standardInterval share their leading bytes, as do readStandardList and
// standardList. Unlike extendedList, standardList puts the mask with no zero byte before it.
const HIDReport readStandard = longReport({0x11, 0xFF, standardIndex, 0x11});
const HIDReport readStandardList = longReport({0x11, 0xFF, standardIndex, 0x01});
// As with the extended pair, writeStandard and standardAck are identical. On the first encoding
// the parameter is an interval in ms; on the retried encoding it is an index.
HIDReport writeStandard(uint8_t parameter) { return longReport({0x11, 0xFF, standardIndex, 0x21, parameter}); }
// The rate is reported as an interval, and the mouse model gives 1000 / ms Hz. So
// standardInterval(2) is 500 Hz and standardInterval(8) is 125 Hz.
HIDReport standardInterval(uint8_t ms) { return longReport({0x11, 0xFF, standardIndex, 0x11, ms}); }
HIDReport standardAck(uint8_t parameter) { return longReport({0x11, 0xFF, standardIndex, 0x21, parameter}); }
HIDReport standardList(uint8_t mask) { return longReport({0x11, 0xFF, standardIndex, 0x01, mask}); }

// The tests treat mode 1 as onboard and mode 2 as host. The prologue reads 1 and writes 2, the
// restore writes 1 back, and the end-to-end mouse starts at 1 and is left at 2 after a success.
const HIDReport readMode = longReport({0x11, 0xFF, onboardIndex, 0x21});
HIDReport writeMode(uint8_t mode) { return longReport({0x11, 0xFF, onboardIndex, 0x11, mode}); }
HIDReport modeReply(uint8_t mode) { return longReport({0x11, 0xFF, onboardIndex, 0x21, mode}); }
HIDReport modeAck(uint8_t mode) { return longReport({0x11, 0xFF, onboardIndex, 0x11, mode}); }

// Names the feature index and function that failed, then the device's code. The retry test shows
// code 4 reaching the text as settingRejected(4), while other refusals map to fixed kinds.
HIDReport errorReply(uint8_t featureIndex, uint8_t function, uint8_t code) {
    return longReport({0x11, 0xFF, 0xFF, featureIndex, function, code});
}
// A seven-byte literal rather than a longReport, so it cannot parse as a full reply. After the
// extended write it yields hidCommandFailed; as the first standard reply it yields
// unexpectedResponse with no retry.
const HIDReport shortReply = {0x10, 0xFF, 0x8F, extendedIndex, 0x31, 0x02, 0x00};

// Rendered once so the tables compare outcomes as strings, including when nested inside
// rollbackFailed texts.
const std::string commandFailed = text(DeviceError::hidCommandFailed());
const std::string unexpected = text(DeviceError::unexpectedResponse());
const std::string superseded = text(DeviceError::operationSuperseded());

// Flattens the expected request pieces in order. An empty part adds nothing, so a case that sends
// no restore still compares correctly.
std::vector<HIDReport> concat(std::initializer_list<std::vector<HIDReport>> parts) {
    std::vector<HIDReport> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A Bluetooth mouse adopted directly at device index 0xFF, answering from a list of steps, whose
// rate was last read as 500 Hz. By default it has 0x8061 (its mask read) and 0x8100.
class PollingScriptedTest : public testing::ScriptedRuntimeTest {
public: // the case tables arrange through it
    // The table-driven tests call SetUp again for each row, so every row starts from this state:
    // both features cached, the 0x8061 mask loaded, and 500 Hz as the last reading.
    void SetUp() override {
        adoptScriptedMouse({{0x8061, extendedIndex}, {0x8100, onboardIndex}});
        // The mask and the feature ID it came from are stored as a pair. A mask paired with a
        // feature missing from the cache is refused, as the "mask of the other feature" row shows.
        Peer::supportedPollingMask(runtime) = extendedMask;
        Peer::supportedPollingFeatureID(runtime) = 0x8061;
        Peer::Readings readings;
        readings.pollingRateHz = 500;
        readings.pollingRateList = std::vector<int64_t>{125, 250, 500, 1000};
        Peer::setReadings(runtime, readings);
    }
    // Replaces the whole cache, so the 0x8100 onboard feature disappears too. The standard write
    // tests therefore expect no mode read, host-mode switch or restore around the write.
    void useStandardFeature() {
        Peer::target(runtime).featureIndexCache = {{0x8060, standardIndex}};
        Peer::supportedPollingMask(runtime) = standardMask;
        Peer::supportedPollingFeatureID(runtime) = 0x8060;
    }

    // Wraps the run in outcomeOf so that a failure becomes an Outcome with passed, kind and text
    // fields that the tables compare.
    Outcome setRate(int64_t hz) {
        return outcomeOf([&] { h.run(runtime.setPollingRate(hz)); });
    }
    // Used after each write to check what the runtime stored. currentHz stays 500 whenever a write
    // fails, even when a rollback wrote 500 back.
    PollingRateResult state() { return h.run(runtime.pollingRateState()); }
};

// From 500 Hz to 1000 Hz on 0x8061 with the mouse in onboard mode: read, host mode, write.
const std::vector<HIDReport> extendedPrologue = {readExtended, readMode, writeMode(2)};
// Back to onboard mode, confirmed.
const std::vector<HIDReport> onboardRestore = {writeMode(1), readMode};

// Crosses six failures after the rate write with four outcomes of the rate rollback: 24 runs, each
// expecting the rollback and then the onboard restore.
TEST_F(PollingScriptedTest, EveryFailureAfterTheWriteLeftIsUndoneOrReportedWithBothTexts) {
    const struct {
        const char* name;
        // Built per run from the runtime, because some steps must capture it to advance its
        // discovery generation mid-reply.
        std::function<std::vector<Step>(DeviceRuntime&)> failure; // answers from the write on
        std::vector<HIDReport> sent;                              // from the write on, before the undo
        // A timeout carries no DeviceError kind here, so only its text identifies it.
        std::optional<Kind> kind;
        std::string text;
    } failures[] = {
        {"write refused",
         [](DeviceRuntime&) { return std::vector<Step>{answer(errorReply(extendedIndex, 0x31, 5))}; },
         {writeExtended(3)},
         Kind::hidCommandFailed,
         commandFailed},
        {"write timed out",
         [](DeviceRuntime&) { return std::vector<Step>{timeOut()}; },
         {writeExtended(3)},
         std::nullopt,
         timeoutText},
        {"write answered with a short report",
         [](DeviceRuntime&) { return std::vector<Step>{answer(shortReply)}; },
         {writeExtended(3)},
         Kind::hidCommandFailed,
         commandFailed},
        {"read-back shows another rate",
         [](DeviceRuntime&) {
             // The ack matches, but the read-back shows index 2 (500 Hz) instead of 3, so the
             // write counts as failed with unexpectedResponse and is rolled back.
             return std::vector<Step>{answer(extendedAck(3)), answer(extendedRate(2))};
         },
         {writeExtended(3), readExtended},
         Kind::unexpectedResponse,
         unexpected},
        {"target switched while the write was out",
         [](DeviceRuntime& r) {
             // A step can be a callable that runs when the request is answered. It moves the
             // discovery generation before returning the ack, so the ack arrives for a target that
             // is no longer current.
             return std::vector<Step>{[&r] {
                 r.advanceDiscoveryGeneration();
                 return extendedAck(3);
             }};
         },
         {writeExtended(3)},
         Kind::operationSuperseded,
         superseded},
        {"target switched during the read-back",
         [](DeviceRuntime& r) {
             // The write is acknowledged, and the generation moves only as the read-back is
             // answered. The failure is still superseded, and the same rollback and restore
             // follow.
             return std::vector<Step>{answer(extendedAck(3)), [&r] {
                                          r.advanceDiscoveryGeneration();
                                          return extendedRate(3);
                                      }};
         },
         {writeExtended(3), readExtended},
         Kind::operationSuperseded,
         superseded},
    };
    // The rollback writes index 2 (500 Hz) back. Its ack and read-back decide whether the rollback
    // succeeded.
    const struct {
        const char* name;
        std::vector<Step> answers; // the rate rollback's
        std::vector<HIDReport> sent;
        // When set, the outcome becomes rollbackFailed, combining the failure's text with this
        // text prefixed "polling: ". When absent, the failure passes through unchanged.
        std::optional<std::string> record; // the rollback's failure text
    } undos[] = {
        {"restored", {answer(extendedAck(2)), answer(extendedRate(2))}, {writeExtended(2), readExtended}, std::nullopt},
        {"restore refused", {answer(errorReply(extendedIndex, 0x31, 5))}, {writeExtended(2)}, commandFailed},
        {"restore timed out", {timeOut()}, {writeExtended(2)}, timeoutText},
        {"restore not confirmed",
         {answer(extendedAck(2)), answer(extendedRate(3))},
         {writeExtended(2), readExtended},
         unexpected},
    };
    for (const auto& f : failures) {
        for (const auto& u : undos) {
            SCOPED_TRACE(std::string(f.name) + " / " + u.name);
            // SetUp resets the runtime for each pair. `before` is taken after it, so only this
            // run's requests are compared.
            SetUp();
            const auto before = device->requests().size();
            // The answers are consumed in request order: rate read (500 Hz), mode read (onboard),
            // host-mode ack. Then come the failure's answers, the rollback's, and the restore's.
            steps = {answer(extendedRate(2)), answer(modeReply(1)), answer(modeAck(2))};
            for (auto& step : f.failure(runtime)) steps.push_back(std::move(step));
            for (const auto& step : u.answers) steps.push_back(step);
            // The onboard restore's ack and read-back are scripted for every pair, so the mode is
            // restored even when the rate rollback failed.
            steps.push_back(answer(modeAck(1)));
            steps.push_back(answer(modeReply(1)));

            const auto outcome = setRate(1000);

            EXPECT_FALSE(outcome.passed);
            if (u.record) {
                EXPECT_EQ(outcome.kind, Kind::rollbackFailed);
                EXPECT_EQ(outcome.text, text(DeviceError::rollbackFailed(f.text, "polling: " + *u.record)));
            } else {
                EXPECT_EQ(outcome.kind, f.kind);
                EXPECT_EQ(outcome.text, f.text);
            }
            // Pins the order: prologue, the failing write and any read-back, the rate rollback,
            // then the onboard restore last.
            EXPECT_EQ(sentSince(*device, before), concat({extendedPrologue, f.sent, u.sent, onboardRestore}));
            // An empty script proves the runtime sent exactly as many requests as were answered,
            // with none left over.
            EXPECT_TRUE(steps.empty());
            EXPECT_EQ(state().currentHz, 500) << "a failed write stores nothing, a restore included";
        }
    }
}

// The write is always refused. The rate rollback and onboard restore vary, and the expected text
// shows the order in which their failures are joined.
TEST_F(PollingScriptedTest, AFailedOnboardRestoreIsReportedAfterTheRateRollback) {
    const auto refusedWrite = text(DeviceError::hidCommandFailed());
    const struct {
        const char* name;
        std::vector<Step> rollback;
        std::vector<HIDReport> rollbackSent;
        std::vector<Step> restore;
        std::vector<HIDReport> restoreSent;
        std::string rollbackText;
    } cases[] = {
        {"onboard mode refused",
         {answer(extendedAck(2)), answer(extendedRate(2))},
         {writeExtended(2), readExtended},
         {answer(errorReply(onboardIndex, 0x11, 5))},
         {writeMode(1)},
         "onboard mode: " + commandFailed},
        {"onboard mode timed out",
         {answer(extendedAck(2)), answer(extendedRate(2))},
         {writeExtended(2), readExtended},
         {timeOut()},
         {writeMode(1)},
         "onboard mode: " + timeoutText},
        {"onboard mode not confirmed",
         {answer(extendedAck(2)), answer(extendedRate(2))},
         {writeExtended(2), readExtended},
         {answer(modeAck(1)), answer(modeReply(2))},
         onboardRestore,
         "onboard mode: " + unexpected},
        {"both failed",
         {timeOut()},
         {writeExtended(2)},
         {answer(errorReply(onboardIndex, 0x11, 5))},
         {writeMode(1)},
         "polling: " + timeoutText + "; onboard mode: " + commandFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        // The fourth answer refuses writeExtended(3) with code 5 in every case, so each case
        // differs only from the rollback on.
        steps = {answer(extendedRate(2)), answer(modeReply(1)), answer(modeAck(2)),
                 answer(errorReply(extendedIndex, 0x31, 5))};
        for (const auto& step : c.rollback) steps.push_back(step);
        for (const auto& step : c.restore) steps.push_back(step);

        const auto outcome = setRate(1000);

        EXPECT_EQ(outcome.kind, Kind::rollbackFailed);
        // When only the restore fails, the second text is just "onboard mode: …". When both fail,
        // the polling part comes first, followed by "; onboard mode: ".
        EXPECT_EQ(outcome.text, text(DeviceError::rollbackFailed(refusedWrite, c.rollbackText)));
        EXPECT_EQ(sentSince(*device, before),
                  concat({extendedPrologue, {writeExtended(3)}, c.rollbackSent, c.restoreSent}));
        EXPECT_TRUE(steps.empty());
    }
}

// Each row fails before or around the rate write, so no row's sent list contains a rate write, and
// the stored 500 Hz survives every row.
TEST_F(PollingScriptedTest, NothingIsWrittenWhenTheWriteCannotStart) {
    const struct {
        const char* name;
        std::function<void(PollingScriptedTest&)> arrange;
        int64_t hz;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::string text;
    } cases[] = {
        {"termination restore begun",
         [](PollingScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         1000,
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown())},
        {"no device handle",
         [](PollingScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         1000,
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound())},
        {"no rate feature",
         [](PollingScriptedTest& t) {
             // Neither rate feature is cached, and the error names 0x8060 even though the loaded
             // mask belongs to 0x8061.
             Peer::target(t.runtime).featureIndexCache = {{0x8100, onboardIndex}};
         },
         1000,
         {},
         Kind::featureNotFound,
         text(DeviceError::featureNotFound(0x8060))},
        {"a rate the mask leaves out",
         [](PollingScriptedTest&) {},
         2000,
         {},
         Kind::settingRejected,
         text(DeviceError::settingRejected(2))},
        {"a rate with no row",
         [](PollingScriptedTest&) {},
         600,
         {},
         Kind::settingRejected,
         text(DeviceError::settingRejected(2))},
        {"no list read yet",
         [](PollingScriptedTest& t) {
             // With mask 0 and no feature ID the list was never loaded, so even 1000 Hz is
             // rejected with the same settingRejected(2) as an unlisted or unmatched rate.
             Peer::supportedPollingMask(t.runtime) = 0;
             Peer::supportedPollingFeatureID(t.runtime).reset();
         },
         1000,
         {},
         Kind::settingRejected,
         text(DeviceError::settingRejected(2))},
        {"2000 Hz on 0x8060",
         [](PollingScriptedTest& t) { t.useStandardFeature(); },
         2000,
         {},
         Kind::settingRejected,
         text(DeviceError::settingRejected(2))},
        // The mask came from the 0x8060 list; 0x8061 gets none of it.
        {"the mask of the other feature",
         [](PollingScriptedTest& t) {
             // Only 0x8061 is cached, but the stored mask is marked as coming from 0x8060, so the
             // write is refused before any report.
             Peer::target(t.runtime).featureIndexCache = {{0x8061, extendedIndex}};
             Peer::supportedPollingFeatureID(t.runtime) = 0x8060;
         },
         1000,
         {},
         Kind::settingRejected,
         text(DeviceError::settingRejected(2))},
        {"previous rate timed out",
         [](PollingScriptedTest& t) { t.steps = {timeOut()}; },
         1000,
         {readExtended},
         std::nullopt,
         timeoutText},
        {"previous rate refused",
         [](PollingScriptedTest& t) { t.steps = {answer(errorReply(extendedIndex, 0x21, 2))}; },
         1000,
         {readExtended},
         Kind::unexpectedResponse,
         unexpected},
        {"target switched during the first read",
         [](PollingScriptedTest& t) {
             // The first read's reply lands after the target changed. The runtime stops before the
             // mode read, and only readExtended is sent.
             t.steps = {[&t] {
                 t.runtime.advanceDiscoveryGeneration();
                 return extendedRate(2);
             }};
         },
         1000,
         {readExtended},
         Kind::operationSuperseded,
         superseded},
        {"host mode refused, onboard restored",
         [](PollingScriptedTest& t) {
             // The host-mode write is refused, yet the runtime still writes onboard mode back and
             // reads it to confirm. The result is the plain refusal.
             t.steps = {answer(extendedRate(2)), answer(modeReply(1)), answer(errorReply(onboardIndex, 0x11, 5)),
                        answer(modeAck(1)), answer(modeReply(1))};
         },
         1000, concat({extendedPrologue, onboardRestore}), Kind::hidCommandFailed, commandFailed},
        {"host mode refused, onboard restore timed out",
         [](PollingScriptedTest& t) {
             // The restore after a refused host switch times out. The rollbackFailed text carries
             // no "onboard mode: " prefix, unlike a restore that follows a rate rollback.
             t.steps = {answer(extendedRate(2)), answer(modeReply(1)), answer(errorReply(onboardIndex, 0x11, 5)),
                        timeOut()};
         },
         1000, concat({extendedPrologue, {writeMode(1)}}), Kind::rollbackFailed,
         text(DeviceError::rollbackFailed(commandFailed, timeoutText))},
        // Only the feature picture moves: the write's checks refuse, only the mode is undone.
        {"last-moment check refused",
         [](PollingScriptedTest& t) {
             // Advancing the feature generation as the host-mode ack arrives makes the pre-write
             // checks refuse. No rate write is sent, but the mode is still restored.
             t.steps = {answer(extendedRate(2)), answer(modeReply(1)),
                        [&t] {
                            t.runtime.advanceFeatureGeneration();
                            return modeAck(2);
                        },
                        answer(modeAck(1)), answer(modeReply(1))};
         },
         1000, concat({extendedPrologue, onboardRestore}), Kind::operationSuperseded, superseded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        c.arrange(*this);

        const auto outcome = setRate(c.hz);

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(sentSince(*device, before), c.sent);
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(state().currentHz, 500);
    }
}

// Through 0x8060 a refused first write is retried once with the index encoding. A retry is not
// attempted for a timeout or an unparsable reply.
TEST_F(PollingScriptedTest, TheStandardWriteRetriesOnceWithTheIndexEncoding) {
    // Logged at error level once per retry attempt, including when the retry is then abandoned as
    // superseded.
    const std::string retryLine = "Polling rate set with standard encoding failed; retrying feature-version 1 encoding";
    // From 500 Hz (2 ms) to 1000 Hz: interval parameter 1, index parameter 0.
    const struct {
        const char* name;
        std::function<std::vector<Step>(DeviceRuntime&)> answers; // from the first write on
        std::vector<HIDReport> sent;                              // from the first write on
        bool passes;
        std::optional<Kind> kind;
        std::string text;
        int retryLines;
    } cases[] = {
        {"retry accepted",
         [](DeviceRuntime&) {
             // Code 2 refuses interval 1. The retry sends index 0, which is accepted, and the
             // read-back of 1 ms confirms 1000 Hz.
             return std::vector<Step>{answer(errorReply(standardIndex, 0x21, 2)), answer(standardAck(0)),
                                      answer(standardInterval(1))};
         },
         {writeStandard(1), writeStandard(0), readStandard}, true, std::nullopt, "", 1},
        {"no retry after an accepted write",
         [](DeviceRuntime&) { return std::vector<Step>{answer(standardAck(1)), answer(standardInterval(1))}; },
         {writeStandard(1), readStandard}, true, std::nullopt, "", 0},
        {"retry refused: the device's code after the rollback",
         [](DeviceRuntime&) {
             // The retry is refused with code 4, and the rollback writes interval 2 (500 Hz) and
             // confirms it. The outcome uses the retry's code, settingRejected(4), not the first
             // code 2.
             return std::vector<Step>{answer(errorReply(standardIndex, 0x21, 2)),
                                      answer(errorReply(standardIndex, 0x21, 4)), answer(standardAck(2)),
                                      answer(standardInterval(2))};
         },
         {writeStandard(1), writeStandard(0), writeStandard(2), readStandard}, false, Kind::settingRejected,
         text(DeviceError::settingRejected(4)), 1},
        {"superseded before the retry: not sent, no rollback",
         [](DeviceRuntime& r) {
             // The feature generation moves as the first refusal arrives. The retry is still
             // logged but not sent, and nothing is rolled back because nothing changed.
             return std::vector<Step>{[&r] {
                 r.advanceFeatureGeneration();
                 return errorReply(standardIndex, 0x21, 2);
             }};
         },
         {writeStandard(1)}, false, Kind::operationSuperseded, superseded, 1},
        {"unparsable first reply", [](DeviceRuntime&) {
             // An unparsable reply gets no retry but is still rolled back with interval 2, and it
             // is reported as unexpectedResponse.
             return std::vector<Step>{answer(shortReply), answer(standardAck(2)), answer(standardInterval(2))};
         },
         {writeStandard(1), writeStandard(2), readStandard}, false, Kind::unexpectedResponse, unexpected, 0},
        {"both rollback encodings fail",
         [](DeviceRuntime&) {
             // The first write times out. The rollback tries interval 2 (v0), which is refused
             // with code 5, then index 1 (v1, the index for 500 Hz, since 1000 Hz is index 0),
             // which times out. Both texts nest under "polling rollback".
             return std::vector<Step>{timeOut(), answer(errorReply(standardIndex, 0x21, 5)), timeOut()};
         },
         {writeStandard(1), writeStandard(2), writeStandard(1)}, false, Kind::rollbackFailed,
         text(DeviceError::rollbackFailed(
             timeoutText, "polling: " + text(DeviceError::rollbackFailed("polling rollback", "v0: " + commandFailed +
                                                                                                  "; v1: " + timeoutText)))),
         0},
        {"rollback succeeds with the second encoding",
         [](DeviceRuntime&) {
             // The same v0 refusal, but the index-encoded rollback is accepted and reads back 2
             // ms. So the outcome is just the original timeout, with no kind.
             return std::vector<Step>{timeOut(), answer(errorReply(standardIndex, 0x21, 5)), answer(standardAck(1)),
                                      answer(standardInterval(2))};
         },
         {writeStandard(1), writeStandard(2), writeStandard(1), readStandard}, false, std::nullopt, timeoutText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        useStandardFeature();
        CapturingLogSink log;
        const auto before = device->requests().size();
        // The initial read reports 2 ms, that is 500 Hz, before any write.
        steps = {answer(standardInterval(2))};
        for (auto& step : c.answers(runtime)) steps.push_back(std::move(step));

        const auto outcome = setRate(1000);

        EXPECT_EQ(outcome.passed, c.passes) << outcome.text;
        if (!c.passes) {
            EXPECT_EQ(outcome.kind, c.kind);
            EXPECT_EQ(outcome.text, c.text);
        }
        // The sent list starts with the standard read and has no mode reports, because
        // useStandardFeature removed 0x8100.
        EXPECT_EQ(sentSince(*device, before), concat({{readStandard}, c.sent}));
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(state().currentHz, c.passes ? 1000 : 500);
        // The expected log holds one error line per retry, plus the info line only on success.
        std::vector<LogLine> expected(static_cast<std::size_t>(c.retryLines),
                                      {LogLevel::error, "com.velkarin.korvel", "DeviceRuntime+Polling", retryLine});
        if (c.passes) {
            expected.push_back(
                {LogLevel::info, "com.velkarin.korvel", "DeviceRuntime+Polling", "Polling rate set to 1000Hz"});
        }
        EXPECT_EQ(log.linesOf("DeviceRuntime+Polling"), expected);
    }
}

// A targeted write must match both the active target ID and the session generation. A mismatch is
// refused before any report.
TEST_F(PollingScriptedTest, TheTargetedWriteGoesOnlyToTheGivenTargetAndSession) {
    Peer::target(runtime).featureIndexCache = {{0x8061, extendedIndex}};
    const auto active = runtime.activeGraphTargetID();
    ASSERT_TRUE(active);
    // Session 4 is the live one, so the row with 3 stands for a stale session.
    Peer::targetSessionGeneration(runtime) = 4;
    const struct {
        const char* name;
        std::string targetID;
        int64_t session;
        bool writes;
    } cases[] = {
        {"the active target and session", *active, 4, true},
        {"another target", *active + "-other", 4, false},
        {"an older session", *active, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = device->requests().size();
        // Only the writing row scripts answers. It runs first and consumes all of them, so the
        // refused rows find an empty script.
        if (c.writes) steps = {answer(extendedRate(2)), answer(extendedAck(0)), answer(extendedRate(0))};

        // 125 Hz is index 0 on 0x8061. The write is followed by the same read-back as an
        // untargeted write, with no mode reports because the cache holds no 0x8100.
        const auto outcome = outcomeOf([&] { h.run(runtime.setPollingRate(125, c.targetID, c.session)); });

        if (c.writes) {
            EXPECT_TRUE(outcome.passed) << outcome.text;
            EXPECT_EQ(sentSince(*device, before),
                      (std::vector<HIDReport>{readExtended, writeExtended(0), readExtended}));
            EXPECT_EQ(state().currentHz, 125);
        } else {
            EXPECT_EQ(outcome.kind, Kind::operationSuperseded);
            EXPECT_EQ(sentSince(*device, before), std::vector<HIDReport>{});
        }
    }
}

// The extended list is tried first and the standard list is the fallback. Whatever is stored keeps
// the feature it came from, and a stored list advances the feature generation.
TEST_F(PollingScriptedTest, ListLoadKeepsTheMaskWithItsFeature) {
    const std::string subsystem = "com.velkarin.korvel";
    const struct {
        const char* name;
        std::map<uint16_t, uint8_t> features;
        std::function<std::vector<Step>(DeviceRuntime&)> answers;
        std::vector<HIDReport> sent;
        // When empty, nothing is stored: the mask stays 0 and the list is absent.
        std::optional<uint16_t> featureID; // none: nothing stored
        uint16_t mask;
        std::optional<std::vector<int64_t>> list;
        std::vector<std::string> logged;
    } cases[] = {
        {"the extended list",
         {{0x8061, extendedIndex}, {0x8060, standardIndex}},
         [](DeviceRuntime&) { return std::vector<Step>{answer(extendedList(0x7F))}; },
         {readExtendedList},
         0x8061,
         0x7F,
         std::vector<int64_t>{125, 250, 500, 1000, 2000, 4000, 8000},
         {}},
        {"extended timed out, standard read",
         {{0x8061, extendedIndex}, {0x8060, standardIndex}},
         [](DeviceRuntime&) {
             // The extended read times out and is logged; the standard list 0x03 then gives 1000
             // and 500 Hz, in bit order.
             return std::vector<Step>{timeOut(), answer(standardList(0x03))};
         },
         {readExtendedList, readStandardList},
         0x8060,
         0x03,
         std::vector<int64_t>{1000, 500},
         {"Failed to read extended polling rate list: " + timeoutText}},
        {"extended empty, standard refused",
         {{0x8061, extendedIndex}, {0x8060, standardIndex}},
         [](DeviceRuntime&) {
             // An empty extended mask and a refused standard read are both left unlogged, and
             // nothing is stored.
             return std::vector<Step>{answer(extendedList(0x00)), answer(errorReply(standardIndex, 0x01, 2))};
         },
         {readExtendedList, readStandardList},
         std::nullopt,
         0,
         std::nullopt,
         {}},
        {"superseded while reading",
         {{0x8061, extendedIndex}},
         [](DeviceRuntime& r) {
             // A superseded extended read is logged and stores nothing. Only 0x8061 is cached, so
             // there is no fallback.
             return std::vector<Step>{[&r] {
                 r.advanceDiscoveryGeneration();
                 return extendedList(0x0F);
             }};
         },
         {readExtendedList},
         std::nullopt,
         0,
         std::nullopt,
         {"Failed to read extended polling rate list: " + superseded}},
        {"standard timed out",
         {{0x8060, standardIndex}},
         [](DeviceRuntime&) { return std::vector<Step>{timeOut()}; },
         {readStandardList},
         std::nullopt,
         0,
         std::nullopt,
         {"Failed to read polling rate list: " + timeoutText}},
        {"no rate feature",
         {{0x8100, onboardIndex}},
         [](DeviceRuntime&) { return std::vector<Step>{}; },
         {},
         std::nullopt,
         0,
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Clears the cache, mask, feature ID and readings that SetUp installed, so each load
        // starts from nothing.
        Peer::target(runtime).featureIndexCache = c.features;
        Peer::supportedPollingMask(runtime) = 0;
        Peer::supportedPollingFeatureID(runtime).reset();
        Peer::setReadings(runtime, {});
        // Captured so the check can require exactly one generation step when a list is stored, and
        // none otherwise.
        const auto generation = Peer::featureGeneration(runtime);
        CapturingLogSink log;
        const auto before = device->requests().size();
        steps.clear();
        for (auto& step : c.answers(runtime)) steps.push_back(std::move(step));

        h.run(runtime.loadPollingRateCapabilities());

        EXPECT_EQ(sentSince(*device, before), c.sent);
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(Peer::supportedPollingFeatureID(runtime), c.featureID);
        EXPECT_EQ(Peer::supportedPollingMask(runtime), c.mask);
        EXPECT_EQ(state().supportedHz, c.list);
        EXPECT_EQ(Peer::featureGeneration(runtime), generation + (c.featureID ? 1 : 0));
        // The mutation epoch must follow the feature generation whether or not it moved.
        EXPECT_EQ(Peer::featureMutationEpoch(runtime), Peer::featureGeneration(runtime));
        std::vector<LogLine> expected;
        for (const auto& line : c.logged)
            expected.push_back({LogLevel::error, subsystem, "DeviceRuntime+Polling", line});
        EXPECT_EQ(log.linesOf("DeviceRuntime+Polling"), expected);
    }
}

// Even with 0x8061 cached, a list loaded from 0x8060 binds the later read and write to 0x8060.
TEST_F(PollingScriptedTest, AfterTheStandardListTheRateIsReadAndWrittenOnlyThroughThatFeature) {
    Peer::target(runtime).featureIndexCache = {{0x8061, extendedIndex}, {0x8060, standardIndex}};
    Peer::supportedPollingMask(runtime) = 0;
    Peer::supportedPollingFeatureID(runtime).reset();
    // The extended list read is refused with code 5, so the standard list supplies the mask and
    // its feature.
    steps = {answer(errorReply(extendedIndex, 0x11, 5)), answer(standardList(standardMask))};
    h.run(runtime.loadPollingRateCapabilities());
    ASSERT_EQ(Peer::supportedPollingFeatureID(runtime), 0x8060);

    const auto before = device->requests().size();
    // Reads 2 ms (500 Hz), writes interval 8 (125 Hz), and confirms 8 ms.
    steps = {answer(standardInterval(2)), answer(standardAck(8)), answer(standardInterval(8))};
    const auto outcome = setRate(125);

    EXPECT_TRUE(outcome.passed) << outcome.text;
    EXPECT_EQ(sentSince(*device, before), (std::vector<HIDReport>{readStandard, writeStandard(8), readStandard}));
    EXPECT_EQ(state().currentHz, 125);
}

// Simulated mice in slot 2 of a Unifying receiver: one with 0x8060 only, one with 0x8061 added;
// both start in onboard mode.
class PollingEndToEndTest : public ::testing::TestWithParam<bool> {
protected:
    // Declaration order matters here: runtime is made from h, and mouse is built after them from
    // the test parameter.
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse = makeMouse(GetParam());

    static std::shared_ptr<sim::SimulatedMouse> makeMouse(bool extended) {
        auto profile = testing::slot2MouseProfile();
        // The parameter adds 0x8061 to the profile; without it the mouse has only 0x8060.
        if (extended) profile.features.push_back({0x8061, 0, 0});
        return std::make_shared<sim::SimulatedMouse>(profile);
    }

    // Copies into the cache only the feature indexes the profile actually has, then loads the
    // list, so each test starts with a mask for the feature in use.
    void SetUp() override {
        testing::adoptInUnifyingSlot2(h, runtime, mouse);
        auto& target = Peer::target(runtime);
        for (const uint16_t id : {0x8060, 0x8061, 0x8100}) {
            if (const auto index = mouse->profile().featureIndex(id)) target.featureIndexCache[id] = *index;
        }
        h.run(runtime.loadPollingRateCapabilities());
    }

    bool extended() const { return GetParam(); }
    int64_t mouseRate() const {
        const auto& s = mouse->state();
        // Index 3 gives 125 << 3 = 1000 Hz.
        if (extended()) return int64_t{125} << s.extendedReportRateIndex;
        // An interval of 8 ms gives 1000 / 8 = 125 Hz.
        return 1000 / s.reportIntervalMilliseconds;
    }
    // Becomes empty until a rate has been stored.
    std::optional<int64_t> reported() { return h.run(runtime.pollingRateState()).currentHz; }
};

TEST_P(PollingEndToEndTest, WritesLeaveTheMouseAsTheRuntimeReportsItInHostMode) {
    // Each feature lists its rates in its own bit order.
    const auto listed =
        extended() ? std::vector<int64_t>{125, 250, 500, 1000} : std::vector<int64_t>{1000, 500, 250, 125};
    // The extended list rises from 125 Hz while the standard one falls from 1000 Hz, matching each
    // feature's bit order.
    EXPECT_EQ(h.run(runtime.pollingRateState()).supportedHz, listed);
    ASSERT_EQ(mouse->state().onboardMode, 1);

    // Each write changes the rate and must land on the mouse, in the runtime's reading, and in
    // host mode.
    for (const int64_t hz : {250, 1000, 125}) {
        SCOPED_TRACE(hz);
        h.run(runtime.setPollingRate(hz));
        EXPECT_EQ(mouseRate(), hz);
        EXPECT_EQ(reported(), hz);
        EXPECT_EQ(mouse->state().onboardMode, 2) << "left in host mode after a success";
    }

    const auto target = runtime.activeGraphTargetID();
    ASSERT_TRUE(target);
    // A targeted write with the current target and session behaves like a plain write.
    h.run(runtime.setPollingRate(500, *target, Peer::targetSessionGeneration(runtime)));
    EXPECT_EQ(mouseRate(), 500);
    EXPECT_EQ(reported(), 500);
}

// A refused write must roll back both the rate and the host-mode switch on the simulated mouse.
TEST_P(PollingEndToEndTest, ARefusedWriteLeavesTheMouseExactlyAsBeforeOnboardModeIncluded) {
    const auto before = mouse->state();
    // The host-mode switch passes; the rate write and (0x8060) its retry are refused.
    mouse->failNextWrites(0x02, 2, 1);

    // With 0x8060 the first refusal triggers the index-encoding retry, which the second refusal
    // also blocks.
    const auto outcome = outcomeOf([&] { h.run(runtime.setPollingRate(1000)); });

    EXPECT_FALSE(outcome.passed);
    // The comparison covers the whole mouse state, so the rate rollback and the onboard restore
    // both had to succeed.
    EXPECT_EQ(mouse->state(), before);
    // No rate had been stored before this write, and the failed write stores none.
    EXPECT_EQ(reported(), std::nullopt);

    // 2000 Hz is outside both masks, so it is rejected before any report and the mouse stays
    // unchanged.
    const auto refused = outcomeOf([&] { h.run(runtime.setPollingRate(2000)); });
    EXPECT_EQ(refused.kind, Kind::settingRejected);
    EXPECT_EQ(mouse->state(), before);
}

// Runs every end-to-end test once per feature: false for 0x8060 only, true with 0x8061 added.
INSTANTIATE_TEST_SUITE_P(ReportRateFeatures, PollingEndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Names each instance after the feature in use.
                             return info.param ? "Extended" : "Standard";
                         });

} // namespace
} // namespace korvel::device_runtime_polling_test
