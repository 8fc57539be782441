/*
 * Checks that the permission queries ask the system in a fixed order and stop once one grants. An
 * in-memory checker returns the answers each row sets and records every query it receives, in
 * order. Each table row compares both the returned state and that list of queries. Input
 * monitoring tries the listen-event preflight before the HID check. Accessibility trust is granted
 * by either the trusted flag or the post-event preflight.
 */
#include "hid/HIDPermissions.h"
#include "platform/hid/InMemoryHIDAccessChecker.h"

#include <gtest/gtest.h>

namespace korvel::hid_permissions_test {
namespace {

using Access = HIDAccessChecking::HIDAccessType;
using State = HIDPermissions::InputMonitoringState;
using Asked = std::vector<std::string>;

// The rows show that the preflight short-circuits. When it grants, the undecided HID answer is
// never consulted and asked holds one entry. When it refuses, the HID answer becomes the state as
// it is, so unknown stays unknown.
TEST(HIDPermissionsTest, InputMonitoringAsksThePreflightFirst) {
    const struct {
        const char* name;
        bool preflight;
        Access hid;
        State expected;
        Asked asked;
    } cases[] = {
        {"preflight grants, HID check undecided",
         true,
         Access::unknown,
         State::granted,
         {"preflightListenEventAccess"}},
        {"HID check grants",
         false,
         Access::granted,
         State::granted,
         {"preflightListenEventAccess", "checkListenEventHIDAccess"}},
        {"HID check denies",
         false,
         Access::denied,
         State::denied,
         {"preflightListenEventAccess", "checkListenEventHIDAccess"}},
        {"no device to ask",
         false,
         Access::unknown,
         State::unknown,
         {"preflightListenEventAccess", "checkListenEventHIDAccess"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh checker for each row keeps asked from carrying over the queries of earlier rows.
        InMemoryHIDAccessChecker system;
        system.listenPreflight = c.preflight;
        system.hidAccess = c.hid;
        EXPECT_EQ(HIDPermissions::inputMonitoringState(system), c.expected);
        EXPECT_EQ(system.asked, c.asked);
    }
}

// requestInputMonitoring returns true at the first request that grants. For example, the first row
// is granted by requestListenEventAccess and never issues the HID request.
TEST(HIDPermissionsTest, RequestsStopAtTheFirstGrant) {
    const struct {
        const char* name;
        bool listenRequest, hidRequest, expected;
        Asked asked;
    } cases[] = {
        {"first request grants", true, false, true, {"requestListenEventAccess"}},
        {"second request grants", false, true, true, {"requestListenEventAccess", "requestListenEventHIDAccess"}},
        {"neither grants", false, false, false, {"requestListenEventAccess", "requestListenEventHIDAccess"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryHIDAccessChecker system;
        system.listenRequest = c.listenRequest;
        system.hidRequest = c.hidRequest;
        EXPECT_EQ(HIDPermissions::requestInputMonitoring(system), c.expected);
        EXPECT_EQ(system.asked, c.asked);
    }
}

TEST(AccessibilityPermissionsTest, EitherSourceGrantsTrust) {
    const struct {
        const char* name;
        bool trusted, postAllowed;
        AccessibilityPermissions::TrustState expected;
    } cases[] = {
        {"trusted", true, false, AccessibilityPermissions::TrustState::granted},
        {"untrusted but may post", false, true, AccessibilityPermissions::TrustState::granted},
        {"neither", false, false, AccessibilityPermissions::TrustState::denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryHIDAccessChecker system;
        system.trusted = c.trusted;
        system.postPreflight = c.postAllowed;
        EXPECT_EQ(AccessibilityPermissions::trustState(system), c.expected);
    }
    // After the table comes one prompted request. It returns the checker's trustedAfterPrompt
    // answer and records exactly one prompted query.
    InMemoryHIDAccessChecker system;
    system.trustedAfterPrompt = true;
    EXPECT_TRUE(AccessibilityPermissions::requestTrust(system));
    EXPECT_EQ(system.asked, Asked{"isProcessTrustedWithPrompt"});
}

} // namespace
} // namespace korvel::hid_permissions_test
