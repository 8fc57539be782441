// Button reporting written to a simulated Bluetooth mouse through the HID manager's real device
// handle and HID thread, each change read back from the mouse's own state.
#include "KorvelServices/DeviceError.h"
#include "features/RemapButtonUseCase.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "tests/features/SimulatedMousePlatform.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::remap_button_use_case_end_to_end_test {
namespace {

using namespace korvel::testing;
using Reporting = sim::SimulatedMouseState::ControlReporting;

// The match platform.open pairs with the simulated mouse below; its second field is left unset.
const HIDManager::DeviceMatch bluetoothMatch{0x046D, std::nullopt,           1,
                                             2,      "Bluetooth Low Energy", HIDUsagePair{0xFF43, 0x0202}};
// Device index of the simulated Bluetooth mouse, passed to every use-case call in both tests.
constexpr uint8_t index = sim::SimulatedBluetoothMouse::deviceIndex;

// Members initialise in declaration order, and that order is needed: the handle opens the mouse on
// the platform, so both must exist first, and controls reads the mouse's profile.
struct BluetoothMouse {
    SimulatedMousePlatform platform;
    std::shared_ptr<sim::SimulatedMouse> mouse =
        std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault());
    HIDDeviceHandle& handle = platform.open(sim::SimulatedBluetoothMouse::make(platform.clock, mouse), bluetoothMatch);
    // The optional is dereferenced, so the default profile must list feature 0x1B04.
    const uint8_t controls = *mouse->profile().featureIndex(0x1B04);
    // A pre-send check that never throws, so none of the first test's operations counts as
    // superseded.
    const RemapButtonUseCase::PreSendCheck current = [] {};

    // Reads the control's reporting back from the mouse's own state; at() throws std::out_of_range
    // if the mouse holds no entry for that id.
    Reporting reporting(uint16_t cid) const { return mouse->state().controls.at(cid); }
};

TEST(RemapButtonUseCaseEndToEndTest, RemapDivertResetAndRestoreReachTheMouse) {
    BluetoothMouse m;
    const RemapButtonUseCase useCase;

    // Remap 0x52 to 0x53 without divert; the rollback records its earlier state, neither remapped
    // nor diverted.
    m.platform.run(useCase.execute(0x52, uint16_t{0x53}, false, m.handle, index, m.controls, m.current,
                                   ButtonReportingRollback{0x52, std::nullopt, false}));
    // As the reads here show, the first field follows the divert flag and the last the remap
    // target, 0 when none is set.
    EXPECT_EQ(m.reporting(0x52), (Reporting{false, false, 0x53}));

    // Divert 0xC3 with no remap and no rollback.
    m.platform.run(useCase.execute(0xC3, std::nullopt, true, m.handle, index, m.controls, m.current, std::nullopt));
    EXPECT_EQ(m.reporting(0xC3), (Reporting{true, false, 0}));

    // Back to its own function: the remap is really gone, not left in place.
    m.platform.run(useCase.resetToDefault(0x52, ButtonReportingRollback{0x52, 0x53, false}, m.handle, index, m.controls,
                                          m.current));
    EXPECT_EQ(m.reporting(0x52), (Reporting{false, false, 0}));

    // The overload without a rollback resets 0xC3, dropping its divert.
    m.platform.run(useCase.resetToDefault(0xC3, m.handle, index, m.controls, m.current));
    EXPECT_EQ(m.reporting(0xC3), (Reporting{false, false, 0}));

    // restoreReporting takes no check and writes the rollback's state as given: 0x53 diverted and
    // remapped to 0x56.
    m.platform.run(useCase.restoreReporting(ButtonReportingRollback{0x53, 0x56, true}, m.handle, index, m.controls));
    EXPECT_EQ(m.reporting(0x53), (Reporting{true, false, 0x56}));
}

TEST(RemapButtonUseCaseEndToEndTest, FailedWritesLeaveTheControlAsItWas) {
    // Error code the simulated mouse answers each refused write with.
    constexpr uint8_t busy = 0x08;
    const std::string commandFailed = DeviceError::hidCommandFailed().what();
    const struct {
        const char* name;
        int refusedWrites; // the remap, then the write of the previous state
        int checkPasses;   // the check runs twice before the send, in the preflight and after the reply
        std::string expected;
        std::size_t requests;
    } cases[] = {
        {"remap refused, previous state written back", 1, 100, "DeviceError: " + commandFailed, 2},
        {"remap and its restore refused", 2, 100,
         "DeviceError: " + std::string(DeviceError::rollbackFailed(commandFailed, commandFailed).what()), 2},
        {"stale once the mouse took the remap: previous state written back", 0, 3, "superseded", 2},
        {"stale operation: nothing reaches the mouse", 0, 0, "not sent: superseded", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh mouse and platform for each case, so refused writes and request counts do not
        // carry over.
        BluetoothMouse m;
        auto state = m.mouse->state();
        // Seeded with the same state the rollback below carries, so whenever that state is written
        // back the mouse ends where it began.
        state.controls[0x52] = {true, false, 0x56};
        m.mouse->setState(state);
        // One refused write stops only the remap; two also stop the write-back.
        m.mouse->failNextWrites(busy, c.refusedWrites);
        const auto requestsBefore = m.mouse->requestCount();
        // Shared counter, so every copy of the check the use case keeps counts the same runs.
        auto runs = std::make_shared<int>(0);
        const RemapButtonUseCase::PreSendCheck check = [runs, passes = c.checkPasses] {
            // Compares the count before this run: with passes 3 the first three runs pass and the
            // fourth throws; with 0 the first throws before anything is sent.
            if ((*runs)++ >= passes) throw std::runtime_error("superseded");
        };
        std::string outcome = "ok";
        try {
            m.platform.run(RemapButtonUseCase{}.execute(0x52, uint16_t{0x53}, false, m.handle, index, m.controls, check,
                                                        ButtonReportingRollback{0x52, 0x56, true}));
        } catch (const HIDAuthorizedReportNotSent& e) {
            // Caught first and prefixed, so a call stopped before sending reads differently from
            // one that failed after.
            outcome = std::string("not sent: ") + e.what();
        } catch (const DeviceError& e) {
            outcome = std::string("DeviceError: ") + e.what();
        } catch (const std::runtime_error& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.expected);
        // In every case the mouse ends in its seeded state: the remap was refused, written back,
        // or never sent.
        EXPECT_EQ(m.mouse->state(), state);
        // Two requests are the remap and the write-back; zero means the check stopped the call
        // before sending.
        EXPECT_EQ(m.mouse->requestCount() - requestsBefore, c.requests);
    }
}

} // namespace
} // namespace korvel::remap_button_use_case_end_to_end_test
