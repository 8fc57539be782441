// Discovery through the Linux hidraw back-end: a simulated Unifying receiver with a mouse in slot 2
// is served as a hidraw node through FUSE, found through a fake sysfs tree, and monitored by a
// runtime on the real HID thread and the real clock. The slot is adopted and hydrated, the getters
// show the mouse, and a DPI write reaches it.
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/InMemoryProfilePersistence.h"
#include "concurrency/ContinuousClock.h"
#include "concurrency/GlobalQueue.h"
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/HIDManager.h"
#include "platform/hid/HidrawHIDSystem.h"
#include "platform/hid/InMemoryHIDAccessChecker.h"
#include "platform/hid/SysfsHIDDeviceEnumerator.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"
#include "tests/features/SimulatedMousePlatform.h"
#include "tests/platform/hid/FuseHidrawServer.h"
#include "tests/platform/hid/HidrawFakeSysfs.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace korvel::device_runtime_hidraw_end_to_end_test {
namespace {

using namespace std::chrono_literals;
using Peer = DeviceRuntimeTestPeer;
using Report = std::vector<uint8_t>;

// Generous: the sanitizers slow every hop, and the FUSE round trips add to it.
constexpr auto conditionDeadline = 30s;

class DeviceRuntimeHidrawEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        slotMouse_ = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
        auto state = slotMouse_->state();
        state.dpi = 1600;
        slotMouse_->setState(state);
        receiver_ = sim::SimulatedReceiver::make(simulatorClock_, sim::SimulatedReceiver::Family::unifying);
        receiver_->pair(2, slotMouse_);
        // A real Unifying receiver answers a request to an empty slot with 0x09.
        receiver_->setEmptySlotErrorCode(0x09);
        bus_.plug(receiver_); // a receiver sends reports only while plugged

        const auto& description = receiver_->description();
        test::FuseHidrawServer::NodeDescription node{"hidraw0",
                                                     description.busType,
                                                     description.vendorID,
                                                     description.productID,
                                                     description.product,
                                                     description.reportDescriptor,
                                                     0};
        std::string whyNot;
        server_ = test::FuseHidrawServer::mount(sysfs_.devRoot(), {node}, whyNot);
        if (!server_) {
            KORVEL_UNAVAILABLE("no FUSE here, so no served hidraw node: " << whyNot);
        }
        // Ids, name and descriptor come from the node's ioctls.
        sysfs_.addDevice("hidraw0", "HID_PHYS=usb-0000:00:14.0-2/input2\nHID_UNIQ=\n", {});
        server_->setWriteHandler("hidraw0",
                                 [receiver = receiver_](Report report) { receiver->writeOutputReport(report); });
        receiver_->setInputReportHandler(
            [server = server_.get()](Report report) { server->queueInputReport("hidraw0", std::move(report)); });

        system_ = std::make_unique<HidrawHIDSystem>(
            std::make_shared<SysfsHIDDeviceEnumerator>(sysfs_.sysfsRoot(), sysfs_.devRoot()));
        manager_ = std::make_shared<HIDManager>(*system_, clock_);
        auto access = std::make_shared<InMemoryHIDAccessChecker>();
        access->listenPreflight = true;
        DeviceRuntime::Collaborators collaborators;
        collaborators.hidManager = manager_;
        collaborators.accessChecker = access;
        collaborators.profilePersistence = std::make_shared<InMemoryProfilePersistence>();
        collaborators.continuousClock = clock_;
        collaborators.suspendingClock = clock_;
        collaborators.wallClock = [] { return testing::RuntimeHarness::wallNow; };
        collaborators.uuids = std::make_shared<SequentialUUIDGenerator>();
        collaborators.blockingExecutor = io_.get_executor();
        runtime_ = DeviceRuntime::make(io_.get_executor(), std::move(collaborators));
    }

    void TearDown() override {
        if (runtime_) {
            if (!monitoring_.isFinished()) {
                try {
                    run(runtime_->stopMonitoring());
                } catch (...) {
                    ADD_FAILURE() << "stopMonitoring did not end";
                }
            }
            runtime_.reset();
        }
        if (manager_) manager_->stop();
        io_.restart();
        io_.poll();
        queue_.shutdown();
        if (receiver_) receiver_->setInputReportHandler(nullptr);
        server_.reset(); // unmounts before the folder goes
    }

    // Runs the runtime's loop on this thread until `done` holds; replies and timers arrive from
    // the HID thread and the global queue in real time.
    void runUntil(const std::function<bool()>& done, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + conditionDeadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("not within " + std::to_string(conditionDeadline.count()) + " s: " + what);
            io_.restart();
            io_.run_one_for(100ms);
        }
    }

    template <typename T>
    T run(asio::awaitable<T> operation) {
        using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        auto task = spawnTask(io_.get_executor(),
                              testing::SimulatedMousePlatform::capture<T>(std::move(operation), value, error, done));
        runUntil([&] { return done; }, "an operation on the runtime");
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*value);
    }

    test::HidrawFakeSysfs sysfs_;
    VirtualClock simulatorClock_; // no latency is scripted, so the receiver answers within each write
    std::shared_ptr<sim::SimulatedMouse> slotMouse_;
    std::shared_ptr<sim::SimulatedReceiver> receiver_;
    sim::SimulatedHIDBus bus_;
    std::unique_ptr<test::FuseHidrawServer> server_;
    GlobalQueue queue_;
    std::shared_ptr<ContinuousClock> clock_ = std::make_shared<ContinuousClock>(queue_.executor());
    std::unique_ptr<HidrawHIDSystem> system_;
    std::shared_ptr<HIDManager> manager_;
    asio::io_context io_;
    std::shared_ptr<DeviceRuntime> runtime_;
    Task<void> monitoring_;
};

TEST_F(DeviceRuntimeHidrawEndToEndTest, AdoptsTheSlotHydratesShowsTheDPIAndWritesItThroughTheNode) {
    monitoring_ = spawnTask(io_.get_executor(), runtime_->startMonitoring());
    runUntil([&] { return Peer::target(*runtime_).isConnected; }, "a target is adopted");
    runUntil([&] { return Peer::discoveryIDs(*runtime_).empty() && Peer::probingDeviceRefs(*runtime_).empty(); },
             "every discovery run ends");
    run(runtime_->waitForCapabilityHydration());

    const auto& target = Peer::target(*runtime_);
    EXPECT_TRUE(target.activeTargetIsReceiverBacked);
    EXPECT_EQ(target.deviceIndex, 2);
    EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC52B));
    EXPECT_EQ(run(runtime_->dpiState()).currentDPI, 1600);

    run(runtime_->setDPI(2400));
    EXPECT_EQ(slotMouse_->state().dpi, 2400);
    EXPECT_EQ(run(runtime_->dpiState()).currentDPI, 2400);
    // Every request went through the node.
    EXPECT_FALSE(server_->writtenReports("hidraw0").empty());

    run(runtime_->stopMonitoring());
    runUntil([&] { return monitoring_.isFinished(); }, "startMonitoring returns after the stop");
}

} // namespace
} // namespace korvel::device_runtime_hidraw_end_to_end_test
