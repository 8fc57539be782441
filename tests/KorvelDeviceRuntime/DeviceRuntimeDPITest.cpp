// DPI: the list load and its clamp, and the plain and targeted writes with read-back and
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

namespace korvel::device_runtime_dpi_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::longReport;
using Kind = DeviceError::Kind;
using testing::Outcome;
using testing::outcomeOf;
using testing::sentSince;
using testing::text;
using testing::timeoutText;

// Feature index the scripted mouse maps feature 0x2201 to in SetUp. Every request and reply below
// carries it, and the list-load test expects the CPIManager to keep it.
constexpr uint8_t dpiIndex = 9;

// Splits a DPI into its two request bytes, high first. For example, 1600 is 0x0640, which gives hi
// 0x06 and lo 0x40, the same pair listReply uses for 1600. Only the low 16 bits survive, so
// out-of-range values must be refused before they reach these helpers.
uint8_t hi(int64_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t lo(int64_t value) { return static_cast<uint8_t>(value); }

// The two reads differ only in the function byte. readDPI is what setDPI sends before the write
// and again as the read-back, and readList is the single request loadDPICapabilities sends.
const HIDReport readDPI = longReport({0x11, 0xFF, dpiIndex, 0x21, 0x00});
const HIDReport readList = longReport({0x11, 0xFF, dpiIndex, 0x11, 0x00});
HIDReport writeDPI(int64_t dpi) { return longReport({0x11, 0xFF, dpiIndex, 0x31, 0x00, hi(dpi), lo(dpi)}); }
HIDReport dpiReply(int64_t dpi) { return longReport({0x11, 0xFF, dpiIndex, 0x21, 0x00, hi(dpi), lo(dpi), 0x03, 0xE8}); }
// The acknowledgement has the same bytes as the write request itself. The write is confirmed only
// by the read-back that follows it, not by this echo.
HIDReport writeAck(int64_t dpi) { return longReport({0x11, 0xFF, dpiIndex, 0x31, 0x00, hi(dpi), lo(dpi)}); }
// Unlike the other replies, this one puts 0xFF where the feature index goes and shifts the index
// and the write's function byte one place right, followed by the code. The same reply counts as
// hidCommandFailed when it answers a write, as unexpectedResponse when it answers the first read,
// and as an empty list when it answers the list read.
HIDReport errorReply(uint8_t code) { return longReport({0x11, 0xFF, 0xFF, dpiIndex, 0x31, code}); }
// 400, 800, 1600 and 25600.
const HIDReport listReply =
    longReport({0x11, 0xFF, dpiIndex, 0x11, 0x00, 0x01, 0x90, 0x03, 0x20, 0x06, 0x40, 0x64, 0x00, 0x00, 0x00});
// A seven-byte report that does not go through longReport. It lets tests show that a reply which
// is not a long report fails a write and leaves an earlier list in place.
const HIDReport shortReply = {0x10, 0xFF, 0x8F, dpiIndex, 0x31, 0x02, 0x00};

// A Bluetooth mouse adopted directly at device index 0xFF, answering from a list of steps, whose
// DPI was last read as 1200.
class DPIScriptedTest : public testing::ScriptedRuntimeTest {
public: // the case tables arrange through it
    // The case loops call this again for every case, so each reset here removes whatever the
    // previous case left. Clearing the CPIManager means no clamp applies until loadList runs. The
    // stored 1200 never matches the scripted replies of 1000, so a test can tell a stored value
    // from a read one.
    void SetUp() override {
        Peer::cpiManager(runtime).reset();
        adoptScriptedMouse({{0x2201, dpiIndex}});
        Peer::Readings readings;
        readings.currentDPI = 1200;
        Peer::setReadings(runtime, readings);
    }
    // The one scripted step answers the list read. The assertion stops the test if no CPIManager
    // came out of the load, because every clamp case depends on it.
    void loadList() {
        steps = {answer(listReply)};
        h.run(runtime.loadDPICapabilities());
        ASSERT_TRUE(Peer::cpiManager(runtime));
    }

    // outcomeOf turns a failure into its kind and text instead of letting it escape, so each table
    // row can compare what was refused.
    Outcome setDPI(int64_t dpi) {
        return outcomeOf([&] { h.run(runtime.setDPI(dpi)); });
    }
    DPIResult dpi() { return h.run(runtime.dpiState()); }
};

// The clamp bounds a request to the list's first and last values but does not snap it to a listed
// value. For example, 850 is written as 850. With a list, even 2^40 becomes 25600. Without a list,
// a value is refused before anything is sent if it is 0, negative, or does not fit in two bytes
// (65536 + 1000). The highest value that fits, 65535, still goes through.
TEST_F(DPIScriptedTest, ClampsToTheListedRangeOrRefusesWhatTheRequestCannotCarry) {
    const std::string clamped = "setDPI: requested {} is outside the device range; clamped to {}";
    const struct {
        const char* name;
        bool withList;
        int64_t requested;
        std::optional<int64_t> written; // none: refused before anything was sent
        bool logsClamp;
    } cases[] = {
        {"above the range", true, 26000, 25600, true},
        {"below the range", true, 10, 400, true},
        {"inside the range, not listed", true, 850, 850, false},
        {"no list: as asked", false, 850, 850, false},
        {"no list: highest the request carries", false, 65535, 65535, false},
        {"no list: too large for two bytes", false, 65536 + 1000, std::nullopt, false},
        {"no list: zero", false, 0, std::nullopt, false},
        {"no list: negative", false, -800, std::nullopt, false},
        {"list clamps a huge value into range", true, int64_t{1} << 40, 25600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TEST_F runs SetUp only once, so each case calls it again to start from 1200 with no
        // list.
        SetUp();
        if (c.withList) loadList();
        CapturingLogSink log;
        const auto before = device->requests().size();
        // The script answers three requests in order: the read of the previous value, the write,
        // and the read-back. The read-back shows the written value, so the write is confirmed.
        if (c.written) steps = {answer(dpiReply(1000)), answer(writeAck(*c.written)), answer(dpiReply(*c.written))};

        const auto outcome = setDPI(c.requested);

        if (c.written) {
            EXPECT_TRUE(outcome.passed) << outcome.text;
            EXPECT_EQ(sentSince(*device, before), (std::vector<HIDReport>{readDPI, writeDPI(*c.written), readDPI}));
            EXPECT_EQ(dpi().currentDPI, *c.written);
            std::vector<LogLine> expected;
            // The clamp is logged at error level with the requested and the clamped value. It
            // appears before the info line that reports the stored result.
            if (c.logsClamp) {
                expected.push_back({LogLevel::error, "com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+DPI",
                                    "setDPI: requested " + std::to_string(c.requested) +
                                        " is outside the device range; clamped to " + std::to_string(*c.written)});
            }
            expected.push_back({LogLevel::info, "com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+DPI",
                                "DPI set to " + std::to_string(*c.written)});
            EXPECT_EQ(log.linesOf("DeviceRuntime+DPI"), expected);
        } else {
            // A refusal of this kind sends no request, not even the first read, and leaves the
            // stored 1200 untouched.
            EXPECT_EQ(outcome.kind, Kind::settingRejected);
            EXPECT_EQ(outcome.text, text(DeviceError::settingRejected(2)));
            EXPECT_EQ(sentSince(*device, before), std::vector<HIDReport>{});
            EXPECT_EQ(dpi().currentDPI, 1200);
        }
    }
}

// Each of the six failures runs against each of the five rollback outcomes, giving thirty runs.
// The rollback writes back the 1000 that the first read returned. Even a superseded operation is
// rolled back, which is why the sent reports always end with the undo's requests.
TEST_F(DPIScriptedTest, EveryFailureAfterTheWriteLeftIsUndoneOrReportedWithBothTexts) {
    // Asking for 1600 while the device is at 1000.
    const struct {
        const char* name;
        // The step list is built from the runtime so that a step can advance the discovery
        // generation while its request is in flight.
        std::function<std::vector<Step>(DeviceRuntime&)> failure; // answers from the write on
        std::vector<HIDReport> sent;                              // from the write on, before the rollback
        std::optional<Kind> kind;
        std::string text;
    } failures[] = {
        {"write refused",
         [](DeviceRuntime&) { return std::vector<Step>{answer(errorReply(5))}; },
         {writeDPI(1600)},
         Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed())},
        {"write timed out",
         [](DeviceRuntime&) { return std::vector<Step>{timeOut()}; },
         {writeDPI(1600)},
         std::nullopt,
         timeoutText},
        {"write answered with a short report",
         [](DeviceRuntime&) { return std::vector<Step>{answer(shortReply)}; },
         {writeDPI(1600)},
         Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed())},
        {"read-back shows another value",
         [](DeviceRuntime&) {
             return std::vector<Step>{answer(writeAck(1600)), answer(dpiReply(1000))};
         },
         {writeDPI(1600), readDPI},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse())},
        {"target switched while the write was out",
         [](DeviceRuntime& r) {
             // This step runs at the moment the write is answered. The generation moves before the
             // acknowledgement arrives, so the runtime sees the ack under a new target and reports
             // operationSuperseded.
             return std::vector<Step>{[&r] {
                 r.advanceDiscoveryGeneration();
                 return writeAck(1600);
             }};
         },
         {writeDPI(1600)},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
        {"target switched during the read-back",
         [](DeviceRuntime& r) {
             return std::vector<Step>{answer(writeAck(1600)), [&r] {
                                          r.advanceDiscoveryGeneration();
                                          return dpiReply(1600);
                                      }};
         },
         {writeDPI(1600), readDPI},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
    };
    const struct {
        const char* name;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
        // The function receives the first failure's text. It returns the combined rollbackFailed
        // text, or nullopt when the restore was confirmed, in which case the first failure is
        // reported as it was.
        std::function<std::optional<std::string>(const std::string&)> rollbackFailure;
    } undos[] = {
        {"restored",
         {answer(writeAck(1000)), answer(dpiReply(1000))},
         {writeDPI(1000), readDPI},
         [](const std::string&) { return std::nullopt; }},
        {"restore refused",
         {answer(errorReply(5))},
         {writeDPI(1000)},
         [](const std::string& first) {
             return text(DeviceError::rollbackFailed(first, text(DeviceError::hidCommandFailed())));
         }},
        {"restore timed out",
         {timeOut()},
         {writeDPI(1000)},
         [](const std::string& first) { return text(DeviceError::rollbackFailed(first, timeoutText)); }},
        {"restore not confirmed",
         {answer(writeAck(1000)), answer(dpiReply(1600))},
         {writeDPI(1000), readDPI},
         [](const std::string& first) {
             return text(DeviceError::rollbackFailed(first, text(DeviceError::unexpectedResponse())));
         }},
        {"restore read-back timed out",
         {answer(writeAck(1000)), timeOut()},
         {writeDPI(1000), readDPI},
         [](const std::string& first) { return text(DeviceError::rollbackFailed(first, timeoutText)); }},
    };
    for (const auto& f : failures) {
        for (const auto& u : undos) {
            SCOPED_TRACE(std::string(f.name) + " / " + u.name);
            SetUp();
            const auto before = device->requests().size();
            steps = {answer(dpiReply(1000))};
            // The failure steps are freshly built for each run and can be moved. The undo steps
            // come from a table that the outer loop reuses, so they are copied.
            for (auto& step : f.failure(runtime)) steps.push_back(std::move(step));
            for (const auto& step : u.answers) steps.push_back(step);

            const auto outcome = setDPI(1600);

            const auto rollbackText = u.rollbackFailure(f.text);
            EXPECT_FALSE(outcome.passed);
            // A timeout carries no kind and is checked by its text alone. Any failed restore turns
            // the kind into rollbackFailed.
            EXPECT_EQ(outcome.kind, rollbackText ? std::optional(Kind::rollbackFailed) : f.kind);
            EXPECT_EQ(outcome.text, rollbackText.value_or(f.text));
            std::vector<HIDReport> expected = {readDPI};
            expected.insert(expected.end(), f.sent.begin(), f.sent.end());
            expected.insert(expected.end(), u.sent.begin(), u.sent.end());
            EXPECT_EQ(sentSince(*device, before), expected);
            // An empty script means the runtime sent exactly as many requests as were answered:
            // none more, and none left waiting.
            EXPECT_TRUE(steps.empty());
            EXPECT_EQ(dpi().currentDPI, 1200) << "a failed write stores nothing, a restore included";
        }
    }
}

// Each case fails before any write leaves, so there is nothing to roll back. At most the first
// read is sent. The checks on shutdown, handle and feature send nothing at all.
TEST_F(DPIScriptedTest, NothingIsWrittenWhenTheWriteCannotStart) {
    const struct {
        const char* name;
        std::function<void(DPIScriptedTest&)> arrange;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::string text;
    } cases[] = {
        {"termination restore begun",
         [](DPIScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown())},
        {"no device handle",
         [](DPIScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound())},
        {"no DPI feature",
         [](DPIScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.clear(); },
         {},
         Kind::featureNotFound,
         text(DeviceError::featureNotFound(0x2201))},
        {"previous value timed out",
         [](DPIScriptedTest& t) { t.steps = {timeOut()}; },
         {readDPI},
         std::nullopt,
         timeoutText},
        {"previous value refused",
         [](DPIScriptedTest& t) { t.steps = {answer(errorReply(2))}; },
         {readDPI},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse())},
        {"target switched during the first read",
         [](DPIScriptedTest& t) {
             t.steps = {[&t] {
                 t.runtime.advanceDiscoveryGeneration();
                 return dpiReply(1000);
             }};
         },
         {readDPI},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
        // Only the feature picture moves: the context still holds, the last-moment check refuses.
        {"last-moment check refused",
         [](DPIScriptedTest& t) {
             t.steps = {[&t] {
                 t.runtime.advanceFeatureGeneration();
                 return dpiReply(1000);
             }};
         },
         {readDPI},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        // The arrangement runs after SetUp so that it overrides the freshly adopted state. For
        // example, it can clear the feature cache that SetUp filled.
        c.arrange(*this);

        const auto outcome = setDPI(1600);

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(sentSince(*device, before), c.sent);
        EXPECT_EQ(dpi().currentDPI, 1200);
    }
}

// These cases share one SetUp. The refused cases send nothing and store nothing, so their order
// does not matter.
TEST_F(DPIScriptedTest, TheTargetedWriteGoesOnlyToTheGivenTargetAndSession) {
    const auto active = runtime.activeGraphTargetID();
    ASSERT_TRUE(active);
    // The session is set to 4 so that 3 stands for an older session.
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
        // Only the matching target and session get a script. A mismatch is refused as
        // operationSuperseded before even the first read is sent.
        if (c.writes) steps = {answer(dpiReply(1000)), answer(writeAck(1600)), answer(dpiReply(1600))};

        const auto outcome = outcomeOf([&] { h.run(runtime.setDPI(1600, c.targetID, c.session)); });

        if (c.writes) {
            EXPECT_TRUE(outcome.passed) << outcome.text;
            EXPECT_EQ(sentSince(*device, before), (std::vector<HIDReport>{readDPI, writeDPI(1600), readDPI}));
        } else {
            EXPECT_EQ(outcome.kind, Kind::operationSuperseded);
            EXPECT_EQ(sentSince(*device, before), std::vector<HIDReport>{});
        }
    }
}

// Starting from an earlier list {800}, a received list replaces it and an error reply empties it
// and drops the clamp. A timeout or a superseded read keeps the old list and logs why, a short
// reply keeps it silently, and with no feature index the load sends nothing.
TEST_F(DPIScriptedTest, ListLoadStoresTheListAndItsClampOrLogsAndKeepsTheOld) {
    const struct {
        const char* name;
        std::function<void(DPIScriptedTest&)> arrange;
        std::size_t requests;
        std::optional<std::vector<int64_t>> list;
        bool manager;
        std::optional<std::string> logged;
    } cases[] = {
        {"a list", [](DPIScriptedTest& t) { t.steps = {answer(listReply)}; }, 1,
         std::vector<int64_t>{400, 800, 1600, 25600}, true, std::nullopt},
        // An error reply is an empty list, which removes the earlier clamp.
        {"an error reply", [](DPIScriptedTest& t) { t.steps = {answer(errorReply(2))}; }, 1, std::vector<int64_t>{},
         false, std::nullopt},
        {"timed out", [](DPIScriptedTest& t) { t.steps = {timeOut()}; }, 1, std::vector<int64_t>{800}, true,
         "Failed to read DPI list: " + timeoutText},
        {"not a long report", [](DPIScriptedTest& t) { t.steps = {answer(shortReply)}; }, 1, std::vector<int64_t>{800},
         true, std::nullopt},
        {"superseded while reading",
         [](DPIScriptedTest& t) {
             t.steps = {[&t] {
                 t.runtime.advanceFeatureGeneration();
                 return listReply;
             }};
         },
         1, std::vector<int64_t>{800}, true, "Failed to read DPI list: " + text(DeviceError::operationSuperseded())},
        {"no DPI feature", [](DPIScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.clear(); }, 0,
         std::vector<int64_t>{800}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // An earlier load left a one-value list and its clamp.
        Peer::Readings earlier;
        earlier.currentDPI = 1200;
        earlier.dpiList = std::vector<int64_t>{800};
        Peer::setReadings(runtime, earlier);
        // A manager built for the earlier one-value list. Comparing against it shows whether the
        // load replaced the manager, kept it or removed it.
        const auto earlierManager = CPIManager::make({800}, dpiIndex, h.platform.io.get_executor());
        Peer::cpiManager(runtime) = earlierManager;
        CapturingLogSink log;
        const auto before = device->requests().size();
        c.arrange(*this);

        h.run(runtime.loadDPICapabilities());

        // This expects either no list read or exactly one, and never a retry.
        EXPECT_EQ(sentSince(*device, before), std::vector<HIDReport>(c.requests, readList));
        EXPECT_EQ(dpi().supportedValues, c.list);
        // Loading the list never touches the stored current DPI.
        EXPECT_EQ(dpi().currentDPI, 1200);
        const auto& manager = Peer::cpiManager(runtime);
        EXPECT_EQ(manager != nullptr, c.manager);
        // The range comes from the list's front and back. For example, listReply gives 400 to
        // 25600, and the kept {800} gives 800 to 800. An empty or missing list has no range to
        // check.
        if (manager && c.list && !c.list->empty()) {
            EXPECT_EQ(manager->dpiRange()->minDPI, c.list->front());
            EXPECT_EQ(manager->dpiRange()->maxDPI, c.list->back());
            EXPECT_EQ(manager->featureIndex(), dpiIndex);
        }
        std::vector<LogLine> expectedLog;
        if (c.logged) {
            expectedLog.push_back(
                {LogLevel::error, "com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+DPI", *c.logged});
        }
        EXPECT_EQ(log.linesOf("DeviceRuntime+DPI"), expectedLog);
    }
}

// A default simulated mouse (200 to 8000 DPI in steps of 50) in slot 2 of a Unifying receiver.
class DPIEndToEndTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    // This relies on member order: h is built before runtime, and runtime before mouse.
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());

    // The feature cache is filled with the mouse's own index for 0x2201, so setDPI finds the
    // feature. The list is loaded last so that every write in the tests is clamped to the mouse's
    // range.
    void SetUp() override {
        testing::adoptInUnifyingSlot2(h, runtime, mouse);
        auto& target = Peer::target(runtime);
        target.featureIndexCache = {{0x2201, *mouse->profile().featureIndex(0x2201)}};
        h.run(runtime.loadDPICapabilities());
    }

    // This is the value the runtime stored, which the tests compare against the simulated mouse's
    // own state.
    std::optional<int64_t> reported() { return h.run(runtime.dpiState()).currentDPI; }
};

TEST_F(DPIEndToEndTest, WritesLeaveTheMouseAsTheRuntimeReportsIt) {
    const auto list = h.run(runtime.dpiState()).supportedValues;
    ASSERT_TRUE(list && !list->empty());
    EXPECT_EQ(list->front(), 200);
    EXPECT_EQ(list->back(), 8000);

    const struct {
        int64_t requested;
        int64_t expected;
    } writes[] = {{1600, 1600}, {9000, 8000}, {50, 200}, {3200, 3200}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.requested);
        h.run(runtime.setDPI(w.requested));
        EXPECT_EQ(mouse->state().dpi, w.expected);
        EXPECT_EQ(reported(), w.expected);
    }

    const auto target = runtime.activeGraphTargetID();
    ASSERT_TRUE(target);
    // The targeted form succeeds here because it names the active target and the current session.
    h.run(runtime.setDPI(2400, *target, Peer::targetSessionGeneration(runtime)));
    EXPECT_EQ(mouse->state().dpi, 2400);
    EXPECT_EQ(reported(), 2400);
}

TEST_F(DPIEndToEndTest, ARefusedWriteLeavesTheMouseExactlyAsBefore) {
    // Writing 1600 first gives a known value that each refused write must leave in place.
    h.run(runtime.setDPI(1600));
    const struct {
        const char* name;
        std::function<void(sim::SimulatedMouse&)> refuse;
        int64_t requested;
    } cases[] = {
        {"the mouse fails the write", [](sim::SimulatedMouse& m) { m.failNextWrites(0x02); }, 2400},
        {"a value off the mouse's steps", [](sim::SimulatedMouse&) {}, 2425},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = mouse->state();
        c.refuse(*mouse);

        const auto outcome = outcomeOf([&] { h.run(runtime.setDPI(c.requested)); });

        // Both refusals come back as hidCommandFailed. The mouse state and the stored 1600 stay as
        // they were before the attempt.
        EXPECT_EQ(outcome.kind, Kind::hidCommandFailed);
        EXPECT_EQ(mouse->state(), before);
        EXPECT_EQ(reported(), 1600);
    }
}

} // namespace
} // namespace korvel::device_runtime_dpi_test
