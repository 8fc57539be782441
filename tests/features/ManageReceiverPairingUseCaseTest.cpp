/*
 * Checks ManageReceiverPairingUseCase against a scripted HID handle that records each request and
 * returns queued replies or errors. A table of write operations drives three loop tests: reply
 * matching, send-error propagation and a failing preflight. Each entry pairs an operation with the
 * exact report it must send, the ack that confirms it and whether it runs the caller's preflight.
 * Two further tests cover the slot range the unpair calls accept, and a coroutine whose caller is
 * cancelled partway: its close must still be sent, while a later checked write is refused.
 */
#include "features/ManageReceiverPairingUseCase.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace korvel::manage_receiver_pairing_use_case_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;
using Reply = std::variant<HIDReport, std::exception_ptr>;
using Operation = std::function<asio::awaitable<bool>(HIDDeviceHandle&, HIDDeviceHandle::Preflight)>;

// Register SETs at the receiver (index 0xFF, sub id 0x80) and the receiver's answers.
const HIDReport openFor30s = {0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x1E};
const HIDReport closeLock = {0x10, 0xFF, 0x80, 0xB2, 0x02, 0x00, 0x00};
const HIDReport unpairSlot3 = {0x10, 0xFF, 0x80, 0xB2, 0x03, 0x03, 0x00};
const HIDReport announceDevices = {0x10, 0xFF, 0x80, 0x02, 0x02, 0x00, 0x00};
const HIDReport pairingAck = {0x10, 0xFF, 0x80, 0xB2, 0x00, 0x00, 0x00};
const HIDReport connectionAck = {0x10, 0xFF, 0x80, 0x02, 0x00, 0x00, 0x00};
// Builds the receiver's error reply for a write, putting the request's sub id and register address
// after the fixed prefix and the error code after them.
HIDReport setError(uint8_t address, uint8_t code, uint8_t subID = 0x80) {
    return {0x10, 0xFF, 0x8F, subID, address, code, 0x00};
}
// A Bolt receiver's writes: discovery through short register 0xC0, pairing through long register
// 0xC1 (sub id 0x82, acknowledged in a short report).
HIDReport longWrite(std::initializer_list<uint8_t> head) {
    // Pads the given head with zeros to the 20-byte long report length, so each expected long
    // write below lists only its leading bytes.
    HIDReport report(head);
    report.resize(20, 0);
    return report;
}
const HIDReport discoverFor30s = {0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01, 0x00};
const HIDReport cancelDiscovery = {0x10, 0xFF, 0x80, 0xC0, 0x00, 0x02, 0x00};
const HIDReport discoveryAck = {0x10, 0xFF, 0x80, 0xC0, 0x00, 0x00, 0x00};
// Its six address bytes reappear in pairBoltMouse and cancelBoltPairing, so those expected reports
// must change together with this device.
const BoltPairing::DiscoveredDevice boltMouse{0x0001, 0x02, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0x00, "MX"};
const HIDReport pairBoltMouse = longWrite({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                           0x00, 0x0A});
const HIDReport cancelBoltPairing = longWrite({0x11, 0xFF, 0x82, 0xC1, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                               0x66});
const HIDReport unpairBoltSlot3 = longWrite({0x11, 0xFF, 0x82, 0xC1, 0x03, 0x03});
const HIDReport boltPairingAck = {0x10, 0xFF, 0x82, 0xC1, 0x00, 0x00, 0x00};

// Every operation lambda calls this one const instance, so each tested method must be callable on
// a const object.
const ManageReceiverPairingUseCase useCase;

// The three checked writes and the close, each with the request it must send and its ack.
struct Write {
    const char* name;
    Operation run;
    HIDReport request;
    HIDReport ack;
    // Register byte used by the first test to build the wrong replies (error echo, GET reply, slot
    // reply) and to choose which foreign ack to send.
    uint8_t address;
    // False marks a write that takes no preflight: the tests expect zero preflight calls, send
    // errors returned as false instead of thrown, and they skip it in the preflight-failure test.
    bool checked = true;
    // Sub id that the receiver's error reply echoes for this write; 0x82 for the long-register
    // writes.
    uint8_t subID = 0x80;
};
// The lambdas adapt each method to the common Operation signature; the unchecked ones ignore the
// preflight argument.
const Write writes[] = {
    {"open", [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight p) { return useCase.openPairingLock(h, 30, p); },
     openFor30s, pairingAck, 0xB2},
    {"unpair", [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight p) { return useCase.unpair(h, 3, p); }, unpairSlot3,
     pairingAck, 0xB2},
    {"arrival",
     [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight p) { return useCase.requestDeviceArrivalReport(h, p); },
     announceDevices, connectionAck, 0x02},
    {"close", [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight) { return useCase.closePairingLock(h); }, closeLock,
     pairingAck, 0xB2, false},
    {"Bolt discovery",
     [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight p) { return useCase.startBoltDiscovery(h, 30, p); },
     discoverFor30s, discoveryAck, 0xC0},
    {"Bolt discovery cancel",
     [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight) { return useCase.cancelBoltDiscovery(h); }, cancelDiscovery,
     discoveryAck, 0xC0, false},
    {"Bolt pair",
     [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight p) { return useCase.pairBoltDevice(h, boltMouse, p); },
     pairBoltMouse, boltPairingAck, 0xC1, true, 0x82},
    {"Bolt pairing cancel",
     [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight) { return useCase.cancelBoltPairing(h, boltMouse.address); },
     cancelBoltPairing, boltPairingAck, 0xC1, false, 0x82},
    {"Bolt unpair", [](HIDDeviceHandle& h, HIDDeviceHandle::Preflight p) { return useCase.unpairBolt(h, 3, p); },
     unpairBoltSlot3, boltPairingAck, 0xC1, true, 0x82},
};

// Only the write's own ack yields true. An error, another register's ack, a GET-style reply and a
// reply from a slot index all yield false. In every case exactly one request is sent with a 1200
// ms timeout. A checked write runs its preflight exactly once.
TEST(ManageReceiverPairingUseCaseTest, EachWriteIsOneSetAcknowledgedOnlyByItsOwnReply) {
    for (const auto& write : writes) {
        const struct {
            const char* name;
            HIDReport reply;
            bool acknowledged;
        } cases[] = {
            {"acknowledged", write.ack, true},
            {"receiver error", setError(write.address, 0x03, write.subID), false},
            {"ack of another register", write.address == 0xB2 ? connectionAck : pairingAck, false},
            {"GET reply of the register", {0x10, 0xFF, 0x81, write.address, 0x00, 0x00, 0x00}, false},
            {"from a slot", {0x10, 0x01, 0x80, write.address, 0x00, 0x00, 0x00}, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << write.name << ": " << c.name);
            // A fresh handle for each case keeps requests() limited to this case's traffic.
            ScriptedHIDDeviceHandle handle;
            handle.reply(c.reply);
            int checks = 0;
            // The preflight lambda counts its calls so the last expectation can check how often
            // the use case ran it.
            EXPECT_EQ(runToEnd(write.run(handle, [&] { ++checks; })), c.acknowledged);
            ASSERT_EQ(handle.requests().size(), 1u);
            EXPECT_EQ(handle.requests()[0].report, write.request);
            EXPECT_EQ(handle.requests()[0].timeout, Duration(1200ms));
            EXPECT_EQ(checks, write.checked ? 1 : 0);
        }
    }
}

// Timeouts and closed handles propagate unchanged from checked writes, but unchecked writes
// swallow them and return false; in both cases the single request was attempted.
TEST(ManageReceiverPairingUseCaseTest, SendErrorsReachTheCallerExceptForTheClose) {
    for (const auto& write : writes) {
        const bool isClose = !write.checked;
        for (const auto& error : {HIDError::timeout(), HIDError::closed()}) {
            SCOPED_TRACE(::testing::Message() << write.name << ": " << error.what());
            ScriptedHIDDeviceHandle handle;
            handle.fail(error);
            if (isClose) {
                // Unchecked writes are handed a null preflight, which their lambdas never use.
                EXPECT_FALSE(runToEnd(write.run(handle, nullptr)));
            } else {
                try {
                    runToEnd(write.run(handle, nullptr));
                    ADD_FAILURE() << "no error";
                } catch (const HIDError& thrown) {
                    EXPECT_EQ(thrown, error);
                }
            }
            EXPECT_EQ(handle.requests().size(), 1u);
        }
    }
}

// A throwing preflight aborts a checked write before anything is sent. The thrown exception
// arrives wrapped in HIDAuthorizedReportNotSent, and underlying() still yields the original
// runtime_error.
TEST(ManageReceiverPairingUseCaseTest, FailedPreSendCheckSendsNothing) {
    for (const auto& write : writes) {
        if (!write.checked) continue;
        SCOPED_TRACE(write.name);
        ScriptedHIDDeviceHandle handle;
        handle.reply(write.ack);
        try {
            runToEnd(write.run(handle, [] { throw std::runtime_error("superseded"); }));
            ADD_FAILURE() << "no error";
        } catch (const HIDAuthorizedReportNotSent& notSent) {
            try {
                std::rethrow_exception(notSent.underlying());
            } catch (const std::runtime_error& underlying) {
                EXPECT_STREQ(underlying.what(), "superseded");
            }
        }
        EXPECT_TRUE(handle.requests().empty());
    }
}

// Slots 0, 7 and 0xFF are refused with false by both unpair and unpairBolt, before the preflight
// and before any send, even though this handle would ack anything.
TEST(ManageReceiverPairingUseCaseTest, UnpairOnlyTakesSlotsOneToSix) {
    for (const uint8_t slot : {0, 7, 0xFF}) {
        SCOPED_TRACE(int(slot));
        ScriptedHIDDeviceHandle handle;
        handle.respondWith([](const HIDReport&) { return pairingAck; });
        int checks = 0;
        EXPECT_FALSE(runToEnd(useCase.unpair(handle, slot, [&] { ++checks; })));
        EXPECT_FALSE(runToEnd(useCase.unpairBolt(handle, slot, [&] { ++checks; })));
        EXPECT_TRUE(handle.requests().empty());
        EXPECT_EQ(checks, 0);
    }
    // Slot 6 is the upper bound that still goes out, and its number appears in byte 5 of the
    // request.
    ScriptedHIDDeviceHandle handle;
    handle.reply(pairingAck);
    EXPECT_TRUE(runToEnd(useCase.unpair(handle, 6, nullptr)));
    EXPECT_EQ(handle.sentReports(), (std::vector<HIDReport>{{0x10, 0xFF, 0x80, 0xB2, 0x03, 0x06, 0x00}}));
}

// A runtime clean-up: the open is answered after the operation was cancelled; the close still goes
// out, a further checked write does not.
asio::awaitable<std::vector<std::string>> openThenCleanUp(HIDDeviceHandle& handle) {
    // Each outcome is recorded as a string, so the test can compare the whole sequence once the
    // task ends.
    std::vector<std::string> steps;
    const bool opened = co_await useCase.openPairingLock(handle, 30, nullptr);
    steps.push_back(opened ? "opened" : "not opened");
    auto executor = co_await asio::this_coro::executor;
    // Yielding once lets the cancel issued from the open's reply take effect, so everything after
    // this point runs in a cancelled task.
    co_await asio::post(executor, asio::use_awaitable); // the cancellation lands
    const bool closed = co_await useCase.closePairingLock(handle);
    steps.push_back(closed ? "closed" : "not closed");
    try {
        co_await useCase.unpair(handle, 3, nullptr);
        steps.push_back("unpair sent");
    } catch (const HIDAuthorizedReportNotSent&) {
        steps.push_back("unpair not sent");
    }
    co_return steps;
}

// The reply callback cancels the task when it sees the open request, yet the open still reports
// success. Afterwards only the open and the close reach the device; the unpair is refused.
TEST(ManageReceiverPairingUseCaseTest, CloseGoesOutForACancelledCaller) {
    asio::io_context io;
    ScriptedHIDDeviceHandle handle;
    Task<std::vector<std::string>> task;
    handle.respondWith([&](const HIDReport& request) {
        if (request == openFor30s) task.cancel();
        return pairingAck;
    });
    // The task is assigned before io.run, so the callback's captured reference refers to this
    // spawned task when the open is answered.
    task = spawnTask(io.get_executor(), openThenCleanUp(handle));
    io.run();
    std::optional<std::vector<std::string>> steps;
    // A second coroutine collects the finished task's value. io.restart is needed because the
    // first run returned after running out of work.
    spawnTask(
        io.get_executor(),
        [](Task<std::vector<std::string>> t, std::optional<std::vector<std::string>>& out) -> asio::awaitable<void> {
            auto value = co_await t.value();
            out = value;
        }(task, steps));
    io.restart();
    io.run();
    ASSERT_TRUE(steps);
    EXPECT_EQ(*steps, (std::vector<std::string>{"opened", "closed", "unpair not sent"}));
    EXPECT_EQ(handle.sentReports(), (std::vector<HIDReport>{openFor30s, closeLock}));
}

} // namespace
} // namespace korvel::manage_receiver_pairing_use_case_test
