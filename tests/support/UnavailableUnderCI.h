#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace korvel::testing {

// CI (the CI variable set) provides FUSE, dbus-daemon and sysfs, so a test that cannot set up its
// environment there has found a fault, in the machine or in its own fixture: it fails. Elsewhere it
// skips with the reason.
inline bool runsUnderCI() {
    const char* value = std::getenv("CI");
    return value && *value && std::string_view(value) != "0" && std::string_view(value) != "false";
}

} // namespace korvel::testing

// Ends the current test (or SetUp): a failure under CI, a skip elsewhere. `reason` is streamed.
#define KORVEL_UNAVAILABLE(reason)                                                                                     \
    if (::korvel::testing::runsUnderCI()) {                                                                            \
        GTEST_FAIL() << "unavailable under CI, where it must run: " << reason;                                         \
    } else                                                                                                             \
        GTEST_SKIP() << reason
