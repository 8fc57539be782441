// Button controls: the list read, the hydration load, the remap, diversion and default-restore
// writes with their read-back and rollback, and the termination restore, over a scripted handle
// and over a simulated mouse on a receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Sleep.h"
#include "concurrency/Task.h"
#include "hid/HIDError.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace korvel::device_runtime_buttons_test {
namespace {

using namespace std::chrono_literals;
using Peer = DeviceRuntimeTestPeer;
using testing::longReport;
using Kind = DeviceError::Kind;
using testing::Outcome;
using testing::outcomeOf;
using testing::sentSince;
using testing::text;
using testing::timeoutText;

// The feature index that SetUp's feature map gives 0x1B04. Every request and reply built below
// carries it in byte 2, so a runtime that addressed any other index would fail the request
// comparisons.
constexpr uint8_t controlsIndex = 5;
// The log category of the runtime's button code. The tests filter captured lines by it and build
// their expected LogLine values with it.
constexpr const char* category = "DeviceRuntime+Buttons";

// Splits a 16-bit control or target id into the big-endian byte pair the reports carry: 0x0053
// gives a high byte of 0x00 and a low byte of 0x53.
uint8_t high(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

// Requests of feature 0x1B04 at index 5, software id 1.
const HIDReport readCount = longReport({0x11, 0xFF, controlsIndex, 0x01});
// Byte 3 holds the function in its high nibble and software id 1 in its low nibble, so the count,
// info, reporting and write functions appear as 0x01, 0x11, 0x21 and 0x31. The info request names
// a control by its list position; the reporting request names it by its id.
HIDReport readInfo(uint8_t index) { return longReport({0x11, 0xFF, controlsIndex, 0x11, index}); }
HIDReport readReporting(uint16_t cid) { return longReport({0x11, 0xFF, controlsIndex, 0x21, high(cid), low(cid)}); }
// Also the device's acknowledgement, which echoes the parameters.
HIDReport write(uint16_t cid, uint8_t flags, uint16_t target) {
    // The flags byte and then the target id follow the control id. Every write here uses 0x03
    // where the call diverts and 0x02 where it does not, and passes the control's own id as the
    // target for "no remap".
    return longReport({0x11, 0xFF, controlsIndex, 0x31, high(cid), low(cid), flags, high(target), low(target)});
}

// The count is the first parameter byte after the echoed header.
HIDReport countReply(uint8_t count) { return longReport({0x11, 0xFF, controlsIndex, 0x01, count}); }
// The parameters are the control id, the task id, the flags, a zero byte, the group, the group
// mask and a trailing zero. The runtime derives each control's compatible list from these group
// and mask values, as the list-read test traces.
HIDReport infoReply(uint16_t cid, uint16_t tid, uint8_t flags, uint8_t group, uint8_t mask) {
    return longReport(
        {0x11, 0xFF, controlsIndex, 0x11, high(cid), low(cid), high(tid), low(tid), flags, 0x00, group, mask, 0x00});
}
// Read as a flags byte and then a remap target. In these tests a flags value with bit 0x01 set
// reads back as diverted, and a target of 0 or of the control's own id reads back as no remap.
HIDReport reportingReply(uint16_t cid, uint8_t flags, uint16_t target) {
    return longReport({0x11, 0xFF, controlsIndex, 0x21, high(cid), low(cid), flags, high(target), low(target)});
}
// The error form puts 0xFF in byte 2 and shifts the feature index and the function byte one place
// along, then adds the error code; the tests use code 5 throughout.
HIDReport errorReply(uint8_t function, uint8_t code) {
    return longReport({0x11, 0xFF, 0xFF, controlsIndex, function, code});
}
// A receiver's HID++ 1.0 error for the request (sub id = feature index, address = function byte).
HIDReport hidpp10Error(uint8_t function) { return {0x10, 0xFF, 0x8F, controlsIndex, function, 0x02, 0x00}; }
// Builds the expected message through the same error type with the same parameters, so the
// assertions never spell out its wording.
std::string hidpp10ErrorText(uint8_t function) {
    return HIDPP10ErrorResponse(0xFF, controlsIndex, function, 0x02).what();
}
// Changing byte 1 from 0xFF to 0x01 keeps the feature and function but names another device index.
// The list read skips such an info reply, and a write treats such an acknowledgement as a failed
// command.
HIDReport fromOtherDevice(HIDReport reply) {
    reply[1] = 0x01;
    return reply;
}

// Builds the ButtonInfo the runtime should produce. The two members passed as a literal 0 are not
// exercised by any test here, and remappedTo and diverted default to a plain control.
ButtonInfo control(int64_t cid, std::string name, int64_t tid, uint16_t flags, int64_t group, int64_t mask,
                   std::vector<int64_t> compatible, std::optional<int64_t> remappedTo = std::nullopt,
                   bool diverted = false) {
    return {cid, std::move(name), tid, flags, 0, group, mask, 0, std::move(compatible), remappedTo, diverted};
}

// Left click (group 1, remaps nowhere), back and forward (group 2, remap into groups 1 and 2);
// forward is diverted and remapped to back.
std::vector<ButtonInfo> threeControls() {
    // Mask bit 0 stands for group 1, so mask 0x03 reaches groups 1 and 2. That is why back lists
    // left click and forward as compatible, and forward lists left click and back. Left click,
    // with mask 0, lists none.
    return {control(0x0050, "Left Click", 0x38, 0x01, 1, 0x00, {}),
            control(0x0053, "Back", 0x3C, 0x71, 2, 0x03, {0x0050, 0x0056}),
            control(0x0056, "Forward", 0x3E, 0x71, 2, 0x03, {0x0050, 0x0053}, 0x0053, true)};
}

// The same three controls, with forward's diversion cleared but its remap to back kept; used where
// no cached control should count as diverted.
std::vector<ButtonInfo> undivertedControls() {
    auto controls = threeControls();
    for (auto& control : controls) control.isDiverted = false;
    return controls;
}

// A Bluetooth mouse adopted directly at device index 0xFF, answering from a list of steps, whose
// three controls were read before.
class ButtonScriptedTest : public testing::ScriptedRuntimeTest {
public: // the case tables arrange through it
    // Adopts the scripted mouse with only the controls feature in its index cache, then seeds the
    // stored list so that writes can validate without first reading the list. Table cases call
    // SetUp again to start each case from a fresh adoption with this same cache.
    void SetUp() override {
        adoptScriptedMouse({{0x1B04, controlsIndex}});
        Peer::buttonMappings(runtime) = threeControls();
    }

    // The list read of the three controls, with their reporting replies as given.
    static std::vector<Step> listSteps(HIDReport left, HIDReport back, HIDReport forward) {
        // Replies in the order the runtime asks: the count, then for each control its info reply
        // followed at once by its reporting reply. A change to the runtime's read order needs this
        // and listRequests changed together.
        return {answer(countReply(3)),     answer(infoReply(0x0050, 0x38, 0x01, 1, 0x00)),
                answer(std::move(left)),   answer(infoReply(0x0053, 0x3C, 0x71, 2, 0x03)),
                answer(std::move(back)),   answer(infoReply(0x0056, 0x3E, 0x71, 2, 0x03)),
                answer(std::move(forward))};
    }
    // The requests that match listSteps position for position: info by index 0 to 2, and reporting
    // by the id that the info reply gave.
    static std::vector<HIDReport> listRequests() {
        return {readCount,   readInfo(0),          readReporting(0x0050), readInfo(1), readReporting(0x0053),
                readInfo(2), readReporting(0x0056)};
    }
    // The list read of threeControls().
    static std::vector<Step> threeControlsSteps() {
        // Left click is plain with target 0, back has its own id as target, and forward is flagged
        // diverted and remapped to back, which reads as exactly threeControls().
        return listSteps(reportingReply(0x0050, 0x00, 0x0000), reportingReply(0x0053, 0x00, 0x0053),
                         reportingReply(0x0056, 0x01, 0x0053));
    }
    // Appends to the scripted queue instead of replacing it, so a test can stack the list read,
    // the write's replies and the rollback's replies in the order they are consumed.
    void append(std::vector<Step> more) {
        for (auto& step : more) steps.push_back(std::move(step));
    }

    // Runs the snapshot coroutine to completion and returns the stored list for comparison.
    std::vector<ButtonInfo> cached() { return h.run(runtime.buttonMappingsSnapshot()); }
    // Keeps only error-level lines of the button category, so the info and debug lines written
    // along the way do not disturb the comparison.
    std::vector<LogLine> errorLines(const CapturingLogSink& log) const {
        std::vector<LogLine> errors;
        for (const auto& line : log.linesOf(category)) {
            if (line.level == LogLevel::error) errors.push_back(line);
        }
        return errors;
    }
    static LogLine errorLine(std::string message) {
        return {LogLevel::error, "com.velkarin.KorvelDeviceRuntime", category, std::move(message)};
    }
};

// One write of the application and the bytes it puts on the wire.
struct Write {
    const char* name;
    // The runtime call under test, returned as a coroutine that the test runs itself.
    std::function<asio::awaitable<void>(DeviceRuntime&)> call;
    // The control every read-back on the success or rollback path asks about.
    uint16_t control;
    HIDReport request;   // setCidReporting
    HIDReport confirmed; // a read-back showing the request
    HIDReport undo;      // setCidReporting of the previous reporting
    HIDReport undone;    // a read-back showing the previous reporting
};

// A remap or diversion of back (no remap, not diverted), and the restore of forward (diverted,
// remapped to back). "No remap" goes out as the control's own id: 0 would leave a remap in place.
const Write remapBack{"remap back to forward",
                      [](DeviceRuntime& r) { return r.setButtonRemap(0x0053, 0x0056, false); },
                      0x0053,
                      write(0x0053, 0x02, 0x0056),
                      reportingReply(0x0053, 0x00, 0x0056),
                      write(0x0053, 0x02, 0x0053),
                      reportingReply(0x0053, 0x00, 0x0000)};
// Diverting sends flags 0x03 with the control's own id as target. The confirming read shows flag
// 0x01 with target 0, and the undo returns back to plain with flags 0x02.
const Write divertBack{"divert back",
                       [](DeviceRuntime& r) { return r.setButtonRemap(0x0053, std::nullopt, true); },
                       0x0053,
                       write(0x0053, 0x03, 0x0053),
                       reportingReply(0x0053, 0x01, 0x0000),
                       write(0x0053, 0x02, 0x0053),
                       reportingReply(0x0053, 0x00, 0x0053)};
// The default restore writes forward as plain with its own id, which clears both its diversion and
// its remap. The undo re-diverts it with flags 0x03 and target back, read back as flag 0x01 and
// target 0x0053.
const Write restoreForward{"restore forward's default",
                           [](DeviceRuntime& r) { return r.restoreButtonDefault(0x0056); },
                           0x0056,
                           write(0x0056, 0x02, 0x0056),
                           reportingReply(0x0056, 0x00, 0x0000),
                           write(0x0056, 0x03, 0x0053),
                           reportingReply(0x0056, 0x01, 0x0053)};

// Each compatible list follows from the group and mask values. A's 0b110 reaches B in group 2 and
// C in group 3, C's 0b001 reaches A, and B's mask 0 reaches none. D is in group 0 and gets none
// despite its mask of 0xFF. A's list is expected as 0x0051 then 0x0052, which is not the order the
// device lists them in.
TEST_F(ButtonScriptedTest, ReadsEveryControlWithItsReportingAndCompatibleControls) {
    // The groups of the compatible-control rule: A (group 1, mask 0b110), C (group 3, mask 0b001),
    // B (group 2, mask 0) and D (group 0, mask 0xFF), listed in that order.
    steps = {answer(countReply(4)),
             answer(infoReply(0x0050, 0x38, 0x01, 1, 0x06)),
             answer(reportingReply(0x0050, 0x00, 0x0000)), // remap 0: none
             answer(infoReply(0x0052, 0x3A, 0x71, 3, 0x01)),
             answer(reportingReply(0x0052, 0x00, 0x0052)), // its own id: none
             answer(infoReply(0x0051, 0x39, 0x01, 2, 0x00)),
             answer(reportingReply(0x0051, 0x01, 0x0050)),
             answer(infoReply(0x00C3, 0xA9, 0x71, 0, 0xFF)),
             answer(reportingReply(0x00C3, 0x05, 0x0000))};
    // Captures what the read logs; exactly one info line, the control count, is expected in the
    // category.
    CapturingLogSink log;

    // Each reporting request names the id taken from that control's info reply. That is why the
    // expected requests go 0x0050, 0x0052, 0x0051, 0x00C3, in the device's order.
    const auto controls = h.run(runtime.readButtonControls(runtime.makeOperationContext()));

    EXPECT_EQ(controls, (std::vector<ButtonInfo>{
                            control(0x0050, "Left Click", 0x38, 0x01, 1, 0x06, {0x0051, 0x0052}),
                            control(0x0052, "Middle Click", 0x3A, 0x71, 3, 0x01, {0x0050}),
                            control(0x0051, "Right Click", 0x39, 0x01, 2, 0x00, {}, 0x0050, true),
                            control(0x00C3, "Gesture Button", 0xA9, 0x71, 0, 0xFF, {}, std::nullopt, true),
                        }));
    EXPECT_EQ(sentSince(*device, 0),
              (std::vector<HIDReport>{readCount, readInfo(0), readReporting(0x0050), readInfo(1), readReporting(0x0052),
                                      readInfo(2), readReporting(0x0051), readInfo(3), readReporting(0x00C3)}));
    EXPECT_EQ(log.linesOf(category), (std::vector<LogLine>{{LogLevel::info, "com.velkarin.KorvelDeviceRuntime",
                                                            category, "Device has 4 button controls"}}));
    // Reading does not store.
    EXPECT_EQ(cached(), threeControls());
}

// A bad control costs only itself. Control id 0, a short report, a reply from device 0x01 and an
// error reply to an info request each drop that control without any reporting request, and only
// forward survives. Forward's compatible list is empty because no other control survived to match
// its mask.
TEST_F(ButtonScriptedTest, AControlWhoseInfoOrReportingIsUnusableIsSkippedOrReadAsPlain) {
    // A truncated long report: 6 parameter bytes.
    const HIDReport truncatedInfo = {0x11, 0xFF, controlsIndex, 0x11, 0x00, 0x53, 0x00, 0x3C, 0x71, 0x00};
    steps = {answer(countReply(5)),          answer(infoReply(0x0000, 0x00, 0x00, 0, 0x00)), // control id 0
             answer(truncatedInfo),          answer(fromOtherDevice(infoReply(0x0051, 0x39, 0x01, 1, 0x00))),
             answer(errorReply(0x11, 0x05)), answer(infoReply(0x0056, 0x3E, 0x71, 2, 0x03)),
             answer(errorReply(0x21, 0x05))}; // unusable reporting: not remapped, not diverted

    const auto controls = h.run(runtime.readButtonControls(runtime.makeOperationContext()));

    // Forward's reporting request was refused, so forward comes back with no remap and not
    // diverted instead of failing the whole read.
    EXPECT_EQ(controls, (std::vector<ButtonInfo>{control(0x0056, "Forward", 0x3E, 0x71, 2, 0x03, {})}));
    EXPECT_EQ(sentSince(*device, 0), (std::vector<HIDReport>{readCount, readInfo(0), readInfo(1), readInfo(2),
                                                             readInfo(3), readInfo(4), readReporting(0x0056)}));
}

TEST_F(ButtonScriptedTest, AListReadFailsOnABadCountAnErrorReplyOrAChangedTarget) {
    // Wraps a reply in a step that advances the discovery generation while the request is out, so
    // the runtime sees the target change between sending and receiving.
    const auto superseding = [this](HIDReport reply) -> Step {
        return [this, reply] {
            runtime.advanceDiscoveryGeneration();
            return reply;
        };
    };
    const struct {
        const char* name;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::string text;
        // The count error is logged only when the count is zero or refused; a timeout propagates
        // without that line.
        bool countLogged;
    } cases[] = {
        {"count 0",
         {answer(countReply(0))},
         {readCount},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse()),
         true},
        {"count refused",
         {answer(errorReply(0x01, 0x05))},
         {readCount},
         Kind::unexpectedResponse,
         text(DeviceError::unexpectedResponse()),
         true},
        {"count timed out", {timeOut()}, {readCount}, std::nullopt, timeoutText, false},
        {"HID++ 1.0 error to a control's info",
         {answer(countReply(2)), answer(hidpp10Error(0x11))},
         {readCount, readInfo(0)},
         std::nullopt,
         hidpp10ErrorText(0x11),
         false},
        {"HID++ 1.0 error to a control's reporting",
         {answer(countReply(2)), answer(infoReply(0x0050, 0x38, 0x01, 1, 0x00)), answer(hidpp10Error(0x21))},
         {readCount, readInfo(0), readReporting(0x0050)},
         std::nullopt,
         hidpp10ErrorText(0x21),
         false},
        {"target switched during the read",
         {answer(countReply(2)), superseding(infoReply(0x0050, 0x38, 0x01, 1, 0x00))},
         {readCount, readInfo(0)},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded()),
         false},
    };
    // Each case re-adopts through SetUp and counts requests from `before`, so only this case's
    // traffic is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CapturingLogSink log;
        const auto before = device->requests().size();
        steps.assign(c.answers.begin(), c.answers.end());

        const auto context = runtime.makeOperationContext();
        // outcomeOf turns a thrown error into a kind and a text. A timeout or a HID++ 1.0 error
        // carries no DeviceError kind, so those cases expect nullopt and are told apart by text.
        const auto outcome = outcomeOf([&] { h.run(runtime.readButtonControls(context)); });

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(sentSince(*device, before), c.sent);
        EXPECT_EQ(log.contains(LogLevel::error, category, "Failed to read button control count"), c.countLogged);
    }

    // Without the feature nothing is asked.
    SetUp();
    // Clearing the index cache removes 0x1B04. The read must then fail with featureNotFound before
    // anything reaches the device, which the unchanged request count shows.
    Peer::target(runtime).featureIndexCache.clear();
    const auto before = device->requests().size();
    const auto outcome = outcomeOf([&] { h.run(runtime.readButtonControls(runtime.makeOperationContext())); });
    EXPECT_EQ(outcome.text, text(DeviceError::featureNotFound(0x1B04)));
    EXPECT_EQ(device->requests().size(), before);
}

// The load never throws. It stores a successful read; otherwise it keeps the cached
// threeControls() and only logs, at error level for a failed read or a missing handle and at debug
// level for a read from a superseded target.
TEST_F(ButtonScriptedTest, TheCapabilityLoadStoresTheListOrLogsAndKeepsTheOld) {
    const struct {
        const char* name;
        std::function<void(ButtonScriptedTest&)> arrange;
        std::vector<ButtonInfo> stored;
        LogLine logged;
    } cases[] = {
        {"read",
         [](ButtonScriptedTest& t) {
             t.steps = {answer(countReply(1)), answer(infoReply(0x0053, 0x3C, 0x71, 2, 0x03)),
                        answer(reportingReply(0x0053, 0x01, 0x0000))};
         },
         {control(0x0053, "Back", 0x3C, 0x71, 2, 0x03, {}, std::nullopt, true)},
         {LogLevel::info, "com.velkarin.KorvelDeviceRuntime", category, "Read 1 button mappings"}},
        {"count 0", [](ButtonScriptedTest& t) { t.steps = {answer(countReply(0))}; }, threeControls(),
         errorLine("Failed to read button mappings: " + text(DeviceError::unexpectedResponse()))},
        {"no device handle", [](ButtonScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); }, threeControls(),
         errorLine("Failed to read button mappings: " + text(DeviceError::receiverNotFound()))},
        {"target switched during the read",
         [](ButtonScriptedTest& t) {
             // The count reply arrives after the generation moved, so the load discards the result
             // after its first request and sends nothing more.
             t.steps = {[&t] {
                 t.runtime.advanceDiscoveryGeneration();
                 return countReply(1);
             }};
         },
         threeControls(),
         {LogLevel::debug, "com.velkarin.KorvelDeviceRuntime", category,
          "Discarded button mappings from a superseded target"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        CapturingLogSink log;

        h.run(runtime.loadButtonCapabilities());

        EXPECT_EQ(cached(), c.stored);
        // The script must be consumed completely; a leftover step would mean the runtime stopped
        // earlier than the case expects.
        EXPECT_TRUE(steps.empty());
        const auto lines = log.linesOf(category);
        ASSERT_FALSE(lines.empty());
        // Only the last line in the category is compared, so earlier lines, such as the count
        // message, do not matter.
        EXPECT_EQ(lines.back(), c.logged);
    }
}

// Each confirmed write sends the request and one reporting read. The store then changes only the
// written entry, index 1 for back and index 2 for forward, and leaves the other cached controls as
// SetUp put them.
TEST_F(ButtonScriptedTest, AConfirmedWriteStoresOnlyTheWrittenControl) {
    const struct {
        const char* name;
        std::function<asio::awaitable<void>(DeviceRuntime&)> call;
        bool terminating;
        std::vector<HIDReport> sent;
        HIDReport readBack;
        std::function<void(std::vector<ButtonInfo>&)> change;
    } cases[] = {
        {remapBack.name,
         remapBack.call,
         false,
         {remapBack.request, readReporting(0x0053)},
         remapBack.confirmed,
         [](std::vector<ButtonInfo>& c) { c[1].remappedTo = 0x0056; }},
        {divertBack.name,
         divertBack.call,
         false,
         {divertBack.request, readReporting(0x0053)},
         divertBack.confirmed,
         [](std::vector<ButtonInfo>& c) { c[1].isDiverted = true; }},
        {"report back as left click",
         [](DeviceRuntime& r) { return r.setButtonReporting(0x0053, 0x0050); },
         false,
         {write(0x0053, 0x02, 0x0050), readReporting(0x0053)},
         reportingReply(0x0053, 0x00, 0x0050),
         [](std::vector<ButtonInfo>& c) { c[1].remappedTo = 0x0050; }},
        {restoreForward.name,
         restoreForward.call,
         false,
         {restoreForward.request, readReporting(0x0056)},
         reportingReply(0x0056, 0x00, 0x0056),
         [](std::vector<ButtonInfo>& c) {
             // Forward's read-back gives its own id as target, which reads as no remap; together
             // with flags 0 this clears both fields.
             c[2].remappedTo.reset();
             c[2].isDiverted = false;
         }},
        {"restore a default after the termination restore began",
         restoreForward.call,
         true,
         {restoreForward.request, readReporting(0x0056)},
         restoreForward.confirmed,
         [](std::vector<ButtonInfo>& c) {
             c[2].remappedTo.reset();
             c[2].isDiverted = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // With the termination flag set, a default restore still runs while remaps and reporting
        // writes are refused; the read-back with target 0 stores the same result as the own-id
        // read-back in the case before.
        Peer::terminationCleanupStarted(runtime) = c.terminating;
        const auto before = device->requests().size();
        // The device's acknowledgement echoes the write, so the request itself serves as its
        // reply.
        steps = {answer(c.sent.front()), answer(c.readBack)};

        const auto outcome = outcomeOf([&] { h.run(c.call(runtime)); });

        EXPECT_TRUE(outcome.passed) << outcome.text;
        EXPECT_EQ(sentSince(*device, before), c.sent);
        auto expected = threeControls();
        c.change(expected);
        EXPECT_EQ(cached(), expected);
    }
}

TEST_F(ButtonScriptedTest, NothingIsWrittenWhenTheWriteCannotStart) {
    // Builds a remap call with diversion off, so each rejection below turns only on the ids.
    // 0x10053 is rejected although its low 16 bits are back's id, and a remap of 0x0050 to 0x0053
    // is rejected because left click's mask of 0 reaches no group.
    const auto remap = [](int64_t cid, std::optional<int64_t> target) {
        return [cid, target](DeviceRuntime& r) { return r.setButtonRemap(cid, target, false); };
    };
    const auto rejected = text(DeviceError::settingRejected(2));
    const struct {
        const char* name;
        std::function<asio::awaitable<void>(DeviceRuntime&)> call;
        std::function<void(ButtonScriptedTest&)> arrange;
        std::vector<HIDReport> sent;
        Kind kind;
        std::string text;
        std::vector<ButtonInfo> stored;
    } cases[] = {
        {"remap after the termination restore began",
         remapBack.call,
         [](ButtonScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown()),
         threeControls()},
        {"reporting after the termination restore began",
         [](DeviceRuntime& r) { return r.setButtonReporting(0x0053, 0x0050); },
         [](ButtonScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown()),
         threeControls()},
        {"no device handle",
         restoreForward.call,
         [](ButtonScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound()),
         threeControls()},
        {"no controls feature",
         remapBack.call,
         [](ButtonScriptedTest& t) { Peer::target(t.runtime).featureIndexCache.clear(); },
         {},
         Kind::featureNotFound,
         text(DeviceError::featureNotFound(0x1B04)),
         threeControls()},
        {"control not listed",
         remap(0x00C3, std::nullopt),
         [](ButtonScriptedTest&) {},
         {},
         Kind::settingRejected,
         rejected,
         threeControls()},
        {"control id past 16 bits",
         remap(0x10053, std::nullopt),
         [](ButtonScriptedTest&) {},
         {},
         Kind::settingRejected,
         rejected,
         threeControls()},
        {"target not listed",
         remap(0x0053, 0x00C4),
         [](ButtonScriptedTest&) {},
         {},
         Kind::settingRejected,
         rejected,
         threeControls()},
        {"target outside the control's groups",
         remap(0x0050, 0x0053),
         [](ButtonScriptedTest&) {},
         {},
         Kind::settingRejected,
         rejected,
         threeControls()},
        {"target is the control itself",
         remap(0x0053, 0x0053),
         [](ButtonScriptedTest&) {},
         {},
         Kind::settingRejected,
         rejected,
         threeControls()},
        {"default of a control not listed",
         [](DeviceRuntime& r) { return r.restoreButtonDefault(0x00C3); },
         [](ButtonScriptedTest&) {},
         {},
         Kind::settingRejected,
         rejected,
         threeControls()},
        {"empty cache, count unusable",
         remapBack.call,
         [](ButtonScriptedTest& t) {
             // With the cache emptied, the write must read the list first. A zero count ends it as
             // hidCommandFailed, not the unexpectedResponse a direct list read gives, and nothing
             // is stored.
             Peer::buttonMappings(t.runtime).clear();
             t.steps = {answer(countReply(0))};
         },
         {readCount},
         Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed()),
         {}},
        {"empty cache, target switched during the list read",
         remapBack.call,
         [](ButtonScriptedTest& t) {
             Peer::buttonMappings(t.runtime).clear();
             t.steps = {[&t] {
                 // Here the feature generation moves while the count request is out; the write
                 // then stops as superseded after that single request and writes nothing.
                 t.runtime.advanceFeatureGeneration();
                 return countReply(1);
             }};
         },
         {readCount},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded()),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        c.arrange(*this);

        const auto outcome = outcomeOf([&] { h.run(c.call(runtime)); });

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(sentSince(*device, before), c.sent);
        // Every scripted step is consumed, including the count reply in the empty-cache cases.
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(cached(), c.stored);
    }
}

// Crosses three writes with nine failures and five rollback outcomes. The two undo outcomes that
// read the undo back are skipped for the four write-phase failures, giving 4×3 + 5×5 = 37
// combinations per write and 111 in all. Every combination must fail, send exactly the expected
// traffic and leave the cache untouched.
TEST_F(ButtonScriptedTest, EveryFailureAfterTheWriteLeftIsUndoneOrReportedWithBothTexts) {
    // Says whether the failure hit the write itself or its read-back; this decides whether a
    // reporting request precedes the undo in the expected traffic.
    enum class Phase { write, readBack };
    const struct {
        const char* name;
        std::function<std::vector<Step>(const Write&, DeviceRuntime&)> answers; // from the write on
        Phase phase;
        std::optional<Kind> kind;
        std::function<std::string()> text;
    } failures[] = {
        {"write refused", [](const Write&, DeviceRuntime&) { return std::vector<Step>{answer(errorReply(0x31, 5))}; },
         Phase::write, Kind::hidCommandFailed, [] { return text(DeviceError::hidCommandFailed()); }},
        {"write timed out", [](const Write&, DeviceRuntime&) { return std::vector<Step>{timeOut()}; }, Phase::write,
         std::nullopt, [] { return timeoutText; }},
        {"write answered by another device",
         [](const Write& w, DeviceRuntime&) { return std::vector<Step>{answer(fromOtherDevice(w.request))}; },
         Phase::write, Kind::hidCommandFailed, [] { return text(DeviceError::hidCommandFailed()); }},
        {"target switched while the write was out",
         [](const Write& w, DeviceRuntime& r) {
             // The echoed acknowledgement arrives after the discovery generation moved, so the
             // write counts as superseded. The expected traffic still includes the undo, so a
             // superseded write is rolled back like any other failure.
             return std::vector<Step>{[&r, reply = w.request] {
                 r.advanceDiscoveryGeneration();
                 return reply;
             }};
         },
         Phase::write, Kind::operationSuperseded, [] { return text(DeviceError::operationSuperseded()); }},
        {"read-back shows the old reporting",
         [](const Write& w, DeviceRuntime&) {
             // The read-back shows the undone reporting, so the write counts as not applied: the
             // result is unexpectedResponse, followed by the rollback.
             return std::vector<Step>{answer(w.request), answer(w.undone)};
         },
         Phase::readBack, Kind::unexpectedResponse, [] { return text(DeviceError::unexpectedResponse()); }},
        {"read-back refused",
         [](const Write& w, DeviceRuntime&) {
             return std::vector<Step>{answer(w.request), answer(errorReply(0x21, 5))};
         },
         Phase::readBack, Kind::unexpectedResponse, [] { return text(DeviceError::unexpectedResponse()); }},
        {"read-back is a HID++ 1.0 error",
         [](const Write& w, DeviceRuntime&) {
             return std::vector<Step>{answer(w.request), answer(hidpp10Error(0x21))};
         },
         Phase::readBack, std::nullopt, [] { return hidpp10ErrorText(0x21); }},
        {"read-back timed out",
         [](const Write& w, DeviceRuntime&) {
             return std::vector<Step>{answer(w.request), timeOut()};
         },
         Phase::readBack, std::nullopt, [] { return timeoutText; }},
        {"target switched during the read-back",
         [](const Write& w, DeviceRuntime& r) {
             return std::vector<Step>{answer(w.request), [&r, reply = w.confirmed] {
                                          r.advanceDiscoveryGeneration();
                                          return reply;
                                      }};
         },
         Phase::readBack, Kind::operationSuperseded, [] { return text(DeviceError::operationSuperseded()); }},
    };
    const struct {
        const char* name;
        bool readBackOnly; // a restore after the use case's write is not read back
        std::function<std::vector<Step>(const Write&, Phase)> answers;
        std::function<std::vector<HIDReport>(const Write&, Phase)> sent;
        // Given the first error's text, the rollback failure's text; none: the first error itself.
        std::function<std::optional<std::string>()> rollbackFailure;
    } undos[] = {
        {"restored", false,
         [](const Write& w, Phase p) {
             // After a write-phase failure the undo is only sent and acknowledged; after a
             // read-back failure it is also read back and must show the earlier reporting.
             if (p == Phase::write) return std::vector<Step>{answer(w.undo)};
             return std::vector<Step>{answer(w.undo), answer(w.undone)};
         },
         [](const Write& w, Phase p) {
             if (p == Phase::write) return std::vector<HIDReport>{w.undo};
             return std::vector<HIDReport>{w.undo, readReporting(w.control)};
         },
         []() -> std::optional<std::string> { return std::nullopt; }},
        {"restore refused", false, [](const Write&, Phase) { return std::vector<Step>{answer(errorReply(0x31, 5))}; },
         [](const Write& w, Phase) { return std::vector<HIDReport>{w.undo}; },
         []() -> std::optional<std::string> { return text(DeviceError::hidCommandFailed()); }},
        {"restore timed out", false, [](const Write&, Phase) { return std::vector<Step>{timeOut()}; },
         [](const Write& w, Phase) { return std::vector<HIDReport>{w.undo}; },
         []() -> std::optional<std::string> { return timeoutText; }},
        {"restore not confirmed", true,
         [](const Write& w, Phase) {
             // The undo's read-back still shows the written reporting, so the rollback itself
             // counts as failed.
             return std::vector<Step>{answer(w.undo), answer(w.confirmed)};
         },
         [](const Write& w, Phase) {
             return std::vector<HIDReport>{w.undo, readReporting(w.control)};
         },
         []() -> std::optional<std::string> { return text(DeviceError::unexpectedResponse()); }},
        {"restore read back as a HID++ 1.0 error", true,
         [](const Write& w, Phase) {
             return std::vector<Step>{answer(w.undo), answer(hidpp10Error(0x21))};
         },
         [](const Write& w, Phase) {
             return std::vector<HIDReport>{w.undo, readReporting(w.control)};
         },
         []() -> std::optional<std::string> { return hidpp10ErrorText(0x21); }},
    };
    for (const auto* w : {&remapBack, &divertBack, &restoreForward}) {
        for (const auto& f : failures) {
            for (const auto& u : undos) {
                if (u.readBackOnly && f.phase != Phase::readBack) continue;
                SCOPED_TRACE(std::string(w->name) + " / " + f.name + " / " + u.name);
                SetUp();
                const auto before = device->requests().size();
                // The failure's steps and then the undo's steps are queued in the order the
                // runtime consumes them.
                append(f.answers(*w, runtime));
                append(u.answers(*w, f.phase));

                const auto outcome = outcomeOf([&] { h.run(w->call(runtime)); });

                const auto first = f.text();
                const auto rollbackText = u.rollbackFailure();
                // When the rollback fails, the reported error wraps both the first failure's text
                // and the rollback's text under kind rollbackFailed; otherwise the first failure
                // comes through unchanged.
                const auto expectedText =
                    rollbackText ? text(DeviceError::rollbackFailed(first, *rollbackText)) : first;
                EXPECT_FALSE(outcome.passed);
                EXPECT_EQ(outcome.kind, rollbackText ? std::optional(Kind::rollbackFailed) : f.kind);
                EXPECT_EQ(outcome.text, expectedText);
                // The expected traffic is the write, then a reporting read only when the failure
                // came at read-back, then whatever the undo case sends.
                std::vector<HIDReport> expected = {w->request};
                if (f.phase == Phase::readBack) expected.push_back(readReporting(w->control));
                const auto undo = u.sent(*w, f.phase);
                expected.insert(expected.end(), undo.begin(), undo.end());
                EXPECT_EQ(sentSince(*device, before), expected);
                EXPECT_TRUE(steps.empty());
                // Whatever the failure and however the rollback went, the cache stays at SetUp's
                // list.
                EXPECT_EQ(cached(), threeControls());
            }
        }
    }
}

// With nothing cached, the write reads the list before writing, and the fresh list is kept only
// where the ending state was read back. A confirmed write stores the list with back remapped, and
// a rollback whose read-back matched stores the plain list. An undo sent without a read-back, or
// one read back wrong, leaves the cache empty.
TEST_F(ButtonScriptedTest, AWriteWithAnEmptyCacheReadsTheListAndStoresItOnlyOnceSettled) {
    const auto fresh = threeControls();
    auto remapped = fresh;
    remapped[1].remappedTo = 0x0056;
    const struct {
        const char* name;
        std::vector<Step> answers; // after the list
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::vector<ButtonInfo> stored;
    } cases[] = {
        {"confirmed",
         {answer(remapBack.request), answer(remapBack.confirmed)},
         {remapBack.request, readReporting(0x0053)},
         std::nullopt,
         remapped},
        {"device write refused, restored",
         {answer(errorReply(0x31, 5)), answer(remapBack.undo)},
         {remapBack.request, remapBack.undo},
         Kind::hidCommandFailed,
         {}},
        {"verification failed, rollback confirmed",
         {answer(remapBack.request), answer(remapBack.undone), answer(remapBack.undo), answer(remapBack.undone)},
         {remapBack.request, readReporting(0x0053), remapBack.undo, readReporting(0x0053)},
         Kind::unexpectedResponse,
         fresh},
        {"verification failed, rollback not confirmed",
         {answer(remapBack.request), answer(remapBack.undone), answer(remapBack.undo), answer(remapBack.confirmed)},
         {remapBack.request, readReporting(0x0053), remapBack.undo, readReporting(0x0053)},
         Kind::rollbackFailed,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Emptying the cache after SetUp makes the write read the list first, so the list steps
        // are queued ahead of the write's own steps.
        Peer::buttonMappings(runtime).clear();
        const auto before = device->requests().size();
        append(threeControlsSteps());
        append(c.answers);

        const auto outcome = outcomeOf([&] { h.run(remapBack.call(runtime)); });

        EXPECT_EQ(outcome.kind, c.kind);
        // Every case that expects a kind also expects a failure, and a case with no kind expects
        // success.
        EXPECT_EQ(outcome.passed, !c.kind);
        auto expected = listRequests();
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(sentSince(*device, before), expected);
        EXPECT_EQ(cached(), c.stored);
    }
}

// A handle on the mouse's transport whose one exchange holds the transport's report gate until
// the virtual clock moves on by a second.
class GateHoldingHandle final : public HIDDeviceHandle {
public:
    // Holds the harness clock, so the hold ends only when a test advances that virtual clock.
    explicit GateHoldingHandle(Clock& clock) : clock_(clock) {}

    using HIDDeviceHandle::sendReport;
    // Each exchange sleeps one virtual second and then returns a fixed report. Only how long the
    // gate is held matters; the reply's content is never checked.
    asio::awaitable<HIDReport> sendReport(HIDReport, std::optional<Duration>) override {
        co_await sleepFor(clock_, 1s);
        co_return longReport({0x11, 0xFF, 0x00, 0x01});
    }
    // Throws if asked for input reports; the tests only send through this handle.
    HIDInputReportStream inputReports() override { throw std::logic_error("not a reporting handle"); }
    void close() override {}

private:
    Clock& clock_;
};

class ButtonGateTest : public ButtonScriptedTest {
protected:
    // The runtime wraps the handle under this id string; per the class comment, its one exchange
    // holds the mouse transport's report gate.
    std::shared_ptr<HIDDeviceHandle> holder =
        runtime.makeGatedHandle(std::make_shared<GateHoldingHandle>(h.platform.clock), "hid:00000000000000B2");

    // Takes the transport's report gate; the write that holds the mutation gate then waits there.
    Task<HIDReport> holdTransport() {
        // Draining lets the send take the gate and park in its one-second sleep before the test
        // starts anything else.
        auto task = spawnTask(h.platform.io.get_executor(), holder->sendReport(HIDReport(20, 0)));
        h.drain();
        return task;
    }
    template <typename T>
    Task<T> start(asio::awaitable<T> operation) {
        // Draining runs the operation until it blocks or finishes, so a write started while the
        // transport is held is left waiting at the report gate.
        auto task = spawnTask(h.platform.io.get_executor(), std::move(operation));
        h.drain();
        return task;
    }
    void releaseTransport() {
        // Advancing one second ends the held exchange and frees the report gate; draining then
        // lets the waiting operations proceed.
        h.platform.clock.advance(1s);
        h.drain();
    }
    Outcome outcomeOfTask(const Task<void>& task) {
        // The task must already be done; running its value inside outcomeOf turns any stored error
        // into a kind and a text.
        EXPECT_TRUE(task.isFinished());
        return outcomeOf([&] { h.run(task.value()); });
    }
};

// The write has passed its early checks and waits for the transport. The feature generation
// advanced meanwhile must be caught by the check made once the report gate is held, so nothing is
// sent, and since nothing reached the device no rollback follows.
TEST_F(ButtonGateTest, TheLastMomentCheckRunsUnderTheReportGateAndSendsNoRollback) {
    for (const auto* w : {&remapBack, &restoreForward}) {
        SCOPED_TRACE(w->name);
        SetUp();
        const auto before = device->requests().size();
        const auto held = holdTransport();
        const auto writing = start(w->call(runtime));
        ASSERT_FALSE(writing.isFinished());

        // The feature picture changes while the write waits for the transport.
        runtime.advanceFeatureGeneration();
        releaseTransport();

        const auto outcome = outcomeOfTask(writing);
        EXPECT_EQ(outcome.kind, Kind::operationSuperseded);
        EXPECT_EQ(outcome.text, text(DeviceError::operationSuperseded()));
        EXPECT_EQ(sentSince(*device, before), std::vector<HIDReport>{});
        EXPECT_EQ(cached(), threeControls());
    }
}

// Five calls queue behind the held transport in this order: a divert of back, a remap of forward,
// the termination restore, back's default restore and a late reporting write. Once the restore
// begins, the queued and late writes are refused, the restore runs its list read and writes, and
// the default restore still runs after it. The first write's fate depends on how far it had got.
TEST_F(ButtonGateTest, OnceTheRestoreBeginsQueuedAndRunningCallerWritesRefuseButADefaultRestoreRuns) {
    const struct {
        const char* name;
        bool emptyCache;
        std::vector<Step> firstWrite;
        std::vector<HIDReport> firstSent;
        std::optional<Kind> firstKind;
    } cases[] = {
        // Past its last termination test when the restore begins: it completes.
        {"running write past its checks",
         false,
         {answer(divertBack.request), answer(divertBack.confirmed)},
         {divertBack.request, readReporting(0x0053)},
         std::nullopt},
        // Still reading the list: it refuses before writing.
        {"running write reading the list", true, threeControlsSteps(), listRequests(), Kind::shuttingDown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.emptyCache) Peer::buttonMappings(runtime).clear();
        CapturingLogSink log;
        const auto before = device->requests().size();
        append(c.firstWrite);
        // Only in the full-cache case did the first write divert back, so only then does the
        // restore's list show back diverted and call for a write to it.
        const bool backDiverted = !c.emptyCache;
        // The restore's fresh list, then back (when diverted) and forward back to normal.
        append(listSteps(reportingReply(0x0050, 0x00, 0x0000), reportingReply(0x0053, backDiverted ? 0x01 : 0x00, 0),
                         reportingReply(0x0056, 0x01, 0x0053)));
        if (backDiverted) append({answer(write(0x0053, 0x02, 0x0053)), answer(reportingReply(0x0053, 0x00, 0))});
        append({answer(write(0x0056, 0x02, 0x0056)), answer(reportingReply(0x0056, 0x00, 0))});
        // The default restore queued behind it.
        append({answer(write(0x0053, 0x02, 0x0053)), answer(reportingReply(0x0053, 0x00, 0))});

        const auto held = holdTransport();
        const auto first = start(divertBack.call(runtime));
        // Queued after the first write and before the restore, this remap never reaches the
        // device; it is refused with shuttingDown.
        const auto queued = start(runtime.setButtonRemap(0x0056, 0x0050, false));
        const auto restore = start(runtime.restoreDivertedButtonsForTermination());
        const auto reset = start(runtime.restoreButtonDefault(0x0053));
        // This call is not asserted to be waiting; only its refusal is checked below.
        const auto late = start(runtime.setButtonReporting(0x0053, 0x0056));
        ASSERT_FALSE(first.isFinished());
        ASSERT_FALSE(queued.isFinished());
        ASSERT_FALSE(restore.isFinished());
        ASSERT_FALSE(reset.isFinished());
        releaseTransport();
        // Runs the restore and then the default restore to completion, in that order.
        h.run(restore.value());
        h.run(reset.value());

        const auto firstOutcome = outcomeOfTask(first);
        EXPECT_EQ(firstOutcome.kind, c.firstKind);
        EXPECT_EQ(firstOutcome.passed, !c.firstKind);
        for (const auto* refused : {&queued, &late}) {
            const auto outcome = outcomeOfTask(*refused);
            EXPECT_EQ(outcome.kind, Kind::shuttingDown);
            EXPECT_EQ(outcome.text, text(DeviceError::shuttingDown()));
        }
        EXPECT_TRUE(outcomeOfTask(reset).passed);
        auto expected = c.firstSent;
        const auto list = listRequests();
        expected.insert(expected.end(), list.begin(), list.end());
        // Expected traffic: the first write's traffic, then the restore's list, a write and
        // read-back for each control that list shows diverted, and last back's default restore.
        if (backDiverted) expected.insert(expected.end(), {write(0x0053, 0x02, 0x0053), readReporting(0x0053)});
        expected.insert(expected.end(), {write(0x0056, 0x02, 0x0056), readReporting(0x0056),
                                         write(0x0053, 0x02, 0x0053), readReporting(0x0053)});
        EXPECT_EQ(sentSince(*device, before), expected);
        EXPECT_TRUE(steps.empty());
        // The refusals reach their callers as errors and put nothing in the error log.
        EXPECT_EQ(errorLines(log), std::vector<LogLine>{});
        // Forward's remap went with its diversion, and back was written plain, so no cached
        // control is left diverted or remapped.
        for (const auto& each : cached()) {
            EXPECT_FALSE(each.isDiverted) << each.name;
            EXPECT_FALSE(each.remappedTo) << each.name;
        }
    }
}

// The restore reads the list fresh and writes each control that read shows as diverted back to
// plain with its own id. It logs any failure and carries on. A control that is not diverted keeps
// its remap, and a failure to start is logged as one line.
TEST_F(ButtonScriptedTest, TheTerminationRestoreWritesEachDivertedControlAndLogsWhatFails) {
    const struct {
        const char* name;
        std::function<void(ButtonScriptedTest&)> arrange;
        std::vector<HIDReport> sent; // after the list read, when there is one
        bool listRead;
        std::vector<LogLine> errors;
        std::vector<ButtonInfo> stored;
        std::vector<uint16_t> stillDiverted; // what a restore cut off now would report as left
    } cases[] = {
        {"left and forward diverted, left fails",
         [](ButtonScriptedTest& t) {
             // Left click reads as diverted here although the cache says otherwise, so the restore
             // follows the fresh list. Its write is refused, so no read-back is sent for it; the
             // failure is logged under 0x0050 written in decimal as 80, and forward is still
             // restored.
             t.steps.clear();
             t.append(listSteps(reportingReply(0x0050, 0x01, 0), reportingReply(0x0053, 0x00, 0x0056),
                                reportingReply(0x0056, 0x01, 0x0053)));
             t.append({answer(errorReply(0x31, 5)), answer(write(0x0056, 0x02, 0x0056)),
                       answer(reportingReply(0x0056, 0x00, 0))});
         },
         {write(0x0050, 0x02, 0x0050), write(0x0056, 0x02, 0x0056), readReporting(0x0056)},
         true,
         {errorLine("Could not restore diverted control 80 during termination: " +
                    text(DeviceError::hidCommandFailed()))},
         {control(0x0050, "Left Click", 0x38, 0x01, 1, 0x00, {}, std::nullopt, true),
          control(0x0053, "Back", 0x3C, 0x71, 2, 0x03, {0x0050, 0x0056}, 0x0056),
          control(0x0056, "Forward", 0x3E, 0x71, 2, 0x03, {0x0050, 0x0053})},
         {0x0050}},
        // The restore's own writes are not undone: a wrong read-back is logged and it goes on.
        {"a read-back that still shows the diversion",
         [](ButtonScriptedTest& t) {
             // Back's read-back still shows flag 0x01. It is logged under 0x0053 in decimal, 83,
             // no undo is sent, and forward is handled next.
             t.steps.clear();
             t.append(listSteps(reportingReply(0x0050, 0x00, 0), reportingReply(0x0053, 0x01, 0),
                                reportingReply(0x0056, 0x01, 0)));
             t.append({answer(write(0x0053, 0x02, 0x0053)), answer(reportingReply(0x0053, 0x01, 0)),
                       answer(write(0x0056, 0x02, 0x0056)), answer(reportingReply(0x0056, 0x00, 0))});
         },
         {write(0x0053, 0x02, 0x0053), readReporting(0x0053), write(0x0056, 0x02, 0x0056), readReporting(0x0056)},
         true,
         {errorLine("Could not restore diverted control 83 during termination: " +
                    text(DeviceError::unexpectedResponse()))},
         {control(0x0050, "Left Click", 0x38, 0x01, 1, 0x00, {}),
          control(0x0053, "Back", 0x3C, 0x71, 2, 0x03, {0x0050, 0x0056}, std::nullopt, true),
          control(0x0056, "Forward", 0x3E, 0x71, 2, 0x03, {0x0050, 0x0053})},
         {0x0053}},
        {"nothing diverted, a remap stays",
         [](ButtonScriptedTest& t) {
             // Back's remap to forward, without a diversion, is left alone: the list read is the
             // only traffic.
             t.steps.clear();
             t.append(listSteps(reportingReply(0x0050, 0x00, 0), reportingReply(0x0053, 0x00, 0x0056),
                                reportingReply(0x0056, 0x00, 0)));
         },
         {},
         true,
         {},
         {control(0x0050, "Left Click", 0x38, 0x01, 1, 0x00, {}),
          control(0x0053, "Back", 0x3C, 0x71, 2, 0x03, {0x0050, 0x0056}, 0x0056),
          control(0x0056, "Forward", 0x3E, 0x71, 2, 0x03, {0x0050, 0x0053})},
         {}},
        {"no device handle",
         [](ButtonScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         false,
         {errorLine("Failed to restore diverted buttons during termination: " + text(DeviceError::receiverNotFound()))},
         threeControls(),
         {}},
        // A receiver with nothing paired, or no receiver at all: nothing to restore is no failure.
        {"no device handle, nothing known diverted",
         [](ButtonScriptedTest& t) {
             // With no handle and nothing cached as diverted, no error is logged, unlike the case
             // before, where forward is cached as diverted.
             Peer::deviceHandle(t.runtime).reset();
             Peer::buttonMappings(t.runtime) = undivertedControls();
         },
         {},
         false,
         {},
         undivertedControls(),
         {}},
        {"count unusable",
         [](ButtonScriptedTest& t) { t.steps = {answer(countReply(0))}; },
         {readCount},
         false,
         {errorLine("Failed to read button control count"),
          errorLine("Failed to restore diverted buttons during termination: " +
                    text(DeviceError::unexpectedResponse()))},
         threeControls(),
         {}},
    };
    // In the "count unusable" case the list read's own count error and the restore's failure make
    // two error lines, and the cache keeps SetUp's list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        CapturingLogSink log;
        const auto before = device->requests().size();

        h.run(runtime.restoreDivertedButtonsForTermination());

        auto expected = c.listRead ? listRequests() : std::vector<HIDReport>{};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(sentSince(*device, before), expected);
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(errorLines(log), c.errors);
        EXPECT_EQ(cached(), c.stored);
        // The cleanup flag is set whatever happened, including when the restore could not start.
        EXPECT_TRUE(Peer::terminationCleanupStarted(runtime));
        // Each case adopts the mouse under a new reference; the earlier ones are other targets.
        std::vector<uint16_t> left;
        // divertedControls reports, for each target, the controls still diverted. Only entries for
        // the mouse adopted in this case count, and each must name device index 0xFF, the index
        // the scripted mouse answers at.
        for (const auto& target : runtime.divertedControls()) {
            if (target.device != Peer::target(runtime).activeDeviceRef->identity()) continue;
            EXPECT_EQ(target.deviceIndex, 0xFF);
            left.insert(left.end(), target.controlIDs.begin(), target.controlIDs.end());
        }
        EXPECT_EQ(left, c.stillDiverted);
    }
}

// Cancellation ends the restore quietly. The task passes and logs nothing, and no restore write
// goes out, yet the flag that refuses later writes is still set.
TEST_F(ButtonGateTest, ACancelledTerminationRestoreEndsSilently) {
    // Cancelled while it waits for the gate: nothing of it is sent.
    {
        CapturingLogSink log;
        steps = {answer(remapBack.request), answer(remapBack.confirmed)};
        const auto held = holdTransport();
        const auto first = start(remapBack.call(runtime));
        const auto restore = start(runtime.restoreDivertedButtonsForTermination());
        // The restore is cancelled while it waits behind the remap, which has taken the mutation
        // gate and waits at the transport; the drain lets the cancellation land before the
        // transport is released.
        restore.cancel();
        h.drain();
        EXPECT_TRUE(outcomeOfTask(restore).passed);
        releaseTransport();
        EXPECT_TRUE(outcomeOfTask(first).passed);
        // Only the remap and its read-back reach the device, counted from the start of the
        // fixture.
        EXPECT_EQ(sentSince(*device, 0), (std::vector<HIDReport>{remapBack.request, readReporting(0x0053)}));
        EXPECT_EQ(log.linesOf(category), std::vector<LogLine>{});
        EXPECT_TRUE(Peer::terminationCleanupStarted(runtime));
    }
    // Cancelled while the list is read: it stops at its next cancellation check, before any write.
    {
        SetUp();
        CapturingLogSink log;
        const auto before = device->requests().size();
        // Declared before the steps so the first step can cancel the task by reference; that step
        // runs only after the spawn below has assigned it.
        Task<void> restore;
        append(threeControlsSteps());
        // Replaces the count step with one that cancels the restore while its first request is
        // out, yet still answers that request.
        steps.front() = [&restore] {
            restore.cancel();
            return countReply(3);
        };
        restore = spawnTask(h.platform.io.get_executor(), runtime.restoreDivertedButtonsForTermination());
        h.run(restore.value());
        const auto sent = sentSince(*device, before);
        const auto list = listRequests();
        // The restore sent only a leading part of the list read and no write; exactly where its
        // cancellation check falls is left open.
        ASSERT_LT(sent.size(), list.size());
        EXPECT_EQ(sent, std::vector<HIDReport>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(sent.size())));
        EXPECT_EQ(errorLines(log), std::vector<LogLine>{});
    }
}

// A default simulated mouse in slot 2 of a Unifying receiver, adopted with its controls feature.
class ButtonEndToEndTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    // The simulated mouse built from the slot-2 profile; its state is what the runtime's reads and
    // writes are checked against.
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());

    void SetUp() override {
        testing::adoptInUnifyingSlot2(h, runtime, mouse);
        // Limits the index cache to the controls feature, at the index the mouse's profile gives
        // it, so requests go to the feature the simulated mouse serves.
        Peer::target(runtime).featureIndexCache = {{0x1B04, *mouse->profile().featureIndex(0x1B04)}};
    }

    std::vector<ButtonInfo> reported() { return h.run(runtime.buttonMappingsSnapshot()); }
    // The runtime's list says what the mouse holds for every one of its controls.
    void expectReportedAsTheMouseHoldsIt() {
        // Compares the runtime's list with the simulated mouse's state, control by control. The
        // sizes must match first, so a missing or extra control fails; a mouse remap target of 0
        // stands for no remap.
        const auto controls = reported();
        ASSERT_EQ(controls.size(), mouse->profile().controls.size());
        const auto state = mouse->state();
        for (const auto& control : controls) {
            SCOPED_TRACE(control.name);
            // at() throws for a reported control the mouse does not hold, which fails the test.
            const auto& held = state.controls.at(static_cast<uint16_t>(control.controlId));
            EXPECT_EQ(control.isDiverted, held.diverted);
            EXPECT_EQ(control.remappedTo,
                      held.remapTarget == 0 ? std::nullopt : std::optional<int64_t>(held.remapTarget));
        }
    }
};

// Each write is checked twice: against the written control in the mouse's state, and against the
// runtime's list for every control. Writes that mean no remap leave target 0 in the mouse although
// the scripted tests show them sending the control's own id.
TEST_F(ButtonEndToEndTest, RemapDivertAndRestoreLeaveTheMouseAsTheRuntimeReportsIt) {
    // Loading first fills the cache with the mouse's list, so the writes below validate against it
    // without reading the list again.
    h.run(runtime.loadButtonCapabilities());
    expectReportedAsTheMouseHoldsIt();

    const struct {
        const char* name;
        std::function<asio::awaitable<void>(DeviceRuntime&)> call;
        uint16_t control;
        bool diverted;
        uint16_t remapTarget;
    } writes[] = {
        {"remap back to forward", [](DeviceRuntime& r) { return r.setButtonRemap(0x0053, 0x0056, false); }, 0x0053,
         false, 0x0056},
        {"divert the gesture button", [](DeviceRuntime& r) { return r.setButtonRemap(0x00C3, std::nullopt, true); },
         0x00C3, true, 0},
        {"report forward as middle click", [](DeviceRuntime& r) { return r.setButtonReporting(0x0056, 0x0052); },
         0x0056, false, 0x0052},
        {"divert back, keeping no remap", [](DeviceRuntime& r) { return r.setButtonRemap(0x0053, std::nullopt, true); },
         0x0053, true, 0},
        {"restore back", [](DeviceRuntime& r) { return r.restoreButtonDefault(0x0053); }, 0x0053, false, 0},
        {"restore forward's remap", [](DeviceRuntime& r) { return r.restoreButtonDefault(0x0056); }, 0x0056, false, 0},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        h.run(w.call(runtime));
        const auto held = mouse->state().controls.at(w.control);
        EXPECT_EQ(held.diverted, w.diverted);
        EXPECT_EQ(held.remapTarget, w.remapTarget);
        expectReportedAsTheMouseHoldsIt();
    }
}

TEST_F(ButtonEndToEndTest, ARefusedWriteLeavesTheMouseExactlyAsBefore) {
    // Diverting forward and remapping it to back gives the restore something to undo, and gives
    // the other writes a state that is not the default to preserve.
    h.run(runtime.setButtonRemap(0x0056, 0x0053, true));
    const struct {
        const char* name;
        std::function<asio::awaitable<void>(DeviceRuntime&)> call;
    } writes[] = {
        {"remap", [](DeviceRuntime& r) { return r.setButtonRemap(0x0053, 0x0052, false); }},
        {"divert", [](DeviceRuntime& r) { return r.setButtonRemap(0x00C4, std::nullopt, true); }},
        {"restore", [](DeviceRuntime& r) { return r.restoreButtonDefault(0x0056); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        const auto before = mouse->state();
        const auto reportedBefore = reported();
        // Arms the simulated mouse to refuse writes. Each call must then fail with
        // hidCommandFailed while the mouse and the runtime's list stay exactly as before.
        mouse->failNextWrites(0x02);

        const auto outcome = outcomeOf([&] { h.run(w.call(runtime)); });

        EXPECT_EQ(outcome.kind, Kind::hidCommandFailed);
        EXPECT_EQ(mouse->state(), before);
        EXPECT_EQ(reported(), reportedBefore);
        expectReportedAsTheMouseHoldsIt();
    }
}

TEST_F(ButtonEndToEndTest, TheTerminationRestoreLeavesNoControlDiverted) {
    // Diverts five controls and remaps back directly in the simulated state rather than through
    // the runtime, so the restore can find them only through its own list read.
    auto state = mouse->state();
    for (const uint16_t cid : {0x0052, 0x0053, 0x0056, 0x00C3, 0x00C4}) state.controls[cid].diverted = true;
    state.controls[0x0053].remapTarget = 0x0056;
    mouse->setState(state);
    CapturingLogSink log;

    h.run(runtime.restoreDivertedButtonsForTermination());

    // Every control ends plain, including back, whose remap is dropped along with its diversion;
    // no error is logged.
    for (const auto& [cid, reporting] : mouse->state().controls) {
        SCOPED_TRACE(cid);
        EXPECT_FALSE(reporting.diverted);
        EXPECT_EQ(reporting.remapTarget, 0);
    }
    expectReportedAsTheMouseHoldsIt();
    for (const auto& line : log.linesOf(category)) EXPECT_NE(line.level, LogLevel::error) << line.message;
    // After the restore, a new divert is refused with shuttingDown.
    const auto refused = outcomeOf([&] { h.run(runtime.setButtonRemap(0x0053, std::nullopt, true)); });
    EXPECT_EQ(refused.kind, Kind::shuttingDown);
}

} // namespace
} // namespace korvel::device_runtime_buttons_test
