/*
 * Checks the feature parity rows and the control plan that officialFeatureParityItems,
 * officialFeatureControlPlan and officialFeatureControlItem derive from a DeviceModel, plus the
 * enum raw values, the summary counts and the JSON encoding and decoding of all three record
 * types. Small builders make capabilities, controls and gesture mappings; makeTypicalMouse fills
 * one model as a fully read, connected device; expectRows compares all 19 rows of both lists at
 * once. The other tests build a fresh DeviceModel per case, set only what one row depends on, and
 * pick rows by the feature's enum value, which relies on both lists following
 * korvelFeatureParityAllCases order.
 */
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceModelOfficialFeatureControlPlan.h"
#include "Korvel/orchestrator/DeviceModelOfficialFeatureParity.h"
#include "KorvelServices/JSONDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvel::device_model_feature_parity_test {
namespace {

using Feature = KorvelFeatureParity;
using Status = KorvelFeatureParityStatus;
using Availability = KorvelFeatureControlAvailability;
using Operation = DeviceCapabilityOperation;
using Operations = std::vector<Operation>;

// Builds a capability from id text, name, state and operations, leaving the fourth member empty.
// Id and state go in exactly as written, so tests can hand the model padded or mixed-case text.
DeviceCapabilityInfo capability(std::string featureID, std::string name, std::string state,
                                Operations operations = {}) {
    return {std::move(featureID), std::move(name), std::move(state), std::nullopt, std::move(operations)};
}

// Only controlId and name are set; every other ButtonInfo member keeps its default.
ButtonInfo control(int64_t controlId, std::string name) {
    ButtonInfo info;
    info.controlId = controlId;
    info.name = std::move(name);
    return info;
}

// Byte 15 of an otherwise default UUID carries the tag, so mappings built with different tags get
// different ids. The 0xC3 here is the same value ActionOverlayCountsTriggersAndDirections uses as
// its control id.
AppButtonMapping gestureMapping(uint8_t tag, ButtonGestureActions actions) {
    UUID id;
    id.bytes[15] = tag;
    return {id, "Gesture button", 0xC3, ButtonAction::gesture("Gestures", actions)};
}

// Both overloads index by the enum's integer value, and at() throws std::out_of_range if a list is
// shorter than that position.
const KorvelFeatureParityItem& itemOf(const std::vector<KorvelFeatureParityItem>& items, Feature feature) {
    return items.at(static_cast<std::size_t>(feature));
}

const KorvelFeatureControlItem& itemOf(const std::vector<KorvelFeatureControlItem>& items, Feature feature) {
    return items.at(static_cast<std::size_t>(feature));
}

// A mouse paired to a Bolt receiver with the features such a mouse reports, every value read back,
// and one gesture button.
void makeTypicalMouse(DeviceModel& model) {
    model.setIsConnected(true);
    model.setDeviceName("MX Master 3S");
    model.setBatteryPercent(80);
    model.setDpiValue(1600);
    // The list is out of order, yet the DPI row reads "4 DPI values from 400 to 3200". The text
    // therefore uses the count, the minimum and the maximum, not the first and last entries.
    model.setSupportedDPIValues({3200, 400, 800, 1600});
    model.setPollingRateHz(1000);
    // Given ascending, but the report-rate row lists them highest first: 1000 Hz, 500 Hz, 250 Hz,
    // 125 Hz.
    model.setSupportedPollingRates({125, 250, 500, 1000});
    model.setWheelMode(WheelModeSetting::smartShift);
    // The row text lists these as Free spin, SmartShift, Ratchet, which is not the order given
    // here.
    model.setSupportedWheelModes(
        {WheelModeSetting::ratcheted, WheelModeSetting::freeSpin, WheelModeSetting::smartShift});
    model.setButtonControls({control(0x52, "Middle Button"), control(0x53, "Back"), control(0x56, "Forward")});
    // The second member marks the active profile. Only Work sets it, so the onboard memory row
    // ends with "Active: Work."
    model.setRuntimeProfiles({{"Default", false, {}, 1000}, {"Work", true, {}, 500}});
    // Two of the four directions are set, so the action overlay row counts 1 trigger with 2
    // directions.
    model.setActiveButtonMappings({gestureMapping(
        1, {SystemButtonAction::missionControl, std::nullopt, SystemButtonAction::desktopLeft, std::nullopt})});
    // With receiver transport set, the receiver pairing row comes out ready in the typical rows.
    model.setHasReceiverTransport(true);
    model.setActiveGraphTargetID("receiver-c548/slot-1");
    model.setActiveGraphTargetName("MX Master 3S");
    model.setActiveGraphTargetProductID(0xB034);
    // Two visible targets and one switchable make device switching partial and inspectable, as
    // DeviceSwitchingFollowsTheTargetCounts also shows.
    model.setVisibleDeviceTargetCount(2);
    model.setSwitchableDeviceTargetCount(1);
    // Support plus a readback of 0.75 makes pointer acceleration ready, with the value printed as
    // 0.75.
    model.setSupportsPointerAcceleration(true);
    model.setCurrentAcceleration(0.75);
    // Each capability's operations end up in the matching rows' capabilityOperations. 0x8100 is
    // only "expected", which keeps onboard memory partial with planned availability.
    model.setActiveDeviceCapabilities({
        capability("0x0005", "Device name", "available", {Operation::probe, Operation::read}),
        capability("0x1004", "Unified battery", "available", {Operation::read, Operation::events}),
        capability("0x1B04", "Reprogrammable controls", "available",
                   {Operation::enumerate, Operation::read, Operation::write, Operation::events}),
        capability("0x2110", "SmartShift", "available", {Operation::read, Operation::write}),
        capability("0x2121", "Hi-res wheel", "available", {Operation::read, Operation::events}),
        capability("0x2201", "Adjustable DPI", "available", {Operation::enumerate, Operation::read, Operation::write}),
        capability("0x8061", "Extended report rate", "available",
                   {Operation::enumerate, Operation::read, Operation::write}),
        capability("0x8100", "Onboard profiles", "expected", {Operation::probe}),
    });
}

// One expected row, holding the fields both records share. controlDetail stays empty when the
// control item's detail equals the parity item's. capabilityState and operations default to none
// for rows with no matching capability.
struct Row {
    Feature feature;
    Status status;
    Availability availability;
    std::string detail;             // the parity item's
    std::string controlDetail = ""; // the control item's, when it differs
    std::optional<std::string> capabilityState = std::nullopt;
    Operations operations = {};
};

// Compares every row of both lists against the table in order, then checks that asking for a
// single feature gives the same control item as the full plan.
void expectRows(const DeviceModel& model, const std::vector<Row>& rows) {
    const auto items = officialFeatureParityItems(model);
    const auto plan = officialFeatureControlPlan(model);
    // The size asserts stop the loop before it indexes past a short list; 19 is the feature count,
    // so adding a feature means updating every table here.
    ASSERT_EQ(items.size(), 19u);
    ASSERT_EQ(plan.size(), 19u);
    ASSERT_EQ(rows.size(), 19u);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& row = rows[index];
        // Names the failing feature in gtest output, since all 19 rows share one loop.
        SCOPED_TRACE(std::string(rawValue(row.feature)));
        EXPECT_EQ(items[index],
                  (KorvelFeatureParityItem{row.feature, row.status, row.detail, row.capabilityState, row.operations}));
        // An empty controlDetail means the control item reuses the parity detail.
        EXPECT_EQ(plan[index], (KorvelFeatureControlItem{row.feature, row.status, row.availability,
                                                         row.controlDetail.empty() ? row.detail : row.controlDetail,
                                                         row.capabilityState, row.operations}));
        // The single-feature path is checked against the plan's entry, so the test fails if the
        // two ways of building a control item disagree.
        EXPECT_EQ(officialFeatureControlItem(model, row.feature), plan[index]);
    }
}

TEST(DeviceModelFeatureParityTest, AreasHaveTheirTitlesSourcesAndFeatureIDs) {
    const struct {
        Feature feature;
        const char* raw;
        const char* title;
        const char* sources;
        std::vector<uint16_t> featureIDs;
    } cases[] = {
        {Feature::deviceIdentity, "deviceIdentity", "Device identity", "Logi Options+ + Logitech G HUB", {0x0005}},
        {Feature::batteryTelemetry, "batteryTelemetry", "Battery", "Logi Options+ + Logitech G HUB", {0x1004}},
        {Feature::dpiSensitivity, "dpiSensitivity", "DPI sensitivity", "Logitech G HUB", {0x2201}},
        {Feature::pointerAcceleration, "pointerAcceleration", "Pointer acceleration", "Logi Options+", {}},
        {Feature::reportRate, "reportRate", "Report rate", "Logitech G HUB", {0x8060, 0x8061}},
        {Feature::scrollTuning, "scrollTuning", "Scroll tuning", "Logi Options+", {0x2110, 0x2120, 0x2121, 0x2130}},
        {Feature::wheelModes, "wheelModes", "Wheel modes", "Logi Options+", {0x2110, 0x2120, 0x2121, 0x2130}},
        {Feature::buttonRemapping, "buttonRemapping", "Button remapping", "Logi Options+", {0x1B04}},
        {Feature::gestureActions, "gestureActions", "Gesture actions", "Logi Options+", {0x1B04}},
        {Feature::actionsRing, "actionsRing", "Action overlay", "Logi Options+", {0x1B04}},
        {Feature::hapticFeedback, "hapticFeedback", "Haptics", "Logi Options+", {}},
        {Feature::lightingEffects, "lightingEffects", "Lighting effects", "Logitech G HUB", {}},
        {Feature::appProfiles, "appProfiles", "App profiles", "Logi Options+", {}},
        {Feature::smartActions, "smartActions", "Automation actions", "Logi Options+", {}},
        {Feature::easySwitch, "easySwitch", "Device switching", "Logi Options+", {}},
        {Feature::receiverPairing, "receiverPairing", "Receiver pairing", "Logi Bolt", {}},
        {Feature::onboardMemory, "onboardMemory", "Onboard memory", "Logitech G HUB", {0x8100}},
        {Feature::firmwareUpdates, "firmwareUpdates", "Firmware updates", "Logi Options+ + Logitech G HUB", {}},
        {Feature::crossComputerFlow, "crossComputerFlow", "Cross-computer control", "Logi Options+", {}},
    };
    // The table must cover every case and list them in korvelFeatureParityAllCases order, which
    // the itemOf helpers depend on.
    ASSERT_EQ(std::size(cases), korvelFeatureParityAllCases.size());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(korvelFeatureParityAllCases[index], c.feature);
        EXPECT_EQ(rawValue(c.feature), c.raw);
        // Parsing each raw value must give back the same case, so both conversion directions are
        // checked together.
        EXPECT_EQ(korvelFeatureParityFromRawValue(c.raw), c.feature);
        EXPECT_EQ(title(c.feature), c.title);
        EXPECT_EQ(officialSourcesText(c.feature), c.sources);
        // Scroll tuning and wheel modes share the same four ids. An empty list means the row has
        // no device feature id to match capabilities by.
        EXPECT_EQ(parityFeatureIDTable(c.feature), c.featureIDs);
    }
}

// Raw values must match exactly, with no case folding and no trimming. This is unlike capability
// states and ids, which the model normalises in the tests below.
TEST(DeviceModelFeatureParityTest, RawValuesAreExactlyTheCaseNames) {
    EXPECT_EQ(korvelFeatureParityFromRawValue("DeviceIdentity"), std::nullopt);
    EXPECT_EQ(korvelFeatureParityFromRawValue(" reportRate"), std::nullopt);
    EXPECT_EQ(korvelFeatureParityStatusFromRawValue("partial"), Status::partial);
    EXPECT_EQ(korvelFeatureParityStatusFromRawValue("Ready"), std::nullopt);
    EXPECT_EQ(korvelFeatureControlAvailabilityFromRawValue("inspectable"), Availability::inspectable);
    EXPECT_EQ(korvelFeatureControlAvailabilityFromRawValue("configurable "), std::nullopt);
    EXPECT_EQ(korvelOfficialFeatureSourceFromRawValue("logitechGHub"), KorvelOfficialFeatureSource::logitechGHub);
    // The sources text shown for receiver pairing is display text, not a source raw value.
    EXPECT_EQ(korvelOfficialFeatureSourceFromRawValue("Logi Bolt"), std::nullopt);
}

TEST(DeviceModelFeatureParityTest, NewModelGivesTheInitialRows) {
    // A default-constructed model, with no setter called.
    const DeviceModel model;
    // Nothing is connected or read, so every device-driven row is unavailable. App profiles is
    // still ready and automation actions partial, exactly as in the typical rows.
    expectRows(
        model,
        {
            {Feature::deviceIdentity, Status::unavailable, Availability::blocked,
             "No connected Logitech device is active."},
            {Feature::batteryTelemetry, Status::unavailable, Availability::planned, "No verified battery readback."},
            {Feature::dpiSensitivity, Status::unavailable, Availability::planned,
             "Korvel has not received DPI capabilities from this device yet."},
            {Feature::pointerAcceleration, Status::unavailable, Availability::planned,
             "Pointer acceleration requires an active mouse and desktop readback."},
            {Feature::reportRate, Status::unavailable, Availability::planned,
             "This device has not exposed HID++ report-rate controls."},
            {Feature::scrollTuning, Status::unavailable, Availability::planned,
             "This device has not reported SmartShift or wheel-mode controls."},
            {Feature::wheelModes, Status::unavailable, Availability::planned,
             "This device has not reported SmartShift or wheel-mode controls."},
            {Feature::buttonRemapping, Status::unavailable, Availability::planned,
             "No remappable controls have been read from the device."},
            {Feature::gestureActions, Status::unavailable, Availability::planned,
             "No diverted button controls are available for gesture actions yet."},
            {Feature::actionsRing, Status::unavailable, Availability::planned,
             "Action overlay support needs a verified diverted trigger button before it can be useful."},
            {Feature::hapticFeedback, Status::planned, Availability::planned,
             "Haptic feedback requires device-specific capability discovery and safe read/write support."},
            {Feature::lightingEffects, Status::planned, Availability::planned,
             "Lighting effects require a Logitech device with verified lighting capability support."},
            {Feature::appProfiles, Status::ready, Availability::configurable,
             "Korvel supports app-bound profiles with foreground-app switching."},
            {Feature::smartActions, Status::partial, Availability::configurable,
             "Mixed system, keyboard shortcut, URL, and bounded-delay sequences are supported; full macro "
             "automation is still planned."},
            {Feature::easySwitch, Status::planned, Availability::planned,
             "Device switching needs receiver slot enumeration before target switching can be shown."},
            {Feature::receiverPairing, Status::planned, Availability::planned,
             "Receiver pairing needs a detected Logitech receiver."},
            {Feature::onboardMemory, Status::planned, Availability::planned,
             "Onboard profile storage needs verified device support and read/write UI before launch exposure."},
            {Feature::firmwareUpdates, Status::planned, Availability::planned,
             "Firmware updates need a signed update source, compatibility matrix, and recovery design."},
            {Feature::crossComputerFlow, Status::planned, Availability::planned,
             "Cross-computer control requires a separate network, privacy, and pairing design."},
        });

    // Counts for the default rows are 1 ready + 1 partial + 10 unavailable (identity through
    // action overlay) + 7 planned = 19. readinessText shows ready over total.
    const KorvelFeatureParitySummary summary(officialFeatureParityItems(model));
    EXPECT_EQ(summary.totalCount, 19);
    EXPECT_EQ(summary.readyCount, 1);
    EXPECT_EQ(summary.partialCount, 1);
    EXPECT_EQ(summary.unavailableCount, 10);
    EXPECT_EQ(summary.plannedCount, 7);
    EXPECT_EQ(summary.readinessText(), "1/19 ready");
    // blockingFeatures holds every row that is not ready, partial ones included, in case order;
    // here that is everything except app profiles.
    std::vector<Feature> allButAppProfiles;
    for (const auto feature : korvelFeatureParityAllCases) {
        if (feature != Feature::appProfiles) allButAppProfiles.push_back(feature);
    }
    EXPECT_EQ(summary.blockingFeatures, allButAppProfiles);

    // The gaps list picks out the same features, in the same order, as blockingFeatures.
    std::vector<Feature> gaps;
    for (const auto& item : officialFeatureParityGaps(model)) gaps.push_back(item.feature);
    EXPECT_EQ(gaps, allButAppProfiles);

    // With no connection, graph target or capabilities, none of the three predicates holds.
    EXPECT_FALSE(hasLoadedWriteCapabilities(model));
    EXPECT_FALSE(supportsButtonRemapping(model));
    EXPECT_FALSE(supportsButtonDiversion(model));
}

TEST(DeviceModelFeatureParityTest, TypicalMouseGivesItsRows) {
    DeviceModel model;
    makeTypicalMouse(model);
    // Operation sets as the rows report them: merged without duplicates in a fixed order, probe
    // before read before write before events. The wheel set is the union of {read, write} and
    // {read, events} from the two wheel capabilities.
    const Operations controls = {Operation::enumerate, Operation::read, Operation::write, Operation::events};
    const Operations wheel = {Operation::read, Operation::write, Operation::events};
    const Operations enumerateReadWrite = {Operation::enumerate, Operation::read, Operation::write};
    const Operations probeRead = {Operation::probe, Operation::read};
    const Operations readEvents = {Operation::read, Operation::events};
    const Operations probe = {Operation::probe};
    // Rows with no matching capability, such as pointer acceleration, app profiles and the planned
    // rows, carry no capability state and no operations. The report-rate row takes its state and
    // operations from 0x8061 alone.
    expectRows(
        model,
        {
            {Feature::deviceIdentity, Status::ready, Availability::inspectable, "MX Master 3S is the active device.",
             "", "available", probeRead},
            {Feature::batteryTelemetry, Status::ready, Availability::inspectable, "Battery readback is verified.", "",
             "available", readEvents},
            {Feature::dpiSensitivity, Status::ready, Availability::configurable,
             "Device reports 4 DPI values from 400 to 3200.", "", "available", enumerateReadWrite},
            {Feature::pointerAcceleration, Status::ready, Availability::configurable,
             "Pointer acceleration is controlled through the desktop and verified by readback at 0.75."},
            {Feature::reportRate, Status::ready, Availability::configurable,
             "Device reports polling rates: 1000 Hz, 500 Hz, 250 Hz, 125 Hz.", "", "available", enumerateReadWrite},
            {Feature::scrollTuning, Status::ready, Availability::configurable,
             "Wheel modes: Free spin, SmartShift, Ratchet.", "", "available", wheel},
            {Feature::wheelModes, Status::ready, Availability::configurable,
             "Wheel modes: Free spin, SmartShift, Ratchet.", "", "available", wheel},
            {Feature::buttonRemapping, Status::ready, Availability::configurable,
             "3 remappable controls are available.", "", "available", controls},
            {Feature::gestureActions, Status::ready, Availability::configurable,
             "Gesture actions are available through diverted button press, pointer motion, and release.", "",
             "available", controls},
            {Feature::actionsRing, Status::partial, Availability::inspectable,
             "1 gesture trigger with 2 configured directions are configured. Pointer-motion dispatch is available; a "
             "cursor-adjacent overlay remains planned.",
             "", "available", controls},
            {Feature::hapticFeedback, Status::planned, Availability::planned,
             "Haptic feedback requires device-specific capability discovery and safe read/write support."},
            {Feature::lightingEffects, Status::planned, Availability::planned,
             "Lighting effects require a Logitech device with verified lighting capability support."},
            {Feature::appProfiles, Status::ready, Availability::configurable,
             "Korvel supports app-bound profiles with foreground-app switching."},
            {Feature::smartActions, Status::partial, Availability::configurable,
             "Mixed system, keyboard shortcut, URL, and bounded-delay sequences are supported; full macro automation "
             "is still planned."},
            {Feature::easySwitch, Status::partial, Availability::inspectable,
             "Receiver slot inventory is visible, but no second connected controllable target is available to switch "
             "to."},
            {Feature::receiverPairing, Status::ready, Availability::configurable,
             "Receiver slot inspection, target switching, pairing mode open/close, unpair, and destructive "
             "confirmation are available."},
            {Feature::onboardMemory, Status::partial, Availability::planned,
             "This model is expected to support onboard profiles, but Korvel has not discovered a runtime feature "
             "index in this session. Korvel has 2 host profiles ready for host-side switching. Active: Work.",
             "", "expected", probe},
            {Feature::firmwareUpdates, Status::planned, Availability::planned,
             "Firmware updates need a signed update source, compatibility matrix, and recovery design."},
            {Feature::crossComputerFlow, Status::planned, Availability::planned,
             "Cross-computer control requires a separate network, privacy, and pairing design."},
        });

    // The 11 ready rows are identity, battery, DPI, pointer acceleration, report rate, both wheel
    // rows, button remapping, gestures, app profiles and receiver pairing.
    const KorvelFeatureParitySummary summary(officialFeatureParityItems(model));
    EXPECT_EQ(summary.readinessText(), "11/19 ready");
    // These are the 8 non-ready rows in case order, partial ones such as the action overlay
    // included.
    EXPECT_EQ(summary.blockingFeatures,
              (std::vector<Feature>{Feature::actionsRing, Feature::hapticFeedback, Feature::lightingEffects,
                                    Feature::smartActions, Feature::easySwitch, Feature::onboardMemory,
                                    Feature::firmwareUpdates, Feature::crossComputerFlow}));
}

TEST(DeviceModelFeatureParityTest, IdentityRowTellsAReceiverFromItsMouse) {
    // Each case sets connection, receiver transport, the active graph target's id, product id and
    // name, and the device name; the last two fields are the expected row.
    const struct {
        const char* name;
        bool connected;
        bool receiver;
        std::optional<std::string> targetID;
        std::optional<uint16_t> targetProductID;
        std::optional<std::string> targetName;
        std::optional<std::string> deviceName;
        Status status;
        const char* detail;
    } cases[] = {
        {"disconnected", false, true, "t", 0xB034, "Mouse", "Mouse", Status::unavailable,
         "No connected Logitech device is active."},
        {"receiver without a target", true, true, std::nullopt, std::nullopt, std::nullopt, "Bolt Receiver",
         Status::partial,
         "A Logitech receiver is connected, but Korvel has not resolved a paired mouse as the active target."},
        {"target reports a receiver's product id, unnamed", true, true, "t", 0xC548, std::nullopt, "Mouse",
         Status::partial,
         "A Logitech receiver is connected, but Korvel has not resolved the paired mouse as the active target."},
        {"target reports a receiver's product id, named", true, true, "t", 0xC548, "MX Anywhere 3", "Mouse",
         Status::partial, "MX Anywhere 3 is connected through a receiver, but its exact model has not been resolved."},
        {"target product id 0", true, true, "t", 0, "MX Anywhere 3", "Mouse", Status::partial,
         "MX Anywhere 3 is connected through a receiver, but its exact model has not been resolved."},
        {"target without a product id", true, true, "t", std::nullopt, "MX Anywhere 3", "Mouse", Status::partial,
         "MX Anywhere 3 is connected through a receiver, but its exact model has not been resolved."},
        {"resolved mouse behind a receiver", true, true, "t", 0xB034, "MX Master 3S", "MX Master 3S", Status::ready,
         "MX Master 3S is the active device."},
        {"direct mouse with a receiver product id", true, false, "t", 0xC548, std::nullopt, "Mouse", Status::ready,
         "Mouse is the active device."},
        {"direct mouse without a name", true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         Status::partial, "A device is connected, but its name was not resolved."},
        {"direct mouse with an empty name", true, false, std::nullopt, std::nullopt, std::nullopt, "", Status::ready,
         "A device is connected, but its name was not resolved."},
    };
    // Disconnected outranks everything else. Behind a receiver, a missing target id, a missing or
    // zero product id, or the product id of the third case leaves the row partial, naming the
    // target when it has a name. Without receiver transport, the device name alone decides. A
    // missing device name is partial, while an empty one counts as ready but still says the name
    // was not resolved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(c.connected);
        model.setHasReceiverTransport(c.receiver);
        model.setActiveGraphTargetID(c.targetID);
        model.setActiveGraphTargetProductID(c.targetProductID);
        model.setActiveGraphTargetName(c.targetName);
        model.setDeviceName(c.deviceName);
        const auto item = officialFeatureControlItem(model, Feature::deviceIdentity);
        EXPECT_EQ(item.status, c.status);
        // Identity is inspectable only when ready; every other status is blocked.
        EXPECT_EQ(item.availability, c.status == Status::ready ? Availability::inspectable : Availability::blocked);
        EXPECT_EQ(item.detail, c.detail);
    }
}

TEST(DeviceModelFeatureParityTest, ValueRowsNeedAListAndAReadback) {
    const struct {
        const char* name;
        bool connected;
        std::vector<int64_t> list;
        std::optional<int64_t> readback;
        Status status;
        Availability availability;
        bool knownButUnread;
    } cases[] = {
        {"list and read-back", true, {800, 1600}, 800, Status::ready, Availability::configurable, false},
        {"list without read-back", true, {800, 1600}, std::nullopt, Status::partial, Availability::blocked, true},
        {"read-back without list", true, {}, 1000, Status::partial, Availability::blocked, false},
        {"neither, connected", true, {}, std::nullopt, Status::partial, Availability::blocked, false},
        {"neither, disconnected", false, {}, std::nullopt, Status::unavailable, Availability::planned, false},
    };
    // The same five cases run against DPI and polling. Ready and configurable needs a connection,
    // a non-empty list and a readback. Connected with either one missing is partial and blocked.
    // Disconnected with neither is unavailable and planned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel dpi;
        dpi.setIsConnected(c.connected);
        dpi.setSupportedDPIValues(c.list);
        dpi.setDpiValue(c.readback);
        const auto dpiParity = itemOf(officialFeatureParityItems(dpi), Feature::dpiSensitivity);
        const auto dpiControl = officialFeatureControlItem(dpi, Feature::dpiSensitivity);
        EXPECT_EQ(dpiParity.status, c.status);
        EXPECT_EQ(dpiControl.availability, c.availability);
        EXPECT_EQ(dpiParity.detail, dpi.dpiCapabilityDescription());
        // The control detail differs from the model's own description only when the list is known
        // but the current value was not read back.
        EXPECT_EQ(dpiControl.detail, c.knownButUnread
                                         ? "Supported DPI values are known, but current readback unavailable."
                                         : dpi.dpiCapabilityDescription());

        DeviceModel polling;
        polling.setIsConnected(c.connected);
        // Polling gets its own list {500, 1000}, or none when the DPI case's list is empty, so
        // whether a list is present still follows the case.
        polling.setSupportedPollingRates(c.list.empty() ? std::vector<int64_t>{} : std::vector<int64_t>{500, 1000});
        polling.setPollingRateHz(c.readback);
        const auto pollingParity = itemOf(officialFeatureParityItems(polling), Feature::reportRate);
        const auto pollingControl = officialFeatureControlItem(polling, Feature::reportRate);
        EXPECT_EQ(pollingParity.status, c.status);
        EXPECT_EQ(pollingControl.availability, c.availability);
        EXPECT_EQ(pollingParity.detail, polling.pollingCapabilityDescription());
        EXPECT_EQ(pollingControl.detail, c.knownButUnread
                                             ? "Supported polling rates are known, but current readback unavailable."
                                             : polling.pollingCapabilityDescription());
    }
}

TEST(DeviceModelFeatureParityTest, WheelRowsDifferWithoutAReadback) {
    DeviceModel model;
    model.setIsConnected(true);
    // Modes are listed but no current mode has been read. Both wheel rows are partial, and the
    // plan gives each its own blocked detail, while the parity detail still lists the modes.
    model.setSupportedWheelModes({WheelModeSetting::smartShift});
    auto items = officialFeatureParityItems(model);
    auto plan = officialFeatureControlPlan(model);
    EXPECT_EQ(itemOf(items, Feature::scrollTuning).status, Status::partial);
    EXPECT_EQ(itemOf(items, Feature::wheelModes).status, Status::partial);
    EXPECT_EQ(itemOf(plan, Feature::scrollTuning).availability, Availability::blocked);
    EXPECT_EQ(itemOf(plan, Feature::scrollTuning).detail,
              "Supported scroll controls are known, but current wheel readback unavailable.");
    EXPECT_EQ(itemOf(plan, Feature::wheelModes).detail,
              "Supported wheel modes are known, but current readback unavailable.");
    EXPECT_EQ(itemOf(items, Feature::wheelModes).detail, "Wheel modes: SmartShift.");

    // A read-back without a reported mode list leaves scroll tuning not ready.
    DeviceModel unlisted;
    // This model is also left disconnected, so both rows land on unavailable and planned, as for a
    // model with nothing read.
    unlisted.setWheelMode(WheelModeSetting::ratcheted);
    items = officialFeatureParityItems(unlisted);
    plan = officialFeatureControlPlan(unlisted);
    EXPECT_EQ(itemOf(items, Feature::scrollTuning).status, Status::unavailable);
    EXPECT_EQ(itemOf(items, Feature::wheelModes).status, Status::unavailable);
    EXPECT_EQ(itemOf(plan, Feature::wheelModes).availability, Availability::planned);
}

TEST(DeviceModelFeatureParityTest, CapabilityStateOfARowPrefersAvailable) {
    const struct {
        const char* name;
        std::vector<DeviceCapabilityInfo> capabilities;
        std::optional<std::string> state;
    } cases[] = {
        {"expected then available",
         {capability("0x8060", "Report rate", "Expected"),
          capability("0x8061", "Extended report rate", " available\n")},
         "available"},
        {"only expected", {capability("0x8060", "Report rate", "Expected")}, "expected"},
        {"another state alone", {capability("0x8061", "Extended report rate", "unavailable")}, std::nullopt},
        {"only the first entry of an id counts",
         {capability("0x8060", "Report rate", "unavailable"), capability("0x8060", "Report rate", "available")},
         std::nullopt},
        {"unparsable or unrelated ids",
         {capability("rate", "Report rate", "available"), capability("0x2201", "DPI", "available")},
         std::nullopt},
        {"no capabilities", {}, std::nullopt},
    };
    // States are trimmed and lowercased. Across the report-rate ids, an available entry beats an
    // expected one, and only the first entry of each id is looked at. Any other state gives none,
    // and ids that do not parse or belong to another row are ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setActiveDeviceCapabilities(c.capabilities);
        // The free function and the parity item must report the same state.
        EXPECT_EQ(capabilityState(model, Feature::reportRate), c.state);
        EXPECT_EQ(itemOf(officialFeatureParityItems(model), Feature::reportRate).capabilityState, c.state);
    }
    // A row with no feature ids in the table has no capability state, here on an empty model.
    DeviceModel none;
    EXPECT_EQ(capabilityState(none, Feature::pointerAcceleration), std::nullopt);
}

TEST(DeviceModelFeatureParityTest, ControlsCapabilityOperationsDecideTheButtonRows) {
    DeviceModel model;
    model.setIsConnected(true);
    model.setActiveGraphTargetID("receiver-c548/slot-1");
    model.setButtonControls({control(0x53, "Back")});
    // The id text is padded with spaces and the operations repeat write, yet the button rows still
    // match this capability.
    model.setActiveDeviceCapabilities({capability(" 0x1B04 ", "Reprogrammable controls", "available",
                                                  {Operation::write, Operation::read, Operation::write})});
    // All three button rows take their operations from this one capability.
    for (const auto feature : {Feature::buttonRemapping, Feature::gestureActions, Feature::actionsRing}) {
        SCOPED_TRACE(std::string(rawValue(feature)));
        // {write, read, write} comes back as {read, write}: duplicates are dropped and the fixed
        // order is applied.
        EXPECT_EQ(capabilityOperations(model, feature), (Operations{Operation::read, Operation::write}));
        EXPECT_EQ(officialFeatureControlItem(model, feature).capabilityOperations,
                  (Operations{Operation::read, Operation::write}));
    }

    const struct {
        const char* name;
        bool controls;
        bool graphTarget;
        Operations operations;
        bool remapping;
        bool diversion;
    } cases[] = {
        {"no controls", false, false, {Operation::write, Operation::events}, false, false},
        {"controls without a graph target", true, false, {}, true, true},
        {"graph target, write", true, true, {Operation::write}, true, true},
        {"graph target, events only", true, true, {Operation::read, Operation::events}, false, true},
        {"graph target, read only", true, true, {Operation::read}, false, false},
    };
    // Without controls neither predicate holds, even with write and events. With controls but no
    // graph target, both hold even with no operations. With a graph target, remapping needs write,
    // and diversion needs write or events.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel device;
        device.setIsConnected(true);
        if (c.controls) device.setButtonControls({control(0x53, "Back"), control(0x56, "Forward")});
        if (c.graphTarget) device.setActiveGraphTargetID("bluetooth-b034");
        // The id is given in lowercase hex here and still matches the button rows.
        device.setActiveDeviceCapabilities(
            {capability("0x1b04", "Reprogrammable controls", "available", c.operations)});
        EXPECT_EQ(supportsButtonRemapping(device), c.remapping);
        EXPECT_EQ(supportsButtonDiversion(device), c.diversion);

        const auto items = officialFeatureParityItems(device);
        const auto plan = officialFeatureControlPlan(device);
        // Connected: a row that is not ready is partial, with or without controls.
        EXPECT_EQ(itemOf(items, Feature::buttonRemapping).status, c.remapping ? Status::ready : Status::partial);
        EXPECT_EQ(itemOf(plan, Feature::buttonRemapping).availability,
                  c.remapping ? Availability::configurable : Availability::blocked);
        EXPECT_EQ(itemOf(items, Feature::gestureActions).status, c.diversion ? Status::ready : Status::partial);
        EXPECT_EQ(itemOf(plan, Feature::gestureActions).availability,
                  c.diversion ? Availability::configurable : Availability::blocked);
    }

    // A graph target with two controls but no capabilities at all. Each button row then explains
    // which capability is missing, and the remapping text counts the controls that were read.
    DeviceModel unwritable;
    unwritable.setIsConnected(true);
    unwritable.setActiveGraphTargetID("bluetooth-b034");
    unwritable.setButtonControls({control(0x53, "Back"), control(0x56, "Forward")});
    const auto items = officialFeatureParityItems(unwritable);
    EXPECT_EQ(itemOf(items, Feature::buttonRemapping).detail,
              "2 controls were read, but this active target has no verified writable button capability.");
    EXPECT_EQ(itemOf(items, Feature::gestureActions).detail,
              "Button controls were read, but this active target has no verified button event capability.");
    EXPECT_EQ(itemOf(items, Feature::actionsRing).detail,
              "Button controls were read, but this active target has no verified button event capability.");
    // The overlay is blocked here, and its parity text names the missing event capability.
    EXPECT_EQ(itemOf(officialFeatureControlPlan(unwritable), Feature::actionsRing).availability, Availability::blocked);
}

TEST(DeviceModelFeatureParityTest, ActionOverlayCountsTriggersAndDirections) {
    // Three directions are set and the fourth is left empty.
    const ButtonGestureActions three = {SystemButtonAction::missionControl, SystemButtonAction::showDesktop,
                                        SystemButtonAction::desktopLeft, std::nullopt};
    // Only the fourth direction is set.
    const ButtonGestureActions one = {std::nullopt, std::nullopt, std::nullopt, SystemButtonAction::desktopRight};
    const std::string configured =
        " are configured. Pointer-motion dispatch is available; a cursor-adjacent overlay remains planned.";
    const struct {
        const char* name;
        std::vector<AppButtonMapping> mappings;
        bool diversion;
        Availability availability;
        std::string detail;
    } cases[] = {
        {"one trigger, three directions, diverted",
         {gestureMapping(1, three)},
         true,
         Availability::inspectable,
         "1 gesture trigger with 3 configured directions" + configured},
        {"one trigger, three directions, not diverted",
         {gestureMapping(1, three)},
         false,
         Availability::blocked,
         "1 gesture trigger with 3 configured directions" + configured},
        {"two triggers, four directions",
         {gestureMapping(1, three), gestureMapping(2, one)},
         true,
         Availability::inspectable,
         "2 gesture triggers with 4 configured directions" + configured},
        {"an empty gesture is no trigger",
         {gestureMapping(1, one), gestureMapping(2, {})},
         true,
         Availability::inspectable,
         "1 gesture trigger with 1 configured direction" + configured},
        {"no trigger, diverted",
         {gestureMapping(2, {})},
         true,
         Availability::planned,
         "Remappable controls are available, but no gesture trigger is configured for an action overlay yet."},
    };
    // A trigger is a gesture mapping with at least one direction set, and directions are summed
    // across triggers: 3 + 1 = 4. One trigger or one direction takes the singular, while the
    // shared suffix keeps "are configured". With no trigger the row is planned. With triggers it
    // is inspectable when the capability reports events, and blocked otherwise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(true);
        model.setActiveGraphTargetID("bluetooth-b034");
        model.setButtonControls({control(0xC3, "Gesture button")});
        model.setActiveDeviceCapabilities(
            {capability("0x1B04", "Reprogrammable controls", "available",
                        c.diversion ? Operations{Operation::read, Operation::events} : Operations{Operation::read})});
        model.setActiveButtonMappings(c.mappings);
        const auto item = officialFeatureControlItem(model, Feature::actionsRing);
        // Connected with controls: partial whether or not their events can be diverted.
        EXPECT_EQ(item.status, Status::partial);
        EXPECT_EQ(item.availability, c.availability);
        EXPECT_EQ(item.detail, c.detail);
    }
}

TEST(DeviceModelFeatureParityTest, NamedCapabilitiesGiveHapticsAndLighting) {
    DeviceModel model;
    model.setIsConnected(true);
    // Neither haptics nor lighting has a feature id in the table, yet these capabilities still
    // reach the two rows.
    model.setActiveDeviceCapabilities({
        capability("0x19B0", "HAPTIC feedback", " Unsupported", {Operation::probe}),
        capability("0x8071", "RGB effects", "available", {Operation::write}),
        capability("0x8070", "Color LED effects", "expected", {Operation::read, Operation::probe}),
    });
    const auto plan = officialFeatureControlPlan(model);

    const auto& haptics = itemOf(plan, Feature::hapticFeedback);
    EXPECT_EQ(haptics.status, Status::partial);
    EXPECT_EQ(haptics.availability, Availability::inspectable);
    // The state is trimmed and lowercased and, unlike on the report-rate row, kept even though it
    // is neither available nor expected. The row stays partial and inspectable.
    EXPECT_EQ(haptics.capabilityState, "unsupported");
    EXPECT_EQ(haptics.capabilityOperations, Operations{Operation::probe});
    EXPECT_EQ(haptics.detail, "The active device advertises a haptic-related capability; Korvel still needs safe "
                              "read/write support.");

    // Every lighting capability adds its operations; the state is the first one's.
    const auto& lighting = itemOf(plan, Feature::lightingEffects);
    EXPECT_EQ(lighting.status, Status::partial);
    EXPECT_EQ(lighting.availability, Availability::inspectable);
    EXPECT_EQ(lighting.capabilityState, "available");
    // {write} from the first lighting capability and {read, probe} from the second merge into
    // probe, read, write.
    EXPECT_EQ(lighting.capabilityOperations, (Operations{Operation::probe, Operation::read, Operation::write}));
    EXPECT_EQ(lighting.detail,
              "The active device advertises lighting controls; Korvel still needs safe read/write support.");
}

TEST(DeviceModelFeatureParityTest, OnboardMemoryRowFollowsTheCapabilityState) {
    // The second member marks the active profile: Work is active and Home is not.
    const ProfileInfo work = {"Work", true, {}, 500};
    const ProfileInfo home = {"Home", false, {}, 1000};
    const struct {
        const char* name;
        std::optional<std::string> state;
        std::vector<ProfileInfo> profiles;
        Status status;
        Availability availability;
        const char* detail;
    } cases[] = {
        {"expected, two profiles, none active",
         "expected",
         {home, home},
         Status::partial,
         Availability::planned,
         "This model is expected to support onboard profiles, but Korvel has not discovered a runtime feature index "
         "in this session. Korvel has 2 host profiles ready for host-side switching."},
        {"available, one active profile",
         " Available",
         {work},
         Status::partial,
         Availability::inspectable,
         "The active device exposes onboard profile support. Korvel has 1 host profile ready for host-side switching. "
         "Active: Work. Onboard slot editing remains planned."},
        {"available, no profiles",
         "available",
         {},
         Status::partial,
         Availability::inspectable,
         "The active device exposes onboard profile support. Korvel has 0 host profiles ready for host-side "
         "switching. Onboard slot editing remains planned."},
        {"another state",
         "unavailable",
         {work},
         Status::partial,
         Availability::planned,
         "Onboard profile storage needs verified device support and read/write UI before launch exposure."},
        {"no capability",
         std::nullopt,
         {work},
         Status::planned,
         Availability::planned,
         "Onboard profile storage needs verified device support and read/write UI before launch exposure."},
    };
    // An expected state keeps the row planned and notes the missing runtime index. Available, in
    // any case or padding, makes it inspectable and adds the slot-editing note. Any other state
    // stays partial but falls back to the generic text, and no 0x8100 capability at all is
    // planned. The host profile count is singular for 1, and "Active: name." appears only when
    // some profile is active.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(true);
        model.setRuntimeProfiles(c.profiles);
        if (c.state) model.setActiveDeviceCapabilities({capability("0x8100", "Onboard profiles", *c.state)});
        const auto item = officialFeatureControlItem(model, Feature::onboardMemory);
        EXPECT_EQ(item.status, c.status);
        EXPECT_EQ(item.availability, c.availability);
        EXPECT_EQ(item.detail, c.detail);
    }
}

TEST(DeviceModelFeatureParityTest, DeviceSwitchingFollowsTheTargetCounts) {
    const struct {
        int64_t visible;
        int64_t switchable;
        Status status;
        Availability availability;
    } cases[] = {
        {1, 0, Status::planned, Availability::planned},
        {2, 1, Status::partial, Availability::inspectable},
        {3, 2, Status::ready, Availability::configurable},
        {1, 2, Status::ready, Availability::configurable},
    };
    // Two or more switchable targets make the row ready and configurable whatever the visible
    // count, as the 1-visible, 2-switchable case shows. One switchable target is partial and
    // inspectable; none is planned. These models are never marked connected.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.visible) + " visible, " + std::to_string(c.switchable) + " switchable");
        DeviceModel model;
        model.setVisibleDeviceTargetCount(c.visible);
        model.setSwitchableDeviceTargetCount(c.switchable);
        const auto item = officialFeatureControlItem(model, Feature::easySwitch);
        EXPECT_EQ(item.status, c.status);
        EXPECT_EQ(item.availability, c.availability);
    }
}

TEST(DeviceModelFeatureParityTest, PointerAccelerationRowNeedsSupportAndReadback) {
    const struct {
        const char* name;
        bool connected;
        bool supported;
        std::optional<double> value;
        Status status;
        Availability availability;
        const char* detail;
    } cases[] = {
        {"read back", true, true, 1.5, Status::ready, Availability::configurable,
         "Pointer acceleration is controlled through the desktop and verified by readback at 1.50."},
        {"supported, not read", true, true, std::nullopt, Status::partial, Availability::configurable,
         "The desktop reports pointer acceleration support, but Korvel has no verified readback yet."},
        {"unsupported, connected", true, false, 1.5, Status::partial, Availability::blocked,
         "The desktop did not report pointer acceleration support for this active mouse."},
    };
    // Support plus a readback is ready, with the value printed to two decimals (1.5 becomes 1.50).
    // Support without a readback is partial but still configurable. No support is partial and
    // blocked, even when a value is present.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(c.connected);
        model.setSupportsPointerAcceleration(c.supported);
        model.setCurrentAcceleration(c.value);
        const auto item = officialFeatureControlItem(model, Feature::pointerAcceleration);
        EXPECT_EQ(item.status, c.status);
        EXPECT_EQ(item.availability, c.availability);
        EXPECT_EQ(item.detail, c.detail);
    }
}

TEST(DeviceModelFeatureParityTest, WriteCapabilitiesAreLoadedOnlyWithBothLoadStates) {
    using Load = DeviceCapabilityLoadState;
    const struct {
        const char* name;
        bool connected;
        std::optional<std::string> target;
        Load dpi;
        Load polling;
        bool loaded;
    } cases[] = {
        {"all set", true, "bluetooth-b034", Load::loaded, Load::loaded, true},
        {"DPI unloaded", true, "bluetooth-b034", Load::unloaded, Load::loaded, false},
        {"polling unloaded", true, "bluetooth-b034", Load::loaded, Load::unloaded, false},
        {"no graph target", true, std::nullopt, Load::loaded, Load::loaded, false},
        {"disconnected", false, "bluetooth-b034", Load::loaded, Load::loaded, false},
    };
    // Loaded needs all four: a connection, a graph target id, and both the DPI and polling load
    // states at loaded. Dropping any one of them gives false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(c.connected);
        model.setActiveGraphTargetID(c.target);
        model.setDpiCapabilityLoadState(c.dpi);
        model.setPollingCapabilityLoadState(c.polling);
        EXPECT_EQ(hasLoadedWriteCapabilities(model), c.loaded);
    }
}

TEST(DeviceModelFeatureParityTest, RecordsRoundTripThroughJSON) {
    DeviceModel initial;
    DeviceModel model;
    makeTypicalMouse(model);
    // Round-trips both the default model and the typical mouse, covering absent optionals and
    // empty operation lists as well as fully filled rows.
    for (const DeviceModel* source : {&initial, &model}) {
        const auto items = officialFeatureParityItems(*source);
        const auto plan = officialFeatureControlPlan(*source);
        for (std::size_t index = 0; index < items.size(); ++index) {
            SCOPED_TRACE(std::string(rawValue(items[index].feature)));
            // dump then parse goes through text, so the written form is what gets decoded.
            const auto itemText = items[index].toJSON().dump();
            EXPECT_EQ(KorvelFeatureParityItem::fromJSON(nlohmann::json::parse(itemText)), items[index]);
            const auto controlText = plan[index].toJSON().dump();
            EXPECT_EQ(KorvelFeatureControlItem::fromJSON(nlohmann::json::parse(controlText)), plan[index]);
        }
        const KorvelFeatureParitySummary summary(items);
        // The summary built from the items must also survive the round trip whole.
        EXPECT_EQ(KorvelFeatureParitySummary::fromJSON(nlohmann::json::parse(summary.toJSON().dump())), summary);
    }

    const auto items = officialFeatureParityItems(model);
    const auto plan = officialFeatureControlPlan(model);
    // The written form: raw texts, no capabilityState when absent.
    EXPECT_EQ(itemOf(plan, Feature::onboardMemory).toJSON(),
              nlohmann::json::parse(R"({"feature": "onboardMemory", "status": "partial", "availability": "planned",
                  "detail": ")" + itemOf(plan, Feature::onboardMemory).detail +
                                    R"(", "capabilityState": "expected", "capabilityOperations": ["probe"]})"));
    // A parity item writes no availability key and, with no capability state, omits that key too,
    // but it always writes capabilityOperations, here as an empty array.
    EXPECT_EQ(itemOf(items, Feature::appProfiles).toJSON(),
              nlohmann::json::parse(R"({"feature": "appProfiles", "status": "ready",
                  "detail": "Korvel supports app-bound profiles with foreground-app switching.",
                  "capabilityOperations": []})"));
    // blockingFeatures is written as raw texts in case order, so a new model's list starts with
    // deviceIdentity.
    EXPECT_EQ(
        KorvelFeatureParitySummary(officialFeatureParityItems(DeviceModel())).toJSON().at("blockingFeatures").at(0),
        "deviceIdentity");
}

TEST(DeviceModelFeatureParityTest, DecodingTakesOnlyWhatTheFormAllows) {
    using Kind = JSONDecodingError::Kind;
    // A shared prefix with no closing brace, so each case appends its own keys.
    const std::string item = R"({"feature": "reportRate", "status": "partial", "detail": "d")";
    const std::string control = item + R"(, "availability": "blocked")";

    // A parity item decodes with capabilityOperations missing or null, both giving an empty list,
    // and a null capabilityState means none.
    const auto parityNoOperations = KorvelFeatureParityItem::fromJSON(nlohmann::json::parse(item + "}"));
    EXPECT_EQ(parityNoOperations,
              (KorvelFeatureParityItem{Feature::reportRate, Status::partial, "d", std::nullopt, {}}));
    EXPECT_EQ(KorvelFeatureParityItem::fromJSON(
                  nlohmann::json::parse(item + R"(, "capabilityState": null, "capabilityOperations": null})")),
              parityNoOperations);
    // A control item also decodes availability and its operation list by raw value.
    EXPECT_EQ(KorvelFeatureControlItem::fromJSON(nlohmann::json::parse(
                  control + R"(, "capabilityState": "expected", "capabilityOperations": ["read", "events"]})")),
              (KorvelFeatureControlItem{Feature::reportRate,
                                        Status::partial,
                                        Availability::blocked,
                                        "d",
                                        "expected",
                                        {Operation::read, Operation::events}}));

    // Summary counts with no blockingFeatures and no closing brace, for the cases below to
    // complete.
    const std::string summaryJSON = R"({"totalCount": 2, "readyCount": 1, "partialCount": 1, "unavailableCount": 0,
        "plannedCount": 0)";
    enum class Decoder { parityItem, controlItem, summary };
    using enum Decoder;
    const struct {
        const char* name;
        std::string json;
        Decoder decoder;
        Kind kind;
    } failures[] = {
        {"control item without operations", control + "}", controlItem, Kind::keyNotFound},
        {"control item with null operations", control + R"(, "capabilityOperations": null})", controlItem,
         Kind::valueNotFound},
        {"unknown operation", item + R"(, "capabilityOperations": ["Write"]})", parityItem, Kind::dataCorrupted},
        {"unknown feature", R"({"feature": "macros", "status": "partial", "detail": "d"})", parityItem,
         Kind::dataCorrupted},
        {"unknown status", R"({"feature": "reportRate", "status": "Ready", "detail": "d"})", parityItem,
         Kind::dataCorrupted},
        {"unknown availability", item + R"(, "availability": "hidden", "capabilityOperations": []})", controlItem,
         Kind::dataCorrupted},
        {"item without detail", R"({"feature": "reportRate", "status": "partial"})", parityItem, Kind::keyNotFound},
        {"summary without blocking features", summaryJSON + "}", summary, Kind::keyNotFound},
        {"summary without a count", R"({"totalCount": 2, "readyCount": 1, "partialCount": 1, "unavailableCount": 0,
            "blockingFeatures": []})",
         summary, Kind::keyNotFound},
        {"summary with an unknown blocking feature", summaryJSON + R"(, "blockingFeatures": ["macros"]})", summary,
         Kind::dataCorrupted},
    };
    // Each decoder must throw JSONDecodingError of the listed kind. A missing key is keyNotFound,
    // and a null where a control item needs its operation array is valueNotFound. Any raw value
    // outside the enums, including Write with a capital letter, is dataCorrupted. The
    // unknown-availability case supplies capabilityOperations, so only the availability value can
    // fail.
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        const auto json = nlohmann::json::parse(c.json);
        try {
            switch (c.decoder) {
            case parityItem: (void)KorvelFeatureParityItem::fromJSON(json); break;
            case controlItem: (void)KorvelFeatureControlItem::fromJSON(json); break;
            case summary: (void)KorvelFeatureParitySummary::fromJSON(json); break;
            }
            // Reached only if decoding returned normally.
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            // Any other exception type escapes the try and fails the test.
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
    // The decoded summary must equal one built from a ready app profiles row and a partial report
    // rate row, which gives 2 total, 1 ready, 1 partial and reportRate as the only blocking
    // feature, matching the JSON.
    EXPECT_EQ(KorvelFeatureParitySummary::fromJSON(
                  nlohmann::json::parse(summaryJSON + R"(, "blockingFeatures": ["reportRate"]})")),
              (KorvelFeatureParitySummary(
                  std::vector<KorvelFeatureParityItem>{{Feature::appProfiles, Status::ready, "", std::nullopt, {}},
                                                       {Feature::reportRate, Status::partial, "", std::nullopt, {}}})));
}

} // namespace
} // namespace korvel::device_model_feature_parity_test
