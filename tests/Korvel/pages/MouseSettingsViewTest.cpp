/*
 * Tests the mouse settings page model, which turns device readbacks, permission state and refresh
 * progress into the content the page draws, and turns slider, chip, picker and segment input into
 * device writes. The fixture builds the page over shared app state with desktop services whose
 * lambdas read the inputMonitoring field and append to desktopCalls, so each test can steer
 * permission and watch desktop actions. Table-driven tests run their cases through the static text
 * and selection helpers. Commit tests drive the test clock with advance and drain, then read the
 * orchestrator's recorded call strings to see when each setting reaches the mouse and with what
 * value: slider writes wait 200 ms, while chips, pickers and segments apply at once.
 */
#include "Korvel/pages/MouseSettingsView.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include "tests/Korvel/pages/DevicePageTestSupport.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace korvel::mouse_settings_view_test {
namespace {

using Blocker = MouseSettingsView::SetupBlocker;
using Shape = MouseSettingsView::SectionShape;
using InputMonitoring = HIDPermissions::InputMonitoringState;
using namespace std::chrono_literals;

// Builds a graph from the given nodes and an optional active target id. No receiver id is set, so
// graphs made here only model targets, which is all the Bluetooth checks need.
DeviceGraphResult tuneGraph(std::vector<DeviceGraphNode> nodes, std::optional<std::string> activeTargetID) {
    DeviceGraphResult graph;
    graph.nodes = std::move(nodes);
    graph.activeTargetID = std::move(activeTargetID);
    return graph;
}

// Inclusive arithmetic list. For example dpiRange(100, 900, 100) yields the nine values 100, 200 …
// 900. Callers pass a positive step so the loop ends.
std::vector<int64_t> dpiRange(int64_t from, int64_t to, int64_t step) {
    std::vector<int64_t> values;
    for (int64_t value = from; value <= to; value += step) values.push_back(value);
    return values;
}

// Owns the page under test and the fake desktop services it talks to. State and device helpers
// such as device(), orchestrator(), profiles(), advance() and drain() come from the app state
// fixture.
class MouseSettingsViewTest : public testing::AppStateFixture {
protected:
    // The services are filled before the view is made, so the view sees the recording lambdas.
    // Each lambda captures this, so it reads whatever inputMonitoring holds at call time and logs
    // into desktopCalls for as long as the fixture lives.
    MouseSettingsViewTest() {
        makeState();
        services.inputMonitoringState = [this] { return inputMonitoring; };
        // This always reports that the request was not granted. The open-settings test still
        // expects the settings pane to be opened after it.
        services.requestInputMonitoring = [this] {
            desktopCalls.push_back("request");
            return false;
        };
        services.openInputMonitoringSettings = [this] { desktopCalls.push_back("open settings"); };
        view = MouseSettingsView::make(PageEnvironment{state, services, &clock});
    }

    // A connected mouse with the four DPI values and three rates, read back as 800 DPI and 1000 Hz.
    void tunableMouse() {
        connectDevice();
        // setDpiValue and setPollingRateHz are the readbacks that the setup blocker and the
        // section shapes look at. setCurrentDPI and setCurrentPollingRate are the values the
        // controls show and that commits overwrite.
        device().setDpiValue(800);
        device().setCurrentDPI(800);
        device().setPollingRateHz(1000);
        device().setCurrentPollingRate(1000);
    }

    // Counts only setDPI calls, so polling, wheel and refresh traffic on the same orchestrator
    // does not disturb the DPI delay checks.
    std::size_t setDPICalls() const { return system->orchestrator->callCount("setDPI"); }

    // Starts granted so that tests not about permission see no access blocker. The blocker table
    // overwrites it for each case.
    InputMonitoring inputMonitoring = InputMonitoring::granted;
    std::vector<std::string> desktopCalls;
    PageSystemServices services;
    // A shared pointer, so that tests can reset it mid-flight and check that pending work survives
    // or stops without the page.
    std::shared_ptr<MouseSettingsView> view;
};

// Setup notices and the refresh button.

TEST_F(MouseSettingsViewTest, SetupBlockerFollowsPermissionThenReadbacksAndConnection) {
    // The cases pin the priority. A denied permission wins even when readbacks exist. Next comes
    // the exact device-access error text, whatever the permission state. After that, a mouse
    // counts as ready when it is connected or has either readback. Other error texts, including
    // ones that mention permission or "not enabled", never raise the access blocker.
    const struct {
        const char* name;
        InputMonitoring permission;
        std::optional<std::string> runtimeError;
        std::optional<int64_t> dpi;
        std::optional<int64_t> polling;
        bool connected;
        Blocker expected;
    } cases[] = {
        {"denied, even with readbacks", InputMonitoring::denied, std::nullopt, 800, 1000, true,
         Blocker::inputMonitoring},
        // No Logitech node to check: a missing mouse, not missing access.
        {"unknown, nothing read, disconnected", InputMonitoring::unknown, std::nullopt, std::nullopt, std::nullopt,
         false, Blocker::mouseNotReady},
        {"unknown, connected", InputMonitoring::unknown, std::nullopt, std::nullopt, std::nullopt, true, Blocker::none},
        {"unknown, the device access text", InputMonitoring::unknown, RuntimeErrorMessages::inputMonitoringNotEnabled(),
         std::nullopt, std::nullopt, false, Blocker::inputMonitoring},
        {"unknown, no device", InputMonitoring::unknown, RuntimeErrorMessages::noDeviceConnected, std::nullopt,
         std::nullopt, false, Blocker::mouseNotReady},
        {"the device access text", InputMonitoring::granted, RuntimeErrorMessages::inputMonitoringNotEnabled(), 800,
         std::nullopt, true, Blocker::inputMonitoring},
        {"a text naming a permission", InputMonitoring::granted, "PERMISSION denied", std::nullopt, std::nullopt, true,
         Blocker::none},
        {"a text saying not enabled", InputMonitoring::granted, "access not enabled", std::nullopt, std::nullopt, false,
         Blocker::mouseNotReady},
        {"other error, nothing read, disconnected", InputMonitoring::granted, "Device timed out", std::nullopt,
         std::nullopt, false, Blocker::mouseNotReady},
        {"disconnected, nothing read", InputMonitoring::granted, std::nullopt, std::nullopt, std::nullopt, false,
         Blocker::mouseNotReady},
        {"connected without readbacks", InputMonitoring::granted, std::nullopt, std::nullopt, std::nullopt, true,
         Blocker::none},
        {"disconnected with a DPI readback", InputMonitoring::granted, std::nullopt, 800, std::nullopt, false,
         Blocker::none},
        {"disconnected with a rate readback", InputMonitoring::granted, std::nullopt, std::nullopt, 500, false,
         Blocker::none},
    };
    // Every field is rewritten on each pass, so no case inherits the previous one's error,
    // readbacks or connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputMonitoring = c.permission;
        device().setRuntimeError(c.runtimeError);
        device().setDpiValue(c.dpi);
        device().setPollingRateHz(c.polling);
        device().setIsConnected(c.connected);
        // The standalone query and the assembled content must agree. A notice is present exactly
        // when some blocker is.
        EXPECT_EQ(view->setupBlocker(), c.expected);
        const auto content = view->content();
        EXPECT_EQ(content.blocker, c.expected);
        EXPECT_EQ(content.notice.has_value(), c.expected != Blocker::none);
    }
}

TEST_F(MouseSettingsViewTest, SetupNoticesCarryTheirTextsSymbolsAndActions) {
    using Notice = MouseSettingsView::SetupNotice;
    // The access notice is the only one with a button. Its action opens the system settings, with
    // its own label and symbol.
    EXPECT_EQ(
        MouseSettingsView::setupNotice(Blocker::inputMonitoring),
        (Notice{"Device access required", "Allow Korvel to read and tune the connected mouse.", "hand.raised.fill",
                ControlColor{ControlColor::Role::orange}, Notice::Action::openSettings, "Open Settings", "gear"}));
    // mouseNotReady offers the refresh action with an empty button label and symbol, so no extra
    // button text goes with it.
    EXPECT_EQ(MouseSettingsView::setupNotice(Blocker::mouseNotReady),
              (Notice{"Mouse not ready", "Wake or reconnect the mouse, then refresh.", "computermouse",
                      ControlColor{ControlColor::Role::secondary}, Notice::Action::refresh, "", ""}));
}

// A receiver with nothing paired has no mouse to wake: the page says to pair one; a receiver whose
// mouse is away still advises waking it.
TEST_F(MouseSettingsViewTest, AReceiverWithNothingPairedSaysSo) {
    using Notice = MouseSettingsView::SetupNotice;
    // A graph holding only a receiver node, with that receiver marked active and no target under
    // it.
    DeviceGraphResult graph;
    graph.nodes = {testing::receiverGraphNode()};
    graph.activeReceiverID = "receiver:1";
    orchestrator().setDeviceGraph(graph);
    // With no target node, the page reports nothingPaired rather than mouseNotReady, even though
    // the device is neither connected nor read back.
    EXPECT_EQ(view->setupBlocker(), Blocker::nothingPaired);
    EXPECT_EQ(view->content().notice,
              (Notice{"No mouse paired",
                      "No mouse is paired to this receiver. Choose Pair Device on the Device page to pair one.",
                      "computermouse", ControlColor{ControlColor::Role::secondary}, Notice::Action::refresh, "", ""}));

    // Adding one target node, not connected, is enough to return to the ordinary not-ready advice.
    graph.nodes.push_back(testing::targetGraphNode({"slot:1", "M720 Triathlon", false, 0x405E, 1}));
    orchestrator().setDeviceGraph(graph);
    EXPECT_EQ(view->setupBlocker(), Blocker::mouseNotReady);
}

TEST_F(MouseSettingsViewTest, OpenSettingsAsksForAccessBeforeShowingTheSettings) {
    // Both desktop calls are made, in this order, even though the request reports false.
    view->openInputMonitoringSettings();
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open settings"}));

    // A page made without desktop services does nothing rather than crash.
    auto bare = MouseSettingsView::make(PageEnvironment{state, {}, &clock});
    bare->openInputMonitoringSettings();
    // Without a permission service the check falls through to the device. The fixture device here
    // is unconnected with no readbacks, so the result is mouseNotReady.
    EXPECT_EQ(bare->setupBlocker(), Blocker::mouseNotReady);
}

TEST_F(MouseSettingsViewTest, RefreshButtonFollowsRefreshingAndFeedback) {
    using Feedback = DeviceRefreshFeedbackState;
    // Each expected button is label, symbol, tooltip and enabled flag. While refreshing, the label
    // becomes "Refreshing", the symbol stays arrow.clockwise and the button is disabled. When
    // idle, the symbol and tooltip both follow the last feedback state.
    const struct {
        bool refreshing;
        Feedback feedback;
        MouseSettingsView::RefreshButton expected;
    } cases[] = {
        {false, Feedback::idle, {"Refresh", "arrow.clockwise", "Refresh device state", true}},
        {false, Feedback::refreshing, {"Refresh", "arrow.clockwise", "Refreshing device state", true}},
        {false, Feedback::refreshed, {"Refresh", "checkmark", "Device state refreshed", true}},
        {false, Feedback::incomplete, {"Refresh", "exclamationmark.triangle", "Device refresh incomplete", true}},
        {false, Feedback::timedOut, {"Refresh", "exclamationmark.triangle", "Device refresh timed out", true}},
        {false, Feedback::cancelled, {"Refresh", "xmark", "Device refresh cancelled", true}},
        {true, Feedback::refreshing, {"Refreshing", "arrow.clockwise", "Refreshing device state", false}},
        // The tooltip keeps following the feedback while the label says "Refreshing".
        {true, Feedback::timedOut, {"Refreshing", "arrow.clockwise", "Device refresh timed out", false}},
    };
    for (const auto& c : cases) {
        // Feedback is printed as its integer value because the enum has no stream operator here.
        SCOPED_TRACE(::testing::Message() << c.refreshing << " " << static_cast<int>(c.feedback));
        orchestrator().setRefreshing(c.refreshing, c.feedback);
        EXPECT_EQ(view->refreshButton(), c.expected);
        EXPECT_EQ(view->content().refreshButton, c.expected);
    }
}

// The refresh is only queued until drain runs it, and its call is tagged as manual. The view
// cancels its commits and is destroyed before the orchestrator answers. The acceleration read that
// follows still happens once, so finishing the refresh does not depend on the page staying alive.
TEST_F(MouseSettingsViewTest, RefreshRunsAManualDeviceRefreshThatLeavingThePageDoesNotStop) {
    view->refreshDevice();
    drain();
    EXPECT_EQ(orchestrator().callCount("refresh"), 1u);
    EXPECT_EQ(orchestrator().calls().back(), "refresh(manual)");
    view->cancelPendingCommits();
    view.reset();
    orchestrator().answer("refresh", DeviceRefreshResult::refreshed());
    drain();
    // The refresh ends by reading the system's acceleration back.
    EXPECT_EQ(system->acceleration->reads, 1);
}

TEST_F(MouseSettingsViewTest, ChangesOfEveryReadModelAreObservedUntilTheHandleIsDropped) {
    int changes = 0;
    // One callback covers the device, profile and orchestrator models. Each of the three writes
    // below fires it exactly once.
    auto observation = view->observeChanges([&changes] { ++changes; });
    device().setDpiValue(1200);
    profiles().setAcceleration(1.5);
    orchestrator().setRefreshing(true, DeviceRefreshFeedbackState::refreshing);
    EXPECT_EQ(changes, 3);
    // Dropping the handle ends the observation, so later device changes leave the count at 3.
    observation.reset();
    device().setDpiValue(1600);
    EXPECT_EQ(changes, 3);
}

// Shared pieces.

TEST_F(MouseSettingsViewTest, StatusLineShowsMessagesFallbackOrNothing) {
    // idle and applying give no text, so only the status badge shows. confirmed shows the fallback
    // passed in. failed and unsupported show their own message. The status itself is always echoed
    // unchanged.
    const struct {
        const char* name;
        SettingApplyStatus status;
        std::optional<std::string> text;
    } cases[] = {
        {"idle", SettingApplyStatus::idle(), std::nullopt},
        {"applying: badge only", SettingApplyStatus::applying(), std::nullopt},
        {"confirmed: the fallback", SettingApplyStatus::confirmed(), "400-3200 DPI · 4 values"},
        {"failed: its message", SettingApplyStatus::failed("Write timed out"), "Write timed out"},
        {"unsupported: its message", SettingApplyStatus::unsupported("Not on this mouse"), "Not on this mouse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = MouseSettingsView::statusLine(c.status, "400-3200 DPI · 4 values");
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.text, c.text);
    }
}

TEST_F(MouseSettingsViewTest, AvailabilityTextNamesEachAvailability) {
    // Wraps an availability in an otherwise default control item so that only that field affects
    // the text.
    const auto item = [](KorvelFeatureControlAvailability availability) {
        KorvelFeatureControlItem controlItem;
        controlItem.availability = availability;
        return std::optional(controlItem);
    };
    // A missing item and a blocked one read the same way, "Unavailable".
    EXPECT_EQ(MouseSettingsView::availabilityText(std::nullopt), "Unavailable");
    EXPECT_EQ(MouseSettingsView::availabilityText(item(KorvelFeatureControlAvailability::configurable)), "Ready");
    EXPECT_EQ(MouseSettingsView::availabilityText(item(KorvelFeatureControlAvailability::inspectable)), "Read-only");
    EXPECT_EQ(MouseSettingsView::availabilityText(item(KorvelFeatureControlAvailability::blocked)), "Unavailable");
    EXPECT_EQ(MouseSettingsView::availabilityText(item(KorvelFeatureControlAvailability::planned)), "Planned");
}

// DPI.

TEST_F(MouseSettingsViewTest, QuickPicksKeepShortListsAndPickNearAnchorsInLongOnes) {
    // Eight or fewer distinct values are kept whole, after sorting and removing duplicates. Longer
    // lists keep the value nearest each anchor, and a pick must be at least 150 above the previous
    // pick: 950 after 800 stays, but 949 or 900 is dropped. When two values are equally near an
    // anchor, the lower one is chosen, for example 950 over 1050.
    const struct {
        const char* name;
        std::vector<int64_t> values;
        std::vector<int64_t> expected;
    } cases[] = {
        {"none", {}, {}},
        {"eight values, all kept",
         {100, 200, 400, 800, 1600, 3200, 6400, 12000},
         {100, 200, 400, 800, 1600, 3200, 6400, 12000}},
        {"unsorted with duplicates, eight distinct",
         {3200, 400, 400, 800, 100, 200, 1600, 6400, 12000, 800},
         {100, 200, 400, 800, 1600, 3200, 6400, 12000}},
        {"100 to 12000 in steps of 100", dpiRange(100, 12000, 100), {400, 800, 1000, 1600, 2400, 3200, 6400, 8000}},
        {"50 to 1000 in steps of 50", dpiRange(50, 1000, 50), {400, 800, 1000}},
        {"nine values: a pick 100 from the last is dropped", dpiRange(100, 900, 100), {400, 800}},
        {"a pick 150 from the last is kept", {100, 200, 300, 400, 500, 600, 700, 800, 950}, {400, 800, 950}},
        {"a pick 149 from the last is dropped", {100, 200, 300, 400, 500, 600, 700, 800, 949}, {400, 800}},
        {"equal distance: the lower value wins",
         {100, 200, 300, 400, 500, 600, 800, 950, 1050, 5000},
         {400, 800, 950, 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MouseSettingsView::dpiQuickPickValues(c.values), c.expected);
    }
}

// Duplicates are removed and the list is sorted first. One distinct value gives "N DPI". Equal
// gaps give "low-high DPI in steps of gap". Any other list gives the count of distinct values. For
// example, 400, 800, 800, 1200 becomes 400, 800, 1200, which has a step of 400.
TEST_F(MouseSettingsViewTest, RangeSummaryDescribesEvenAndUnevenLists) {
    const struct {
        const char* name;
        std::vector<int64_t> values;
        std::optional<std::string> expected;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one value", {1000}, "1000 DPI"},
        {"even steps", dpiRange(200, 8000, 50), "200-8000 DPI in steps of 50"},
        {"two values", {400, 800}, "400-800 DPI in steps of 400"},
        {"uneven steps", {400, 800, 1600, 3200}, "400-3200 DPI · 4 values"},
        {"unsorted", {3200, 400, 1600, 800}, "400-3200 DPI · 4 values"},
        // A value reported twice is not a step of 0.
        {"one value reported twice", {800, 800}, "800 DPI"},
        {"duplicates in an even list", {400, 800, 800, 1200}, "400-1200 DPI in steps of 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MouseSettingsView::dpiRangeSummary(c.values), c.expected);
    }
}

// Section shapes: controls need both a supported list and a readback, statusRow has a list but no
// readback, and readOnlyRow has a readback but no list.
TEST_F(MouseSettingsViewTest, DPISectionShowsControlsOnlyWithValuesAndReadback) {
    tunableMouse();
    device().setDpiApplyStatus(SettingApplyStatus::confirmed());
    auto content = view->content();
    // The card shows the readback, 800, with units. The slider bounds are the smallest and largest
    // supported values.
    EXPECT_EQ(content.dpiCard, (MouseSettingsView::Card{"CPI / DPI", "800 DPI"}));
    EXPECT_EQ(content.dpi.shape, Shape::controls);
    EXPECT_EQ(content.dpi.sliderLower, 400);
    EXPECT_EQ(content.dpi.sliderUpper, 3200);
    // The ticks are the fixture device's supported list as doubles: 400, 800, 1600, 3200.
    EXPECT_EQ(content.dpi.sliderTicks, (std::vector<double>{400, 800, 1600, 3200}));
    // Exactly one chip is selected, the one equal to the current DPI of 800. The label is the bare
    // number and the accessibility text adds "DPI".
    EXPECT_EQ(content.dpi.chips, (std::vector<MouseSettingsView::DPIChip>{{400, "400", "400 DPI", false},
                                                                          {800, "800", "800 DPI", true},
                                                                          {1600, "1600", "1600 DPI", false},
                                                                          {3200, "3200", "3200 DPI", false}}));
    EXPECT_EQ(content.dpi.statusLine.text, "400-3200 DPI · 4 values");
    EXPECT_EQ(view->dpiSliderValue(), 800);

    // No readback: a "Status" row with the control item's detail and availability.
    device().setDpiValue(std::nullopt);
    content = view->content();
    EXPECT_EQ(content.dpiCard.value, "—");
    EXPECT_EQ(content.dpi.shape, Shape::statusRow);
    EXPECT_EQ(content.dpi.row,
              (MouseSettingsView::Row{"Status", "Supported DPI values are known, but current readback unavailable.",
                                      "Unavailable"}));

    // A readback without a list: the read-only row.
    device().setSupportedDPIValues({});
    device().setDpiValue(1200);
    content = view->content();
    EXPECT_EQ(content.dpi.shape, Shape::readOnlyRow);
    EXPECT_EQ(content.dpi.row.title, "Current DPI");
    EXPECT_EQ(content.dpi.row.valueText, "1200 DPI");
    EXPECT_EQ(content.dpi.row.subtitle,
              officialFeatureControlItem(device(), KorvelFeatureParity::dpiSensitivity).detail);
}

TEST_F(MouseSettingsViewTest, ValueTextsOfTheSliderAndTheRates) {
    EXPECT_EQ(MouseSettingsView::dpiSliderValueText(1600), "1600 DPI");
    // The slider text truncates rather than rounds, so 1249.9 shows as 1249.
    EXPECT_EQ(MouseSettingsView::dpiSliderValueText(1249.9), "1249 DPI");
    EXPECT_EQ(MouseSettingsView::pollingRateLabel(125), "125 Hz");
    EXPECT_EQ(MouseSettingsView::pollingRateLabel(8000), "8000 Hz");
}

TEST_F(MouseSettingsViewTest, DPIFallbackIsTheSummaryOfTheValidValues) {
    tunableMouse();
    // With one supported value, the confirmed fallback is the one-value summary "1000 DPI", not a
    // range.
    device().setSupportedDPIValues({1000});
    device().setDpiApplyStatus(SettingApplyStatus::confirmed());
    EXPECT_EQ(view->content().dpi.statusLine.text, "1000 DPI");
}

// Polling rate.

TEST_F(MouseSettingsViewTest, PollingSectionShowsAPickerOneRateOrRows) {
    // Like DPI, the polling section needs both a supported list and a readback to show controls.
    // The picker lists the fixture's three rates in ascending order.
    tunableMouse();
    auto content = view->content();
    EXPECT_EQ(content.pollingCard, (MouseSettingsView::Card{"Polling Rate", "1000 Hz"}));
    EXPECT_EQ(content.polling.shape, Shape::controls);
    EXPECT_EQ(content.polling.row.title, "Rate");
    EXPECT_EQ(content.polling.row.subtitle, device().pollingCapabilityDescription());
    EXPECT_EQ(content.polling.pickerRates, (std::vector<int64_t>{125, 500, 1000}));
    EXPECT_EQ(content.polling.selectedRate, 1000);
    // With no apply status there is no text. Once confirmed, the fixed text "Device-reported" is
    // used, not a range summary.
    EXPECT_EQ(content.polling.statusLine.text, std::nullopt);
    device().setPollingApplyStatus(SettingApplyStatus::confirmed());
    EXPECT_EQ(view->content().polling.statusLine.text, "Device-reported");

    // A single supported rate leaves nothing to choose from, so the picker is empty and the rate
    // shows as row text.
    device().setSupportedPollingRates({1000});
    content = view->content();
    EXPECT_TRUE(content.polling.pickerRates.empty());
    EXPECT_EQ(content.polling.row.valueText, "1000 Hz");

    // A list without a readback gives the status row, whose value is "Unavailable".
    device().setPollingRateHz(std::nullopt);
    content = view->content();
    EXPECT_EQ(content.pollingCard.value, "—");
    EXPECT_EQ(content.polling.shape, Shape::statusRow);
    EXPECT_EQ(content.polling.row.title, "Status");
    EXPECT_EQ(content.polling.row.valueText, "Unavailable");

    // A readback without a list gives the read-only row, titled "Current Rate".
    device().setSupportedPollingRates({});
    device().setPollingRateHz(500);
    content = view->content();
    EXPECT_EQ(content.polling.shape, Shape::readOnlyRow);
    EXPECT_EQ(content.polling.row.title, "Current Rate");
    EXPECT_EQ(content.polling.row.valueText, "500 Hz");
}

TEST_F(MouseSettingsViewTest, BluetoothTargetIsTheActiveNodeOverBluetooth) {
    // Builds a target node that has only an id and a connection type.
    const auto node = [](std::string id, std::string connection) {
        DeviceGraphNode graphNode;
        graphNode.id = std::move(id);
        graphNode.kind = "target";
        graphNode.connectionType = std::move(connection);
        return graphNode;
    };
    // True only when a graph exists, it has an active target id, a node with that id exists, and
    // that node's connection type is exactly "bluetooth". A differently cased "Bluetooth" does not
    // match.
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> graph;
        bool expected;
    } cases[] = {
        {"no graph", std::nullopt, false},
        {"no active id", tuneGraph({node("bt", "bluetooth")}, std::nullopt), false},
        {"active node over Bluetooth", tuneGraph({node("r", "unifyingReceiver"), node("bt", "bluetooth")}, "bt"), true},
        {"active node over a receiver", tuneGraph({node("r", "unifyingReceiver"), node("bt", "bluetooth")}, "r"),
         false},
        {"no node with the active id", tuneGraph({node("bt", "bluetooth")}, "other"), false},
        {"connection type compared exactly", tuneGraph({node("bt", "Bluetooth")}, "bt"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MouseSettingsView::isBluetoothTarget(c.graph), c.expected);
    }
}

TEST_F(MouseSettingsViewTest, BluetoothNoteShowsOnlyWhileThePollingControlsDoNot) {
    DeviceGraphNode mouse;
    mouse.id = "bt:1";
    mouse.kind = "target";
    mouse.connectionType = "bluetooth";
    // The only node is the active Bluetooth target. The device is connected with a DPI readback
    // but has no polling rates or rate readback.
    orchestrator().setDeviceGraph(tuneGraph({mouse}, "bt:1"));
    device().setIsConnected(true);
    device().setDpiValue(1600);

    auto content = view->content();
    EXPECT_EQ(content.polling.shape, Shape::statusRow);
    // The note explains why the rate cannot be changed, and appears only while the polling section
    // is not showing controls.
    EXPECT_EQ(content.polling.bluetoothNote, "Connect through a Logitech receiver to change the report rate.");

    // Once rates and a readback arrive, the controls show and the note is cleared, even though the
    // graph still marks a Bluetooth target.
    device().setSupportedPollingRates({125, 1000});
    device().setPollingRateHz(1000);
    content = view->content();
    EXPECT_EQ(content.polling.shape, Shape::controls);
    EXPECT_EQ(content.polling.bluetoothNote, std::nullopt);
}

// Wheel.

TEST_F(MouseSettingsViewTest, WheelNamesAndStatusText) {
    EXPECT_EQ(MouseSettingsView::wheelModeName(WheelModeSetting::freeSpin), "Free spin");
    EXPECT_EQ(MouseSettingsView::wheelModeName(WheelModeSetting::smartShift), "SmartShift");
    EXPECT_EQ(MouseSettingsView::wheelModeName(WheelModeSetting::ratcheted), "Ratchet");

    // The hi-res part comes first and the direction part second, joined by " · ". A missing part
    // is left out, and when both are missing the text falls back to "Device-reported".
    const struct {
        std::optional<bool> hiRes;
        std::optional<bool> inverted;
        const char* expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "Device-reported"},
        {true, false, "Hi-res on · Natural"},
        {false, true, "Hi-res off · Inverted"},
        {true, std::nullopt, "Hi-res on"},
        {std::nullopt, false, "Natural"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        device().setHiResScrollEnabled(c.hiRes);
        device().setScrollInverted(c.inverted);
        EXPECT_EQ(view->wheelDetailText(), c.expected);
    }
}

// The wheel card needs a reported mode, a supported mode, or a wheel item that is no longer only
// planned. It is hidden only when the item is planned and nothing is reported.
TEST_F(MouseSettingsViewTest, WheelCardShowsForAWheelTheDeviceReportedOrCouldReport) {
    // Disconnected with a DPI readback: the wheel item is planned and nothing was reported.
    device().setDpiValue(800);
    EXPECT_FALSE(view->showsWheelCard());
    EXPECT_EQ(view->content().wheelCard, std::nullopt);

    // A current mode alone, with no supported list, is enough to show the card.
    device().setWheelMode(WheelModeSetting::ratcheted);
    EXPECT_TRUE(view->showsWheelCard());
    device().setWheelMode(std::nullopt);
    device().setSupportedWheelModes({WheelModeSetting::smartShift});
    EXPECT_TRUE(view->showsWheelCard());
    device().setSupportedWheelModes({});
    // Connected: the item is blocked, no longer planned.
    device().setIsConnected(true);
    // Both lists are empty here. Connecting alone changes the item's availability and brings the
    // card back.
    EXPECT_TRUE(view->showsWheelCard());
}

// Unlike DPI and polling, modes without a current mode give the read-only row, not a status row,
// and its value is a dash.
TEST_F(MouseSettingsViewTest, WheelSectionShowsThePickerOnlyWithModesAndAReadback) {
    tunableMouse();
    device().setSupportedWheelModes({WheelModeSetting::ratcheted, WheelModeSetting::freeSpin});
    auto content = view->content();
    // Modes but no current mode: the read-only row and "—" in the header.
    ASSERT_TRUE(content.wheelCard);
    EXPECT_EQ(content.wheelCard->value, "—");
    EXPECT_EQ(content.wheel.shape, Shape::readOnlyRow);
    EXPECT_EQ(
        content.wheel.row,
        (MouseSettingsView::Row{"Mode", "Supported wheel modes are known, but current readback unavailable.", "—"}));

    device().setWheelMode(WheelModeSetting::ratcheted);
    device().setHiResScrollEnabled(true);
    device().setScrollInverted(false);
    device().setWheelModeApplyStatus(SettingApplyStatus::confirmed());
    content = view->content();
    EXPECT_EQ(content.wheelCard, (MouseSettingsView::Card{"Wheel", "Ratchet"}));
    EXPECT_EQ(content.wheel.shape, Shape::controls);
    EXPECT_EQ(content.wheel.row.subtitle, device().wheelCapabilityDescription());
    // Picker modes come out as free spin then ratchet, even though the supported list gave ratchet
    // first.
    EXPECT_EQ(content.wheel.pickerModes,
              (std::vector<WheelModeSetting>{WheelModeSetting::freeSpin, WheelModeSetting::ratcheted}));
    EXPECT_EQ(content.wheel.selectedMode, WheelModeSetting::ratcheted);
    // For the wheel, a confirmed status shows the hi-res and direction detail instead of a fixed
    // fallback.
    EXPECT_EQ(content.wheel.statusLine.text, "Hi-res on · Natural");
    // While a mode change is applying, the text is hidden again so only the badge shows.
    device().setWheelModeApplyStatus(SettingApplyStatus::applying());
    EXPECT_EQ(view->content().wheel.statusLine.text, std::nullopt);
}

// Acceleration.

TEST_F(MouseSettingsViewTest, AccelerationTextsUseOneDecimalAndOffForZero) {
    // Values are rounded to one decimal, so 1.26 becomes 1.3 and 2 becomes 2.0, and zero shows as
    // "Off". The value text uses the given decimal separator, while the summary always uses a
    // point.
    const struct {
        double value;
        const char* summary;
        const char* pointText;
        const char* commaText;
    } cases[] = {
        {0, "Off", "Off", "Off"}, {1.3, "1.3", "1.3", "1,3"}, {1.26, "1.3", "1.3", "1,3"},
        {2, "2.0", "2.0", "2,0"}, {3, "3.0", "3.0", "3,0"},   {0.1, "0.1", "0.1", "0,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MouseSettingsView::accelerationSummary(c.value), c.summary);
        EXPECT_EQ(MouseSettingsView::accelerationValueText(c.value, "."), c.pointText);
        EXPECT_EQ(MouseSettingsView::accelerationValueText(c.value, ","), c.commaText);
    }
}

// The card shows the profile's 2.0 even while the device reports no acceleration support. Support
// only enables the slider and swaps the "Not available." message for controls.
TEST_F(MouseSettingsViewTest, AccelerationFallsBackToTheProfileValueAndNeedsSupport) {
    tunableMouse();
    profiles().setAcceleration(2.0);
    auto content = view->content();
    EXPECT_FALSE(content.acceleration.isSupported);
    EXPECT_EQ(content.acceleration.unavailableMessage, "Not available.");
    EXPECT_EQ(content.accelerationCard, (MouseSettingsView::Card{"Acceleration", "2.0"}));

    device().setSupportsPointerAcceleration(true);
    device().setAccelerationApplyStatus(SettingApplyStatus::confirmed());
    content = view->content();
    EXPECT_TRUE(content.acceleration.isSupported);
    EXPECT_EQ(content.acceleration.sliderValue, 2.0);
    // A confirmed acceleration status uses the fixed text "System readback" as its line.
    EXPECT_EQ(content.acceleration.statusLine.text, "System readback");

    // A device value, once set, takes priority over the profile value: 0.0 moves the slider and
    // the card reads "Off".
    device().setCurrentAcceleration(0.0);
    content = view->content();
    EXPECT_EQ(content.acceleration.sliderValue, 0.0);
    EXPECT_EQ(content.accelerationCard.value, "Off");
}

// The fixture mouse connects with a wheel item that is not planned, so all four cards appear and
// no blocker or notice does.
TEST_F(MouseSettingsViewTest, CardsComeInOrderAndTheWheelCardOnlyWhenItShows) {
    tunableMouse();
    auto content = view->content();
    EXPECT_EQ(content.blocker, Blocker::none);
    EXPECT_EQ(content.notice, std::nullopt);
    EXPECT_EQ(content.dpiCard.title, "CPI / DPI");
    EXPECT_EQ(content.pollingCard.title, "Polling Rate");
    ASSERT_TRUE(content.wheelCard);
    EXPECT_EQ(content.wheelCard->title, "Wheel");
    EXPECT_EQ(content.accelerationCard.title, "Acceleration");
}

// Commits.

TEST_F(MouseSettingsViewTest, SliderStoresTheNearestValidDPIAndAppliesItAfterRest) {
    // The nearest supported value is stored at once, and ties go to the lower value. For example
    // 1200 lies 400 from both 800 and 1600, so 800 is stored. 1250 lies 350 from 1600 and 450 from
    // 800, so 1600 is stored. Values outside the range clamp to 400 or 3200.
    const struct {
        double slider;
        int64_t stored;
    } cases[] = {{1250, 1600}, {1200, 800}, {1199.5, 800}, {99, 400}, {9000, 3200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        // Each case starts from fresh state and a new view, so no earlier commit task or call
        // count carries over.
        startOver();
        view = MouseSettingsView::make(PageEnvironment{state, services, &clock});
        tunableMouse();
        view->writeDPISlider(c.slider);
        EXPECT_EQ(device().currentDPI(), c.stored);
        // The write goes out after 200 ms: there is no call at 190 ms and exactly one at 200 ms.
        advance(190ms);
        EXPECT_EQ(setDPICalls(), 0u);
        advance(10ms);
        ASSERT_EQ(setDPICalls(), 1u);
        EXPECT_EQ(orchestrator().calls().back(), "setDPI(" + std::to_string(c.stored) + ")");
        // The task only finishes once the orchestrator answers and drain runs the continuation.
        orchestrator().answer("setDPI", std::optional<int64_t>(c.stored));
        drain();
        EXPECT_TRUE(view->dpiCommitTask()->isFinished());
    }
}

TEST_F(MouseSettingsViewTest, OnlyTheSliderValueHeldForTheDelayIsApplied) {
    tunableMouse();
    // The second write, 100 ms later, restarts the delay. 3000 snaps to 3200, which is 200 away,
    // not 1600, which is 1400 away.
    view->writeDPISlider(1500);
    advance(100ms);
    view->writeDPISlider(3000);
    EXPECT_EQ(device().currentDPI(), 3200);
    advance(190ms);
    EXPECT_EQ(setDPICalls(), 0u);
    advance(10ms);
    EXPECT_EQ(orchestrator().calls().back(), "setDPI(3200)");
    // The timer from the first write was replaced, so waiting longer adds no second setDPI.
    advance(1s);
    EXPECT_EQ(setDPICalls(), 1u);
}

TEST_F(MouseSettingsViewTest, SliderWithoutValidValuesDoesNothing) {
    // The device is marked connected but is not set up through tunableMouse, so the slider has no
    // valid values to snap to.
    device().setIsConnected(true);
    device().setDpiValue(800);
    device().setCurrentDPI(800);
    view->writeDPISlider(1600);
    EXPECT_EQ(device().currentDPI(), 800);
    // No commit task is even created, so there is nothing to cancel or wait for.
    EXPECT_FALSE(view->dpiCommitTask());
    advance(1s);
    EXPECT_EQ(setDPICalls(), 0u);
}

TEST_F(MouseSettingsViewTest, ChipAppliesAtOnceAndReplacesAPendingSliderCommit) {
    tunableMouse();
    view->writeDPISlider(3100);
    // A copy of the pending slider task, kept so its cancellation can be checked after the chip
    // replaces it.
    const auto sliderTask = *view->dpiCommitTask();
    // The chip stores 400 and cancels the slider's pending write. Its own write is issued on the
    // next drain, with no delay.
    view->commitDPI(400);
    EXPECT_EQ(device().currentDPI(), 400);
    EXPECT_TRUE(sliderTask.isCancelled());
    drain();
    // Only the chip's value reaches the mouse. A second later there is still one setDPI call, so
    // the cancelled slider write never fires.
    EXPECT_EQ(orchestrator().calls().back(), "setDPI(400)");
    advance(1s);
    EXPECT_EQ(setDPICalls(), 1u);
    orchestrator().answer("setDPI", std::optional<int64_t>(400));
    drain();
}

TEST_F(MouseSettingsViewTest, LeavingThePageDuringTheDelayAppliesNothing) {
    tunableMouse();
    // Both delayed writes are pending when the page's commits are cancelled.
    view->writeDPISlider(1600);
    view->writeAccelerationSlider(1.5);
    view->cancelPendingCommits();
    advance(1s);
    EXPECT_EQ(setDPICalls(), 0u);
    // Neither the DPI write nor the system acceleration write happens after the delay has passed.
    EXPECT_TRUE(system->acceleration->writes.empty());
    // The user's choice stays shown.
    EXPECT_EQ(device().currentDPI(), 1600);
}

TEST_F(MouseSettingsViewTest, DestroyingThePageDuringTheDelayOrAnApplyIsHarmless) {
    tunableMouse();
    // The polling write is issued by drain and is left unanswered, so an apply is in flight when
    // the view is destroyed.
    view->commitPollingRate(500);
    drain();
    // This DPI write is still inside its delay when the view goes away, so it is dropped.
    view->writeDPISlider(1600);
    view.reset();
    advance(1s);
    EXPECT_EQ(setDPICalls(), 0u);
    // The apply under way ends normally when the device answers.
    orchestrator().answer("setPollingRate", std::optional<int64_t>(500));
    drain();
    // The in-flight polling apply completes when the device answers, and nothing is left waiting.
    EXPECT_EQ(orchestrator().waitingCount(), 0u);
}

TEST_F(MouseSettingsViewTest, PollingCommitStoresAndAppliesAtOnce) {
    tunableMouse();
    // The picker stores the rate right away, before drain issues the write.
    view->commitPollingRate(500);
    EXPECT_EQ(device().currentPollingRate(), 500);
    drain();
    EXPECT_EQ(orchestrator().calls().back(), "setPollingRate(500)");
    // A second choice is issued as a new call on the next drain, adding exactly one
    // setPollingRate.
    view->commitPollingRate(125);
    const auto first = orchestrator().callCount("setPollingRate");
    drain();
    EXPECT_EQ(orchestrator().callCount("setPollingRate"), first + 1);
    EXPECT_EQ(orchestrator().calls().back(), "setPollingRate(125)");
}

// Clicking the segment already selected neither writes to the mouse nor records anything.
TEST_F(MouseSettingsViewTest, TheSelectedSegmentClickedAgainCommitsNothing) {
    tunableMouse();
    device().setSupportedWheelModes({WheelModeSetting::freeSpin, WheelModeSetting::smartShift});
    device().setWheelMode(WheelModeSetting::smartShift);
    // Cleared so that only records made by the two commits below would show.
    observability->captures.clear();
    // 1000 Hz and smart shift are already selected, so neither commit makes a call or creates a
    // task.
    view->commitPollingRate(1000);
    view->commitWheelMode(WheelModeSetting::smartShift);
    drain();
    EXPECT_EQ(orchestrator().callCount("setPollingRate"), 0u);
    EXPECT_EQ(orchestrator().callCount("setWheelMode"), 0u);
    EXPECT_FALSE(view->pollingCommitTask());
    EXPECT_FALSE(view->wheelCommitTask());
    EXPECT_TRUE(observability->captures.empty());
}

TEST_F(MouseSettingsViewTest, WheelCommitReplacesARunningOneAndReadsTheThresholdWhenItStarts) {
    tunableMouse();
    device().setSupportedWheelModes({WheelModeSetting::freeSpin, WheelModeSetting::smartShift});
    // The threshold is read when the task runs, not when the choice is made.
    device().setWheelModeThreshold(10);
    view->commitWheelMode(WheelModeSetting::smartShift);
    EXPECT_EQ(device().wheelMode(), WheelModeSetting::smartShift);
    drain();
    // The call carries the mode and the threshold of 10 that the device held when the task
    // started.
    EXPECT_EQ(orchestrator().calls().back(), "setWheelMode(1, 10)");
    const auto running = *view->wheelCommitTask();

    // The new choice cancels the running task. The threshold is then changed before drain starts
    // the replacement.
    view->commitWheelMode(WheelModeSetting::freeSpin);
    // Changed after the choice, before the new task starts.
    device().setWheelModeThreshold(30);
    EXPECT_TRUE(running.isCancelled());
    drain();
    // The replacement sends 30, the value read when it started, not 10 from when it was chosen.
    EXPECT_EQ(orchestrator().calls().back(), "setWheelMode(0, 30)");
    EXPECT_EQ(device().wheelMode(), WheelModeSetting::freeSpin);
}

TEST_F(MouseSettingsViewTest, AccelerationSliderRoundsToTenthsAndAppliesTheValueHeld) {
    tunableMouse();
    device().setSupportsPointerAcceleration(true);
    system->acceleration->state = {true, 1.3};
    // Slider values are rounded to tenths before they are stored, so 1.26 is stored as 1.3, which
    // the slider and card then show.
    view->writeAccelerationSlider(1.26);
    EXPECT_EQ(device().currentAcceleration(), 1.3);
    EXPECT_EQ(view->accelerationSliderValue(), 1.3);
    EXPECT_EQ(view->content().accelerationCard.value, "1.3");
    advance(100ms);
    // Written 100 ms after the first value, this restarts the delay. 2.04 rounds to 2.0.
    view->writeAccelerationSlider(2.04);
    EXPECT_EQ(device().currentAcceleration(), 2.0);
    advance(190ms);
    EXPECT_TRUE(system->acceleration->writes.empty());
    // The system readback is set to the held value before the delay ends. After the single write
    // of 2.0, the status ends confirmed.
    system->acceleration->state = {true, 2.0};
    advance(10ms);
    EXPECT_EQ(system->acceleration->writes, (std::vector<double>{2.0}));
    EXPECT_EQ(device().accelerationApplyStatus(), SettingApplyStatus::confirmed());
}

TEST_F(MouseSettingsViewTest, SettingsCommitIndependently) {
    tunableMouse();
    device().setSupportsPointerAcceleration(true);
    device().setSupportedWheelModes({WheelModeSetting::ratcheted});
    // Two delayed slider writes and two immediate commits. Each setting keeps its own task, so
    // none of them cancels another.
    view->writeDPISlider(1600);
    view->commitPollingRate(125);
    view->commitWheelMode(WheelModeSetting::ratcheted);
    view->writeAccelerationSlider(0.5);
    // After one 200 ms delay each setting has reached its target exactly once, the immediate ones
    // through the clock's own run of pending work.
    advance(200ms);
    EXPECT_EQ(setDPICalls(), 1u);
    EXPECT_EQ(orchestrator().callCount("setPollingRate"), 1u);
    EXPECT_EQ(orchestrator().callCount("setWheelMode"), 1u);
    EXPECT_EQ(system->acceleration->writes, (std::vector<double>{0.5}));
}

} // namespace
} // namespace korvel::mouse_settings_view_test
