// Every device write of the runtime against every fault the transport can show, over the simulated
// platform with monitoring running and the mouse adopted through real discovery: in slot 2 of a
// Unifying receiver, or directly over Bluetooth. Whatever the fault, a write ends confirmed (the
// device holds the new value), or with an error while the device holds the old value, or with a
// failed rollback naming both errors; it ends within a bounded stretch of virtual time; and after
// the stop no task or open handle is left.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "KorvelServices/DeviceProfile.h"
#include "hid/IOKitHIDDeviceHandle.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "sim/SimulatedFeatureResponder.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace korvel::device_runtime_fault_matrix_test {
namespace {

using namespace std::chrono_literals;
using Peer = DeviceRuntimeTestPeer;

constexpr uint8_t slot = 2;
constexpr uint8_t receiverIndex = 0xFF;
constexpr uint16_t backCID = 0x0053;
constexpr uint16_t forwardCID = 0x0056;
constexpr uint16_t gestureCID = 0x00C3;
// Past the transport's time-out, so the reply comes after its request has failed.
constexpr Duration lateBy = IOKitHIDDeviceHandle::responseTimeout + 500ms;
// No write, rollbacks included, may take longer than this: beyond it the write hangs.
constexpr Duration writeBudget = 60s;

enum class Fault {
    none,                     // shows that the write itself goes through
    disconnectBeforeWrite,    // the endpoint goes just before the write reaches the device
    disconnectAfterWrite,     // the device took the write; the endpoint goes before its answer
    disconnectDuringRollback, // the write's answer comes late; the endpoint goes as its undo arrives
    silence,                  // from the write on, the device answers nothing
    lateReply,                // the write's answer comes after its time-out
    otherSoftwareID,          // from the write on, another client's reply precedes each answer
    refusedWrite,             // the device answers the write with an error and keeps its value
};

const char* nameOf(Fault fault) {
    switch (fault) {
    case Fault::none: return "none";
    case Fault::disconnectBeforeWrite: return "disconnectBeforeWrite";
    case Fault::disconnectAfterWrite: return "disconnectAfterWrite";
    case Fault::disconnectDuringRollback: return "disconnectDuringRollback";
    case Fault::silence: return "silence";
    case Fault::lateReply: return "lateReply";
    case Fault::otherSoftwareID: return "otherSoftwareID";
    case Fault::refusedWrite: return "refusedWrite";
    }
    return "?";
}

const Fault allFaults[] = {Fault::none,
                           Fault::disconnectBeforeWrite,
                           Fault::disconnectAfterWrite,
                           Fault::disconnectDuringRollback,
                           Fault::silence,
                           Fault::lateReply,
                           Fault::otherSoftwareID,
                           Fault::refusedWrite};

// What the writes change on the simulated devices.
struct DeviceView {
    sim::SimulatedMouseState mouse;
    bool slotPaired = false;
    bool pairingLockOpen = false;

    bool operator==(const DeviceView&) const = default;
};

void PrintTo(const DeviceView& view, std::ostream* out) {
    const auto& m = view.mouse;
    *out << "{dpi " << m.dpi << ", interval " << int(m.reportIntervalMilliseconds) << " ms, onboard mode "
         << int(m.onboardMode) << ", wheel " << int(m.smartShift.wheelMode) << "/" << int(m.smartShift.autoDisengage);
    for (const auto& [cid, reporting] : m.controls) {
        if (reporting == sim::SimulatedMouseState::ControlReporting{}) continue;
        *out << ", control " << cid << " -> " << reporting.remapTarget << (reporting.diverted ? " diverted" : "");
    }
    *out << ", slot " << (view.slotPaired ? "paired" : "empty") << ", lock "
         << (view.pairingLockOpen ? "open" : "closed") << "}";
}

enum class Transport { receiver, bluetooth };
enum class Endpoint { mouse, receiver };
// Whether a report is a given request, to the mouse at `deviceIndex` or to the receiver.
using ReportPredicate = std::function<bool(std::span<const uint8_t> report, uint8_t deviceIndex)>;

// A write of the mouse to one of `featureIDs`, as the simulated mouse counts writes.
ReportPredicate mouseWrite(std::set<uint16_t> featureIDs) {
    const auto profile = testing::slot2MouseProfile();
    return [profile, featureIDs](std::span<const uint8_t> report, uint8_t deviceIndex) {
        if (report.size() < 4 || report[1] != deviceIndex || report[2] >= profile.features.size()) return false;
        const auto featureID = profile.features[report[2]].id;
        return featureIDs.contains(featureID) && sim::SimulatedFeatureResponder::isWrite(featureID, report[3] >> 4);
    };
}

// A write of the receiver's pairing register 0xB2 with `operation` (1 open the lock, 3 unpair).
ReportPredicate pairingRegisterWrite(uint8_t operation) {
    return [operation](std::span<const uint8_t> report, uint8_t) {
        return report.size() >= 5 && report[1] == receiverIndex && report[2] == 0x80 && report[3] == 0xB2 &&
               report[4] == operation;
    };
}

// The same function of the same feature (or register) as `write`: its undo.
bool sameRequestKind(std::span<const uint8_t> report, const std::vector<uint8_t>& write) {
    return report.size() >= 4 && report[1] == write[1] && report[2] == write[2] &&
           (report[3] & 0xF0) == (write[3] & 0xF0);
}

DeviceProfile profileFor(std::string deviceIdentifier) {
    const DeviceProfile::Date when{std::chrono::seconds(1'700'000'000)};
    return DeviceProfile(UUID{}, "Work", std::move(deviceIdentifier), {SensorDPI{0, 1600}}, 500, true,
                         {SavedButtonMapping{backCID, forwardCID, false}}, false, when, when);
}

struct Write {
    const char* name;
    Endpoint endpoint;          // where the write's faults are made; a receiver write needs one
    ReportPredicate isTheWrite; // the request the faults are aimed at
    std::function<asio::awaitable<void>(DeviceRuntime&)> call;
    std::function<void(DeviceView&)> sets; // what the device holds once the write is confirmed
    std::set<Fault> notApplicable;
    // A mouse with onboard profiles takes a rate in host mode only: the write switches it to host
    // mode, when the runtime knows the feature, and leaves it there.
    bool switchesToHostMode = false;
};

void appliesProfile(DeviceView& v) {
    v.mouse.dpi = 1600;
    v.mouse.reportIntervalMilliseconds = 2;
    v.mouse.controls[backCID].remapTarget = forwardCID;
}

const std::vector<Write>& writes() {
    static const std::vector<Write> table = {
        {"DPI",
         Endpoint::mouse,
         mouseWrite({0x2201}),
         [](DeviceRuntime& rt) { return rt.setDPI(1600); },
         [](DeviceView& v) { v.mouse.dpi = 1600; },
         {}},
        {"Rate",
         Endpoint::mouse,
         mouseWrite({0x8060, 0x8061}),
         [](DeviceRuntime& rt) { return rt.setPollingRate(500); },
         [](DeviceView& v) { v.mouse.reportIntervalMilliseconds = 2; },
         {},
         true},
        {"Wheel",
         Endpoint::mouse,
         mouseWrite({0x2110}),
         [](DeviceRuntime& rt) { return rt.setWheelMode(WheelModeSetting::freeSpin, std::nullopt); },
         [](DeviceView& v) { v.mouse.smartShift.wheelMode = 1; },
         {}},
        {"Remap",
         Endpoint::mouse,
         mouseWrite({0x1B04}),
         [](DeviceRuntime& rt) { return rt.setButtonReporting(backCID, forwardCID); },
         [](DeviceView& v) { v.mouse.controls[backCID].remapTarget = forwardCID; },
         {}},
        {"Divert",
         Endpoint::mouse,
         mouseWrite({0x1B04}),
         [](DeviceRuntime& rt) { return rt.setButtonRemap(gestureCID, std::nullopt, true); },
         [](DeviceView& v) { v.mouse.controls[gestureCID].diverted = true; },
         {}},
        // A profile writes the DPI, the rate, then the buttons; each of its writes is aimed at in
        // turn, so that a fault finds the earlier writes to undo.
        {"ProfileApplyDPI",
         Endpoint::mouse,
         mouseWrite({0x2201}),
         [](DeviceRuntime& rt) { return rt.applyProfile(profileFor(rt.activeGraphTargetID().value_or(""))); },
         appliesProfile,
         {},
         true},
        {"ProfileApplyRate",
         Endpoint::mouse,
         mouseWrite({0x8060, 0x8061}),
         [](DeviceRuntime& rt) { return rt.applyProfile(profileFor(rt.activeGraphTargetID().value_or(""))); },
         appliesProfile,
         {},
         true},
        {"ProfileApplyButton",
         Endpoint::mouse,
         mouseWrite({0x1B04}),
         [](DeviceRuntime& rt) { return rt.applyProfile(profileFor(rt.activeGraphTargetID().value_or(""))); },
         appliesProfile,
         {},
         true},
        // HID++ 1.0 registers carry no software id. An unpair has no undo: no rollback to
        // disconnect during, and once the receiver took it and went, nothing can learn or undo
        // what it did.
        {"Unpair",
         Endpoint::receiver,
         pairingRegisterWrite(0x03),
         [](DeviceRuntime& rt) { return rt.unpairReceiverDevice(slot); },
         [](DeviceView& v) { v.slotPaired = false; },
         {Fault::otherSoftwareID, Fault::disconnectAfterWrite, Fault::disconnectDuringRollback}},
        // HID++ 1.0 registers carry no software id.
        {"OpenPairing",
         Endpoint::receiver,
         pairingRegisterWrite(0x01),
         [](DeviceRuntime& rt) { return rt.openReceiverPairing(30); },
         [](DeviceView& v) { v.pairingLockOpen = true; },
         {Fault::otherSoftwareID}},
    };
    return table;
}

// Monitoring over the simulated bus with the mouse's transport plugged; faults are made from the
// transport's output reports, on the HID thread, as the aimed request passes.
class FaultRig : public testing::RuntimeHarness {
public:
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    std::shared_ptr<sim::SimulatedReceiver> receiver;
    std::shared_ptr<sim::SimulatedHIDEndpoint> transport; // the endpoint the host writes to
    const uint8_t deviceIndex;
    Task<void> monitoring;

    explicit FaultRig(Transport kind) : deviceIndex(kind == Transport::receiver ? slot : 0xFF) {
        make();
        if (kind == Transport::receiver) {
            receiver = sim::SimulatedReceiver::make(platform.clock, sim::SimulatedReceiver::Family::unifying);
            receiver->pair(slot, mouse);
            transport = receiver;
        } else {
            transport = sim::SimulatedBluetoothMouse::make(platform.clock, mouse);
        }
        platform.bus.plug(transport);
        monitoring = spawnTask(platform.io.get_executor(), runtime->startMonitoring());
    }
    ~FaultRig() {
        transport->setOutputReportObserver(nullptr);
        if (!runtime) return;
        try {
            perform(runtime->stopMonitoring());
        } catch (...) {
        }
    }

    // Runs the loop and the HID thread until `done` holds; the virtual clock moves to its next
    // deadline only when nothing else is left to run, and never past `budget` from now.
    bool runUntil(const std::function<bool()>& done, Duration budget = writeBudget) {
        const auto limit = platform.clock.now() + budget;
        for (int turn = 0; turn < 200000; ++turn) {
            if (done()) return true;
            platform.syncHIDThread();
            platform.io.restart();
            if (platform.io.poll() > 0) continue;
            const auto next = platform.clock.nextDeadline();
            if (!next || *next > limit) break;
            platform.clock.advanceTo(*next);
        }
        return done();
    }

    // The operation's error, none when it succeeded; throws when it did not end within the budget.
    std::exception_ptr perform(asio::awaitable<void> operation) {
        auto run = std::make_shared<Run>();
        auto task = spawnTask(platform.io.get_executor(), testing::SimulatedMousePlatform::capture<void>(
                                                              std::move(operation), run->value, run->error, run->done));
        if (!runUntil([&] { return run->done; })) {
            task.cancel();
            runUntil([&] { return run->done; }, 10s);
            // A hung operation still refers to its outcome.
            if (!run->done) abandoned_.push_back(run);
            throw std::runtime_error("the operation did not end");
        }
        return run->error;
    }

    DeviceView view() const {
        if (!receiver) return {mouse->state()};
        return {mouse->state(), receiver->pairingRecord(slot).has_value(), receiver->isPairingLockOpen()};
    }

    void aim(Fault fault, const Write& write) {
        fault_ = fault;
        endpoint_ = write.endpoint;
        isTheWrite_ = write.isTheWrite;
        transport->setOutputReportObserver([this](std::span<const uint8_t> report) { observe(report); });
    }
    bool faultMade() const {
        std::lock_guard lock(mutex_);
        return faultMade_;
    }

private:
    enum class Phase { beforeWrite, afterWrite, done };
    struct Run {
        std::optional<std::monostate> value;
        std::exception_ptr error;
        bool done = false;
    };

    void unplug() { platform.bus.unplug(transport); }

    void answerLate() {
        if (endpoint_ == Endpoint::mouse) {
            mouse->scriptNextReply({.latency = lateBy});
        } else {
            receiver->setLatency(lateBy);
            restoreReceiverLatency_ = true;
        }
    }

    // On the HID thread, before the transport (or the mouse behind it) sees `report`.
    void observe(std::span<const uint8_t> report) {
        std::lock_guard lock(mutex_);
        if (restoreReceiverLatency_) {
            receiver->setLatency(Duration::zero());
            restoreReceiverLatency_ = false;
        }
        if (phase_ == Phase::afterWrite && sameRequestKind(report, write_)) {
            // The undo of the write whose answer came late.
            phase_ = Phase::done;
            unplug();
            return;
        }
        if (phase_ != Phase::beforeWrite || !isTheWrite_(report, deviceIndex)) return;
        phase_ = Phase::done;
        write_.assign(report.begin(), report.end());
        faultMade_ = fault_ != Fault::none;
        switch (fault_) {
        case Fault::none: break;
        case Fault::disconnectBeforeWrite: unplug(); break;
        case Fault::disconnectAfterWrite:
            // The answer waits a moment, and the endpoint goes in it.
            if (endpoint_ == Endpoint::mouse) {
                mouse->scriptNextReply({.latency = 2ms});
            } else {
                receiver->setLatency(2ms);
                restoreReceiverLatency_ = true;
            }
            platform.clock.scheduleAfter(1ms, [this] { unplug(); });
            break;
        case Fault::disconnectDuringRollback:
            answerLate();
            phase_ = Phase::afterWrite;
            break;
        case Fault::silence:
            if (endpoint_ == Endpoint::mouse) {
                mouse->setSilent(true);
            } else {
                receiver->setSilent(true);
            }
            break;
        case Fault::lateReply: answerLate(); break;
        case Fault::otherSoftwareID: {
            auto behaviour = mouse->behaviour();
            behaviour.interleaveOtherSoftwareID = true;
            mouse->setBehaviour(behaviour);
            break;
        }
        case Fault::refusedWrite: // hardware error
            if (endpoint_ == Endpoint::mouse) {
                mouse->failNextWrites(0x04);
            } else {
                receiver->failNextRegisterWrites(0x04);
            }
            break;
        }
    }

    mutable std::mutex mutex_;
    Fault fault_ = Fault::none;
    Endpoint endpoint_ = Endpoint::mouse;
    ReportPredicate isTheWrite_;
    Phase phase_ = Phase::beforeWrite;
    std::vector<uint8_t> write_;
    bool restoreReceiverLatency_ = false;
    bool faultMade_ = false;
    std::vector<std::shared_ptr<Run>> abandoned_;
};

struct Row {
    const Write* write;
    Transport transport;
    Fault fault;
};

std::string nameOf(const Row& row) {
    return std::string(row.write->name) + (row.transport == Transport::receiver ? "_Receiver_" : "_Bluetooth_") +
           nameOf(row.fault);
}

void PrintTo(const Row& row, std::ostream* out) { *out << nameOf(row); }

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const auto& write : writes()) {
        for (const auto transport : {Transport::receiver, Transport::bluetooth}) {
            // The pairing writes are the receiver's own.
            if (write.endpoint == Endpoint::receiver && transport == Transport::bluetooth) continue;
            for (const auto fault : allFaults) {
                if (!write.notApplicable.contains(fault)) all.push_back({&write, transport, fault});
            }
        }
    }
    return all;
}

class DeviceRuntimeFaultMatrixTest : public ::testing::TestWithParam<Row> {};

TEST_P(DeviceRuntimeFaultMatrixTest, EndsConfirmedOrUnchangedOrWithBothErrors) {
    const auto& [write, transport, fault] = GetParam();
    FaultRig rig(transport);
    ASSERT_TRUE(rig.runUntil([&] {
        return Peer::target(*rig.runtime).isConnected && Peer::discoveryIDs(*rig.runtime).empty() &&
               Peer::probingDeviceRefs(*rig.runtime).empty();
    }));
    rig.perform(rig.runtime->waitForCapabilityHydration());
    ASSERT_EQ(Peer::target(*rig.runtime).deviceIndex, rig.deviceIndex);

    const auto before = rig.view();
    auto confirmed = before;
    write->sets(confirmed);
    if (write->switchesToHostMode && Peer::target(*rig.runtime).featureIndexCache.contains(0x8100)) {
        confirmed.mouse.onboardMode = 2;
    }
    ASSERT_NE(confirmed, before);
    rig.aim(fault, *write);

    const auto error = rig.perform(write->call(*rig.runtime));
    const auto after = rig.view();
    if (fault != Fault::none) {
        EXPECT_TRUE(rig.faultMade()) << "the fault never reached the write";
    }

    if (!error) {
        RecordProperty("outcome", "confirmed");
        EXPECT_EQ(after, confirmed) << "a success while the device differs";
    } else {
        std::string description;
        std::optional<DeviceError> deviceError;
        try {
            std::rethrow_exception(error);
        } catch (const DeviceError& caught) {
            deviceError = caught;
            description = caught.errorDescription();
        } catch (const std::exception& caught) {
            description = caught.what();
        }
        SCOPED_TRACE("error: " + description);
        RecordProperty("outcome", description);
        if (deviceError && deviceError->kind() == DeviceError::Kind::rollbackFailed) {
            const auto& both = std::get<DeviceError::RollbackFailed>(deviceError->payload());
            EXPECT_FALSE(both.original.empty());
            EXPECT_FALSE(both.rollback.empty());
        } else {
            EXPECT_EQ(after, before) << "an error while the device changed";
        }
        if (fault == Fault::none) ADD_FAILURE() << "the write failed without a fault";
    }

    // After the stop nothing runs and nothing holds the device or the runtime.
    ASSERT_FALSE(rig.perform(rig.runtime->stopMonitoring()));
    ASSERT_TRUE(rig.runUntil([&] { return rig.monitoring.isFinished(); }));
    EXPECT_FALSE(Peer::hasConnectionEventConsumer(*rig.runtime));
    EXPECT_FALSE(Peer::refreshTask(*rig.runtime).has_value());
    EXPECT_FALSE(Peer::buttonEventTask(*rig.runtime).has_value());
    EXPECT_FALSE(Peer::capabilityHydrationTask(*rig.runtime).has_value());
    EXPECT_EQ(Peer::deviceHandle(*rig.runtime), nullptr);
    std::weak_ptr<DeviceRuntime> weak = rig.runtime;
    rig.runtime.reset();
    rig.runUntil([] { return false; }, 10s);
    EXPECT_TRUE(weak.expired()) << "a task or callback still holds the runtime";
    EXPECT_FALSE(rig.transport->hasInputReportHandler()) << "the transport is still open";
}

INSTANTIATE_TEST_SUITE_P(Writes, DeviceRuntimeFaultMatrixTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return nameOf(info.param); });

} // namespace
} // namespace korvel::device_runtime_fault_matrix_test
