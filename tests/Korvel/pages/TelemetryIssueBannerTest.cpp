/*
 * Checks how TelemetryIssueBanner turns an error message into a kind and picks the header and
 * buttons for that kind. It also checks how the banner reports its own field changes, runs a
 * refresh, and carries out the support actions. The fixture builds an AppState, and makeBanner
 * gives each banner that state, the fixture clock and a fresh PageSystemServices from
 * BannerSystemRecorder. That recorder turns every desktop operation into a string. Refresh work is
 * queued and only reaches the orchestrator on drain(). The refresh tests therefore drain after
 * each step and answer the orchestrator's single waiting call before the next step can start.
 */
#include "Korvel/pages/TelemetryIssueBanner.h"

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hid/UdevRule.h"

#include "tests/Korvel/state/AppStateTestSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::telemetry_issue_banner_test {

using namespace korvel::testing;
using Action = TelemetryIssueBanner::Action;
using Button = TelemetryIssueBanner::Button;
using Field = TelemetryIssueBanner::Field;
using Kind = TelemetryIssueBanner::Kind;
using Role = ControlColor::Role;

namespace {

// The desktop operations, recording each call in order.
struct BannerSystemRecorder {
    // Each operation in call order, as its name plus any argument, so a test can compare the whole
    // chain at once.
    std::vector<std::string> calls;
    // Address of the device handed to the last diagnosticsText or issueReportURL call; the support
    // test compares it with the fixture's device() by address.
    const DeviceModel* deviceSeen = nullptr;
    std::vector<DeviceInfo> devicesSeen;

    PageSystemServices services() {
        PageSystemServices system;
        // Returns false, yet the open-settings case still expects openInputMonitoringSettings
        // after it, so a refused request does not stop the chain.
        system.requestInputMonitoring = [this] {
            calls.push_back("requestInputMonitoring");
            return false;
        };
        system.openInputMonitoringSettings = [this] { calls.push_back("openInputMonitoringSettings"); };
        system.openURL = [this](const std::string& url) { calls.push_back("openURL " + url); };
        // Returns false as well; the tests check only that the copy was asked for.
        system.copyToPasteboard = [this](const std::string& text) {
            calls.push_back("copy " + text);
            return false;
        };
        // Recorded so the copy-commands case can show that the program path is never asked for.
        system.applicationPath = [this] {
            calls.push_back("applicationPath");
            return std::string("/opt/korvel/bin/korvel");
        };
        system.diagnosticsText = [this](const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                                        const std::optional<std::string>& message) {
            deviceSeen = &device;
            devicesSeen = devices;
            calls.push_back("diagnosticsText " + message.value_or("<none>"));
            return std::string("diagnostics");
        };
        system.issueReportURL = [this](const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                                       const std::optional<std::string>& message) {
            deviceSeen = &device;
            devicesSeen = devices;
            calls.push_back("issueReportURL " + message.value_or("<none>"));
            return std::string("mailto:?subject=Korvel");
        };
        return system;
    }
};

// Reduces buttons to their titles in order, so a case can list just the labels.
std::vector<std::string> bannerButtonTitles(const std::vector<Button>& buttons) {
    std::vector<std::string> titles;
    for (const auto& button : buttons) titles.push_back(button.title);
    return titles;
}

} // namespace

// Permission is chosen when the input-monitoring message appears anywhere, even after a timed-out
// prefix. The bare word "PERMISSION" stays other. "timed out" matches in any case and anywhere in
// the text, while "timed-out" and the empty string fall to other.
TEST(TelemetryIssueBannerKindTest, PermissionWinsOverATimeOutAndCaseIsIgnored) {
    const struct {
        std::string message;
        Kind kind;
    } cases[] = {
        {RuntimeErrorMessages::inputMonitoringNotEnabled(), Kind::permission},
        {"HID++ request timed out. " + RuntimeErrorMessages::inputMonitoringNotEnabled(), Kind::permission},
        {"HID access PERMISSION denied", Kind::other},
        {"Reading the battery: feature not enabled", Kind::other},
        {RuntimeErrorMessages::noDeviceConnected, Kind::other},
        {"HID++ request timed out", Kind::timedOut},
        {"Read TIMED OUT", Kind::timedOut},
        {"Permission check timed out", Kind::timedOut},
        {"", Kind::other},
        {"timed-out", Kind::other},
        {"Could not open receiver pairing: HID++ error 0x09", Kind::other},
    };
    // SCOPED_TRACE prints the message of a failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(TelemetryIssueBanner::kindOf(c.message), c.kind);
    }
}

// Timed-out and other share the icon, colour, title and Refresh button and differ only in the
// subtitle. Permission adds Open Settings and a leading Copy Commands detail.
TEST(TelemetryIssueBannerKindTest, EachKindHasItsHeaderAndButtons) {
    const struct {
        Kind kind;
        TelemetryIssueBanner::Header header;
        Button action;
        std::vector<std::string> details;
    } cases[] = {
        {Kind::permission,
         {"hand.raised.fill", {Role::orange}, "Device access required", "Allow Korvel to read the connected mouse."},
         {Action::openSettings, "Open Settings", "gear", true},
         {"Copy Commands", "Copy Debug Info", "Email Diagnostics"}},
        {Kind::timedOut,
         {"arrow.clockwise.circle.fill",
          {Role::secondary},
          "Mouse not ready",
          "Wake or reconnect the selected mouse, then refresh."},
         {Action::refresh, "Refresh", "arrow.clockwise", true},
         {"Copy Debug Info", "Email Diagnostics"}},
        {Kind::other,
         {"arrow.clockwise.circle.fill",
          {Role::secondary},
          "Mouse not ready",
          "Verified controls are not available yet."},
         {Action::refresh, "Refresh", "arrow.clockwise", true},
         {"Copy Debug Info", "Email Diagnostics"}},
    };
    for (const auto& c : cases) {
        // Kind is cast to int so SCOPED_TRACE can print it.
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(TelemetryIssueBanner::header(c.kind), c.header);
        EXPECT_EQ(TelemetryIssueBanner::actionButton(c.kind), c.action);
        const auto details = TelemetryIssueBanner::detailButtons(c.kind);
        EXPECT_EQ(bannerButtonTitles(details), c.details);
        // Only the mail button is prominent among the details.
        EXPECT_EQ(details.back(), (Button{Action::emailDiagnostics, "Email Diagnostics", "envelope.badge", true}));
        // Copy Debug Info always sits just before the mail button and is not prominent.
        EXPECT_EQ(details[details.size() - 2],
                  (Button{Action::copyDebugInfo, "Copy Debug Info", "doc.on.clipboard", false}));
        if (c.kind == Kind::permission) {
            EXPECT_EQ(details.front(), (Button{Action::copyRuleCommands, "Copy Commands", "doc.on.doc", false}));
        }
    }
}

// The constructor builds the state up front, so each test and makeBanner can use it at once.
class TelemetryIssueBannerTest : public AppStateFixture {
protected:
    TelemetryIssueBannerTest() { makeState(); }

    // Each call takes a new copy of the recorder's services. Those lambdas capture the recorder
    // member itself, so they keep writing into the same object.
    std::unique_ptr<TelemetryIssueBanner> makeBanner(const std::string& message) {
        return std::make_unique<TelemetryIssueBanner>(PageEnvironment{state, recorder.services(), &clock}, message);
    }

    BannerSystemRecorder recorder;
};

// Details start collapsed. A new message recomputes the kind and notifies once, while repeating
// the same message sends nothing. Expanded details stay expanded across the change.
TEST_F(TelemetryIssueBannerTest, DetailsStartCollapsedAndSurviveANewMessage) {
    const auto banner = makeBanner(RuntimeErrorMessages::inputMonitoringNotEnabled());
    std::vector<Field> fields;
    const auto subscription = banner->observe([&fields](Field field) { fields.push_back(field); });
    EXPECT_FALSE(banner->showsDetails());
    EXPECT_EQ(banner->kind(), Kind::permission);

    banner->setShowsDetails(true);
    banner->setMessage("Read timed out");
    EXPECT_TRUE(banner->showsDetails());
    EXPECT_EQ(banner->kind(), Kind::timedOut);
    banner->setMessage("Read timed out");
    banner->setShowsDetails(false);
    EXPECT_EQ(fields, (std::vector<Field>{Field::showsDetails, Field::message, Field::showsDetails}));
}

// perform(refresh) only queues work, so nothing is called before drain(). Each step starts only
// once the previous one is answered, so exactly one call waits at a time. The first step is
// answered with timedOut, and the chain still goes on.
TEST_F(TelemetryIssueBannerTest, RefreshRunsTheFiveStepsStrictlyInTurn) {
    const auto banner = makeBanner("Read timed out");
    banner->perform(Action::refresh);
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{});

    const std::vector<std::string> steps = {"refresh(manual)", "refreshRuntimeSnapshot(reprobe)", "readDPI",
                                            "readPollingRate", "refreshButtonControls"};
    drain();
    for (std::size_t step = 0; step < steps.size(); ++step) {
        SCOPED_TRACE(steps[step]);
        // After step k has started, the calls equal the first k+1 names.
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>(steps.begin(), steps.begin() + step + 1));
        ASSERT_EQ(orchestrator().waitingCount(), 1u);
        if (step == 0) {
            orchestrator().answer<DeviceRefreshResult>("refresh", DeviceRefreshResult::timedOut());
        } else {
            // The answer key is the name before '('. For example,
            // "refreshRuntimeSnapshot(reprobe)" gives "refreshRuntimeSnapshot". Names without '('
            // make find return npos, so substr keeps the whole name.
            orchestrator().answer(steps[step].substr(0, steps[step].find('(')));
        }
        drain();
    }
    EXPECT_EQ(orchestrator().calls(), steps);
    EXPECT_EQ(orchestrator().waitingCount(), 0u);
}

// The second refresh starts while the first still waits, and both chains keep running after the
// banner is destroyed. Whichever refresh is answered finishes its own chain. A cancelled result
// still runs the remaining steps, which is why the count reaches two.
TEST_F(TelemetryIssueBannerTest, ASecondRefreshRunsBesideTheFirstAndOutlivesTheBanner) {
    auto banner = makeBanner("");
    banner->refresh();
    drain();
    banner->refresh();
    banner.reset();
    drain();
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"refresh(manual)", "refresh(manual)"}));

    // answerAlways answers every later call of that name, so each chain runs to its end once its
    // refresh is answered.
    orchestrator().answerAlways("refreshRuntimeSnapshot");
    orchestrator().answerAlways("readDPI");
    orchestrator().answerAlways("readPollingRate");
    orchestrator().answerAlways("refreshButtonControls");
    orchestrator().answerAt<DeviceRefreshResult>("refresh", 1, DeviceRefreshResult::refreshed());
    drain();
    EXPECT_EQ(orchestrator().callCount("refreshButtonControls"), 1u);
    orchestrator().answer<DeviceRefreshResult>("refresh", DeviceRefreshResult::cancelled());
    drain();
    EXPECT_EQ(orchestrator().callCount("refreshButtonControls"), 2u);
}

// Once the first step is answered, no further step starts, because the AppState has expired.
TEST_F(TelemetryIssueBannerTest, ARefreshStopsWhenTheApplicationStateIsGone) {
    auto banner = makeBanner("");
    banner->refresh();
    drain();
    // The task holds only the orchestrator of the running step.
    const auto orchestratorKept = system->orchestrator;
    const std::weak_ptr<AppState> weakState = state;
    banner.reset();
    state.reset();
    // Confirms that neither the banner nor the pending task keeps the AppState alive.
    ASSERT_TRUE(weakState.expired());
    orchestratorKept->answer<DeviceRefreshResult>("refresh", DeviceRefreshResult::refreshed());
    drain();
    EXPECT_EQ(orchestratorKept->calls(), std::vector<std::string>{"refresh(manual)"});
    EXPECT_EQ(orchestratorKept->waitingCount(), 0u);
}

// Each support action goes only to the desktop operations and never calls the orchestrator. The
// diagnostics operations receive the fixture's device and the orchestrator's device list, here one
// entry.
TEST_F(TelemetryIssueBannerTest, SupportActionsCallTheDesktopOperations) {
    orchestrator().setDevices({DeviceInfo{std::nullopt, "MX Master 3", 0x4082, "unifyingReceiver", true}});
    const struct {
        const char* name;
        Action action;
        std::vector<std::string> calls;
    } cases[] = {
        {"open settings", Action::openSettings, {"requestInputMonitoring", "openInputMonitoringSettings"}},
        // The device-access window's commands, not the program's path: the rule does not depend on it.
        {"copy the rule's commands", Action::copyRuleCommands, {"copy " + UdevRule::installCommands()}},
        {"copy debug info",
         Action::copyDebugInfo,
         {"diagnosticsText " + RuntimeErrorMessages::inputMonitoringNotEnabled(), "copy diagnostics"}},
        {"email diagnostics",
         Action::emailDiagnostics,
         {"issueReportURL " + RuntimeErrorMessages::inputMonitoringNotEnabled(), "openURL mailto:?subject=Korvel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorder in place, so the lambdas holding its address remain valid for the
        // next banner.
        recorder = {};
        const auto banner = makeBanner(RuntimeErrorMessages::inputMonitoringNotEnabled());
        banner->perform(c.action);
        drain();
        EXPECT_EQ(recorder.calls, c.calls);
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{});
        // Only the debug-info and email cases reach an operation that stores the device.
        if (recorder.deviceSeen) {
            EXPECT_EQ(recorder.deviceSeen, &device());
            ASSERT_EQ(recorder.devicesSeen.size(), 1u);
            EXPECT_EQ(recorder.devicesSeen.front().name, "MX Master 3");
        }
    }
}

// With no services set, every action returns without calling anything.
TEST_F(TelemetryIssueBannerTest, AnUnsetDesktopOperationDoesNothing) {
    const auto banner = std::make_unique<TelemetryIssueBanner>(PageEnvironment{state, {}, &clock}, "permission");
    for (const auto action :
         {Action::openSettings, Action::copyRuleCommands, Action::copyDebugInfo, Action::emailDiagnostics})
        banner->perform(action);

    // A chain missing its last link does not run its first either.
    auto partialServices = recorder.services();
    // Removing these three leaves copy-commands and copy-debug-info without their copy step, email
    // without openURL and open-settings without the request. Only open-settings still runs, which
    // shows that the request step is optional.
    partialServices.copyToPasteboard = nullptr;
    partialServices.openURL = nullptr;
    partialServices.requestInputMonitoring = nullptr;
    const auto partial =
        std::make_unique<TelemetryIssueBanner>(PageEnvironment{state, partialServices, &clock}, "permission");
    for (const auto action :
         {Action::openSettings, Action::copyRuleCommands, Action::copyDebugInfo, Action::emailDiagnostics})
        partial->perform(action);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"openInputMonitoringSettings"});
}

} // namespace korvel::telemetry_issue_banner_test
