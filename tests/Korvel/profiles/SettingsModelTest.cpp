/*
 * Checks how SettingsModel reads, writes and reports ten preferences kept in an in-memory
 * user-defaults store. Each test builds a fresh InMemoryUserDefaults, preloads or inspects its
 * values map and writeCount, and constructs the model over it. readOf gathers every getter into
 * one Read record, so a whole reading compares in one expectation. The tests pin down the
 * fallbacks for missing or mistyped values, that construction writes nothing, that each setter
 * writes its key on every call but notifies observers only when the value read changes, and how
 * stored display-mode texts map to modes.
 */
#include "Korvel/profiles/SettingsModel.h"
#include "platform/defaults/InMemoryUserDefaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvel::settings_model_test {
namespace {

using Field = SettingsModel::Field;
using Values = std::map<std::string, UserDefaultsValue>;

// Every preference as read, in one comparable record.
struct Read {
    // These defaults equal what the model reads from an empty store (the "nothing stored" case),
    // so Read{} serves as the baseline every case starts from.
    int64_t refreshIntervalSeconds = 5;
    int64_t lowBatteryThreshold = 20;
    bool lowBatteryNotificationsEnabled = false;
    bool showDockIcon = true;
    bool showMenuBarItem = true;
    MenuBarDisplayMode menuBarDisplay = MenuBarDisplayMode::battery;
    bool analyticsEnabled = false;
    bool crashDiagnosticsEnabled = false;
    GestureDistance gestureDistance = GestureDistance::short_;
    int64_t observabilityNoticeVersion = 0;

    // The defaulted equality compares all ten fields, so a single EXPECT_EQ reports any field that
    // differs.
    bool operator==(const Read&) const = default;
};

// The braces fill Read by position, so their order must match the field order; swapping two fields
// of the same type would still compile and silently compare the wrong getters.
Read readOf(const SettingsModel& model) {
    return {model.refreshIntervalSeconds(),
            model.lowBatteryThreshold(),
            model.lowBatteryNotificationsEnabled(),
            model.showDockIcon(),
            model.showMenuBarItem(),
            model.menuBarDisplay(),
            model.analyticsEnabled(),
            model.crashDiagnosticsEnabled(),
            model.gestureDistance(),
            model.observabilityNoticeVersion()};
}

TEST(SettingsModelTest, StoredValuesAsRead) {
    // Starts from Read{} and applies one change, so each case below states only the fields that
    // differ from the defaults.
    const auto with = [](std::function<void(Read&)> change) {
        Read read;
        change(read);
        return read;
    };
    const struct {
        const char* name;
        Values stored;
        Read expected;
    } cases[] = {
        {"nothing stored", {}, Read{}},
        {"every preference set",
         {{"AutoRefreshIntervalSeconds", int64_t{30}},
          {"LowBatteryThreshold", int64_t{35}},
          {"LowBatteryNotificationsEnabled", true},
          {"ShowDockIcon", false},
          {"ShowMenuBarItem", false},
          {"MenuBarDisplayMode", std::string("dpi")},
          {"AnalyticsEnabled", true},
          {"CrashDiagnosticsEnabled", true},
          {"GestureDistance", std::string("long")},
          {"ObservabilityNoticeVersion", int64_t{3}}},
         Read{30, 35, true, false, false, MenuBarDisplayMode::dpi, true, true, GestureDistance::long_, 3}},
        {"threshold 0 reads 20", {{"LowBatteryThreshold", int64_t{0}}}, Read{}},
        {"threshold out of range kept", {{"LowBatteryThreshold", int64_t{-7}}}, with([](Read& r) {
             // Only a stored 0 falls back to 20, as the case above shows; a negative value comes
             // back unchanged, so reading applies no range check.
             r.lowBatteryThreshold = -7;
         })},
        {"interval as text reads 5", {{"AutoRefreshIntervalSeconds", std::string("10")}}, Read{}},
        {"interval 0 kept", {{"AutoRefreshIntervalSeconds", int64_t{0}}}, with([](Read& r) {
             // Unlike the threshold, an interval of 0 is not treated as unset; an interval stored
             // as text is of the wrong kind and reads as 5.
             r.refreshIntervalSeconds = 0;
         })},
        {"negative interval kept", {{"AutoRefreshIntervalSeconds", int64_t{-1}}}, with([](Read& r) {
             r.refreshIntervalSeconds = -1;
         })},
        {"booleans of another kind read as their defaults",
         {{"ShowDockIcon", int64_t{0}}, {"ShowMenuBarItem", std::string("false")}, {"AnalyticsEnabled", int64_t{1}}},
         Read{}},
        {"hidden reads icon only", {{"MenuBarDisplayMode", std::string("hidden")}}, with([](Read& r) {
             // The text "hidden" has no mode of its own and reads as iconOnly; matching is
             // case-sensitive, so "Hidden" below reads as battery.
             r.menuBarDisplay = MenuBarDisplayMode::iconOnly;
         })},
        {"device name", {{"MenuBarDisplayMode", std::string("deviceName")}}, with([](Read& r) {
             r.menuBarDisplay = MenuBarDisplayMode::deviceName;
         })},
        {"polling", {{"MenuBarDisplayMode", std::string("polling")}}, with([](Read& r) {
             r.menuBarDisplay = MenuBarDisplayMode::polling;
         })},
        {"unknown display text reads battery", {{"MenuBarDisplayMode", std::string("Hidden")}}, Read{}},
        {"medium", {{"GestureDistance", std::string("medium")}}, with([](Read& r) {
             // Only the exact lowercase text counts: "Medium", and the letters of "long" stored as
             // data, both fall back to short.
             r.gestureDistance = GestureDistance::medium;
         })},
        {"capitalised distance reads short", {{"GestureDistance", std::string("Medium")}}, Read{}},
        {"distance as data reads short", {{"GestureDistance", UserDefaultsData{'l', 'o', 'n', 'g'}}}, Read{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case keeps writes and counts from leaking between cases.
        const auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->values = c.stored;
        const SettingsModel model(defaults);
        EXPECT_EQ(readOf(model), c.expected);
        EXPECT_EQ(defaults->writeCount, 0u) << "construction writes nothing";
        // The stored map is left exactly as it was, so reading never rewrites a value; even
        // "hidden" stays as text until a setter runs.
        EXPECT_EQ(defaults->values, c.stored);
    }
}

TEST(SettingsModelTest, EveryAssignmentWritesItsKeyAndNotifiesOnlyOnChange) {
    const struct {
        const char* name;
        std::function<void(SettingsModel&)> assignCurrent; // the value read from empty defaults
        std::function<void(SettingsModel&)> assignNew;
        Field field;
        std::string key;
        // current and changed are the stored forms, which shows that enums are written as their
        // text, for example GestureDistance::long_ as "long".
        UserDefaultsValue current;
        UserDefaultsValue changed;
    } cases[] = {
        {"refresh interval", [](auto& m) { m.setRefreshIntervalSeconds(5); },
         [](auto& m) { m.setRefreshIntervalSeconds(0); }, Field::refreshIntervalSeconds, "AutoRefreshIntervalSeconds",
         int64_t{5}, int64_t{0}},
        {"threshold", [](auto& m) { m.setLowBatteryThreshold(20); }, [](auto& m) { m.setLowBatteryThreshold(150); },
         Field::lowBatteryThreshold, "LowBatteryThreshold", int64_t{20}, int64_t{150}},
        {"low-battery notifications", [](auto& m) { m.setLowBatteryNotificationsEnabled(false); },
         [](auto& m) { m.setLowBatteryNotificationsEnabled(true); }, Field::lowBatteryNotificationsEnabled,
         "LowBatteryNotificationsEnabled", false, true},
        {"dock icon", [](auto& m) { m.setShowDockIcon(true); }, [](auto& m) { m.setShowDockIcon(false); },
         Field::showDockIcon, "ShowDockIcon", true, false},
        {"menu-bar item", [](auto& m) { m.setShowMenuBarItem(true); }, [](auto& m) { m.setShowMenuBarItem(false); },
         Field::showMenuBarItem, "ShowMenuBarItem", true, false},
        {"display mode", [](auto& m) { m.setMenuBarDisplay(MenuBarDisplayMode::battery); },
         [](auto& m) { m.setMenuBarDisplay(MenuBarDisplayMode::iconOnly); }, Field::menuBarDisplay,
         "MenuBarDisplayMode", std::string("battery"), std::string("iconOnly")},
        {"analytics", [](auto& m) { m.setAnalyticsEnabled(false); }, [](auto& m) { m.setAnalyticsEnabled(true); },
         Field::analyticsEnabled, "AnalyticsEnabled", false, true},
        {"crash diagnostics", [](auto& m) { m.setCrashDiagnosticsEnabled(false); },
         [](auto& m) { m.setCrashDiagnosticsEnabled(true); }, Field::crashDiagnosticsEnabled, "CrashDiagnosticsEnabled",
         false, true},
        {"gesture distance", [](auto& m) { m.setGestureDistance(GestureDistance::short_); },
         [](auto& m) { m.setGestureDistance(GestureDistance::long_); }, Field::gestureDistance, "GestureDistance",
         std::string("short"), std::string("long")},
        {"notice version", [](auto& m) { m.setObservabilityNoticeVersion(0); },
         [](auto& m) { m.setObservabilityNoticeVersion(2); }, Field::observabilityNoticeVersion,
         "ObservabilityNoticeVersion", int64_t{0}, int64_t{2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto defaults = std::make_shared<InMemoryUserDefaults>();
        SettingsModel model(defaults);
        std::vector<Field> notified;
        // Every notification appends its Field, so the list shows both how many notifications
        // arrived and which field each one named.
        const auto subscription = model.observe([&](Field field) { notified.push_back(field); });

        c.assignCurrent(model);
        EXPECT_TRUE(notified.empty()) << "an equal value notifies nobody";
        EXPECT_EQ(defaults->values, (Values{{c.key, c.current}})) << "but is written";

        c.assignNew(model);
        EXPECT_EQ(notified, std::vector{c.field});
        EXPECT_EQ(defaults->values, (Values{{c.key, c.changed}}));
        // One write per assignment, equal or not, so a setter never skips the write when the value
        // is unchanged.
        EXPECT_EQ(defaults->writeCount, 2u);

        const SettingsModel reread(defaults);
        // Every changed value differs from its default in Read, so inequality with Read{} is
        // enough to show that a new instance reads the written key back.
        EXPECT_NE(readOf(reread), Read{}) << "a new instance reads the written value";
    }
}

TEST(SettingsModelTest, HiddenIsRewrittenAsIconOnlyOnTheNextAssignment) {
    const auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->values["MenuBarDisplayMode"] = std::string("hidden");
    SettingsModel model(defaults);
    int notifications = 0;
    const auto subscription = model.observe([&](Field) { ++notifications; });
    // The model already reads "hidden" as iconOnly, so this assignment changes nothing and
    // notifies nobody, yet its write replaces the stored text with "iconOnly".
    model.setMenuBarDisplay(MenuBarDisplayMode::iconOnly);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(defaults->values.at("MenuBarDisplayMode"), UserDefaultsValue(std::string("iconOnly")));
}

TEST(SettingsModelTest, HidingBothTheDockIconAndTheMenuBarItemIsNotThisModelsRule) {
    const auto defaults = std::make_shared<InMemoryUserDefaults>();
    SettingsModel model(defaults);
    // Both can be turned off together: the model applies no rule against it and writes both keys
    // as false.
    model.setShowDockIcon(false);
    model.setShowMenuBarItem(false);
    EXPECT_FALSE(model.showDockIcon());
    EXPECT_FALSE(model.showMenuBarItem());
    EXPECT_EQ(defaults->values.at("ShowDockIcon"), UserDefaultsValue(false));
    EXPECT_EQ(defaults->values.at("ShowMenuBarItem"), UserDefaultsValue(false));
}

TEST(MenuBarDisplayModeTest, StoredTexts) {
    const struct {
        const char* text;
        std::optional<MenuBarDisplayMode> mode;
    } cases[] = {
        {"battery", MenuBarDisplayMode::battery},
        {"deviceName", MenuBarDisplayMode::deviceName},
        {"dpi", MenuBarDisplayMode::dpi},
        {"polling", MenuBarDisplayMode::polling},
        {"iconOnly", MenuBarDisplayMode::iconOnly},
        {"hidden", MenuBarDisplayMode::iconOnly},
        {"Battery", std::nullopt},
        {"pollingRate", std::nullopt},
        {"", std::nullopt},
    };
    // Parsing is exact and case-sensitive, so "Battery", "pollingRate" and the empty text give
    // nullopt, while "hidden" maps to iconOnly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(menuBarDisplayModeFromStoredValue(c.text), c.mode);
    }
    // Each mode's rawValue parses back to that same mode, so any text a setter writes reads back
    // as the mode that was set.
    for (const auto mode : menuBarDisplayModeAllCases)
        EXPECT_EQ(menuBarDisplayModeFromStoredValue(rawValue(mode)), mode);
}

} // namespace
} // namespace korvel::settings_model_test
