/*
 * Tests ButtonMappingView, the page model for the button-mapping screen, on a DevicePageFixture
 * that supplies the device, profile store, orchestrator, trust flag and analytics capture. Each
 * test seeds reported controls and stored mappings, then reads content() or the static text
 * helpers and checks labels, symbols, notices and counts. Editing tests follow beginEditing, then
 * saveEditedMapping or endEditing, then drain() so queued tasks reach the orchestrator, then
 * answer() to complete them, after which the profile store shows the result. The fixture replaces
 * the input-monitoring hooks with recorders so tests can check which desktop calls the view made
 * and in what order.
 */
#include "Korvel/pages/ButtonMappingView.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include "tests/Korvel/pages/DevicePageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::button_mapping_view_test {
namespace {

using InputMonitoring = HIDPermissions::InputMonitoringState;
using Notice = ButtonMappingView::Notice;

// Control ids shared by all tests; control() derives each control's task id and position from
// them, and the expected action label for a device control ends with the id in four hex digits.
constexpr int64_t leftClick = 0x0050;
constexpr int64_t rightClick = 0x0051;
constexpr int64_t middleClick = 0x0052;
constexpr int64_t backButton = 0x0053;
constexpr int64_t forwardButton = 0x0056;

// Builds a reported control whose task id is the id plus 0x10 and whose position is its low four
// bits, so backButton (0x0053) gets task id 0x0063 and position 3. Compatible ids default to none.
ButtonInfo control(int64_t id, std::string name, std::vector<int64_t> compatible = {}) {
    ButtonInfo info;
    info.controlId = id;
    info.name = std::move(name);
    info.taskId = id + 0x10;
    info.position = id & 0x0F;
    info.compatibleControlIds = std::move(compatible);
    return info;
}

// Makes a repeatable id whose last twelve hex digits are n, so mappingID(1) ends in 000000000001
// and ids stay equal across calls. value() assumes the formatted text parses.
UUID mappingID(int n) { return UUID::fromString(fmt::format("00000000-0000-0000-0000-{:012X}", n)).value(); }

// Builds a mapping in the order id, physical button name, control id, action. The name defaults to
// "Button"; editing tests pass the control's own name so the mapping equals what the view builds.
AppButtonMapping mappingFor(int n, int64_t controlId, ButtonAction action, std::string name = "Button") {
    return {mappingID(n), std::move(name), controlId, std::move(action)};
}

class ButtonMappingViewTest : public testing::DevicePageFixture {
protected:
    // Works on a copy of the environment and sets both hooks before make() so the view is built
    // with them. requestInputMonitoring records "request" and reports false;
    // openInputMonitoringSettings records "open settings".
    ButtonMappingViewTest() {
        auto pageEnvironment = environment();
        pageEnvironment.system.requestInputMonitoring = [this] {
            desktopCalls.push_back("request");
            return false;
        };
        pageEnvironment.system.openInputMonitoringSettings = [this] { desktopCalls.push_back("open settings"); };
        view = ButtonMappingView::make(pageEnvironment, uuids);
    }

    // Left, right, back and forward, as an MX mouse reports them.
    void fourControls() {
        // Reported in the order left, right, back, forward, so content rows 2 and 3 are back and
        // forward in later tests. Back lists forward and left as compatible; forward lists back.
        device().setButtonControls({control(leftClick, "Left Click"), control(rightClick, "Right Click"),
                                    control(backButton, "Back Button", {forwardButton, leftClick}),
                                    control(forwardButton, "Forward Button", {backButton})});
    }

    // Collects the outcome of each buttonMappingChanged capture in capture order. at() throws if
    // the property is missing and std::get throws if its payload is not a Category, and either one
    // fails the test.
    std::vector<std::string> outcomesOfMappingChanges() const {
        std::vector<std::string> outcomes;
        for (const auto& properties : observability->capturesOf(KorvelAnalyticsEventName::buttonMappingChanged)) {
            const auto& value = properties.at(KorvelAnalyticsProperty::outcome);
            outcomes.push_back(std::get<KorvelAnalyticsValue::Category>(value.payload).text);
        }
        return outcomes;
    }

    // Hook calls in the order the view made them.
    std::vector<std::string> desktopCalls;
    std::shared_ptr<ButtonMappingView> view;
};

// Summary, counts and rows.

TEST_F(ButtonMappingViewTest, SummaryAndCountFollowTheReportedControlsAndTheirMappings) {
    // Summary text has three forms: no custom mappings gives the device-defaults text even with
    // zero controls; custom equal to total gives "All detected controls are mapped"; otherwise "n
    // custom, m default". The count text is singular only for exactly one control.
    const struct {
        const char* name;
        int64_t custom;
        int64_t total;
        const char* summary;
        const char* count;
    } cases[] = {
        {"nothing mapped", 0, 4, "All controls use device defaults", "4 detected controls in the active profile."},
        {"some mapped", 1, 4, "1 custom, 3 default", "4 detected controls in the active profile."},
        {"all mapped", 4, 4, "All detected controls are mapped", "4 detected controls in the active profile."},
        {"one control, mapped", 1, 1, "All detected controls are mapped", "1 detected control in the active profile."},
        {"one control, unmapped", 0, 1, "All controls use device defaults",
         "1 detected control in the active profile."},
        {"no controls", 0, 0, "All controls use device defaults", "0 detected controls in the active profile."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers are static and need no view state.
        EXPECT_EQ(ButtonMappingView::mappingSummaryText(c.custom, c.total), c.summary);
        EXPECT_EQ(ButtonMappingView::controlCountText(c.total), c.count);
    }

    fourControls();
    // The first mapping of a control counts; one for an unreported control neither counts nor shows.
    profiles().setButtonMappings({mappingFor(1, backButton, ButtonAction::system(SystemButtonAction::copy)),
                                  mappingFor(2, backButton, ButtonAction::disabled()),
                                  mappingFor(3, 0x00C3, ButtonAction::system(SystemButtonAction::paste)),
                                  mappingFor(4, forwardButton, ButtonAction::keyboardShortcut("c", {"ctrl"}))});
    // Back has two mappings but counts once, and 0x00C3 is not reported, so only back and forward
    // count: 2 custom and 4 − 2 = 2 default.
    EXPECT_EQ(view->customMappingCount(), 2);
    EXPECT_EQ(view->mappingSummaryText(), "2 custom, 2 default");
    // mapping() returns the first stored mapping for the control's id, and nullopt for an unmapped
    // control.
    EXPECT_EQ(view->mapping(control(backButton, "Back Button"))->id, mappingID(1));
    EXPECT_EQ(view->mapping(control(leftClick, "Left Click")), std::nullopt);

    const auto content = view->content();
    ASSERT_EQ(content.rows.size(), 4u);
    EXPECT_EQ(content.mappingSummaryText, "2 custom, 2 default");
    std::vector<std::string> labels;
    for (const auto& row : content.rows) labels.push_back(row.actionLabel);
    // Labels follow control order. Back shows Copy from mapping 1, not the later disabled one. The
    // shortcut label capitalises the modifier and joins it to the key with "+".
    EXPECT_EQ(labels, (std::vector<std::string>{"Device default", "Device default", "Copy", "Ctrl+c"}));
    EXPECT_EQ(content.rows[2].mapping->id, mappingID(1)) << "the first of two mappings is edited and deleted";
}

TEST_F(ButtonMappingViewTest, RowsCarryTheirLabelsAndOnlyMappedRowsCanBeDeleted) {
    fourControls();
    // A single open-address mapping on forward, so row 3 is mapped and rows 0 to 2 are not.
    profiles().setButtonMappings({mappingFor(1, forwardButton, ButtonAction::openURL("https://example.com"))});
    const auto content = view->content();
    ASSERT_EQ(content.rows.size(), 4u);

    const auto& unmapped = content.rows[0];
    EXPECT_EQ(unmapped.identity, control(leftClick, "Left Click").identitySignature());
    EXPECT_EQ(unmapped.symbol, "hand.point.up.left");
    EXPECT_EQ(unmapped.accessibilityLabel, "Left Click, Device default");
    EXPECT_EQ(unmapped.editAccessibilityLabel, "Edit Left Click mapping");
    // Only a row with a mapping gets a delete label; unmapped rows also hide the detail line.
    EXPECT_EQ(unmapped.deleteAccessibilityLabel, std::nullopt);
    EXPECT_FALSE(unmapped.showsDetail);

    const auto& mapped = content.rows[3];
    EXPECT_EQ(mapped.symbol, "arrow.right");
    // Address actions are labelled "Open: " plus the address and always show the detail line, as
    // the detail test below also expects.
    EXPECT_EQ(mapped.actionLabel, "Open: https://example.com");
    EXPECT_EQ(mapped.accessibilityLabel, "Forward Button, Open: https://example.com");
    EXPECT_EQ(mapped.deleteAccessibilityLabel, "Delete Forward Button mapping");
    EXPECT_TRUE(mapped.showsDetail);
}

// Symbols and detail lines.

TEST_F(ButtonMappingViewTest, ControlSymbolsFollowTheFirstMatchingWordOfTheName) {
    // The cases show a fixed order of keywords, not the word's position in the name: "Thumb
    // gesture" gets the gesture symbol, "Middle back" the middle one and "Scroll right" the right
    // one. Matching ignores case ("LEFT SCROLL"), and names with no keyword, including the empty
    // name, fall back to "circle".
    const struct {
        const char* name;
        const char* symbol;
    } cases[] = {
        {"Left Click", "hand.point.up.left"},
        {"LEFT SCROLL", "hand.point.up.left"},
        {"Right Click", "hand.point.up"},
        {"Scroll right", "hand.point.up"},
        {"Middle Click", "hand.tap"},
        {"Middle back", "hand.tap"},
        {"Back Button", "arrow.left"},
        {"Forward Button", "arrow.right"},
        {"Back/Forward", "arrow.left"},
        {"Actions Ring", "circle.circle"},
        {"Gesture Button", "hand.draw"},
        {"Thumb Button", "hand.thumbsup"},
        {"Thumb gesture", "hand.draw"},
        {"Smart Shift scroll", "arrow.left.and.right"},
        {"Top Button", "circle"},
        {"", "circle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ButtonMappingView::symbolName(c.name), c.symbol);
    }
}

TEST_F(ButtonMappingViewTest, DetailLineShowsForLongTargetsAndShortcutsAndForAddressesAndCommands) {
    // 28 characters is the longest device-control name that gets no detail line; 29 gets one.
    const std::string name28(28, 'n');
    const struct {
        const char* name;
        std::optional<ButtonAction> action;
        bool shows;
    } cases[] = {
        {"no mapping", std::nullopt, false},
        {"device control of 28 characters", ButtonAction::deviceControl(0x52, name28), false},
        {"device control of 29 characters", ButtonAction::deviceControl(0x52, name28 + "n"), true},
        {"28 accented characters in more bytes",
         ButtonAction::deviceControl(0x52,
                                     [] {
                                         std::string accented;
                                         // Each step appends "e" plus a combining accent, so 28
                                         // visible characters are 56 code points and more bytes.
                                         // No detail is expected, so the length is counted in
                                         // visible characters.
                                         for (int i = 0; i < 28; ++i) accented += "e\u0301";
                                         return accented;
                                     }()),
         false},
        {"four modifiers and an 8-character key (23)",
         ButtonAction::keyboardShortcut("Function", {"Cmd", "Opt", "Ctrl", "Shift"}), true},
        {"four modifiers and one key (16)", ButtonAction::keyboardShortcut("K", {"Cmd", "Opt", "Ctrl", "Shift"}),
         false},
        {"exactly 22", ButtonAction::keyboardShortcut("Function", {"Cmd", "Opt", "Ctrl", "Shif"}), false},
        {"a short address", ButtonAction::openURL("a.b"), true},
        {"a command", ButtonAction::shellCommand("ls"), true},
        {"a system action", ButtonAction::system(SystemButtonAction::missionControl), false},
        {"a long sequence name", ButtonAction::sequence(std::string(60, 's'), {}), false},
        {"a click", ButtonAction::mouseButton(0), false},
        {"disabled", ButtonAction::disabled(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ButtonMappingView::showsActionDetail(c.action), c.shows);
    }
}

// Compatible targets.

TEST_F(ButtonMappingViewTest, CompatibleTargetsFollowTheSourceOrderSkipUnknownIdsAndKeepRepeats) {
    // Back's list holds an unreported id (0x0999) and forward twice, to test skipping and repeats.
    device().setButtonControls({control(leftClick, "Left Click"), control(middleClick, "Middle Click", {}),
                                control(backButton, "Back Button", {forwardButton, 0x0999, leftClick, forwardButton}),
                                control(forwardButton, "Forward Button", {backButton})});
    // Reduces the returned controls to their ids for comparison.
    const auto ids = [](const std::vector<ButtonInfo>& targets) {
        std::vector<int64_t> found;
        for (const auto& target : targets) found.push_back(target.controlId);
        return found;
    };
    // Source order is kept, the unknown id is dropped and the repeated forward stays.
    EXPECT_EQ(ids(view->compatibleTargets(backButton)),
              (std::vector<int64_t>{forwardButton, leftClick, forwardButton}));
    const auto forwardTargets = view->compatibleTargets(forwardButton);
    ASSERT_EQ(forwardTargets.size(), 1u);
    EXPECT_EQ(forwardTargets.front().name, "Back Button") << "the whole control, not only its id";
    EXPECT_TRUE(view->compatibleTargets(middleClick).empty()) << "no compatible ids";
    EXPECT_TRUE(view->compatibleTargets(0x0777).empty()) << "an unreported control";
}

// Editing.

TEST_F(ButtonMappingViewTest, EditingHoldsTheRowsMappingOrANewDisabledOneWithAFreshId) {
    fourControls();
    const auto existing = mappingFor(1, backButton, ButtonAction::system(SystemButtonAction::copy), "Back Button");
    profiles().setButtonMappings({existing});
    // No edit is open until beginEditing.
    EXPECT_EQ(view->editingMapping(), std::nullopt);

    // Given a stored mapping, the edit holds that mapping unchanged.
    view->beginEditing(control(backButton, "Back Button"), existing);
    EXPECT_EQ(view->editingMapping(), existing);

    const auto left = control(leftClick, "Left Click");
    // With no mapping, the view builds a new one named after the control, with the control's id
    // and a disabled action.
    view->beginEditing(left, std::nullopt);
    const auto first = view->editingMapping();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->physicalButton, "Left Click");
    EXPECT_EQ(first->controlId, leftClick);
    EXPECT_EQ(first->action, ButtonAction::disabled());
    view->endEditing();
    EXPECT_EQ(view->editingMapping(), std::nullopt);

    // A second new edit of the same control gets a different id, and nothing reaches the profile
    // store or the orchestrator while editing.
    view->beginEditing(left, std::nullopt);
    ASSERT_TRUE(view->editingMapping().has_value());
    EXPECT_NE(view->editingMapping()->id, first->id) << "each new mapping gets its own id";
    EXPECT_EQ(profiles().buttonMappings(), std::vector<AppButtonMapping>{existing}) << "nothing stored before a save";
    EXPECT_EQ(orchestrator().callCount("setButtonRemap"), 0u);
}

TEST_F(ButtonMappingViewTest, ASaveHandsTheMappingToTheStateOnceAndEndsTheEditing) {
    fourControls();
    view->beginEditing(control(backButton, "Back Button"), std::nullopt);
    // Starts from the view's new mapping so id, name and control id match; only the action
    // changes.
    auto edited = *view->editingMapping();
    edited.action = ButtonAction::deviceControl(forwardButton, "Forward Button");

    // A successful save returns true, closes the edit and clears any refusal, even though the
    // device call has not run yet.
    EXPECT_TRUE(view->saveEditedMapping(edited));
    EXPECT_EQ(view->editingMapping(), std::nullopt);
    EXPECT_EQ(view->saveRefusal(), std::nullopt);
    // The remap reaches the orchestrator only after drain(), as one call from back to forward. The
    // analytics outcome is already "requested" before any answer.
    drain();
    EXPECT_EQ(orchestrator().callCount("setButtonRemap"), 1u);
    EXPECT_EQ(orchestrator().calls().back(), fmt::format("setButtonRemap({}, {}, false)", backButton, forwardButton));
    EXPECT_EQ(outcomesOfMappingChanges(), std::vector<std::string>{"requested"});

    // Only after the orchestrator answers true does the profile store hold the edited mapping and
    // row 2 (back) show it.
    orchestrator().answer("setButtonRemap", true);
    drain();
    ASSERT_EQ(profiles().buttonMappings().size(), 1u);
    EXPECT_EQ(profiles().buttonMappings().front(), edited);
    EXPECT_EQ(view->content().rows[2].actionLabel, "Forward Button (0x0056)");
}

TEST_F(ButtonMappingViewTest, ARefusedSaveKeepsTheSheetWithTheReasonUntilASaveGoesThrough) {
    fourControls();
    // Without trust, actions that need it are refused on save.
    system->trust->trusted = false;
    view->beginEditing(control(backButton, "Back Button"), std::nullopt);
    auto shortcut = *view->editingMapping();
    shortcut.action = ButtonAction::keyboardShortcut("c", {"ctrl"});

    // A refused save returns false, keeps the edit open with the refusal text, sends nothing to
    // the orchestrator and records "unavailable". The refusal also brings up the accessibility
    // notice without refreshAccessibilityTrust.
    EXPECT_FALSE(view->saveEditedMapping(shortcut));
    EXPECT_EQ(view->editingMapping(), shortcut) << "the edit is kept";
    EXPECT_EQ(view->saveRefusal(), ButtonMappingView::accessibilityRefusalText);
    drain();
    EXPECT_EQ(orchestrator().callCount("setButtonRemap"), 0u);
    EXPECT_EQ(outcomesOfMappingChanges(), std::vector<std::string>{"unavailable"});
    EXPECT_TRUE(view->content().accessibilityNotice.has_value());

    // A remap inside the mouse needs no trust: it goes through and the sheet may close.
    auto remap = shortcut;
    // A device-control action saves while untrusted, and the save clears the earlier refusal.
    remap.action = ButtonAction::deviceControl(forwardButton, "Forward Button");
    EXPECT_TRUE(view->saveEditedMapping(remap));
    EXPECT_EQ(view->saveRefusal(), std::nullopt);
    EXPECT_EQ(view->editingMapping(), std::nullopt);

    // Trust given meanwhile: the same shortcut now saves.
    view->beginEditing(control(backButton, "Back Button"), std::nullopt);
    system->trust->trusted = true;
    EXPECT_TRUE(view->saveEditedMapping(shortcut));
    EXPECT_EQ(view->editingMapping(), std::nullopt);
    drain();
    // One outcome per save attempt, in order: the refusal, then the two accepted saves.
    EXPECT_EQ(outcomesOfMappingChanges(), (std::vector<std::string>{"unavailable", "requested", "requested"}));
}

TEST_F(ButtonMappingViewTest, RemovingAMappingAsksTheStateToRestoreTheControl) {
    fourControls();
    const auto mapped = mappingFor(1, backButton, ButtonAction::system(SystemButtonAction::copy), "Back Button");
    // Stores one mapping directly, so the view sees back as mapped before the removal.
    profiles().setButtonMapping(mapped);
    ASSERT_EQ(profiles().buttonMappings(), std::vector<AppButtonMapping>{mapped});

    // Removal sends restoreButtonDefault after drain(). The stored mapping disappears only once
    // the orchestrator answers true.
    view->removeMapping(mapped);
    drain();
    EXPECT_EQ(orchestrator().callCount("restoreButtonDefault"), 1u);
    orchestrator().answer("restoreButtonDefault", true);
    drain();
    EXPECT_TRUE(profiles().buttonMappings().empty());
    EXPECT_EQ(view->content().rows[2].actionLabel, "Device default");
}

// Refreshes, notices and settings.

TEST_F(ButtonMappingViewTest, EveryRefreshClickStartsItsOwnControlRead) {
    // Two clicks, and the view does not merge them.
    view->reloadControls();
    view->reloadControls();
    EXPECT_EQ(orchestrator().callCount("refreshButtonControls"), 0u) << "the task starts on a later turn";
    drain();
    // After drain both reads are waiting; both are answered so none is left pending.
    EXPECT_EQ(orchestrator().waitingCount("refreshButtonControls"), 2u);
    orchestrator().answer("refreshButtonControls");
    orchestrator().answer("refreshButtonControls");
    drain();
}

TEST_F(ButtonMappingViewTest, EmptyStateAsksForInputMonitoringOrARefresh) {
    // Expected notice when access is missing: it asks for settings to be opened.
    const auto settings = Notice{"Device access required",
                                 "Allow Korvel to read the mouse buttons.",
                                 "hand.raised.fill",
                                 ControlColor{ControlColor::Role::orange},
                                 Notice::Action::openInputMonitoringSettings,
                                 "Open Settings",
                                 "gear"};
    // Expected notice when access looks fine but no controls are reported: it offers a refresh.
    const auto refresh = Notice{"No buttons found",
                                "Wake or reconnect the mouse, then refresh.",
                                "cursorarrow.click.2",
                                ControlColor{ControlColor::Role::secondary},
                                Notice::Action::reloadControls,
                                "Refresh",
                                "arrow.clockwise"};
    // Only a denied permission, or a runtime error equal to the input-monitoring message, leads to
    // settings. Other errors, an unknown permission and a different text about permissions all
    // lead to refresh.
    const struct {
        const char* name;
        InputMonitoring permission;
        std::optional<std::string> runtimeError;
        const Notice& expected;
    } cases[] = {
        {"granted, no error", InputMonitoring::granted, std::nullopt, refresh},
        {"granted, another error", InputMonitoring::granted, "Device timed out", refresh},
        {"denied", InputMonitoring::denied, std::nullopt, settings},
        // No Logitech node to check: a missing mouse, not missing access.
        {"unknown", InputMonitoring::unknown, std::nullopt, refresh},
        {"granted, but the device access text", InputMonitoring::granted,
         RuntimeErrorMessages::inputMonitoringNotEnabled(), settings},
        {"granted, a text naming a permission", InputMonitoring::granted, "Permission denied", refresh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's permission state and the device's runtime error are reset for each case,
        // and no controls are reported, so rows stay empty.
        inputMonitoring = c.permission;
        device().setRuntimeError(c.runtimeError);
        const auto content = view->content();
        EXPECT_EQ(content.emptyState, c.expected);
        EXPECT_TRUE(content.rows.empty());
    }

    // A receiver with nothing paired: a mouse to pair, not one to wake.
    inputMonitoring = InputMonitoring::granted;
    device().setRuntimeError(std::nullopt);
    // A receiver as the active node with nothing paired changes the text to pairing advice but
    // keeps the refresh action and symbols.
    DeviceGraphResult graph;
    graph.nodes = {testing::receiverGraphNode()};
    graph.activeReceiverID = "receiver:1";
    orchestrator().setDeviceGraph(graph);
    EXPECT_EQ(view->content().emptyState,
              (Notice{"No mouse paired",
                      "No mouse is paired to this receiver. Choose Pair Device on the Device page to pair one.",
                      "cursorarrow.click.2", ControlColor{ControlColor::Role::secondary},
                      Notice::Action::reloadControls, "Refresh", "arrow.clockwise"}));
    // The graph is cleared so the checks below do not see the receiver.
    orchestrator().setDeviceGraph(std::nullopt);

    // With controls there is no empty state, whatever the permission says.
    inputMonitoring = InputMonitoring::denied;
    // With controls reported there is no empty state, even with access denied.
    fourControls();
    EXPECT_EQ(view->content().emptyState, std::nullopt);

    // The view asks for access first, and with that hook returning false it goes on to open
    // settings.
    view->openInputMonitoringSettings();
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open settings"}));
}

TEST_F(ButtonMappingViewTest, AccessibilityNoticeFollowsTrustAndCanShowBesideTheEmptyState) {
    // The fixture starts trusted, so there is no notice.
    EXPECT_EQ(view->content().accessibilityNotice, std::nullopt);

    system->trust->trusted = false;
    // Changing trust alone does nothing until refreshAccessibilityTrust reads it again.
    EXPECT_EQ(view->content().accessibilityNotice, std::nullopt) << "trust is asked only on appearance";
    int changes = 0;
    const auto observation = view->observeChanges([&] { ++changes; });
    view->refreshAccessibilityTrust();
    // One refresh notifies the observer once.
    EXPECT_EQ(changes, 1);
    const auto content = view->content();
    ASSERT_TRUE(content.accessibilityNotice.has_value());
    EXPECT_EQ(*content.accessibilityNotice, ButtonMappingView::accessibilityNoticeContent());
    EXPECT_EQ(content.accessibilityNotice->title, "Input access permission required");
    EXPECT_EQ(content.accessibilityNotice->actionTitle, "Open Input Access Settings");
    // No controls are reported, so the empty state shows beside the accessibility notice.
    EXPECT_TRUE(content.emptyState.has_value()) << "both show together";

    // Opening the settings records one capture with source "buttons".
    view->openAccessibilitySettings();
    const auto opened = observability->capturesOf(KorvelAnalyticsEventName::accessibilitySettingsOpened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(std::get<KorvelAnalyticsValue::Category>(opened.front().at(KorvelAnalyticsProperty::source).payload).text,
              "buttons");
}

TEST_F(ButtonMappingViewTest, GestureDistanceReadsAndWritesTheSetting) {
    fourControls();
    // The default distance is short_.
    EXPECT_EQ(view->content().gestureDistance, GestureDistance::short_);
    int changes = 0;
    const auto observation = view->observeChanges([&] { ++changes; });
    // The setter writes through to the settings store, shows up in content() and notifies the
    // observer exactly once.
    view->setGestureDistance(GestureDistance::long_);
    EXPECT_EQ(state->settings()->gestureDistance(), GestureDistance::long_);
    EXPECT_EQ(view->content().gestureDistance, GestureDistance::long_);
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace korvel::button_mapping_view_test
