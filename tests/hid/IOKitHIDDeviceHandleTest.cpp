/*
 * Drives IOKitHIDDeviceHandle against a simulated endpoint through HandleFixture, which polls the
 * HID run loop and the sender's executor and moves a virtual clock by hand. The tests cover
 * several rules: one outstanding request at a time, reply matching by header and software id, and
 * rotation of the software id. They also cover a circuit breaker that pauses sending after
 * repeated default time-outs, and writes that happen only on the HID loop. Input reports fan out
 * to streams with a bounded buffer, some scoped. The last tests cover close, long-only framing and
 * the cleanup after refused or failed sends.
 */
#include "hid/HIDAuthorizedReportNotSent.h"
#include "tests/hid/HIDTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::io_kit_hid_device_handle_test {
namespace {

using namespace korvel::testing;

// The texts the handle's errors must carry, compared with outcome.text, which record fills from
// what().
const std::string closedText = "The HID device was disconnected while Korvel was waiting for a response.";
const std::string timeoutText = "Timed out waiting for a HID response from the device.";
const std::string circuitText = "HID communication is temporarily paused after repeated timeouts.";
std::string replyText(const HIDReport& reply) { return "reply " + HandleFixture::hex(reply); }

// Only one request may be pending. The second send fails at once with the alreadyResumed text and
// is never written, while the first keeps waiting and takes the echoed reply.
TEST(IOKitHIDDeviceHandleTest, SecondConcurrentSendFailsAtOnceAndTheFirstCompletes) {
    HandleFixture f;
    SendOutcome first, second;
    f.send(first, longRequest());
    f.send(second, longRequest());
    EXPECT_EQ(second.text, "A HID request was started while another request was still pending.");
    EXPECT_FALSE(first.done());
    EXPECT_EQ(f.endpoint->written().size(), 1u) << "the refused request is never written";

    const auto reply = f.echo();
    f.reply(reply);
    EXPECT_EQ(first.text, replyText(reply));
}

TEST(IOKitHIDDeviceHandleTest, RepliesMatchByHeader) {
    // Each reply is made from the function byte the handle wrote (function 1, its software id).
    using Make = HIDReport (*)(uint8_t sent);
    // Each reply is built from the function byte the handle actually wrote, since the handle puts
    // in its own software id. A reply matches when its index matches and its low nibble equals the
    // one sent. A same-index HID++ 2.0 error (0xFF at byte 2) or 1.0 error (0x8F) also completes
    // the send.
    const struct {
        const char* name;
        Make reply;
        bool matches;
    } cases[] = {
        {"echo", [](uint8_t sent) { return longReply(0x01, sent); }, true},
        {"HID++ 2.0 error",
         [](uint8_t sent) {
             return HIDReport{0x11, 0x01, 0xFF, 0x02, sent, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         },
         true},
        {"HID++ 1.0 error of an empty slot",
         [](uint8_t sent) { return HIDReport{0x10, 0x01, 0x8F, 0x02, sent, 0x09, 0x00}; }, true},
        {"HID++ 1.0 error for another index",
         [](uint8_t sent) { return HIDReport{0x10, 0xFF, 0x8F, 0x02, sent, 0x09, 0x00}; }, false},
        {"other software id",
         [](uint8_t sent) { return longReply(0x01, static_cast<uint8_t>((sent & 0xF0) | ((sent + 1) & 0x0F))); },
         false},
        {"the kernel driver's software id 1",
         [](uint8_t sent) { return longReply(0x01, static_cast<uint8_t>((sent & 0xF0) | 0x01)); }, false},
        {"HID++ 2.0 error with software id 1",
         [](uint8_t sent) {
             const auto kernel = static_cast<uint8_t>((sent & 0xF0) | 0x01);
             return HIDReport{0x11, 0x01, 0xFF, 0x02, kernel, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         },
         false},
        {"other device index", [](uint8_t sent) { return longReply(0x02, sent); }, false},
    };
    // The mismatches are the neighbouring software id, such as 0x12 becoming 0x13 with the
    // function nibble kept, software id 1 even on an error, a 1.0 error from 0xFF and another
    // device index. An unmatched reply leaves the send pending.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandleFixture f;
        SendOutcome outcome;
        f.send(outcome, longRequest());
        // Read after send has drained, so the request has already been written and its software id
        // is known.
        const auto reply = c.reply(f.lastFunctionByte());
        f.reply(reply);
        EXPECT_EQ(outcome.done(), c.matches);
        if (c.matches) {
            EXPECT_EQ(outcome.text, replyText(reply));
        }
    }
}

TEST(IOKitHIDDeviceHandleTest, HIDPP20RequestsRotateTheirSoftwareIDAndRegisterRequestsKeepTheirBytes) {
    HandleFixture f;
    std::vector<int> softwareIDs;
    // Fifteen echoed sends, each completed before the next because only one may be pending. The
    // low nibble runs 2 through 15 and then wraps to 2, skipping 0 and 1, while the function
    // nibble stays 1.
    for (int i = 0; i < 15; ++i) {
        SendOutcome outcome;
        f.send(outcome, longRequest());
        const auto sent = f.endpoint->written().back();
        EXPECT_EQ(sent[3] >> 4, 1) << "the function stays";
        softwareIDs.push_back(sent[3] & 0x0F);
        f.reply(f.echo());
        ASSERT_TRUE(outcome.done());
    }
    EXPECT_EQ(softwareIDs, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2}));

    // Short requests to 0xFF with sub-ids 0x80 to 0x83 are written byte for byte, with no software
    // id put in. A reply equal to the request completes the send.
    for (uint8_t subID : {0x80, 0x81, 0x82, 0x83}) {
        SCOPED_TRACE(subID);
        const HIDReport request = {0x10, 0xFF, subID, 0x02, 0x00, 0x00, 0x00};
        SendOutcome outcome;
        f.send(outcome, request);
        EXPECT_EQ(f.endpoint->written().back(), request);
        f.reply(request);
        EXPECT_EQ(outcome.text, replyText(request));
    }
}

TEST(IOKitHIDDeviceHandleTest, NeitherAKernelReplyNorALateReplyIsTakenForTheReply) {
    HandleFixture f;
    SendOutcome outcome;
    f.send(outcome, longRequest());
    const auto ours = f.echo();
    // The kernels report copies ours but with software id 1 and another payload byte. It must not
    // complete the send, while the true echo that follows does.
    auto kernels = ours;
    kernels[3] = static_cast<uint8_t>((ours[3] & 0xF0) | 0x01);
    kernels[4] = 0x77; // the kernel asked the same function of the same feature
    f.reply(kernels);
    EXPECT_FALSE(outcome.done()) << "the kernel driver's reply passed for ours";
    f.reply(ours);
    EXPECT_EQ(outcome.text, replyText(ours));

    SendOutcome timedOut, next;
    f.send(timedOut, longRequest());
    const auto late = f.echo();
    // With no timeout argument, advancing 2500 ms runs out the default time-out.
    f.advance(2500ms);
    ASSERT_EQ(timedOut.text, timeoutText);
    f.send(next, longRequest()); // the same request again
    // late carries the timed-out request's software id, and the next send has moved on to a new
    // one. So late is ignored and next waits for its own echo.
    f.reply(late);
    EXPECT_FALSE(next.done()) << "the late reply to the timed-out request was taken";
    const auto answer = f.echo();
    f.reply(answer);
    EXPECT_EQ(next.text, replyText(answer));
}

TEST(IOKitHIDDeviceHandleTest, CircuitBreakerCountsOnlyDefaultTimeouts) {
    HandleFixture f;
    // Sends once, lets the given or default time-out run out, and returns the outcome text.
    auto timeOut = [&](std::optional<Duration> timeout) {
        SendOutcome outcome;
        f.send(outcome, longRequest(), timeout);
        f.advance(timeout.value_or(2500ms));
        return outcome.text;
    };

    // Explicit time-outs leave the count at 0, while a default one counts. The count after 739 is
    // 1, and the matched reply at 744 resets it to 0.
    EXPECT_EQ(timeOut(1s), timeoutText);
    EXPECT_EQ(timeOut(1s), timeoutText);
    EXPECT_EQ(timeOut(std::nullopt), timeoutText) << "explicit time-outs did not count";

    SendOutcome answered;
    f.send(answered, longRequest());
    const auto reply = f.echo();
    f.reply(reply);
    EXPECT_EQ(answered.text, replyText(reply));
    EXPECT_EQ(timeOut(std::nullopt), timeoutText) << "the reply reset the count to 0";

    // This is the second counted time-out in a row, which opens the breaker. The next send is
    // refused with the circuit text and nothing is written.
    EXPECT_EQ(timeOut(std::nullopt), timeoutText);
    const auto writes = f.endpoint->written().size();
    SendOutcome refused;
    f.send(refused, longRequest());
    EXPECT_EQ(refused.text, circuitText);
    EXPECT_EQ(f.endpoint->written().size(), writes) << "nothing is written while open";

    // After 29 s the breaker still refuses. One more second ends its window, and the first send
    // after that is written.
    f.advance(29s);
    f.send(refused, longRequest());
    EXPECT_EQ(refused.text, circuitText);

    f.advance(1s);
    // That send times out by default and counts again. Because the count was not cleared, the
    // breaker reopens at once and the next send is refused.
    EXPECT_EQ(timeOut(std::nullopt), timeoutText) << "the first send after the window is written";
    EXPECT_EQ(f.endpoint->written().size(), writes + 1);
    f.send(refused, longRequest());
    EXPECT_EQ(refused.text, circuitText) << "one more counted time-out reopens it at once";
}

// A clock whose time-outs the test fires by hand and which cannot cancel them: the race in which a
// time-out has already started when its request completes.
class HandFiredClock final : public Clock {
public:
    // Time never moves and schedule only stores the work. The default token cancels nothing, so
    // each time-out stays in scheduled until the test calls it.
    Instant now() const override { return Instant{}; }
    TimerToken schedule(Instant, std::function<void()> work) override {
        scheduled.push_back(std::move(work));
        return TimerToken();
    }
    std::vector<std::function<void()>> scheduled;
};

TEST(IOKitHIDDeviceHandleTest, LateTimeoutDoesNotFailTheNextRequest) {
    auto clock = std::make_shared<HandFiredClock>();
    HandleFixture f(receiverEndpoint(), HIDReportFraming::shortAndLong, clock);

    SendOutcome first, second;
    f.send(first, longRequest());
    const auto firstReply = f.echo();
    f.reply(firstReply);
    ASSERT_EQ(first.text, replyText(firstReply));
    f.send(second, longRequest());
    // Two entries: the first request's time-out, still held although that request completed, and
    // the second's.
    ASSERT_EQ(clock->scheduled.size(), 2u);

    // Running the first request's time-out after it completed must not fail the second request,
    // which is now the outstanding one.
    clock->scheduled[0](); // the first request's time-out runs late
    f.drain();
    EXPECT_FALSE(second.done());
    const auto secondReply = f.echo();
    f.reply(secondReply);
    EXPECT_EQ(second.text, replyText(secondReply));
}

TEST(IOKitHIDDeviceHandleTest, WritesRunOnTheHIDThreadNeverOnTheSendersExecutor) {
    HandleFixture f;
    SendOutcome outcome;
    spawnTask(f.io.get_executor(), HandleFixture::record(f.handle->sendReport(longRequest()), outcome));
    // Polling only the sender's executor runs the coroutine but writes nothing. The write happens
    // once the HID loop's context is polled.
    f.io.poll();
    EXPECT_TRUE(f.endpoint->written().empty()) << "the sender's executor wrote the report";
    f.loop->context().poll();
    ASSERT_EQ(f.endpoint->written().size(), 1u);
    const auto reply = f.echo();
    f.reply(reply);
    EXPECT_EQ(outcome.text, replyText(reply));

    // A request that timed out before the HID thread came to it is not written any more.
    SendOutcome late;
    // The earlier poll ran out of work and left io stopped, so it must be restarted before it can
    // run again.
    f.io.restart();
    spawnTask(f.io.get_executor(), HandleFixture::record(f.handle->sendReport(longRequest(), 1s), late));
    f.io.poll();
    // The one-second time-out fires before the HID loop is polled. When drain then runs the loop,
    // the request has already failed and is not written, so the write count stays at 1.
    f.clock.advance(1s);
    f.drain();
    EXPECT_EQ(late.text, timeoutText);
    EXPECT_EQ(f.endpoint->written().size(), 1u);
}

// Collects each report's bytes until next() yields nothing, which happens when the stream ends.
asio::awaitable<void> readAfterGate(HIDInputReportStream stream, std::vector<HIDReport>& seen) {
    while (auto report = co_await stream.next()) seen.push_back(report->toVector());
}

// Keeps the HIDInputReport objects themselves, so the test can compare where their bytes live.
asio::awaitable<void> keepAll(HIDInputReportStream stream, std::vector<HIDInputReport>& seen) {
    while (auto report = co_await stream.next()) seen.push_back(*report);
}

TEST(IOKitHIDDeviceHandleTest, EveryStreamSharesTheOneCopyOfAReport) {
    HandleFixture f;
    std::vector<HIDInputReport> first, second;
    spawnTask(f.io.get_executor(), keepAll(f.handle->inputReports(), first));
    // One unscoped stream and one with a new scope both receive the report. Their bytes point at
    // the same data, so delivery shares one buffer among streams.
    spawnTask(f.io.get_executor(), keepAll(f.handle->inputReports(HIDScopedInputReportHandle::makeScope()), second));
    f.drain();
    f.reply({0x11, 0x01, 0x04, 0x00, 0x2A});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].toVector(), (HIDReport{0x11, 0x01, 0x04, 0x00, 0x2A}));
    EXPECT_EQ(first[0].bytes().data(), second[0].bytes().data()) << "each stream got a copy of its own";
}

TEST(IOKitHIDDeviceHandleTest, SlowSubscriberSeesTheNewest128) {
    HandleFixture f;
    auto stream = f.handle->inputReports();
    // 200 reports arrive before anyone reads. The stream keeps only the newest 128, so the first
    // seen payload byte is 72 (200 − 128) and the last is 199. close ends the stream, so the
    // reader finishes once it has drained what is buffered.
    for (int i = 0; i < 200; ++i) f.endpoint->send({0x11, 0x01, 0x04, 0x00, static_cast<uint8_t>(i)});
    f.drain();
    f.handle->close();

    std::vector<HIDReport> seen;
    spawnTask(f.io.get_executor(), readAfterGate(std::move(stream), seen));
    f.drain();
    ASSERT_EQ(seen.size(), 128u);
    EXPECT_EQ(seen.front()[4], 200 - 128);
    EXPECT_EQ(seen.back()[4], 199);
}

TEST(IOKitHIDDeviceHandleTest, CloseFailsTheWaitingSenderAndEndsEveryStream) {
    HandleFixture f;
    std::vector<HIDReport> first, second;
    spawnTask(f.io.get_executor(), readAfterGate(f.handle->inputReports(), first));
    spawnTask(f.io.get_executor(), readAfterGate(f.handle->inputReports(), second));
    SendOutcome waiting;
    f.send(waiting, longRequest());
    // The notification to feature 0x04 does not answer the pending request, but each open stream
    // receives it.
    f.reply({0x11, 0x01, 0x04, 0x00}); // a notification: every stream sees it, it answers nothing

    // close fails the waiting send with the closed text and ends both streams after the one report
    // they hold.
    f.handle->close();
    f.drain();
    EXPECT_EQ(waiting.text, closedText);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);

    // After close, no stream receives anything. A send fails at once, a new stream ends
    // immediately, and a second close has no effect. The device itself was closed, so writes to it
    // fail.
    f.reply(f.echo());
    EXPECT_EQ(first.size(), 1u) << "a report after close reaches nobody";

    SendOutcome afterClose;
    f.send(afterClose, longRequest());
    EXPECT_EQ(afterClose.text, closedText);
    std::vector<HIDReport> late;
    auto lateReader = spawnTask(f.io.get_executor(), readAfterGate(f.handle->inputReports(), late));
    f.drain();
    EXPECT_TRUE(lateReader.isFinished()) << "a stream of a closed handle ends at once";
    f.handle->close(); // a second close does nothing
    EXPECT_FALSE(f.device->setOutputReport(longRequest()) == kIOReturnSuccess) << "the device was closed";
}

TEST(IOKitHIDDeviceHandleTest, FinishingAScopeEndsOnlyItsStreams) {
    HandleFixture f;
    const auto scope = HIDScopedInputReportHandle::makeScope();
    std::vector<HIDReport> scoped, other;
    auto scopedReader = spawnTask(f.io.get_executor(), readAfterGate(f.handle->inputReports(scope), scoped));
    auto otherReader = spawnTask(f.io.get_executor(), readAfterGate(f.handle->inputReports(), other));
    f.drain();
    // Finishing a scope ends only the streams opened with it. The unscoped stream keeps running
    // and still receives the next report.
    f.handle->finishInputReports(scope);
    f.reply({0x11, 0x01, 0x04, 0x00});
    EXPECT_TRUE(scopedReader.isFinished());
    EXPECT_FALSE(otherReader.isFinished());
    EXPECT_EQ(other.size(), 1u);
}

TEST(IOKitHIDDeviceHandleTest, BluetoothSendsLongReportsAndIgnoresShortOnes) {
    HandleFixture f(bluetoothEndpoint(), HIDReportFraming::longOnly);
    std::vector<HIDReport> seen;
    spawnTask(f.io.get_executor(), readAfterGate(f.handle->inputReports(), seen));
    SendOutcome outcome;
    // Under long-only framing, the short request is written as a 20-byte report with id 0x11.
    f.send(outcome, {0x10, 0xFF, 0x81, 0x02, 0x00, 0x00, 0x00});
    ASSERT_EQ(f.endpoint->written().size(), 1u);
    EXPECT_EQ(f.endpoint->written()[0].size(), 20u);
    EXPECT_EQ(f.endpoint->written()[0][0], 0x11);

    // An incoming short report is dropped before matching and before the streams. The long form of
    // the same header then completes the send and reaches the stream.
    f.reply({0x10, 0xFF, 0x81, 0x02, 0x00, 0x00, 0x00});
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(outcome.done()) << "a short report is dropped before the matcher";
    HIDReport longForm = {0x11, 0xFF, 0x81, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    f.reply(longForm);
    EXPECT_EQ(outcome.text, "reply " + HandleFixture::hex(longForm));
    EXPECT_EQ(seen.size(), 1u);

    SendOutcome unframeable;
    // Id 0x20 cannot be framed, so the send fails with the EINVAL text. It leaves nothing pending,
    // so the next send is not refused as a second request and simply waits.
    f.send(unframeable, {0x20, 0xFF, 0x00, 0x00});
    EXPECT_EQ(unframeable.text, "Failed to write a HID report to the device's hidraw node: invalid argument (EINVAL).");
    SendOutcome next;
    f.send(next, longRequest(0xFF));
    EXPECT_FALSE(next.done()) << "the refused report left nothing outstanding";
}

TEST(IOKitHIDDeviceHandleTest, SendErrorsAndRefusedChecksLeaveNothingOutstanding) {
    HandleFixture f;
    SendOutcome refused;
    // The check runs before writing. Its exception fails the send with its own message, and
    // nothing reaches the endpoint.
    auto check = [] { throw std::runtime_error("operation superseded"); };
    spawnTask(f.io.get_executor(),
              HandleFixture::record(f.handle->sendReport(longRequest(), std::nullopt, check), refused));
    f.drain();
    EXPECT_EQ(refused.text, "operation superseded");
    EXPECT_TRUE(f.endpoint->written().empty());

    // With the endpoint unplugged, the write fails with the ENODEV text and the time-out timer is
    // cancelled. After plugging it back in, the next send completes normally, so the failure left
    // nothing outstanding.
    f.bus.unplug(f.endpoint);
    SendOutcome unplugged;
    f.send(unplugged, longRequest());
    EXPECT_EQ(unplugged.text, "Failed to write a HID report to the device's hidraw node: no such device (ENODEV).");
    EXPECT_EQ(f.clock.pendingTimerCount(), 0u) << "the time-out was cancelled";
    f.bus.plug(f.endpoint);
    SendOutcome accepted;
    f.send(accepted, longRequest());
    const auto reply = f.echo();
    f.reply(reply);
    EXPECT_EQ(accepted.text, replyText(reply));
}

} // namespace
} // namespace korvel::io_kit_hid_device_handle_test
