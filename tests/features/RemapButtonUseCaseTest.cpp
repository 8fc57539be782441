/*
 * Unit tests that run RemapButtonUseCase against a ScriptedHIDDeviceHandle and check the exact
 * bytes of each reporting write, the error text each call ends with, and how many writes reach the
 * handle. The handle answers each request from replies or exceptions queued in order, and runToEnd
 * drives the coroutine to its end on a private loop. CountingCheck stands in for the pre-send
 * check and throws "superseded" after a set number of passes, so a stale operation can be placed
 * at each point of the exchange.
 */
#include "features/RemapButtonUseCase.h"
#include "KorvelServices/DeviceError.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::remap_button_use_case_test {
namespace {

using namespace korvel::testing;

// Device and feature indexes shared by the scripted replies and the expected writes below.
constexpr uint8_t index2 = 0x02;
constexpr uint8_t controlsIndex = 0x09;
// Text of the plain command failure, expected when an error or mismatched reply is followed by an
// accepted restore.
const std::string commandFailed = DeviceError::hidCommandFailed().what();

// Repeats the write's first four bytes, so the use case takes it as the answer to its write.
HIDReport accepted() { return longReport({0x11, index2, controlsIndex, 0x31}); }
// Error form: 0xFF in the third byte, then the feature index and function; the cases below show it
// ending as commandFailed.
HIDReport errorReply() { return longReport({0x11, index2, 0xFF, controlsIndex, 0x31, 0x02}); }

// A check that passes `passes` times and then throws "superseded".
struct CountingCheck {
    // Large enough that no case runs out of passes by default.
    int passes = 1000;
    // Shared, so every copy the use case makes of the check counts the same runs.
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    void operator()() const {
        // Compares the count before this run: with passes 2, runs one and two pass and the third
        // throws.
        if ((*runs)++ >= passes) throw std::runtime_error("superseded");
    }
};

// What a call ended with: "ok", or the error's kind and text.
template <typename Operation>
std::string outcome(Operation operation) {
    try {
        // operation builds the coroutine; runToEnd drives it on its own loop and rethrows whatever
        // it ended with.
        runToEnd(operation());
        return "ok";
    } catch (const HIDAuthorizedReportNotSent& e) {
        return std::string("not sent: ") + e.what();
    } catch (const std::exception& e) {
        // Any other error gives its bare text, which the expected strings match.
        return e.what();
    }
}

TEST(RemapButtonUseCaseTest, WritesTheReportingBytes) {
    const struct {
        const char* name;
        std::optional<uint16_t> target;
        bool divert;
        // Bytes: 0x11, device index, feature index, 0x31, the control id in two bytes, a byte that
        // is 0x03 with divert and 0x02 without, then the target in two bytes; with no target the
        // control's own id fills it, e.g. 0x00 0xC3.
        HIDReport expected;
    } cases[] = {
        {"divert, no remap: the own id clears a remap", std::nullopt, true,
         longReport({0x11, index2, controlsIndex, 0x31, 0x00, 0xC3, 0x03, 0x00, 0xC3})},
        {"remap to 0x0053", uint16_t{0x0053}, false,
         longReport({0x11, index2, controlsIndex, 0x31, 0x00, 0xC3, 0x02, 0x00, 0x53})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        handle.reply(accepted());
        EXPECT_EQ(outcome([&] {
                      return RemapButtonUseCase{}.execute(0xC3, c.target, c.divert, handle, index2, controlsIndex,
                                                          CountingCheck{}, std::nullopt);
                  }),
                  "ok");
        EXPECT_EQ(handle.sentReports(), std::vector<HIDReport>{c.expected});
        EXPECT_EQ(handle.requests()[0].timeout, std::nullopt) << "the default time-out counts for the breaker";
    }
    ScriptedHIDDeviceHandle handle;
    handle.reply(accepted());
    // resetToDefault writes the same form as a remap of the control to its own id: 0x02, then 0x00
    // 0xC3.
    runToEnd(RemapButtonUseCase{}.resetToDefault(0xC3, handle, index2, controlsIndex, CountingCheck{}));
    EXPECT_EQ(handle.sentReports(),
              std::vector<HIDReport>{longReport({0x11, index2, controlsIndex, 0x31, 0x00, 0xC3, 0x02, 0x00, 0xC3})});
}

TEST(RemapButtonUseCaseTest, FailuresRestoreThePreviousReporting) {
    // 0xC3 was remapped to 0x53 and diverted; restoreBytes encodes exactly that, 0x03 then 0x00
    // 0x53.
    const ButtonReportingRollback previous{0x00C3, uint16_t{0x0053}, true};
    const HIDReport restoreBytes = longReport({0x11, index2, controlsIndex, 0x31, 0x00, 0xC3, 0x03, 0x00, 0x53});
    // First write of both remap ops: 0xC3 to 0x56, no divert.
    const HIDReport remapBytes = longReport({0x11, index2, controlsIndex, 0x31, 0x00, 0xC3, 0x02, 0x00, 0x56});
    // Only execute turns a check failing before the send into a not-sent error; resetToDefault
    // lets the check's own error through, as the two first-run cases show.
    enum class Op { remap, remapWithoutPrevious, guardedReset, plainReset };
    const struct {
        const char* name;
        Op op;
        // Passes before the check throws: 0 stops at the first run, 1 before sending, 2 in the
        // handle's preflight, 3 after the reply, per the case names.
        int checkPasses;
        // Replies in the order the handle pops them; an exception_ptr entry fails that request
        // instead.
        std::vector<std::variant<HIDReport, std::exception_ptr>> replies;
        std::string expected;
        // Requests reaching the handle; a second one is always the restore of previous, and with
        // no previous state an error reply gets no restore.
        std::size_t writes;
    } cases[] = {
        {"accepted", Op::remap, 1000, {accepted()}, "ok", 1},
        {"check fails first: remap", Op::remap, 0, {}, "not sent: superseded", 0},
        {"check fails first: guarded reset", Op::guardedReset, 0, {}, "superseded", 0},
        {"check fails before sending", Op::remap, 1, {}, "not sent: superseded", 0},
        {"check fails in the handle's preflight", Op::remap, 2, {}, "not sent: superseded", 0},
        {"error reply, restore accepted", Op::remap, 1000, {errorReply(), accepted()}, commandFailed, 2},
        {"error reply, restore rejected",
         Op::remap,
         1000,
         {errorReply(), errorReply()},
         DeviceError::rollbackFailed(commandFailed, commandFailed).what(),
         2},
        {"time-out, restore times out",
         Op::remap,
         1000,
         {std::make_exception_ptr(HIDError::timeout()), std::make_exception_ptr(HIDError::timeout())},
         DeviceError::rollbackFailed(HIDError::timeout().what(), HIDError::timeout().what()).what(),
         2},
        {"reply from another device index",
         Op::remap,
         1000,
         {longReport({0x11, 0x03, controlsIndex, 0x31}), accepted()},
         commandFailed,
         2},
        {"error reply without a previous state", Op::remapWithoutPrevious, 1000, {errorReply()}, commandFailed, 1},
        {"check fails after the reply: guarded reset restores",
         Op::guardedReset,
         3,
         {accepted(), accepted()},
         "superseded",
         2},
        {"check fails after the reply: plain reset does not", Op::plainReset, 3, {accepted()}, "superseded", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        for (const auto& reply : c.replies) {
            if (auto* report = std::get_if<HIDReport>(&reply)) {
                handle.reply(*report);
            } else {
                handle.fail(std::get<std::exception_ptr>(reply));
            }
        }
        CountingCheck check{c.checkPasses};
        const RemapButtonUseCase useCase;
        // Each branch returns the coroutine unstarted; outcome runs it.
        const auto result = outcome([&]() -> asio::awaitable<void> {
            switch (c.op) {
            case Op::remap:
                return useCase.execute(0xC3, uint16_t{0x56}, false, handle, index2, controlsIndex, check, previous);
            case Op::remapWithoutPrevious:
                return useCase.execute(0xC3, uint16_t{0x56}, false, handle, index2, controlsIndex, check, std::nullopt);
            case Op::guardedReset: return useCase.resetToDefault(0xC3, previous, handle, index2, controlsIndex, check);
            case Op::plainReset: return useCase.resetToDefault(0xC3, handle, index2, controlsIndex, check);
            }
            // Reached only if op holds none of the listed values; it gives the lambda a return on
            // every path.
            return useCase.resetToDefault(0xC3, handle, index2, controlsIndex, check);
        });
        EXPECT_EQ(result, c.expected);
        // ASSERT, so the indexing below stays in range.
        ASSERT_EQ(handle.requests().size(), c.writes);
        if (c.writes == 2) {
            EXPECT_EQ(handle.requests()[1].report, restoreBytes);
        }
        // Resets write different bytes first, so only the remap ops check the first write.
        if (c.writes >= 1 && (c.op == Op::remap || c.op == Op::remapWithoutPrevious)) {
            EXPECT_EQ(handle.requests()[0].report, remapBytes);
        }
    }
}

// restoreReporting sends one write and rolls nothing back, so an error reply ends it with
// commandFailed; a rollback with no target writes the control's own id, 0x00 0x52.
TEST(RemapButtonUseCaseTest, ReportingRestoreIsOnePlainWrite) {
    ScriptedHIDDeviceHandle handle;
    handle.reply(errorReply());
    const auto result = outcome([&] {
        return RemapButtonUseCase{}.restoreReporting({0x0052, std::nullopt, false}, handle, index2, controlsIndex);
    });
    EXPECT_EQ(result, commandFailed);
    EXPECT_EQ(handle.sentReports(),
              std::vector<HIDReport>{longReport({0x11, index2, controlsIndex, 0x31, 0x00, 0x52, 0x02, 0x00, 0x52})});
}

} // namespace
} // namespace korvel::remap_button_use_case_test
