/*
 * Runs ApplyProfileUseCase::execute against a scripted handle whose every request is answered by a
 * fake profile mouse, then compares the error text, the mouse's request log and its state with
 * each case's expectations. A Scenario holds a default apply that changes mode, DPI, polling and
 * two controls, and each Case edits it before run takes its snapshot. Faults are keyed by the
 * 1-based position of a request in the log. checkPasses lets that many pre-send checks pass before
 * the apply ends as superseded. The request lists spell out the writes in order and the undo that
 * runs in reverse, with restores followed by read-backs.
 */
#include "features/ApplyProfileUseCase.h"
#include "KorvelServices/DeviceError.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hid/HIDError.h"
#include "tests/features/FakeProfileMouse.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace korvel::apply_profile_use_case_test {
namespace {

using namespace korvel::testing;
using Mouse = FakeProfileMouse;
using Fault = FakeProfileMouse::Fault;
using Requests = std::vector<std::string>;

// A mouse in onboard mode at 800 DPI and 125 Hz, and a profile that changes all of it:
// 1600 DPI, 1000 Hz, 0x52 acting as 0x53 and 0xC3 diverted.
struct Scenario {
    Mouse mouse;
    DeviceProfile profile{UUID{},
                          "Work",
                          "mouse",
                          {{0, 1600}},
                          1000,
                          true,
                          {{0x52, 0x53, false}, {0xC3, std::nullopt, true}},
                          false,
                          DeviceProfile::Date{},
                          DeviceProfile::Date{}};
    // The indices the use case addresses are 0x1B04 for controls, 0x2201 for DPI, 0x8060 for
    // polling and 0x8100 for onboard mode. 0x8061 is absent, so polling goes through 0x8060 unless
    // a case adds it.
    ApplyProfileUseCase::FeatureIndexCache features = {{0x1B04, Mouse::controlsIndex},
                                                       {0x2201, Mouse::dpiIndex},
                                                       {0x8060, Mouse::rateIndex},
                                                       {0x8100, Mouse::onboardIndex}};
    // Supported-interval bits. 0x8B includes the 1 ms interval that 1000 Hz needs, and one case
    // removes it with 0x8A, which drops the lowest bit.
    uint16_t mask = 0x8B;
    // With version 0 the polling write tries an interval first and a rate index second; with
    // version 1 only the rate index is sent.
    uint8_t version = 0;
    // These are the baselines the undo writes back. They match the fake mouse's starting DPI and
    // rate, so a complete undo leaves its state equal to the snapshot.
    std::optional<int> currentDPI = 800;
    std::optional<int> currentHz = 125;
    // One restore entry per mapped control, as validateRollbackPlan demands; leaving one out makes
    // the apply fail before any request.
    std::vector<ButtonReportingRollback> current = {{0x52, std::nullopt, false}, {0xC3, std::nullopt, false}};
    bool finalFails = false;
    int finalRuns = 0;
    // The log length at the moment the final step starts, used to show that every write came
    // first.
    std::size_t requestsBeforeFinal = 0;
};

// The step handed to execute counts its runs, records the log size, and throws when finalFails is
// set, so a case can force a full undo after all writes.
asio::awaitable<void> finalStep(Scenario* setup) {
    ++setup->finalRuns;
    setup->requestsBeforeFinal = setup->mouse.log.size();
    if (setup->finalFails) throw std::runtime_error("verification failed");
    co_return;
}

// "ok", or the error's type and text.
std::string apply(Scenario& s, ScriptedHIDDeviceHandle& handle) {
    // Each sent report is passed to the fake mouse, which logs a readable line and answers
    // according to its state and faults.
    handle.respondWith([&s](const HIDReport& request) { return s.mouse.answer(request); });
    const ApplyProfileUseCase::FinalStep step = [&s] { return finalStep(&s); };
    // Each error type gets its own prefix, so the expected strings show which type escaped.
    // runtime_error comes last and takes only what the earlier clauses did not catch.
    try {
        runToEnd(ApplyProfileUseCase{}.execute(s.profile, handle, Mouse::deviceIndex, s.features, s.mask, s.version,
                                               s.currentDPI, s.currentHz, s.current, s.mouse.check(), step));
        return "ok";
    } catch (const DeviceError& e) {
        return std::string("DeviceError: ") + e.what();
    } catch (const HIDError& e) {
        return std::string("HIDError: ") + e.what();
    } catch (const HIDAuthorizedReportNotSent& e) {
        return std::string("HIDAuthorizedReportNotSent: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
}

// The expected texts are built from the error factories rather than written out literally.
std::string deviceError(const DeviceError& error) { return std::string("DeviceError: ") + error.what(); }
// The text of a failed undo names the error that started the undo, then the undo's own failures.
std::string rollbackFailed(const std::string& original, const std::string& rollback) {
    return deviceError(DeviceError::rollbackFailed(original, rollback));
}
const std::string commandFailed = DeviceError::hidCommandFailed().what();
const std::string unexpected = DeviceError::unexpectedResponse().what();
const std::string timedOut = HIDError::timeout().what();
const std::string superseded = "runtime_error: superseded";
const std::string verificationFailed = "runtime_error: verification failed";

Requests operator+(Requests a, const Requests& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A full apply reads the mode and switches to host mode, then writes DPI, the interval, and the
// two controls in profile order.
const Requests hostMode = {"get mode", "set mode host"};
const Requests dpi = {"set dpi 1600"};
const Requests rate = {"set interval 1"};
const Requests buttons = {"set 0052 div=0 to=0053", "set 00C3 div=1 to=00C3"};
const Requests writes = hostMode + dpi + rate + buttons;
// Each control is restored in restore-list order, and each restore is followed by a read of that
// control.
const Requests undoButtons = {"set 0052 div=0 to=0052", "get 0052", "set 00C3 div=0 to=00C3", "get 00C3"};
const Requests undoRate = {"set interval 8", "get rate"};
const Requests undoDPI = {"set dpi 800", "get dpi"};
const Requests undoMode = {"set mode onboard", "get mode"};
// The undo runs in reverse of the write order: buttons first, onboard mode last.
const Requests undoAll = undoButtons + undoRate + undoDPI + undoMode;

// One table row: an optional edit of the Scenario, the expected result string, the exact request
// log, and whether to compare the final state.
struct Case {
    const char* name;
    std::function<void(Scenario&)> change;
    std::string expected;
    Requests requests;
    bool deviceAsBefore; // after an undo: the mouse is exactly as it was
};

// The snapshot is taken after change, so a case's state edits become part of what the undo must
// restore. deviceAsBefore is false only in the cases where the undo itself fails.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    Scenario s;
    if (c.change) c.change(s);
    const auto before = s.mouse.state;
    ScriptedHIDDeviceHandle handle;
    EXPECT_EQ(apply(s, handle), c.expected);
    EXPECT_EQ(s.mouse.log, c.requests);
    if (c.deviceAsBefore) {
        EXPECT_EQ(s.mouse.state, before);
    }
}

// With the check runs counted: 1 at the start, 2 the host-mode preflight, 3-4 DPI, 5-7 polling,
// 8-11 and 12-15 the two buttons, 16 before the final step.
TEST(ApplyProfileUseCaseTest, OnboardModeAndTheStepBeforeAnyWrite) {
    // With checkPasses at N, check run N+1 is the first to fail. For example, 1 passes the start
    // and stops in the preflight right after the mode read.
    const Case cases[] = {
        {"device already in host mode: nothing to switch back",
         [](Scenario& s) {
             // Mode 2 is host mode. With it already set, only the mode read is sent and the undo
             // ends without an onboard-mode restore.
             s.mouse.state.mode = 2;
             s.finalFails = true;
         },
         verificationFailed, Requests{"get mode"} + dpi + rate + buttons + undoButtons + undoRate + undoDPI, true},
        {"profile equal to the device: no mode read, no write",
         [](Scenario& s) {
             // Every setting already equals the profile, so the plan is empty and execute returns
             // without even reading the mode.
             s.currentDPI = 1600;
             s.currentHz = 1000;
             s.current = {{0x52, 0x53, false}, {0xC3, std::nullopt, true}};
         },
         "ok",
         {},
         true},
        {"stale from the start", [](Scenario& s) { s.mouse.checkPasses = 0; }, superseded, {}, true},
        {"restore list without a mapped control",
         [](Scenario& s) {
             // 0xC3 is left out of the restore list, so validation fails before any request is
             // sent.
             s.current = {{0x52, std::nullopt, false}};
         },
         deviceError(DeviceError::unexpectedResponse()),
         {},
         true},
        {"mode read answered with an error",
         [](Scenario& s) { s.mouse.faults[1] = {Fault::errorReply}; },
         deviceError(DeviceError::unexpectedResponse()),
         {"get mode"},
         true},
        {"stale in the host-mode preflight",
         [](Scenario& s) { s.mouse.checkPasses = 1; },
         superseded,
         {"get mode"},
         true},
        {"host-mode write refused: onboard mode set again and verified",
         [](Scenario& s) { s.mouse.faults[2] = {Fault::errorReply}; }, deviceError(DeviceError::hidCommandFailed()),
         hostMode + undoMode, true},
        {"host-mode write refused, and so is its undo",
         [](Scenario& s) {
             // Request 3 is the onboard-mode restore. Since it is refused, it gets no read-back,
             // and both errors appear in the result.
             s.mouse.faults = {{2, {Fault::errorReply}}, {3, {Fault::errorReply}}};
         },
         rollbackFailed(commandFailed, commandFailed), hostMode + Requests{"set mode onboard"}, true},
        {"host-mode write times out, its read-back comes from another index",
         [](Scenario& s) {
             // Request 4 is the mode read-back after the restore. An answer from another device
             // index counts as unexpected, so the undo fails as well.
             s.mouse.faults = {{2, {Fault::timeout}}, {4, {Fault::otherIndex}}};
         },
         rollbackFailed(timedOut, unexpected), hostMode + undoMode, true},
    };
    for (const auto& c : cases) run(c);
}

TEST(ApplyProfileUseCaseTest, DPIStep) {
    const Case cases[] = {
        {"write refused: DPI restored, then onboard mode", [](Scenario& s) { s.mouse.faults[3] = {Fault::errorReply}; },
         deviceError(DeviceError::hidCommandFailed()), hostMode + dpi + undoDPI + undoMode, true},
        {"sensor index 300: nothing written",
         [](Scenario& s) {
             // Sensor index 300 does not fit the one-byte sensor field, the 0x00 before 0x06 0x40
             // in the byte test, so it is rejected before any DPI request is sent.
             s.profile.setDpiSettings({{300, 1600}});
         },
         deviceError(DeviceError::unexpectedResponse()), hostMode + undoMode, true},
        {"DPI the request cannot carry: nothing written",
         [](Scenario& s) {
             // 70000 does not fit the two DPI bytes, which carry 1600 as 0x06 0x40, so it is
             // rejected with code 2 before sending.
             s.profile.setDpiSettings({{0, 70000}});
         },
         deviceError(DeviceError::settingRejected(2)), hostMode + undoMode, true},
        {"stale before the DPI write", [](Scenario& s) { s.mouse.checkPasses = 2; }, superseded, hostMode + undoMode,
         true},
        {"stale in the DPI preflight", [](Scenario& s) { s.mouse.checkPasses = 3; }, superseded, hostMode + undoMode,
         true},
        {"stale once the DPI write was accepted: no polling write, DPI restored",
         [](Scenario& s) { s.mouse.faults[3] = {Fault::staleAfter}; }, superseded, hostMode + dpi + undoDPI + undoMode,
         true},
        {"the second sensor's DPI is written and restored on that sensor",
         [](Scenario& s) {
             // Both the write and its undo go to sensor 1, the sensor of the list's first entry,
             // and the undo uses the 800 baseline.
             s.profile.setDpiSettings({{1, 1600}, {0, 400}});
             s.mouse.faults[3] = {Fault::errorReply};
         },
         deviceError(DeviceError::hidCommandFailed()),
         hostMode + Requests{"set dpi[1] 1600", "set dpi[1] 800", "get dpi[1]"} + undoMode, true},
    };
    for (const auto& c : cases) run(c);
}

TEST(ApplyProfileUseCaseTest, PollingStep) {
    // Adds 0x8061 with its own mask and an extended-rate baseline of 0, which the undo writes
    // back.
    const auto extended = [](Scenario& s) {
        s.features[0x8061] = Mouse::extendedIndex;
        s.mask = 0x7F;
        s.mouse.state.extendedRate = 0;
    };
    const Case cases[] = {
        {"stale before the polling write: nothing written back for it", [](Scenario& s) { s.mouse.checkPasses = 5; },
         superseded, hostMode + dpi + undoDPI + undoMode, true},
        {"stale in the polling preflight", [](Scenario& s) { s.mouse.checkPasses = 6; }, superseded,
         hostMode + dpi + undoDPI + undoMode, true},
        {"rate that no table row allows: nothing written for it", [](Scenario& s) { s.profile.setPollingRateHz(2000); },
         deviceError(DeviceError::settingRejected(2)), hostMode + dpi + undoDPI + undoMode, true},
        {"rate outside the supported mask", [](Scenario& s) { s.mask = 0x8A; },
         deviceError(DeviceError::settingRejected(2)), hostMode + dpi + undoDPI + undoMode, true},
        {"interval refused, rate index accepted; the undo tries the rate index first",
         [](Scenario& s) {
             // With legacyRates, request 4, the interval, is refused, so the fallback "set
             // interval 0" is sent and accepted. The undo then restores 125 Hz as rate index 3
             // without an interval attempt.
             s.mouse.state.legacyRates = true;
             s.mouse.faults[4] = {Fault::errorReply};
             s.finalFails = true;
         },
         verificationFailed,
         hostMode + dpi + Requests{"set interval 1", "set interval 0"} + buttons + undoButtons +
             Requests{"set interval 3", "get rate"} + undoDPI + undoMode,
         true},
        {"both encodings refused: the second code",
         [](Scenario& s) {
             // Each refusal carries its own code, 0x05 for the interval and 0x08 for the rate
             // index, and the later one is reported. The undo still restores the rate with
             // interval 8.
             s.mouse.faults = {{4, {Fault::errorReply, 0x05}}, {5, {Fault::errorReply, 0x08}}};
         },
         deviceError(DeviceError::settingRejected(0x08)),
         hostMode + dpi + Requests{"set interval 1", "set interval 0"} + undoRate + undoDPI + undoMode, true},
        {"stale before the rate-index write: the refused interval write is not undone",
         [](Scenario& s) {
             // Here check run 8 falls before the fallback write. The polling undo is skipped while
             // DPI and mode are restored.
             s.mouse.faults[4] = {Fault::errorReply};
             s.mouse.checkPasses = 7;
         },
         superseded, hostMode + dpi + rate + undoDPI + undoMode, true},
        {"version 1 refused: its code, no second encoding",
         [](Scenario& s) {
             // Version 1 sends only the rate index, so the code 0x03 from its refusal is final.
             // The undo still writes rate index 3 and reads the rate back.
             s.version = 1;
             s.mouse.state.legacyRates = true;
             s.mouse.faults[4] = {Fault::errorReply, 0x03};
         },
         deviceError(DeviceError::settingRejected(0x03)),
         hostMode + dpi + Requests{"set interval 0", "set interval 3", "get rate"} + undoDPI + undoMode, true},
        {"polling reply from another index", [](Scenario& s) { s.mouse.faults[4] = {Fault::otherIndex}; },
         deviceError(DeviceError::unexpectedResponse()), hostMode + dpi + rate + undoRate + undoDPI + undoMode, true},
        {"0x8061 wins over 0x8060",
         [&](Scenario& s) {
             // With 0x8061 present, polling goes through it alone, and the undo writes back the
             // extended baseline 0.
             extended(s);
             s.finalFails = true;
         },
         verificationFailed,
         hostMode + dpi + Requests{"set ext 3"} + buttons + undoButtons + Requests{"set ext 0", "get ext"} + undoDPI +
             undoMode,
         true},
        {"0x8061 write refused",
         [&](Scenario& s) {
             // A refusal on 0x8061 comes out as hidCommandFailed with no fallback encoding, and
             // the extended rate is still restored.
             extended(s);
             s.mouse.faults[4] = {Fault::errorReply};
         },
         deviceError(DeviceError::hidCommandFailed()),
         hostMode + dpi + Requests{"set ext 3", "set ext 0", "get ext"} + undoDPI + undoMode, true},
    };
    for (const auto& c : cases) run(c);
}

TEST(ApplyProfileUseCaseTest, ButtonStepAndFinalStep) {
    // After a refused or timed-out button write, every control in the restore list is written
    // back, including controls not yet written.
    const Case cases[] = {
        {"first button write refused: every control written back",
         [](Scenario& s) { s.mouse.faults[5] = {Fault::errorReply}; }, deviceError(DeviceError::hidCommandFailed()),
         hostMode + dpi + rate + Requests{"set 0052 div=0 to=0053"} + undoAll, true},
        {"second of three button writes times out",
         [](Scenario& s) {
             // A third control, 0x56, is added to the mappings and the restore list. Request 6 is
             // the 0xC3 write, so 0x56 is never written yet is still restored.
             s.profile.setButtonMappings({{0x52, 0x53, false}, {0xC3, std::nullopt, true}, {0x56, 0x53, false}});
             s.current.push_back({0x56, std::nullopt, false});
             // The time-out comes out as the HIDError itself, not wrapped in a DeviceError.
             s.mouse.faults[6] = {Fault::timeout};
         },
         "HIDError: " + timedOut,
         writes + undoButtons + Requests{"set 0056 div=0 to=0056", "get 0056"} + undoRate + undoDPI + undoMode, true},
        {"stale before the first button write: buttons left alone", [](Scenario& s) { s.mouse.checkPasses = 7; },
         superseded, hostMode + dpi + rate + undoRate + undoDPI + undoMode, true},
        {"stale in the first button preflight", [](Scenario& s) { s.mouse.checkPasses = 9; }, superseded,
         hostMode + dpi + rate + undoRate + undoDPI + undoMode, true},
        {"stale after the first button write", [](Scenario& s) { s.mouse.checkPasses = 10; }, superseded,
         hostMode + dpi + rate + Requests{"set 0052 div=0 to=0053"} + undoAll, true},
        {"stale before the second button write: the first is undone", [](Scenario& s) { s.mouse.checkPasses = 11; },
         superseded, hostMode + dpi + rate + Requests{"set 0052 div=0 to=0053"} + undoAll, true},
        {"stale before the final step", [](Scenario& s) { s.mouse.checkPasses = 15; }, superseded, writes + undoAll,
         true},
        {"final step fails", [](Scenario& s) { s.finalFails = true; }, verificationFailed, writes + undoAll, true},
        {"mappings on a device without 0x1B04",
         [](Scenario& s) {
             // Without 0x1B04 the mappings are neither written nor undone, while the final step
             // still runs.
             s.features.erase(0x1B04);
             s.finalFails = true;
         },
         verificationFailed, hostMode + dpi + rate + undoRate + undoDPI + undoMode, true},
    };
    for (const auto& c : cases) run(c);
}

// When the undo itself fails, each failing part is named with a prefix, and the mouse is not
// compared with the snapshot.
TEST(ApplyProfileUseCaseTest, UndoThatFailsNamesEveryPart) {
    // Forces the undo only after every write has gone through.
    const auto failAtEnd = [](Scenario& s) { s.finalFails = true; };
    const Case cases[] = {
        {"DPI restore refused",
         [](Scenario& s) { s.mouse.faults = {{3, {Fault::errorReply}}, {4, {Fault::errorReply}}}; },
         rollbackFailed(commandFailed, "DPI: " + commandFailed),
         hostMode + dpi + Requests{"set dpi 800"} + undoMode,
         false},
        {"no DPI baseline: nothing sent for it",
         [](Scenario& s) {
             // Without a DPI baseline nothing is sent for the DPI undo, and the reason appears
             // under "DPI".
             s.currentDPI.reset();
             s.mouse.faults[3] = {Fault::errorReply};
         },
         rollbackFailed(commandFailed, "DPI: rollback baseline unavailable"),
         hostMode + dpi + undoMode,
         false},
        {"no polling baseline",
         [&](Scenario& s) {
             failAtEnd(s);
             // Without a polling baseline the whole polling undo is skipped, while buttons, DPI
             // and mode are still restored.
             s.currentHz.reset();
         },
         rollbackFailed("verification failed", "polling: rollback baseline unavailable"),
         writes + undoButtons + undoDPI + undoMode,
         false},
        {"polling read-back shows another rate, then the rate index is refused",
         [&](Scenario& s) {
             failAtEnd(s);
             // Request 11, "set interval 8", is ignored, so the read-back shows the wrong rate.
             // The rate-index retry that follows is refused, and the two attempts are reported as
             // v0 and v1.
             s.mouse.faults[11] = {Fault::ignored};
         },
         rollbackFailed("verification failed",
                        "polling: " + std::string(DeviceError::rollbackFailed(
                                                      "polling rollback", "v0: " + unexpected + "; v1: " + commandFailed)
                                                      .what())),
         writes + undoButtons + Requests{"set interval 8", "get rate", "set interval 3"} + undoDPI + undoMode,
         false},
        {"a control still diverted after its restore",
         [&](Scenario& s) {
             failAtEnd(s);
             // Request 9, the 0xC3 restore, is ignored. Its read-back still shows the control
             // diverted, and the control is named by its id in lowercase hex.
             s.mouse.faults[9] = {Fault::ignored};
         },
         rollbackFailed(
             "verification failed",
             "buttons: " +
                 std::string(DeviceError::rollbackFailed("button rollback", "0xc3: " + unexpected).what())),
         writes + undoAll,
         false},
        {"onboard mode not back",
         [&](Scenario& s) {
             failAtEnd(s);
             // Request 15 is the onboard-mode restore. Since it is ignored, the mode read-back
             // fails.
             s.mouse.faults[15] = {Fault::ignored};
         },
         rollbackFailed("verification failed", "onboard mode: " + unexpected),
         writes + undoAll,
         false},
        {"every part fails, in order buttons, polling, DPI, onboard mode",
         [&](Scenario& s) {
             failAtEnd(s);
             // Requests 7, 10, 12 and 13 are the first write of each undo part. A refused restore
             // gets no read-back, the undo moves on to the next control or part, and all failures
             // are joined with "; ".
             s.mouse.faults = {{7, {Fault::errorReply}},
                               {10, {Fault::errorReply}},
                               {12, {Fault::errorReply}},
                               {13, {Fault::timeout}}};
         },
         rollbackFailed(
             "verification failed",
             "buttons: " +
                 std::string(DeviceError::rollbackFailed("button rollback", "0x52: " + commandFailed).what()) +
                 "; polling: " +
                 std::string(DeviceError::rollbackFailed("polling rollback",
                                                         "v0: " + commandFailed + "; v1: " + commandFailed)
                                 .what()) +
                 "; DPI: " + commandFailed + "; onboard mode: " + timedOut),
         writes + Requests{"set 0052 div=0 to=0052", "set 00C3 div=0 to=00C3", "get 00C3", "set interval 8",
                           "set interval 3", "set dpi 800", "set mode onboard"},
         false},
    };
    for (const auto& c : cases) run(c);
}

TEST(ApplyProfileUseCaseTest, WritesTheProfileBytesThenRunsTheFinalStepOnce) {
    Scenario s;
    ScriptedHIDDeviceHandle handle;
    EXPECT_EQ(apply(s, handle), "ok");
    // Each report starts with 0x11, the device index and then the feature index. The DPI report
    // carries sensor 0 and 1600 as 0x06 0x40, the interval report carries 1, and each control
    // report carries its id and then its target.
    const uint8_t i = Mouse::deviceIndex;
    EXPECT_EQ(handle.sentReports(), (std::vector<HIDReport>{
                                        longReport({0x11, i, Mouse::onboardIndex, 0x21}),
                                        longReport({0x11, i, Mouse::onboardIndex, 0x11, 0x02}),
                                        longReport({0x11, i, Mouse::dpiIndex, 0x31, 0x00, 0x06, 0x40}),
                                        longReport({0x11, i, Mouse::rateIndex, 0x21, 0x01}),
                                        longReport({0x11, i, Mouse::controlsIndex, 0x31, 0x00, 0x52, 0x02, 0x00, 0x53}),
                                        longReport({0x11, i, Mouse::controlsIndex, 0x31, 0x00, 0xC3, 0x03, 0x00, 0xC3}),
                                    }));
    for (const auto& request : handle.requests()) {
        EXPECT_EQ(request.timeout, std::nullopt) << "the default time-out counts for the breaker";
    }
    EXPECT_EQ(s.finalRuns, 1);
    // All six requests, the mode read included, come before the final step.
    EXPECT_EQ(s.requestsBeforeFinal, 6u);
    auto expected = Mouse::State{};
    expected.mode = 2;
    expected.dpi = 1600;
    expected.interval = 1;
    expected.controls[0x52] = {false, 0x53};
    expected.controls[0xC3] = {true, 0};
    EXPECT_EQ(s.mouse.state, expected);
    EXPECT_EQ(s.mouse.checkRuns, 16) << "before every write and once before the final step";
}

} // namespace
} // namespace korvel::apply_profile_use_case_test
