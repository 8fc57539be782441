/*
 * Tests that gated handles sharing one HIDReportGate send one report at a time in arrival order,
 * while handles with separate gates do not wait on each other. It also checks that a preflight
 * check runs only once the gate is taken and stops the send when it throws, and how cancellation
 * treats queued sends. ManualHIDDeviceHandle records each report and parks its reply until the
 * test calls answerOldest, so the test decides which exchange is in flight. Each test starts sends
 * as tasks on one io_context, drains it, answers, and drains again, reading the results from
 * Outcome records.
 */
#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"

#include "concurrency/CancellationError.h"
#include "concurrency/CheckedContinuation.h"
#include "concurrency/Task.h"
#include "hid/HIDAuthorizedReportNotSent.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>

namespace korvel::gated_hid_device_handle_test {
namespace {

// A device that answers only when the test says so, so a test sees which requests are in flight.
class ManualHIDDeviceHandle final : public HIDDeviceHandle {
public:
    using HIDDeviceHandle::sendReport;
    // The report is recorded before suspending, so `sent` shows what reached the device even while
    // no reply exists yet. The coroutine stays parked until answerOldest resumes its continuation
    // with a reply.
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration>) override {
        sent.push_back(report);
        auto park = [this](CheckedContinuation<HIDReport> continuation) { pending_.push_back(continuation); };
        auto reply = co_await withCheckedContinuation<HIDReport>(park);
        co_return reply;
    }
    HIDInputReportStream inputReports() override { throw std::logic_error("not used"); }
    void close() override { closed = true; }

    // Resumes the longest-parked request first, so replies pair with requests in the order they
    // were sent. A request must be pending, since front() on an empty deque is undefined.
    void answerOldest(HIDReport reply) {
        auto continuation = pending_.front();
        pending_.pop_front();
        continuation.resume(std::move(reply));
    }

    std::vector<HIDReport> sent;
    bool closed = false;

private:
    std::deque<CheckedContinuation<HIDReport>> pending_;
};

struct Outcome {
    std::optional<HIDReport> reply;
    std::string error;
};

// Maps each way a send can end onto the Outcome: a reply; "cancelled" when a CancellationError
// escapes directly; or "not sent: " plus the inner error's message when the failure arrives
// wrapped in HIDAuthorizedReportNotSent. Any other exception leaves the coroutine.
asio::awaitable<void> send(std::shared_ptr<HIDDeviceHandle> handle, HIDReport report,
                           std::optional<HIDDeviceHandle::Preflight> preflight, Outcome* outcome) {
    try {
        if (preflight) {
            auto reply = co_await handle->sendReport(std::move(report), std::nullopt, *preflight);
            outcome->reply = std::move(reply);
        } else {
            auto reply = co_await handle->sendReport(std::move(report), std::nullopt);
            outcome->reply = std::move(reply);
        }
    } catch (const HIDAuthorizedReportNotSent& notSent) {
        try {
            // Rethrowing the wrapped exception lets the catch clauses sort it by dynamic type. A
            // cancellation inside it becomes "not sent: cancelled", which the tests tell apart
            // from a plain "cancelled" send that left the queue earlier.
            std::rethrow_exception(notSent.underlying());
        } catch (const CancellationError&) {
            outcome->error = "not sent: cancelled";
        } catch (const std::exception& error) {
            outcome->error = std::string("not sent: ") + error.what();
        }
    } catch (const CancellationError&) {
        outcome->error = "cancelled";
    }
}

class GatedHIDDeviceHandleTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<ManualHIDDeviceHandle> first = std::make_shared<ManualHIDDeviceHandle>();
    std::shared_ptr<ManualHIDDeviceHandle> second = std::make_shared<ManualHIDDeviceHandle>();

    // poll leaves the context stopped once ready work runs out, so restart is needed before every
    // later poll. poll runs only ready handlers, so sends parked on the device or the gate stay
    // suspended.
    void drain() {
        io.restart();
        io.poll();
    }

    // Returns the Task so a test can cancel it. The Outcome is written through a pointer, so it
    // must stay alive while the task can still finish.
    Task<void> start(std::shared_ptr<HIDDeviceHandle> handle, HIDReport report, Outcome& outcome,
                     std::optional<HIDDeviceHandle::Preflight> preflight = std::nullopt) {
        return spawnTask(io.get_executor(), send(std::move(handle), std::move(report), std::move(preflight), &outcome));
    }
};

TEST_F(GatedHIDDeviceHandleTest, HandlesOfOneTransportTakeTurnsAndOtherTransportsDoNotWait) {
    auto shared = HIDReportGate::make();
    auto a = std::make_shared<GatedHIDDeviceHandle>(first, shared, false);
    auto b = std::make_shared<GatedHIDDeviceHandle>(second, shared, false);
    Outcome aOutcome, bOutcome;
    // a and b wrap different devices but share one gate, so b's report must not reach `second`
    // until a's exchange is answered.
    start(a, {0x11, 0x01}, aOutcome);
    start(b, {0x11, 0x02}, bOutcome);
    drain();
    EXPECT_EQ(first->sent.size(), 1u);
    EXPECT_TRUE(second->sent.empty()) << "waits for the first exchange on the same receiver";

    first->answerOldest({0x11, 0x01, 0xAA});
    drain();
    EXPECT_EQ(aOutcome.reply, (HIDReport{0x11, 0x01, 0xAA}));
    EXPECT_EQ(second->sent.size(), 1u);
    second->answerOldest({0x11, 0x02, 0xBB});
    drain();
    EXPECT_EQ(bOutcome.reply, (HIDReport{0x11, 0x02, 0xBB}));
    EXPECT_FALSE(shared->isLocked());

    // `other` wraps the same device `second` with a fresh gate, so the gate, not the device,
    // decides who waits.
    auto other = std::make_shared<GatedHIDDeviceHandle>(second, HIDReportGate::make(), false);
    Outcome cOutcome, dOutcome;
    start(a, {0x11, 0x03}, cOutcome);
    start(other, {0x11, 0x04}, dOutcome);
    drain();
    EXPECT_EQ(first->sent.size(), 2u);
    EXPECT_EQ(second->sent.size(), 2u) << "another receiver's gate does not wait";
    first->answerOldest({0x11, 0x03});
    second->answerOldest({0x11, 0x04});
    drain();
    EXPECT_TRUE(cOutcome.reply && dOutcome.reply);
}

TEST_F(GatedHIDDeviceHandleTest, CheckedSendRunsItsCheckUnderTheGateAndSendsNothingWhenItFails) {
    auto gate = HIDReportGate::make();
    auto busy = std::make_shared<GatedHIDDeviceHandle>(first, gate, false);
    auto checked = std::make_shared<GatedHIDDeviceHandle>(second, gate, false);
    Outcome busyOutcome, refusedOutcome, passedOutcome;
    int checks = 0;
    HIDDeviceHandle::Preflight refuse = [&checks] {
        ++checks;
        throw std::runtime_error("superseded");
    };
    HIDDeviceHandle::Preflight pass = [&checks] { ++checks; };

    start(busy, {0x11, 0x01}, busyOutcome);
    // Both checked sends queue behind busy. When the gate passes, refuse throws, so nothing is
    // written and the error is wrapped. Then pass runs, giving checks == 2 and second->sent ==
    // {{0x11, 0x03}}.
    start(checked, {0x11, 0x02}, refusedOutcome, refuse);
    start(checked, {0x11, 0x03}, passedOutcome, pass);
    drain();
    EXPECT_EQ(checks, 0) << "the check waits for the gate, to run right before the report leaves";

    first->answerOldest({0x11, 0x01});
    drain();
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(refusedOutcome.error, "not sent: superseded");
    EXPECT_EQ(second->sent, (std::vector<HIDReport>{{0x11, 0x03}}));
    second->answerOldest({0x11, 0x03, 0x01});
    drain();
    EXPECT_EQ(passedOutcome.reply, (HIDReport{0x11, 0x03, 0x01}));
    EXPECT_FALSE(gate->isLocked());
}

TEST_F(GatedHIDDeviceHandleTest, CancellationStopsOnlyCancellableAndCheckedSendsBeforeTheyLeave) {
    auto gate = HIDReportGate::make();
    auto active = std::make_shared<GatedHIDDeviceHandle>(first, gate, false);
    // probe shares active's gate; the probe and the checked send react to cancellation, while the
    // plain write through active keeps its place.
    const auto probe = GatedHIDDeviceHandle::cancellableCopy(active);
    EXPECT_EQ(GatedHIDDeviceHandle::cancellableCopy(first), first) << "an ungated handle is used as it is";

    Outcome holding, probing, writing, checkedWrite;
    start(active, {0x11, 0x01}, holding);
    auto probeTask = start(probe, {0x11, 0x02}, probing);
    auto writeTask = start(active, {0x11, 0x03}, writing);
    auto checkedTask = start(active, {0x11, 0x04}, checkedWrite, HIDDeviceHandle::Preflight([] {}));
    drain();
    // Cancelling after the drain means all three sends are already queued behind `holding`.
    probeTask.cancel();
    writeTask.cancel();
    checkedTask.cancel();
    drain();
    EXPECT_EQ(probing.error, "cancelled") << "the probe left the queue at once";

    first->answerOldest({0x11, 0x01});
    drain();
    // The active handle's write keeps its place and goes out; the checked one refuses when its turn comes.
    EXPECT_EQ(first->sent, (std::vector<HIDReport>{{0x11, 0x01}, {0x11, 0x03}}));
    // Answering the write releases the gate to the checked send, which now sees its cancellation
    // and refuses, so `sent` stays at two reports.
    first->answerOldest({0x11, 0x03});
    drain();
    EXPECT_EQ(writing.reply, (HIDReport{0x11, 0x03}));
    EXPECT_EQ(checkedWrite.error, "not sent: cancelled");
    EXPECT_EQ(first->sent.size(), 2u);
    EXPECT_FALSE(gate->isLocked());
}

} // namespace
} // namespace korvel::gated_hid_device_handle_test
