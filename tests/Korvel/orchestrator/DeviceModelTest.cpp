/*
 * Table-driven tests for DeviceModel. They cover how it filters, orders and describes reported DPI
 * values, polling rates and wheel modes, how it turns capability entries into load states and
 * readback labels, how feature IDs are parsed, and when its writes notify observers. Each case
 * builds a fresh DeviceModel, sets inputs through setters and compares derived getters with
 * expected values or sentences. The notification tests attach a Recorder before writing, so every
 * Field the model announces is captured in order. The key-path test checks that each generic key
 * path reaches the same field, with the same notify policy, as its dedicated setter.
 */
#include "Korvel/orchestrator/DeviceModel.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel::device_model_test {
namespace {

using Field = DeviceModel::Field;
using LoadState = DeviceCapabilityLoadState;

// Builds a capability entry from an ID text, a state text and a name, and leaves the last two
// members empty. Most tests care only about ID and state, so the name defaults to "Feature", which
// matches none of the name-based checks exercised below.
DeviceCapabilityInfo capability(std::string featureID, std::string state, std::string name = "Feature") {
    return DeviceCapabilityInfo{std::move(featureID), std::move(name), std::move(state), std::nullopt, {}};
}

// Every field an observer heard of, in order.
struct Recorder {
    // Subscribes in the constructor, so every write made after a Recorder exists lands in heard. A
    // write made before it was built would not be recorded.
    explicit Recorder(DeviceModel& model)
        : subscription(model.observe([this](Field field) { heard.push_back(field); })) {}
    // Declared before subscription, so it is constructed before the callback can push into it and
    // destroyed after the subscription is released.
    std::vector<Field> heard;
    // Holds the observation for the Recorder's lifetime. Fields are heard only while this member
    // is alive.
    ChangeNotifier<Field>::Subscription subscription;
};

// Expects validDPIValues to drop values outside 1 to 65535 and sort the rest ascending, keeping
// duplicates. dpiCapabilityDescription should pick one of four sentences: a range, a single value,
// a temporary error, or a not-yet-received message.
TEST(DeviceModelTest, ValidDPIValuesKeepEveryEncodableReportedValueAndDescribeThem) {
    // Each row gives the reported list, an optional runtime error and an optional current DPI,
    // followed by the expected filtered list and sentence.
    const struct {
        const char* name;
        std::vector<int64_t> reported;
        std::optional<std::string> runtimeError;
        std::optional<int64_t> dpiValue;
        std::vector<int64_t> valid;
        std::string description;
    } cases[] = {
        {"values outside 1 to 65535 dropped, the rest sorted with duplicates",
         {65536, 0, -5, 1600, 75, 32000, 1600},
         std::nullopt,
         std::nullopt,
         {75, 1600, 1600, 32000},
         "Device reports 4 DPI values from 75 to 32000."},
        {"both ends of the 16-bit range",
         {65535, 1},
         std::nullopt,
         std::nullopt,
         {1, 65535},
         "Device reports 2 DPI values from 1 to 65535."},
        {"one value twice",
         {800, 800},
         std::nullopt,
         std::nullopt,
         {800, 800},
         "This device reports one DPI value: 800."},
        {"nothing, error wins over a known DPI",
         {},
         "Device busy",
         800,
         {},
         "DPI controls are temporarily unavailable."},
        {"nothing usable, nothing read",
         {0, 70000},
         std::nullopt,
         std::nullopt,
         {},
         "Korvel has not received DPI capabilities from this device yet."},
        {"nothing, a DPI read",
         {},
         std::nullopt,
         800,
         {},
         "Current DPI was read from the device (800), but Korvel has not received a writable DPI list yet."},
    };
    // Every case uses a fresh model, so no earlier row's values, error or DPI can leak into the
    // next.
    for (const auto& c : cases) {
        // Labels any failure with the row's name, so a mismatch points to the case rather than
        // just the loop.
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setSupportedDPIValues(c.reported);
        model.setRuntimeError(c.runtimeError);
        // The current DPI matters only for the description when no valid value remains. In the
        // fourth row the runtime error still takes precedence over a known DPI of 800.
        model.setDpiValue(c.dpiValue);
        // First row traced: 65536, 0 and -5 fall outside the range, leaving 1600, 75, 32000 and
        // 1600, which sort to 75, 1600, 1600, 32000.
        EXPECT_EQ(model.validDPIValues(), c.valid);
        // The range sentence counts duplicates, giving 4 values in the first row. The third row
        // keeps both 800 entries, yet expects the single-value wording because the lowest and
        // highest are the same.
        EXPECT_EQ(model.dpiCapabilityDescription(), c.description);
    }
}

// Expects nearestValidDPI to return the kept value closest to the request, the lower one when two
// are equally close, and nullopt when none is kept.
TEST(DeviceModelTest, NearestValidDPIPrefersTheLowerValueOnATie) {
    // Each row gives the reported values, the requested DPI and the expected nearest value, or
    // nullopt.
    const struct {
        std::vector<int64_t> reported;
        int64_t requested;
        std::optional<int64_t> nearest;
    } cases[] = {
        {{1600, 800}, 1200, 800},   {{800, 1600}, 1201, 1600},       {{}, 1200, std::nullopt},   {{1000}, 5, 1000},
        {{400, 800, 1600}, 0, 400}, {{400, 800, 1600}, 99999, 1600}, {{70000, 800}, 69000, 800}, // values the device
                                                                                                 // cannot take are
                                                                                                 // never offered
    };
    // Row one: 1200 is 400 from both 800 and 1600, so the lower 800 wins. Row two: 1201 is 401
    // from 800 but 399 from 1600, so 1600 wins.
    for (const auto& c : cases) {
        // The requested DPI alone identifies a row on failure, because each row requests a
        // different value.
        SCOPED_TRACE(c.requested);
        DeviceModel model;
        // Only the reported list is set. The last row shows the range filter runs before the
        // search: 70000 is closer to 69000 but is dropped, so 800 is returned.
        model.setSupportedDPIValues(c.reported);
        // Requests below the lowest or above the highest value clamp to that end: 0 gives 400 and
        // 99999 gives 1600. A single value, 1000, answers any request, even 5.
        EXPECT_EQ(model.nearestValidDPI(c.requested), c.nearest);
    }
}

// Expects validPollingRates to keep only rates it recognises, highest first and with duplicates
// intact. From the rows, 125, 500, 1000 and 8000 are kept, while 0 and 333 are dropped.
TEST(DeviceModelTest, ValidPollingRatesAreTheKnownRatesHighestFirst) {
    // Each row gives the reported rates, an optional runtime error and an optional current rate,
    // followed by the expected list and sentence.
    const struct {
        const char* name;
        std::vector<int64_t> reported;
        std::optional<std::string> runtimeError;
        std::optional<int64_t> pollingRateHz;
        std::vector<int64_t> valid;
        std::string description;
    } cases[] = {
        {"several",
         {125, 333, 1000, 8000},
         std::nullopt,
         std::nullopt,
         {8000, 1000, 125},
         "Device reports polling rates: 8000 Hz, 1000 Hz, 125 Hz."},
        {"duplicates stay",
         {500, 500},
         std::nullopt,
         std::nullopt,
         {500, 500},
         "Device reports polling rates: 500 Hz, 500 Hz."},
        {"one", {0, 1000}, std::nullopt, std::nullopt, {1000}, "This device reports one polling rate: 1000 Hz."},
        {"nothing, error", {}, "Device busy", 500, {}, "Polling controls are temporarily unavailable."},
        {"nothing, nothing read",
         {333},
         std::nullopt,
         std::nullopt,
         {},
         "This device has not exposed HID++ report-rate controls."},
        {"nothing, a rate read",
         {},
         std::nullopt,
         500,
         {},
         "Current polling rate was read from the device (500 Hz), but Korvel has not received its supported rate "
         "list yet."},
    };
    // As with DPI, each row builds its own model, so later rows do not see earlier rates or
    // errors.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        // 125, 333, 1000 and 8000 become 8000, 1000, 125: 333 is removed, and the rest are sorted
        // in descending order, not in reported order.
        model.setSupportedPollingRates(c.reported);
        model.setRuntimeError(c.runtimeError);
        // The current rate only appears in the sentence when no known rate remains and no runtime
        // error is set, as the last two rows show.
        model.setPollingRateHz(c.pollingRateHz);
        // {500, 500} stays as two entries, and unlike DPI the sentence then lists both rather than
        // using the single-value wording. The single-value wording appears only when exactly one
        // entry is left, as in the 0, 1000 row.
        EXPECT_EQ(model.validPollingRates(), c.valid);
        // A reported 333 with nothing read yields the not-exposed sentence, the same as reporting
        // nothing at all.
        EXPECT_EQ(model.pollingCapabilityDescription(), c.description);
    }
}

// Expects availableWheelModes to list each reported mode once, always in the order free spin,
// SmartShift, ratcheted, whatever order or repetition they arrive in.
TEST(DeviceModelTest, WheelModesComeInFixedOrderOnceEach) {
    using enum WheelModeSetting;
    // Each row gives the reported modes and an optional runtime error, followed by the expected
    // modes and sentence.
    const struct {
        std::vector<WheelModeSetting> reported;
        std::optional<std::string> runtimeError;
        std::vector<WheelModeSetting> available;
        std::string description;
    } cases[] = {
        {{ratcheted, freeSpin, ratcheted}, std::nullopt, {freeSpin, ratcheted}, "Wheel modes: Free spin, Ratchet."},
        {{smartShift, ratcheted, freeSpin},
         "Device busy",
         {freeSpin, smartShift, ratcheted},
         "Wheel modes: Free spin, SmartShift, Ratchet."},
        {{}, "Device busy", {}, "Wheel controls are temporarily unavailable."},
        {{}, std::nullopt, {}, "This device has not reported SmartShift or wheel-mode controls."},
    };
    // The expected description doubles as the trace label, because every row's sentence is
    // different.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DeviceModel model;
        // Row one reports ratcheted, free spin, ratcheted, and expects free spin then ratcheted:
        // the duplicate is removed and the order is fixed.
        model.setSupportedWheelModes(c.reported);
        // In the second row an error is set, yet the modes are still listed. The error sentence is
        // expected only when no mode is reported.
        model.setRuntimeError(c.runtimeError);
        EXPECT_EQ(model.availableWheelModes(), c.available);
        EXPECT_EQ(model.wheelCapabilityDescription(), c.description);
    }
}

// Expects the report-rate readback status and value text for each combination of connection, load
// state, current rate, supported rates and capability entries.
TEST(DeviceModelTest, ReportRateReadbackMatrix) {
    // missing is the expected isReportRateFeatureMissing result, and label and value are the
    // expected readback texts for the row.
    const struct {
        const char* name;
        bool connected;
        LoadState loadState;
        std::optional<int64_t> pollingRateHz;
        std::vector<int64_t> rates;
        std::vector<DeviceCapabilityInfo> capabilities;
        bool missing;
        std::string label;
        std::string value;
    } cases[] = {
        {"no device", false, LoadState::unloaded, std::nullopt, {}, {}, false, "No active device", "No device"},
        {"rate read back", true, LoadState::loaded, 500, {1000, 500}, {}, false, "Confirmed readback", "500"},
        {"feature reported unavailable (any case, padded)",
         true,
         LoadState::loaded,
         std::nullopt,
         {},
         {capability("0x8060", " Unavailable \n")},
         true,
         "Not exposed by device",
         "Not exposed"},
        {"no capabilities at all",
         true,
         LoadState::loaded,
         std::nullopt,
         {},
         {},
         true,
         "Not exposed by device",
         "Not exposed"},
        {"unparsable ids ignored",
         true,
         LoadState::loaded,
         std::nullopt,
         {},
         {capability("report rate", "available")},
         true,
         "Not exposed by device",
         "Not exposed"},
        {"feature available",
         true,
         LoadState::loaded,
         std::nullopt,
         {},
         {capability("0x8060", "available")},
         false,
         "Report-rate feature missing",
         "Not exposed"},
        {"extended feature expected",
         true,
         LoadState::loaded,
         std::nullopt,
         {},
         {capability("0x8060", "unavailable"), capability("0x8061", "expected")},
         false,
         "Report-rate feature missing",
         "Not exposed"},
        {"not yet loaded",
         true,
         LoadState::unloaded,
         std::nullopt,
         {},
         {},
         false,
         "Report-rate feature missing",
         "Not exposed"},
        {"rates but no read-back",
         true,
         LoadState::loaded,
         std::nullopt,
         {1000},
         {},
         false,
         "Readback unavailable",
         "Unavailable"},
        {"rates of a disconnected device",
         false,
         LoadState::loaded,
         std::nullopt,
         {1000},
         {},
         false,
         "Readback unavailable",
         "Unavailable"},
    };
    // From the rows: any supported rate with no current rate reads "Readback unavailable", even
    // when disconnected. With no rates, disconnected reads "No active device". A confirmed rate
    // shows its number, and otherwise missing picks "Not exposed by device" over "Report-rate
    // feature missing".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(c.connected);
        // The feature counts as missing only in rows with a loaded state. The unloaded row with no
        // capabilities expects false, while the loaded row with no capabilities expects true.
        model.setPollingCapabilityLoadState(c.loadState);
        model.setPollingRateHz(c.pollingRateHz);
        model.setSupportedPollingRates(c.rates);
        // A state of " Unavailable \n" still counts as unavailable, so this check trims and
        // ignores case. An ID that does not parse, such as "report rate", is skipped as if absent.
        model.setActiveDeviceCapabilities(c.capabilities);
        // One entry not marked unavailable is enough to clear missing. In the "extended feature
        // expected" row, 0x8061 being "expected" outweighs 0x8060 being "unavailable".
        EXPECT_EQ(model.isReportRateFeatureMissing(), c.missing);
        EXPECT_EQ(model.pollingReadbackStatusLabel(), c.label);
        EXPECT_EQ(model.pollingReadbackValueText(), c.value);
    }
}

// Expects capabilityLoadState, given a set of feature IDs and whether values were reported, to say
// whether the model can consider those features settled.
TEST(DeviceModelTest, CapabilityLoadStateAfterARead) {
    // Single-feature set used by most rows.
    const std::set<uint16_t> dpi = {0x2201};
    // Two-feature set, used only by the last row, to check that every listed feature must be
    // settled.
    const std::set<uint16_t> polling = {0x8060, 0x8061};
    // featureIDs is the set being asked about, and hasReportedValues says whether values already
    // arrived. expected is the load state the model should return.
    const struct {
        const char* name;
        bool connected;
        std::set<uint16_t> featureIDs;
        bool hasReportedValues;
        std::vector<DeviceCapabilityInfo> capabilities;
        LoadState expected;
    } cases[] = {
        {"not connected, even with values", false, dpi, true, {capability("0x2201", "available")}, LoadState::unloaded},
        {"values reported", true, dpi, true, {}, LoadState::loaded},
        {"no capabilities known yet", true, dpi, false, {}, LoadState::unloaded},
        {"device has no such feature", true, dpi, false, {capability("0x8060", "available")}, LoadState::loaded},
        {"feature unavailable", true, dpi, false, {capability("0x2201", "unavailable")}, LoadState::loaded},
        {"unavailable compared as stored",
         true,
         dpi,
         false,
         {capability("0x2201", "Unavailable")},
         LoadState::unloaded},
        {"feature available but no values yet",
         true,
         dpi,
         false,
         {capability("0x2201", "available")},
         LoadState::unloaded},
        {"one of two entries still expected",
         true,
         dpi,
         false,
         {capability("0x2201", "unavailable"), capability("0x2201", "expected")},
         LoadState::unloaded},
        {"both report-rate features unavailable",
         true,
         polling,
         false,
         {capability("0x8061", "unavailable"), capability("0x8060", "unavailable"), capability("0x2201", "expected")},
         LoadState::loaded},
    };
    // From the rows: disconnected is always unloaded, and reported values while connected mean
    // loaded. Without values, an empty capability list stays unloaded, while a list lacking every
    // asked-for ID, or marking them all "unavailable", is loaded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.setIsConnected(c.connected);
        // States are compared verbatim here: "Unavailable" with a capital U does not count, which
        // the readback test above treats differently.
        model.setActiveDeviceCapabilities(c.capabilities);
        // In the last row only 0x8060 and 0x8061 are asked about, so 0x2201 being "expected" does
        // not hold the result at unloaded. A second entry for 0x2201 marked "expected" does, in
        // the row before.
        EXPECT_EQ(model.capabilityLoadState(c.featureIDs, c.hasReportedValues), c.expected);
    }
}

// Expects the haptic, lighting and onboard-profile lookups to find entries, and to return their
// states trimmed and lower-cased, or nullopt when nothing matches.
TEST(DeviceModelTest, CapabilityChecksByName) {
    // Each row gives the capability entries, then the expected haptic support and state, lighting
    // support and state, and onboard-profiles state.
    const struct {
        const char* name;
        std::vector<DeviceCapabilityInfo> capabilities;
        bool haptic;
        std::optional<std::string> hapticState;
        bool lighting;
        std::optional<std::string> lightingState;
        std::optional<std::string> onboardState;
    } cases[] = {
        {"none", {}, false, std::nullopt, false, std::nullopt, std::nullopt},
        {"states trimmed and lower-cased",
         {capability("0x19B0", " Available\n", "HAPTIC Feedback"), capability("0x8070", "Unavailable", "RGB Effects"),
          capability("0x8100", "EXPECTED", "Profiles")},
         true,
         "available",
         true,
         "unavailable",
         "expected"},
        {"first lighting match wins",
         {capability("0x1", "available", "LightSync"), capability("0x2", "unavailable", "Led control")},
         false,
         std::nullopt,
         true,
         "available",
         std::nullopt},
        {"onboard profiles by lower-case id or by name",
         {capability("0x8100", "available", "x"), capability("0x1", "unavailable", "Onboard Profiles")},
         false,
         std::nullopt,
         false,
         std::nullopt,
         "available"},
        {"onboard id is not trimmed",
         {capability(" 0x8100", "available", "x"), capability("0X8100", "expected", "y")},
         false,
         std::nullopt,
         false,
         std::nullopt,
         "expected"},
    };
    // Row two: " Available\n" reads as "available" and "EXPECTED" as "expected".
    // supportsLightingEffects is still true there although the lighting state is "unavailable".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        // Only capabilities are set, so these lookups are expected to depend on that list alone.
        model.setActiveDeviceCapabilities(c.capabilities);
        EXPECT_EQ(model.supportsHapticFeedback(), c.haptic);
        EXPECT_EQ(model.hapticCapabilityState(), c.hapticState);
        EXPECT_EQ(model.supportsLightingEffects(), c.lighting);
        // With two lighting-like entries, "LightSync" then "Led control", the first entry's state,
        // "available", is returned.
        EXPECT_EQ(model.lightingCapabilityState(), c.lightingState);
        // The onboard ID is matched without case but without trimming: " 0x8100" is skipped and
        // "0X8100" matches, giving "expected". An entry named "Onboard Profiles" also matches, but
        // in row four the earlier 0x8100 entry's state wins.
        EXPECT_EQ(model.onboardProfilesCapabilityState(), c.onboardState);
    }
}

// Expects gestureMappings to keep only gesture actions that have at least one direction assigned,
// and expects the direction count to be summed across them.
TEST(DeviceModelTest, GestureMappingsAndActiveRuntimeProfile) {
    // Two directions assigned: up and left.
    ButtonGestureActions twoDirections;
    twoDirections.up = SystemButtonAction::missionControl;
    twoDirections.left = SystemButtonAction::desktopLeft;
    // One direction assigned: right.
    ButtonGestureActions oneDirection;
    oneDirection.right = SystemButtonAction::desktopRight;
    // Every mapping shares an empty UUID and the name "Button", so the rows differ only by control
    // ID and action.
    const auto mapping = [](int64_t controlId, ButtonAction action) {
        return AppButtonMapping{UUID{}, "Button", controlId, std::move(action)};
    };
    // Control 2 is a gesture with no directions and control 3 is a system action, so neither is
    // expected among the gesture mappings.
    const std::vector<AppButtonMapping> mappings = {
        mapping(1, ButtonAction::gesture("Swipe", twoDirections)),
        mapping(2, ButtonAction::gesture("Empty", {})),
        mapping(3, ButtonAction::system(SystemButtonAction::showDesktop)),
        mapping(4, ButtonAction::gesture("Right", oneDirection)),
    };

    DeviceModel model;
    // Before any mappings are set, both the list and the count are empty or zero.
    EXPECT_TRUE(model.gestureMappings().empty());
    EXPECT_EQ(model.assignedGestureDirectionCount(), 0);
    model.setActiveButtonMappings(mappings);
    // Order follows the input list: control 1 then control 4.
    EXPECT_EQ(model.gestureMappings(), (std::vector<AppButtonMapping>{mappings[0], mappings[3]}));
    // 2 directions from control 1 plus 1 from control 4 gives 3.
    EXPECT_EQ(model.assignedGestureDirectionCount(), 3);

    // No runtime profiles yet, so there is no active name.
    EXPECT_EQ(model.activeRuntimeProfileName(), std::nullopt);
    // The second field of each profile is its flag. Two profiles have it set, and the expected
    // name is "Game", the earlier of the two, not "Late".
    model.setRuntimeProfiles({{"Work", false, {}, 1000}, {"Game", true, {}, 1000}, {"Late", true, {}, 500}});
    EXPECT_EQ(model.activeRuntimeProfileName(), "Game");
}

// Expects parsedFeatureID to read the entry's ID text as a 16-bit hex number, or give nullopt when
// it cannot.
TEST(DeviceModelTest, ParsedFeatureID) {
    // Each row pairs the ID text with the expected parsed value, or nullopt.
    const struct {
        const char* text;
        std::optional<uint16_t> id;
    } cases[] = {
        {"0x2201", 0x2201},        {" 0X2201 \n", 0x2201}, {"2201", 0x2201},      {"0x1b04", 0x1B04},
        {"ffff", 0xFFFF},          {"+1B04", 0x1B04},      {"0x+8060", 0x8060},   {"0x0", 0},
        {"0x12345", std::nullopt}, {"0xZZ", std::nullopt}, {"0x", std::nullopt},  {"", std::nullopt},
        {"-1", std::nullopt},      {"0x-1", std::nullopt}, {"++1", std::nullopt}, {"0x22 01", std::nullopt},
        {"+0x2201", std::nullopt}, {"22g1", std::nullopt},
    };
    // Accepted: surrounding whitespace, a 0x or 0X prefix or none, any hex letter case, and one
    // '+' after the prefix. Rejected: empty text, "0x" with no digits, a minus sign, a second '+',
    // a '+' before the prefix, inner spaces, non-hex digits, and values above 0xFFFF such as
    // 0x12345.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the ID text matters here, so the state is fixed at "available".
        EXPECT_EQ(parsedFeatureID(capability(c.text, "available")), c.id);
    }
}

// Expects most setters to stay silent when the new value equals the stored one. Button controls
// and runtime profiles announce every write, and the last-update time never notifies.
TEST(DeviceModelTest, AnEqualWriteIsSilentExceptForButtonsAndProfilesAndTheUpdateTimeNeverNotifies) {
    DeviceModel model;
    Recorder recorder(model);

    // These four writes are expected to be silent, so each must equal the model's initial value.
    model.setIsConnected(false);
    model.setCurrentDPI(1600);
    model.setTelemetryQuality("unavailable");
    model.setDpiApplyStatus(SettingApplyStatus::idle());
    EXPECT_TRUE(recorder.heard.empty());

    // Apply statuses compare with their message: two failures with "Requested 800" notify once,
    // and switching to "Requested 1600" notifies again.
    model.setDpiApplyStatus(SettingApplyStatus::failed("Requested 800"));
    model.setDpiApplyStatus(SettingApplyStatus::failed("Requested 800"));
    model.setDpiApplyStatus(SettingApplyStatus::failed("Requested 1600"));
    EXPECT_EQ(recorder.heard, (std::vector<Field>{Field::dpiApplyStatus, Field::dpiApplyStatus}));

    // Clears what was heard, so the next assertion sees only the writes below.
    recorder.heard.clear();
    // Both empty writes notify, so these fields skip the equality check.
    model.setButtonControls({});
    model.setButtonControls({});
    model.setRuntimeProfiles({});
    // Setting and then clearing the time adds nothing to what was heard, yet the value is still
    // stored, as the read below confirms.
    model.setLastUpdated(std::chrono::system_clock::now());
    model.setLastUpdated(std::nullopt);
    EXPECT_EQ(recorder.heard,
              (std::vector<Field>{Field::buttonControls, Field::buttonControls, Field::runtimeProfiles}));
    EXPECT_EQ(model.lastUpdated(), std::nullopt);
}

// Writes `value` through the key path, then the same value again, and checks what was heard.
template <typename Value>
void expectKeyPathBehavesLikeTheSetter(const DeviceModelKeyPath<Value>& keyPath, Field field, Value value,
                                       NotifyPolicy policy) {
    // Labels failures by the field's numeric value.
    SCOPED_TRACE(static_cast<int>(field));
    DeviceModel model;
    Recorder recorder(model);
    EXPECT_EQ(keyPath.field, field);
    // If the sample equalled the initial value, a skipEqual field would notify zero times instead
    // of once, and the expectation below would fail for the wrong reason.
    EXPECT_NE(model.value(keyPath), value) << "the sample value must differ from the initial one";
    // The second write repeats the same value, which separates skipEqual (one notification) from
    // always (two).
    model.setValue(keyPath, value);
    model.setValue(keyPath, value);
    EXPECT_EQ(model.value(keyPath), value);
    // never leaves expected empty, because neither condition below matches it.
    std::vector<Field> expected;
    if (policy == NotifyPolicy::skipEqual) expected = {field};
    if (policy == NotifyPolicy::always) expected = {field, field};
    EXPECT_EQ(recorder.heard, expected);
}

// Runs every key path through the helper with a sample that differs from the model's default.
// lastUpdated is expected never to notify, buttonControls and runtimeProfiles to always notify,
// and the rest to skip equal writes.
TEST(DeviceModelTest, EveryKeyPathReadsAndWritesItsOwnFieldLikeItsSetter) {
    namespace K = DeviceModelKeyPaths;
    // Most paths use this policy, so a short name keeps the calls readable.
    constexpr auto skip = NotifyPolicy::skipEqual;
    // One non-empty optional string, reused for every optional string field.
    const auto some = std::optional<std::string>("x");
    // A fixed time point rather than the current time, so the value written twice is identical.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(5));
    // A single button, differing from the default empty list only by its control ID.
    ButtonInfo button;
    button.controlId = 0x52;
    const auto profile = ProfileInfo{"Work", true, {}, 1000};
    const auto mapping = AppButtonMapping{UUID{}, "Back", 0x53, ButtonAction::disabled()};
    // One diagnostic sample with its quality set, making the one-element list differ from an empty
    // one.
    TelemetryDiagnosticSample sample;
    sample.quality = "stable";
    // One wake-recovery event with a generation set, for the same reason.
    WakeRecoveryLifecycleEvent event;
    event.generation = 3;

    // Each call writes its sample twice through the key path and checks the value read back and
    // the fields heard.
    expectKeyPathBehavesLikeTheSetter(K::batteryPercent, Field::batteryPercent, std::optional<int64_t>(50), skip);
    expectKeyPathBehavesLikeTheSetter(K::batteryStatusString, Field::batteryStatusString, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::dpiValue, Field::dpiValue, std::optional<int64_t>(800), skip);
    expectKeyPathBehavesLikeTheSetter(K::defaultDPI, Field::defaultDPI, std::optional<int64_t>(1000), skip);
    expectKeyPathBehavesLikeTheSetter(K::pollingRateHz, Field::pollingRateHz, std::optional<int64_t>(500), skip);
    expectKeyPathBehavesLikeTheSetter(K::deviceName, Field::deviceName, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::isConnected, Field::isConnected, true, skip);
    // The only key path expected to stay silent, matching the setter test above.
    expectKeyPathBehavesLikeTheSetter(K::lastUpdated, Field::lastUpdated,
                                      std::optional<std::chrono::system_clock::time_point>(when), NotifyPolicy::never);
    expectKeyPathBehavesLikeTheSetter(K::runtimeError, Field::runtimeError, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::telemetryQuality, Field::telemetryQuality, std::string("stable"), skip);
    expectKeyPathBehavesLikeTheSetter(K::telemetryDiagnostics, Field::telemetryDiagnostics,
                                      std::vector<TelemetryDiagnosticSample>{sample}, skip);
    expectKeyPathBehavesLikeTheSetter(K::wakeRecoveryEvents, Field::wakeRecoveryEvents,
                                      std::vector<WakeRecoveryLifecycleEvent>{event}, skip);
    expectKeyPathBehavesLikeTheSetter(K::currentDPI, Field::currentDPI, int64_t{800}, skip);
    expectKeyPathBehavesLikeTheSetter(K::currentPollingRate, Field::currentPollingRate, int64_t{500}, skip);
    expectKeyPathBehavesLikeTheSetter(K::supportedDPIValues, Field::supportedDPIValues, std::vector<int64_t>{800},
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::supportedPollingRates, Field::supportedPollingRates, std::vector<int64_t>{500},
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::dpiCapabilityLoadState, Field::dpiCapabilityLoadState, LoadState::loaded,
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::pollingCapabilityLoadState, Field::pollingCapabilityLoadState,
                                      LoadState::loaded, skip);
    expectKeyPathBehavesLikeTheSetter(K::wheelMode, Field::wheelMode,
                                      std::optional<WheelModeSetting>(WheelModeSetting::ratcheted), skip);
    expectKeyPathBehavesLikeTheSetter(K::wheelModeThreshold, Field::wheelModeThreshold, std::optional<int64_t>(30),
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::supportedWheelModes, Field::supportedWheelModes,
                                      std::vector<WheelModeSetting>{WheelModeSetting::freeSpin}, skip);
    expectKeyPathBehavesLikeTheSetter(K::hiResScrollEnabled, Field::hiResScrollEnabled, std::optional<bool>(false),
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::scrollInverted, Field::scrollInverted, std::optional<bool>(true), skip);
    // Expected to notify on both writes, matching setButtonControls.
    expectKeyPathBehavesLikeTheSetter(K::buttonControls, Field::buttonControls, std::vector<ButtonInfo>{button},
                                      NotifyPolicy::always);
    // Also notifies on both writes, matching setRuntimeProfiles.
    expectKeyPathBehavesLikeTheSetter(K::runtimeProfiles, Field::runtimeProfiles, std::vector<ProfileInfo>{profile},
                                      NotifyPolicy::always);
    expectKeyPathBehavesLikeTheSetter(K::activeButtonMappings, Field::activeButtonMappings,
                                      std::vector<AppButtonMapping>{mapping}, skip);
    expectKeyPathBehavesLikeTheSetter(K::activeDeviceCapabilities, Field::activeDeviceCapabilities,
                                      std::vector<DeviceCapabilityInfo>{capability("0x2201", "available")}, skip);
    expectKeyPathBehavesLikeTheSetter(K::connectedDeviceTargetCount, Field::connectedDeviceTargetCount, int64_t{1},
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::visibleDeviceTargetCount, Field::visibleDeviceTargetCount, int64_t{2}, skip);
    expectKeyPathBehavesLikeTheSetter(K::switchableDeviceTargetCount, Field::switchableDeviceTargetCount, int64_t{3},
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::hasReceiverTransport, Field::hasReceiverTransport, true, skip);
    expectKeyPathBehavesLikeTheSetter(K::activeGraphTargetID, Field::activeGraphTargetID, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::activeGraphSessionGeneration, Field::activeGraphSessionGeneration,
                                      std::optional<int64_t>(4), skip);
    expectKeyPathBehavesLikeTheSetter(K::activeGraphTargetName, Field::activeGraphTargetName, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::activeGraphTargetProductID, Field::activeGraphTargetProductID,
                                      std::optional<uint16_t>(0x4082), skip);
    expectKeyPathBehavesLikeTheSetter(K::displayGraphTargetID, Field::displayGraphTargetID, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::displayGraphTargetName, Field::displayGraphTargetName, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::displayGraphTargetProductID, Field::displayGraphTargetProductID,
                                      std::optional<uint16_t>(0x4082), skip);
    expectKeyPathBehavesLikeTheSetter(K::supportsPointerAcceleration, Field::supportsPointerAcceleration, true, skip);
    expectKeyPathBehavesLikeTheSetter(K::currentAcceleration, Field::currentAcceleration, std::optional<double>(0.5),
                                      skip);
    // Each apply status uses a different kind, so none equals the default idle status.
    expectKeyPathBehavesLikeTheSetter(K::dpiApplyStatus, Field::dpiApplyStatus, SettingApplyStatus::applying(), skip);
    expectKeyPathBehavesLikeTheSetter(K::pollingApplyStatus, Field::pollingApplyStatus, SettingApplyStatus::confirmed(),
                                      skip);
    expectKeyPathBehavesLikeTheSetter(K::wheelModeApplyStatus, Field::wheelModeApplyStatus,
                                      SettingApplyStatus::failed("Requested x"), skip);
    expectKeyPathBehavesLikeTheSetter(K::accelerationApplyStatus, Field::accelerationApplyStatus,
                                      SettingApplyStatus::unsupported("No"), skip);
    expectKeyPathBehavesLikeTheSetter(K::receiverPairingPrompt, Field::receiverPairingPrompt, some, skip);
    expectKeyPathBehavesLikeTheSetter(K::isReceiverPairing, Field::isReceiverPairing, true, skip);
    // A failure message different from the shared "x" sample, though any non-empty value would
    // differ from the default.
    expectKeyPathBehavesLikeTheSetter(K::receiverPairingFailure, Field::receiverPairingFailure,
                                      std::optional<std::string>("No mouse was found to pair."), skip);
}

} // namespace
} // namespace korvel::device_model_test
