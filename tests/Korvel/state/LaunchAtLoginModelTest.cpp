/*
 * Tests three pieces of the login-item feature: the mapping from raw service codes to statuses and
 * diagnostic names, the LaunchAtLoginModel over a fake service, and the recorder that turns
 * diagnostic events into log lines. In the fake service, status() answers rawStatus. register and
 * unregister first apply rawStatusAfterChange and then throw failure if one is set. So a failed
 * change can still leave a new status for the model to read back. The model tests check the
 * service's calls, the fields observers hear about, and the diagnostic events.
 */
#include "Korvel/state/LaunchAtLoginModel.h"

#include "Korvel/state/UnifiedLaunchAtLoginDiagnosticsRecorder.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/Korvel/state/LaunchAtLoginFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::launch_at_login_model_test {

using namespace korvel::testing;
using Status = LaunchAtLoginStatus;
using Event = LaunchAtLoginDiagnosticEvent;
using Field = LaunchAtLoginModel::Field;

// Codes 0 and 3 both map to disabled. Codes outside those listed, such as 7 and -1, map to
// unavailable with the name "unavailable".
TEST(LaunchAtLoginStatusTest, MapsRawStatuses) {
    const struct {
        int64_t raw;
        Status expected;
        const char* name;
    } cases[] = {
        {0, Status::disabled, "disabled"},
        {1, Status::enabled, "enabled"},
        {2, Status::requiresApproval, "requires_approval"},
        {3, Status::disabled, "disabled"},
        {7, Status::unavailable, "unavailable"},
        {-1, Status::unavailable, "unavailable"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.raw);
        EXPECT_EQ(launchAtLoginStatusFromRaw(testCase.raw), testCase.expected);
        EXPECT_EQ(diagnosticsName(launchAtLoginStatusFromRaw(testCase.raw)), testCase.name);
    }
}

class LaunchAtLoginModelTest : public ::testing::Test {
protected:
    // Construction reads the status and records an InitialStatus event. The service calls and
    // events are cleared afterwards so a test sees only what follows. The changes list is not
    // cleared here, so each caller clears it itself.
    std::unique_ptr<LaunchAtLoginModel> makeModel(int64_t rawStatus) {
        service->rawStatus = rawStatus;
        auto model = std::make_unique<LaunchAtLoginModel>(service, diagnostics);
        // The subscription is kept in the fixture so the observer stays registered while the
        // returned model is used.
        subscription = model->observe([this](Field field) { changes.push_back(field); });
        service->calls.clear();
        diagnostics->events.clear();
        return model;
    }

    std::shared_ptr<FakeLaunchAtLoginService> service = std::make_shared<FakeLaunchAtLoginService>();
    std::shared_ptr<RecordingLaunchAtLoginDiagnostics> diagnostics =
        std::make_shared<RecordingLaunchAtLoginDiagnostics>();
    std::vector<Field> changes;
    ChangeNotifier<Field>::Subscription subscription;
};

TEST_F(LaunchAtLoginModelTest, ReadsAndReportsTheInitialStatus) {
    service->rawStatus = 2;
    const LaunchAtLoginModel model(service, diagnostics);
    EXPECT_EQ(model.status(), Status::requiresApproval);
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_EQ(diagnostics->events, (std::vector<Event>{{Event::InitialStatus{Status::requiresApproval}}}));
}

// setEnabled always calls register or unregister, even when the status already matches, and then
// reads the status again. Observers hear about status only if it differed. For example, before 1
// and after 1 gives enabled with no change.
TEST_F(LaunchAtLoginModelTest, SetEnabledCallsTheServiceWhateverTheStatusAndReadsTheResult) {
    const struct {
        const char* name;
        int64_t before;
        bool enabled;
        int64_t after;
        const char* call;
        Status expected;
        std::vector<Field> changes;
    } cases[] = {
        {"turn on", 0, true, 1, "register", Status::enabled, {Field::status}},
        {"turn on while already on", 1, true, 1, "register", Status::enabled, {}},
        {"turn on, the user must still approve", 0, true, 2, "register", Status::requiresApproval, {Field::status}},
        {"turn off", 1, false, 0, "unregister", Status::disabled, {Field::status}},
        {"turn off while already off", 3, false, 3, "unregister", Status::disabled, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        changes.clear();
        auto model = makeModel(testCase.before);
        service->rawStatusAfterChange = testCase.after;
        model->setEnabled(testCase.enabled);
        EXPECT_EQ(service->calls, (std::vector<std::string>{testCase.call, "status"}));
        EXPECT_EQ(model->status(), testCase.expected);
        EXPECT_EQ(model->errorMessage(), std::nullopt);
        EXPECT_EQ(changes, testCase.changes);
        // A successful change records three events in order: the request, the status read back,
        // and the completion with that status.
        EXPECT_EQ(diagnostics->events, (std::vector<Event>{{Event::SetRequested{testCase.enabled}},
                                                           {Event::RefreshedStatus{testCase.expected}},
                                                           {Event::SetCompleted{testCase.expected}}}));
    }
}

// The service throws after applying rawStatusAfterChange, so the model keeps the status it reads
// afterwards. Its message is "Couldn’t enable" or "Couldn’t disable" followed by "Launch at Login:
// " and the error text.
TEST_F(LaunchAtLoginModelTest, AFailedChangeKeepsTheStatusReadAfterwardsAndTheErrorText) {
    constexpr auto message = Field::errorMessage;
    const struct {
        const char* name;
        bool enabled;
        int64_t after;
        Status expected;
        const char* message;
        std::vector<Field> changes;
    } cases[] = {
        {"enable fails, nothing changed",
         true,
         0,
         Status::disabled,
         "Couldn’t enable Launch at Login: Permission denied",
         {message, message}},
        {"disable fails, still on",
         false,
         1,
         Status::enabled,
         "Couldn’t disable Launch at Login: Permission denied",
         {message, message}},
        {"disable fails, the service answers something unknown",
         false,
         9,
         Status::unavailable,
         "Couldn’t disable Launch at Login: Permission denied",
         {message, Field::status, message}},
    };
    // In the third case, before is 1 and after is 9. The message is cleared, the status changes
    // from enabled to unavailable, and then the new message is set, so observers hear
    // errorMessage, status, errorMessage.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts in the opposite state of the one requested: 0 to enable, 1 to disable.
        auto model = makeModel(testCase.enabled ? 0 : 1);
        // A message of an earlier failure goes when the next change starts.
        model->setErrorMessage("an earlier failure");
        changes.clear();
        service->failure = "Permission denied";
        service->rawStatusAfterChange = testCase.after;
        model->setEnabled(testCase.enabled);
        EXPECT_EQ(model->status(), testCase.expected);
        EXPECT_EQ(model->errorMessage(), testCase.message);
        EXPECT_EQ(changes, testCase.changes);
        const std::string operation = testCase.enabled ? "enable" : "disable";
        // A failure records SetFailed with the operation, the status read back and the raw error
        // text. It records no RefreshedStatus and no SetCompleted.
        EXPECT_EQ(diagnostics->events,
                  (std::vector<Event>{{Event::SetRequested{testCase.enabled}},
                                      {Event::SetFailed{operation, testCase.expected, "Permission denied"}}}));
    }
}

TEST_F(LaunchAtLoginModelTest, RefreshClearsTheMessageOnlyWhenTheStatusChanged) {
    auto model = makeModel(1);
    service->failure = "Read-only file system";
    model->setEnabled(false);
    ASSERT_TRUE(model->errorMessage());
    const auto message = model->errorMessage();

    changes.clear();
    diagnostics->events.clear();
    // The status read is still 1, so the message survives and observers hear nothing, though a
    // RefreshedStatus event is still recorded.
    model->refreshStatus();
    EXPECT_EQ(model->errorMessage(), message);
    EXPECT_EQ(model->status(), Status::enabled);
    EXPECT_TRUE(changes.empty());

    service->rawStatus = 0;
    model->refreshStatus();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->status(), Status::disabled);
    // The stale message goes before the new status is published.
    EXPECT_EQ(changes, (std::vector<Field>{Field::errorMessage, Field::status}));
    EXPECT_EQ(diagnostics->events, (std::vector<Event>{{Event::RefreshedStatus{Status::enabled}},
                                                       {Event::RefreshedStatus{Status::disabled}}}));
}

// Only the two real transitions notify, from none to "text" and from "text" back to none. Setting
// an equal value is silent.
TEST_F(LaunchAtLoginModelTest, TheViewMayClearTheMessageAndObserversHearOnlyRealChanges) {
    auto model = makeModel(0);
    model->setErrorMessage(std::nullopt);
    model->setErrorMessage("text");
    model->setErrorMessage("text");
    model->setErrorMessage(std::nullopt);
    EXPECT_EQ(changes, (std::vector<Field>{Field::errorMessage, Field::errorMessage}));

    // Only forwarded to the service. It does not read the status and records no diagnostic event.
    model->openSystemSettingsLoginItems();
    EXPECT_EQ(service->calls, (std::vector<std::string>{"openSystemSettingsLoginItems"}));
    EXPECT_TRUE(diagnostics->events.empty());
}

// Each event becomes one info line under the LaunchAtLogin category. The exception is SetFailed,
// which becomes two error lines: first the operation and status, then the detail text.
TEST(UnifiedLaunchAtLoginDiagnosticsRecorderTest, WritesTheLogLines) {
    const CapturingLogSink log;
    UnifiedLaunchAtLoginDiagnosticsRecorder recorder;
    recorder.record({Event::InitialStatus{Status::requiresApproval}});
    recorder.record({Event::RefreshedStatus{Status::unavailable}});
    recorder.record({Event::SetRequested{true}});
    recorder.record({Event::SetRequested{false}});
    recorder.record({Event::SetCompleted{Status::enabled}});
    recorder.record({Event::SetFailed{"disable", Status::enabled, "Permission denied"}});
    const auto line = [](LogLevel level, const char* message) {
        return LogLine{level, "com.velkarin.korvel", "LaunchAtLogin", message};
    };
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                               line(LogLevel::info, "Initial status=requires_approval"),
                               line(LogLevel::info, "Refreshed status=unavailable"),
                               line(LogLevel::info, "Set requested enabled=true"),
                               line(LogLevel::info, "Set requested enabled=false"),
                               line(LogLevel::info, "Set completed status=enabled"),
                               line(LogLevel::error, "Set failed operation=disable status=enabled"),
                               line(LogLevel::error, "Set failed detail=Permission denied"),
                           }));
}

} // namespace korvel::launch_at_login_model_test
