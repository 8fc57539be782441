/*
 * Tests two device-index searches: the Bluetooth use case that tries indexes 0xFF then 0x01, and
 * the receiver use case that sends a GetFeature(0x1004) probe to slots 1 to 6. script() queues
 * replies or failures on a ScriptedHIDDeviceHandle. LateReplyHandle delays each answer by one turn
 * of the loop so a cancellation from a responder is in place before the caller resumes.
 * CancellableRun spawns an operation as a task, runs the loop, then reads the task's value in a
 * second run. The tests check how answers are classified, which requests go out and in what order,
 * and how a cancellation stops further probes.
 */
#include "features/FindDeviceIndexUseCase.h"
#include "features/FindBluetoothDeviceIndexUseCase.h"
#include "tests/features/ReceiverResultPrinters.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

namespace korvel::find_device_index_use_case_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;
using Reply = std::variant<HIDReport, std::exception_ptr>;

// Whatever the device does, its answer reaches the caller one turn of the loop later, so a
// cancellation issued while it answers lands before the caller goes on (as with a real device,
// whose reply comes from the HID thread).
class LateReplyHandle final : public HIDDeviceHandle {
public:
    explicit LateReplyHandle(ScriptedHIDDeviceHandle& device) : device_(device) {}

    using HIDDeviceHandle::sendReport;
    // Both the reply and any error wait one turn of the loop before reaching the caller, so a
    // cancellation from the responder is seen first.
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        std::exception_ptr error;
        HIDReport reply;
        try {
            reply = co_await device_.sendReport(std::move(report), timeout);
        } catch (...) {
            // The error is kept instead of rethrown at once, so a failure is delayed the same way
            // as a reply.
            error = std::current_exception();
        }
        auto executor = co_await asio::this_coro::executor;
        // Posting to the executor gives up one turn of the loop, which is the delay the class
        // exists for.
        co_await asio::post(executor, asio::use_awaitable);
        if (error) std::rethrow_exception(error);
        co_return reply;
    }
    // Input reports and close() pass straight through to the scripted device.
    HIDInputReportStream inputReports() override { return device_.inputReports(); }
    void close() override { device_.close(); }

private:
    ScriptedHIDDeviceHandle& device_;
};

// Runs an operation whose task a responder may cancel; gives its value.
template <typename T>
struct CancellableRun {
    asio::io_context io;
    Task<T> task;

    // Reads the task's value through co_await and stores it in `out`.
    static asio::awaitable<void> fetch(Task<T> t, std::optional<T>& out) {
        auto value = co_await t.value();
        out.emplace(std::move(value));
    }

    // The first run lets the operation finish or stop on cancellation. The second run only fetches
    // its value, which needs restart() because the first io.run() returned with no work left.
    T run(asio::awaitable<T> operation) {
        task = spawnTask(io.get_executor(), std::move(operation));
        io.run();
        std::optional<T> out;
        spawnTask(io.get_executor(), fetch(task, out));
        io.restart();
        io.run();
        // Dereferences without a check, relying on fetch having stored the value during the second
        // run.
        return std::move(*out);
    }
};

// Queues replies in order; an exception_ptr entry makes the request at that position fail with
// that error.
void script(ScriptedHIDDeviceHandle& handle, const std::vector<Reply>& replies) {
    for (const auto& reply : replies) {
        if (auto* report = std::get_if<HIDReport>(&reply)) {
            handle.reply(*report);
        } else {
            handle.fail(std::get<std::exception_ptr>(reply));
        }
    }
}

Reply timeout() { return std::make_exception_ptr(HIDError::timeout()); }

// ROOT GetFeature(0x0001) at an index: the Bluetooth probe.
HIDReport getFeatureSet(uint8_t index) { return longReport({0x11, index, 0x00, 0x01, 0x00, 0x01}); }
// ROOT GetFeature(0x1004) at a slot: the receiver slot probe.
HIDReport getBattery(uint8_t slot) { return longReport({0x11, slot, 0x00, 0x01, 0x10, 0x04}); }
// A receiver's HID++ 1.0 error for a HID++ 2.0 request (sub id and address echo bytes 2 and 3).
HIDReport hidpp10Error(uint8_t index, uint8_t code) { return {0x10, index, 0x8F, 0x00, 0x01, code, 0x00}; }

TEST(FindBluetoothDeviceIndexUseCaseTest, TriesFFThen01AndTakesTheFirstThatAnswersAtItsOwnIndex) {
    const struct {
        const char* name;
        std::vector<Reply> replies;
        std::optional<uint8_t> found;
        std::vector<HIDReport> sent;
    } cases[] = {
        {"answer at FF", {longReport({0x11, 0xFF, 0x00, 0x01, 0x05})}, 0xFF, {getFeatureSet(0xFF)}},
        {"HID++ 2.0 error at FF still answers",
         {longReport({0x11, 0xFF, 0xFF, 0x00, 0x01, 0x05})},
         0xFF,
         {getFeatureSet(0xFF)}},
        {"reply from 02 does not count",
         {longReport({0x11, 0x02, 0x00, 0x01, 0x05}), longReport({0x11, 0x01, 0x00, 0x01, 0x05})},
         0x01,
         {getFeatureSet(0xFF), getFeatureSet(0x01)}},
        {"time-out at FF",
         {timeout(), longReport({0x11, 0x01, 0x00, 0x01, 0x00})},
         0x01,
         {getFeatureSet(0xFF), getFeatureSet(0x01)}},
        {"short reports are not answers",
         {HIDReport{0x10, 0xFF, 0x8F, 0x00, 0x01, 0x08, 0x00}, HIDReport{0x10, 0x01, 0x8F, 0x00, 0x01, 0x08, 0x00}},
         std::nullopt,
         {getFeatureSet(0xFF), getFeatureSet(0x01)}},
        {"closed, then silent",
         {std::make_exception_ptr(HIDError::closed()), timeout()},
         std::nullopt,
         {getFeatureSet(0xFF), getFeatureSet(0x01)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        script(handle, c.replies);
        EXPECT_EQ(runToEnd(FindBluetoothDeviceIndexUseCase{}.execute(handle)), c.found);
        EXPECT_EQ(handle.sentReports(), c.sent);
        // Both candidates use the one-second timeout.
        for (const auto& request : handle.requests()) EXPECT_EQ(request.timeout, Duration(1s));
    }
}

TEST(FindBluetoothDeviceIndexUseCaseTest, CancelledCallerGetsNoIndexWithoutTryingTheNextCandidate) {
    ScriptedHIDDeviceHandle device;
    LateReplyHandle handle(device);
    CancellableRun<std::optional<uint8_t>> run;
    // Cancels from inside the first request. Thanks to LateReplyHandle the cancellation lands
    // before the use case moves on to 0x01.
    device.respondWith([&](const HIDReport&) -> HIDReport {
        run.task.cancel();
        throw HIDError::timeout();
    });
    EXPECT_EQ(run.run(FindBluetoothDeviceIndexUseCase{}.execute(handle)), std::nullopt);
    // Only the 0xFF probe went out.
    EXPECT_EQ(device.sentReports(), std::vector<HIDReport>{getFeatureSet(0xFF)});
}

TEST(FindDeviceIndexUseCaseTest, SlotAnswersAreClassified) {
    const struct {
        const char* name;
        Reply reply;
        ReceiverSlotProbeResult result;
    } cases[] = {
        {"battery found", longReport({0x11, 0x03, 0x00, 0x01, 0x04}), ReceiverSlotProbeResult::live},
        {"HID++ 2.0 error from the slot", longReport({0x11, 0x03, 0xFF, 0x00, 0x01, 0x05}),
         ReceiverSlotProbeResult::live},
        {"no battery feature", longReport({0x11, 0x03, 0x00, 0x01, 0x00}), ReceiverSlotProbeResult::live},
        {"error 08: nothing paired", hidpp10Error(0x03, 0x08), ReceiverSlotProbeResult::empty},
        {"error 04: cannot connect", hidpp10Error(0x03, 0x04), ReceiverSlotProbeResult::unreachable},
        {"error 09: unreachable", hidpp10Error(0x03, 0x09), ReceiverSlotProbeResult::unreachable},
        {"error 05", hidpp10Error(0x03, 0x05), ReceiverSlotProbeResult::noAnswer},
        {"error 06", hidpp10Error(0x03, 0x06), ReceiverSlotProbeResult::noAnswer},
        {"error 07", hidpp10Error(0x03, 0x07), ReceiverSlotProbeResult::noAnswer},
        {"error 08 naming slot 4", hidpp10Error(0x04, 0x08), ReceiverSlotProbeResult::noAnswer},
        {"long reply from slot 2", longReport({0x11, 0x02, 0x00, 0x01, 0x04}), ReceiverSlotProbeResult::noAnswer},
        {"short non-error report", HIDReport{0x10, 0x03, 0x41, 0x04, 0x02, 0x34, 0xB0},
         ReceiverSlotProbeResult::noAnswer},
        {"time-out", timeout(), ReceiverSlotProbeResult::noAnswer},
        {"closed", std::make_exception_ptr(HIDError::closed()), ReceiverSlotProbeResult::noAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        script(handle, {c.reply});
        EXPECT_EQ(runToEnd(FindDeviceIndexUseCase{}.probeSlot(handle, 3)), c.result);
        ASSERT_EQ(handle.requests().size(), 1u);
        // Each probe is the GetFeature(0x1004) request at the slot itself, sent with a two-second
        // timeout.
        EXPECT_EQ(handle.requests()[0].report, getBattery(3));
        EXPECT_EQ(handle.requests()[0].timeout, Duration(2s));
    }
}

TEST(FindDeviceIndexUseCaseTest, SlotsOutsideOneToSixAreNotAsked) {
    for (const uint8_t slot : {0x00, 0x07, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(slot));
        ScriptedHIDDeviceHandle handle;
        // The responder would report live, so noAnswer and the empty request log both show that no
        // request was sent.
        handle.respondWith([](const HIDReport& request) { return longReport({0x11, request[1], 0x00, 0x01, 0x02}); });
        EXPECT_EQ(runToEnd(FindDeviceIndexUseCase{}.probeSlot(handle, slot)), ReceiverSlotProbeResult::noAnswer);
        EXPECT_TRUE(handle.requests().empty());
    }
}

// A receiver with a live mouse in slot 5, an empty slot 1, a sleeping device in slot 2.
HIDReport receiverAnswer(const HIDReport& request) {
    // Answers by the slot in byte 1, with every other slot reporting error 08.
    switch (request[1]) {
    case 0x02: return hidpp10Error(0x02, 0x09);
    case 0x05: return longReport({0x11, 0x05, 0x00, 0x01, 0x04});
    default: return hidpp10Error(request[1], 0x08);
    }
}

TEST(FindDeviceIndexUseCaseTest, ProbesSlotsInTheOrderGiven) {
    ScriptedHIDDeviceHandle handle;
    handle.respondWith(receiverAnswer);
    std::map<uint8_t, HIDReport> replies;
    // Slot 0 is not sent, and slot 2 appears twice in the list, so it is sent twice. The map keeps
    // one result per slot.
    const auto results = runToEnd(FindDeviceIndexUseCase{}.probeSlots(handle, {5, 2, 0, 1, 2}, &replies));
    EXPECT_EQ(results, (std::map<uint8_t, ReceiverSlotProbeResult>{{0, ReceiverSlotProbeResult::noAnswer},
                                                                   {1, ReceiverSlotProbeResult::empty},
                                                                   {2, ReceiverSlotProbeResult::unreachable},
                                                                   {5, ReceiverSlotProbeResult::live}}));
    EXPECT_EQ(handle.sentReports(),
              (std::vector<HIDReport>{getBattery(5), getBattery(2), getBattery(1), getBattery(2)}));
    // Only the live slot's reply is stored; the empty and unreachable slots leave no entry.
    EXPECT_EQ(replies, (std::map<uint8_t, HIDReport>{{5, receiverAnswer(getBattery(5))}})) << "a live slot's answer";
    // An empty slot list sends nothing and returns an empty map.
    EXPECT_TRUE(runToEnd(FindDeviceIndexUseCase{}.probeSlots(handle, {})).empty());

    // A slot that answers, then no more, keeps no answer.
    ScriptedHIDDeviceHandle fading;
    int answers = 0;
    fading.respondWith([&](const HIDReport& request) {
        // The first probe of slot 5 is live; every later one gets error 09.
        return ++answers == 1 ? receiverAnswer(request) : hidpp10Error(request[1], 0x09);
    });
    std::map<uint8_t, HIDReport> fadingReplies;
    // The second result for slot 5 replaces the first, and the reply stored for it goes with it.
    EXPECT_EQ(runToEnd(FindDeviceIndexUseCase{}.probeSlots(fading, {5, 5}, &fadingReplies)),
              (std::map<uint8_t, ReceiverSlotProbeResult>{{5, ReceiverSlotProbeResult::unreachable}}));
    EXPECT_TRUE(fadingReplies.empty());
}

TEST(FindDeviceIndexUseCaseTest, FirstLiveSlotStopsTheSweep) {
    ScriptedHIDDeviceHandle single;
    single.respondWith(receiverAnswer);
    // isSlotLive is true only for a live slot, so the unreachable slot 2 gives false.
    EXPECT_TRUE(runToEnd(FindDeviceIndexUseCase{}.isSlotLive(single, 5)));
    EXPECT_FALSE(runToEnd(FindDeviceIndexUseCase{}.isSlotLive(single, 2)));

    ScriptedHIDDeviceHandle handle;
    handle.respondWith(receiverAnswer);
    EXPECT_EQ(runToEnd(FindDeviceIndexUseCase{}.execute(handle)), 5);
    // The sweep goes from 1 upward and stops at the first live slot, so 6 is never asked.
    EXPECT_EQ(handle.sentReports(),
              (std::vector<HIDReport>{getBattery(1), getBattery(2), getBattery(3), getBattery(4), getBattery(5)}));

    ScriptedHIDDeviceHandle silent;
    silent.timeOutEverything();
    EXPECT_EQ(runToEnd(FindDeviceIndexUseCase{}.execute(silent)), std::nullopt);
    // With no live slot, all six slots are asked and no index is found.
    EXPECT_EQ(silent.sentReports(), (std::vector<HIDReport>{getBattery(1), getBattery(2), getBattery(3), getBattery(4),
                                                            getBattery(5), getBattery(6)}));
}

TEST(FindDeviceIndexUseCaseTest, CancellationIsCheckedBeforeEachProbe) {
    {
        SCOPED_TRACE("slot list: the map holds what was probed");
        ScriptedHIDDeviceHandle device;
        LateReplyHandle handle(device);
        CancellableRun<std::map<uint8_t, ReceiverSlotProbeResult>> run;
        // Cancels while slot 1 answers, so its result is kept and slots 2 and 3 are never sent.
        device.respondWith([&](const HIDReport& request) {
            run.task.cancel();
            return receiverAnswer(request);
        });
        const std::vector<uint8_t> slots = {1, 2, 3};
        EXPECT_EQ(run.run(FindDeviceIndexUseCase{}.probeSlots(handle, slots)),
                  (std::map<uint8_t, ReceiverSlotProbeResult>{{1, ReceiverSlotProbeResult::empty}}));
        EXPECT_EQ(device.sentReports(), std::vector<HIDReport>{getBattery(1)});
    }
    {
        SCOPED_TRACE("first live slot");
        ScriptedHIDDeviceHandle device;
        LateReplyHandle handle(device);
        CancellableRun<std::optional<uint8_t>> run;
        device.respondWith([&](const HIDReport& request) {
            // Cancels only while slot 2 answers; the sweep then returns no index, and slot 3 is
            // never sent.
            if (request[1] == 2) run.task.cancel();
            return receiverAnswer(request);
        });
        EXPECT_EQ(run.run(FindDeviceIndexUseCase{}.execute(handle)), std::nullopt);
        EXPECT_EQ(device.sentReports(), (std::vector<HIDReport>{getBattery(1), getBattery(2)}));
    }
    {
        SCOPED_TRACE("one slot of a cancelled task");
        ScriptedHIDDeviceHandle device;
        CancellableRun<std::pair<ReceiverSlotProbeResult, ReceiverSlotProbeResult>> run;
        LateReplyHandle handle(device);
        device.respondWith([&](const HIDReport& request) {
            run.task.cancel();
            return receiverAnswer(request);
        });
        const auto results = run.run(
            [](HIDDeviceHandle& h) -> asio::awaitable<std::pair<ReceiverSlotProbeResult, ReceiverSlotProbeResult>> {
                const auto first = co_await FindDeviceIndexUseCase{}.probeSlot(h, 5);
                const auto second = co_await FindDeviceIndexUseCase{}.probeSlot(h, 5);
                co_return std::make_pair(first, second);
            }(handle));
        // The first probe finishes as live; the second sends nothing and gives noAnswer.
        EXPECT_EQ(results, std::make_pair(ReceiverSlotProbeResult::live, ReceiverSlotProbeResult::noAnswer));
        EXPECT_EQ(device.sentReports(), std::vector<HIDReport>{getBattery(5)});
    }
}

} // namespace
} // namespace korvel::find_device_index_use_case_test
