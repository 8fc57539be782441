/*
 * Tests LinuxHIDAccessChecker's two answers. Input monitoring depends on opening hidraw nodes with
 * vendor 0x046D, and accessibility depends on opening uinput. The fixture mounts a
 * FuseHidrawServer on the fake sysfs's dev folder, so opening each node fails with a chosen errno.
 * The FUSE nodes stay for the whole test, while each case adds and removes only the sysfs entries.
 * It also builds a new checker from the enumerator and the dev root before asking.
 */
#include "platform/hid/LinuxHIDAccessChecker.h"
#include "platform/hid/SysfsHIDDeviceEnumerator.h"
#include "sim/SimulatedReportDescriptors.h"
#include "tests/platform/hid/FuseHidrawServer.h"
#include "tests/platform/hid/HidrawFakeSysfs.h"
#include "tests/platform/hid/HidrawTestDescriptors.h"
#include "tests/support/UnavailableUnderCI.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvel::linux_hid_access_checker_test {
namespace {

using Access = HIDAccessChecking::HIDAccessType;

// Permissions are played by a FUSE file system whose open() refuses as told: as root, file modes
// in a temporary folder would never refuse anything.
class LinuxHIDAccessCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Builds a receiver node with vendor 0x046D that differs only in its name and in the errno
        // its open() returns.
        auto logitech = [](const char* name, int openError) {
            return test::FuseHidrawServer::NodeDescription{name,
                                                           0x03,
                                                           0x046D,
                                                           0xC52B,
                                                           "Logitech USB Receiver",
                                                           sim::SimulatedReportDescriptors::receiverHIDPP(),
                                                           openError};
        };
        // hidraw0 opens, hidraw1 refuses with EACCES, the foreign hidraw2 refuses with EPERM, and
        // uinput, with no ids, opens until a test sets an error.
        std::vector<test::FuseHidrawServer::NodeDescription> nodes = {
            logitech("hidraw0", 0),
            logitech("hidraw1", EACCES),
            {"hidraw2", 0x03, 0x04F2, 0x0833, "Chicony USB Keyboard", test::keyboardDescriptor, EPERM},
            {"uinput", 0, 0, 0, "", {}, 0},
        };
        std::string whyNot;
        // Mounting on devRoot places the nodes where the checker opens them, alongside the sysfs
        // tree that lists them.
        server_ = test::FuseHidrawServer::mount(sysfs_.devRoot(), nodes, whyNot);
        if (!server_) {
            KORVEL_UNAVAILABLE("no FUSE here, so no refusing nodes: " << whyNot);
        }
    }

    // server_ is declared after sysfs_, so it is destroyed first either way. Its mount point
    // folder still exists while it shuts down.
    void TearDown() override { server_.reset(); }

    LinuxHIDAccessChecker checker() {
        return LinuxHIDAccessChecker(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs_.sysfsRoot(), sysfs_.devRoot()),
                                     sysfs_.devRoot());
    }

    test::HidrawFakeSysfs sysfs_;
    std::unique_ptr<test::FuseHidrawServer> server_;
};

const char* logitechUevent = "HID_ID=0003:0000046D:0000C52B\nHID_NAME=Logitech USB Receiver\n";
const char* foreignUevent = "HID_ID=0003:000004F2:00000833\nHID_NAME=Chicony USB Keyboard\n";

// Only listed nodes with vendor 0x046D count. A refused foreign node changes nothing, and a node
// listed in sysfs but missing under the mount gives unknown, not denied.
TEST_F(LinuxHIDAccessCheckerTest, InputMonitoringNeedsEveryLogitechNode) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> present; // sysfs entries: name, uevent
        Access expected;
    } cases[] = {
        {"no hidraw node at all", {}, Access::unknown},
        {"a Logitech node opens", {{"hidraw0", logitechUevent}}, Access::granted},
        {"one Logitech node is refused", {{"hidraw0", logitechUevent}, {"hidraw1", logitechUevent}}, Access::denied},
        {"only a foreign node is refused", {{"hidraw0", logitechUevent}, {"hidraw2", foreignUevent}}, Access::granted},
        {"only foreign nodes", {{"hidraw2", foreignUevent}}, Access::unknown},
        {"a Logitech node listed but gone from /dev", {{"hidraw7", logitechUevent}}, Access::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries get no report_descriptor, so the vendor must be known from the uevent alone.
        // They are removed again at the end of each case, so cases do not leak into one another.
        for (const auto& [name, uevent] : c.present) sysfs_.addDevice(name, uevent, {});
        auto access = checker();
        EXPECT_EQ(access.checkListenEventHIDAccess(), c.expected);
        // Only granted maps to true. Both unknown and denied make preflight and request answer
        // false.
        const bool granted = c.expected == Access::granted;
        EXPECT_EQ(access.preflightListenEventAccess(), granted);
        EXPECT_EQ(access.requestListenEventAccess(), granted);
        EXPECT_EQ(access.requestListenEventHIDAccess(), granted);
        for (const auto& [name, uevent] : c.present) sysfs_.removeDevice(name);
    }
}

// One checker object gives different answers as the open error changes, so its result is not
// cached between calls.
TEST_F(LinuxHIDAccessCheckerTest, InputMonitoringIsAskedAgainEachTime) {
    sysfs_.addDevice("hidraw0", logitechUevent, {});
    auto access = checker();
    EXPECT_EQ(access.checkListenEventHIDAccess(), Access::granted);
    server_->setOpenError("hidraw0", EACCES);
    EXPECT_EQ(access.checkListenEventHIDAccess(), Access::denied);
    EXPECT_FALSE(access.requestListenEventHIDAccess());
    server_->setOpenError("hidraw0", 0); // the user installed the udev rule
    EXPECT_TRUE(access.requestListenEventHIDAccess());
}

// Each case changes only uinput's open error. ENOENT stands in for a missing node, and it must
// answer false, just like a refusal.
TEST_F(LinuxHIDAccessCheckerTest, AccessibilityIsWriteAccessToUinput) {
    const struct {
        const char* name;
        int openError;
        bool expected;
    } cases[] = {
        {"uinput opens", 0, true},
        {"uinput refused", EACCES, false},
        {"uinput missing", ENOENT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->setOpenError("uinput", c.openError);
        auto access = checker();
        EXPECT_EQ(access.isProcessTrusted(), c.expected);
        EXPECT_EQ(access.preflightPostEventAccess(), c.expected);
        EXPECT_EQ(access.isProcessTrustedWithPrompt(), c.expected);
    }
}

} // namespace
} // namespace korvel::linux_hid_access_checker_test
