/*
 * Tests ReceiverTargetVerification::verify, which checks that a receiver slot still holds the
 * mouse an operation was started for. The fixture pairs a simulated mouse into slot 2 of a Bolt
 * receiver and reaches it through a handle that answers each request synchronously. It then builds
 * the operation context and the active target state for that slot. `verify()` runs the check to
 * completion on a local io_context and returns the exception it raised, if any. Refusals are
 * expected as DeviceError operationSuperseded, and the handle's `sent` counter shows whether a
 * refusal came before any request.
 */
#include "KorvelDeviceRuntime/ReceiverTargetVerification.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/HIDError.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvel::receiver_target_verification_test {
namespace {

// A handle straight onto a simulated receiver: each request gets the receiver's matching reply.
class SimulatedEndpointHandle final : public HIDDeviceHandle {
public:
    // Input reports from the endpoint land in `inbox_` while writeOutputReport runs. The handler
    // captures `this`, so the destructor unregisters it.
    explicit SimulatedEndpointHandle(std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint)
        : endpoint_(std::move(endpoint)) {
        endpoint_->setInputReportHandler([this](std::vector<uint8_t> report) { inbox_.push_back(std::move(report)); });
    }
    ~SimulatedEndpointHandle() override { endpoint_->setInputReportHandler(nullptr); }

    using HIDDeviceHandle::sendReport;
    // Clearing the inbox first leaves only replies to this request. A reply matches when it is
    // longer than four bytes and has the same byte 1, and either the same bytes 2 and 3 or 0x8F in
    // byte 2. The timeout argument is ignored; with no matching reply, a timeout error is thrown
    // at once.
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration>) override {
        ++sent;
        inbox_.clear();
        endpoint_->writeOutputReport(report);
        for (const auto& reply : inbox_) {
            const bool answers = reply.size() > 4 && reply[1] == report[1] &&
                                 ((reply[2] == report[2] && reply[3] == report[3]) || reply[2] == 0x8F);
            if (answers) co_return reply;
        }
        throw HIDError::timeout();
    }
    HIDInputReportStream inputReports() override { throw std::logic_error("not used"); }
    void close() override {}

    // Counts requests sent through this handle; each `reset` makes a new handle, so the count
    // starts at zero per case.
    int sent = 0;

private:
    std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint_;
    std::vector<HIDReport> inbox_;
};

// A default simulated mouse with only its wireless product ID and four serial bytes changed.
std::shared_ptr<sim::SimulatedMouse> mouse(uint16_t wirelessPID, std::array<uint8_t, 4> serial) {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.wirelessProductID = wirelessPID;
    profile.serial = serial;
    return std::make_shared<sim::SimulatedMouse>(profile);
}

// Only a DeviceError of kind operationSuperseded counts; any other exception gives false.
bool isSuperseded(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DeviceError& deviceError) {
        return deviceError.kind() == DeviceError::Kind::operationSuperseded;
    } catch (...) {
        return false;
    }
}

// Slot 2 of a Bolt receiver, adopted with the pairing record the receiver reported.
class ReceiverTargetVerificationTest : public ::testing::Test {
public:
    asio::io_context io;
    VirtualClock clock;
    sim::SimulatedHIDBus bus;
    std::shared_ptr<sim::SimulatedReceiver> receiver;
    std::shared_ptr<SimulatedEndpointHandle> handle;
    // These two epochs go into the context with generation 0; moving either during the read must
    // supersede the operation.
    std::shared_ptr<DeviceMutationEpoch> mutationEpoch = DeviceMutationEpoch::make();
    std::shared_ptr<DeviceMutationEpoch> featureMutationEpoch = DeviceMutationEpoch::make();
    DeviceOperationContext context;
    DeviceOperationContext::PresentTarget present;
    ActiveTargetState target;

    void SetUp() override { reset(); }

    // A fresh receiver and a fresh operation on it.
    void reset() {
        receiver = sim::SimulatedReceiver::make(clock, sim::SimulatedReceiver::Family::bolt);
        receiver->pair(2, mouse(0x4082, {0x1A, 0x2B, 0x3C, 0x4D}));
        bus.plug(receiver);
        handle = std::make_shared<SimulatedEndpointHandle>(receiver);
        // The present target matches slot 2: product 0x4082, receiver product 0xC548, and no HID
        // device ref.
        present = {handle, std::nullopt, "serial-00000000000000AB", uint16_t{0x4082}, uint16_t{0xC548}, 2};
        context = {0,
                   mutationEpoch,
                   0,
                   featureMutationEpoch,
                   handle,
                   present.deviceRef,
                   present.transportIdentity,
                   present.productID,
                   present.transportProductID,
                   2,
                   {},
                   0,
                   std::nullopt};
        target.activeTargetIsReceiverBacked = true;
        // The serial text "1A2B3C4D" is the hex spelling of the mouse's serial bytes {0x1A, 0x2B,
        // 0x3C, 0x4D}.
        target.activePairingInfo = ReceiverPairingInfo{2, 0x4082, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
    }

    // Runs the verification to its end; the error, or none when it passed.
    std::exception_ptr verify(std::function<void()> duringRead = {}) {
        std::exception_ptr failure;
        bool finished = false;
        // The present-target callback runs the optional hook first and returns `present`
        // afterwards, so anything the hook changes is what verify sees on the read.
        auto presentTarget = [this, duringRead] {
            if (duringRead) duringRead();
            return present;
        };
        // The pointers refer to this function's locals, which outlive the coroutine because
        // io.run() below only returns once no work is left.
        auto run = [](DeviceOperationContext context, ActiveTargetState target,
                      ReceiverTargetVerification::PresentTarget presentTarget, std::exception_ptr* failure,
                      bool* finished) -> asio::awaitable<void> {
            try {
                co_await ReceiverTargetVerification::verify(std::move(context), std::move(target),
                                                            std::move(presentTarget));
            } catch (...) {
                *failure = std::current_exception();
            }
            *finished = true;
        };
        spawnTask(io.get_executor(), run(context, target, presentTarget, &failure, &finished));
        io.restart();
        io.run();
        // Checks that the coroutine reached its end rather than stalling with work outstanding.
        EXPECT_TRUE(finished);
        return failure;
    }
};

TEST_F(ReceiverTargetVerificationTest, PassesWhileTheSlotHoldsTheSameMouse) {
    EXPECT_EQ(verify(), nullptr);
    EXPECT_GT(handle->sent, 0);
}

// Each case removes something needed to confirm the slot: a usable serial, a pairing for this
// slot, a receiver slot index, a receiver transport, or a transport identity. In every case verify
// refuses before sending a single request.
TEST_F(ReceiverTargetVerificationTest, RefusesWithoutAnyRequestWhenNothingCanBeConfirmed) {
    const struct {
        const char* name;
        std::function<void(ReceiverTargetVerificationTest&)> change;
    } cases[] = {
        {"serial of only white space", [](auto& t) { t.target.activePairingInfo->serial = " \n"; }},
        {"no serial", [](auto& t) { t.target.activePairingInfo->serial.reset(); }},
        {"no pairing for the slot", [](auto& t) { t.target.activePairingInfo->deviceIndex = 3; }},
        {"not a receiver slot", [](auto& t) { t.context.deviceIndex = 7; }},
        {"transport is not a receiver", [](auto& t) { t.context.transportProductID = 0xB023; }},
        {"no transport identity", [](auto& t) { t.context.transportIdentity = ""; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.change(*this);
        EXPECT_TRUE(isSuperseded(verify()));
        EXPECT_EQ(handle->sent, 0);
    }
}

// A target that is not receiver-backed, at the direct index 0xFF, passes without querying the
// receiver.
TEST_F(ReceiverTargetVerificationTest, DirectTargetPassesWithoutAnyRequest) {
    target.activeTargetIsReceiverBacked = false;
    context.deviceIndex = 0xFF;
    EXPECT_EQ(verify(), nullptr);
    EXPECT_EQ(handle->sent, 0);
}

// Here verify does query the receiver but finds a mismatch. The mismatch is a different mouse
// serial, another wireless PID, a serial with a trailing space, or an empty slot. Other cases
// change the runtime during the read through the hook: an epoch moves or the handle is replaced.
// The trailing-space case fails at the comparison, whereas a serial of only white space is refused
// earlier with no request.
TEST_F(ReceiverTargetVerificationTest, RefusesWhenTheSlotOrTheRuntimeChangedMeanwhile) {
    const struct {
        const char* name;
        std::function<void(ReceiverTargetVerificationTest&)> change;
        std::function<void(ReceiverTargetVerificationTest&)> duringRead;
    } cases[] = {
        {"another mouse in the slot",
         [](auto& t) {
             t.receiver->unpair(2);
             t.receiver->pair(2, mouse(0x4082, {0x5E, 0x6F, 0x7A, 0x8B}));
         },
         {}},
        {"other wireless product id", [](auto& t) { t.target.activePairingInfo->wirelessPID = 0x405E; }, {}},
        {"serial compared untrimmed", [](auto& t) { t.target.activePairingInfo->serial = "1A2B3C4D "; }, {}},
        {"slot emptied", [](auto& t) { t.receiver->unpair(2); }, {}},
        {"discovery generation moved during the read", {}, [](auto& t) { t.mutationEpoch->setValue(1); }},
        {"feature generation moved during the read", {}, [](auto& t) { t.featureMutationEpoch->setValue(1); }},
        {"handle replaced during the read",
         {},
         [](auto& t) { t.present.handle = std::make_shared<testing::InertHIDDeviceHandle>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.change) c.change(*this);
        // `c` is captured by reference, and the std::function built here is used only within this
        // verify call.
        auto self = this;
        EXPECT_TRUE(isSuperseded(verify(c.duringRead ? std::function<void()>([self, &c] { c.duringRead(*self); })
                                                     : std::function<void()>())));
    }
}

} // namespace
} // namespace korvel::receiver_target_verification_test
