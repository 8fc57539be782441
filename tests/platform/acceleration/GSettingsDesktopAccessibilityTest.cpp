/*
 * Checks GSettingsDesktopAccessibility against the in-memory GSettings back-end. A second pair of
 * GSettings objects on the same two schemas writes the animation, text-scaling and high-contrast
 * keys. The object under test must read those keys and call its change callback. Changes reach it
 * through the default main context, so every write is followed by draining that context before the
 * callbacks are counted. A last test points the object at an empty schema folder and expects
 * default-constructed settings.
 */
#include "platform/acceleration/GSettingsDesktopAccessibility.h"
#include "tests/platform/acceleration/MemoryGSettings.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace korvel::gsettings_desktop_accessibility_test {

using namespace korvel::testing;

namespace {

// The desktop's side, as its settings panel writes it.
class DesktopSettingsPanel {
public:
    DesktopSettingsPanel()
        : interface_(g_settings_new(GSettingsDesktopAccessibility::interfaceSchemaID)),
          accessibility_(g_settings_new(GSettingsDesktopAccessibility::accessibilitySchemaID)) {}
    // The memory back-end keeps its values for the whole process, so the three keys are reset
    // before release to leave the defaults for later tests.
    ~DesktopSettingsPanel() {
        g_settings_reset(interface_, "enable-animations");
        g_settings_reset(interface_, "text-scaling-factor");
        g_settings_reset(accessibility_, "high-contrast");
        g_object_unref(interface_);
        g_object_unref(accessibility_);
    }
    // Copies are deleted so each of the two references is released exactly once.
    DesktopSettingsPanel(const DesktopSettingsPanel&) = delete;
    DesktopSettingsPanel& operator=(const DesktopSettingsPanel&) = delete;

    GSettings* interface() const { return interface_; }
    GSettings* accessibility() const { return accessibility_; }

private:
    GSettings* interface_;
    GSettings* accessibility_;
};

// Delivers what the main context holds, as the application's event loop would.
void runDesktopSettingsLoop() {
    // A non-blocking iteration returns true while it dispatched something, so the loop ends once
    // nothing is pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace

TEST(GSettingsDesktopAccessibilityTest, ReadsTheDesktopsSettingsAndFollowsTheirChanges) {
    ASSERT_TRUE(memoryGSettingsSelected);
    DesktopSettingsPanel panel;
    GSettingsDesktopAccessibility desktop;
    // gsettings-desktop-schemas' defaults.
    EXPECT_EQ(desktop.read(), (GSettingsDesktopAccessibility::Settings{true, 1.0, false}));

    int changes = 0;
    desktop.setOnChange([&] { ++changes; });
    g_settings_set_boolean(panel.interface(), "enable-animations", FALSE);
    runDesktopSettingsLoop();
    // The count is only bounded from below, so more than one call for a single write also passes.
    EXPECT_GE(changes, 1);
    const int afterAnimations = changes;
    g_settings_set_double(panel.interface(), "text-scaling-factor", 1.5);
    g_settings_set_boolean(panel.accessibility(), "high-contrast", TRUE);
    runDesktopSettingsLoop();
    EXPECT_GT(changes, afterAnimations);
    EXPECT_EQ(desktop.read(), (GSettingsDesktopAccessibility::Settings{false, 1.5, true}));

    // Another key of the same schema is no change of these.
    const int afterAll = changes;
    // A key of the same schema outside the three must not call back, neither when it is set nor
    // when it is reset.
    g_settings_set_boolean(panel.interface(), "clock-show-seconds", TRUE);
    runDesktopSettingsLoop();
    g_settings_reset(panel.interface(), "clock-show-seconds");
    runDesktopSettingsLoop();
    EXPECT_EQ(changes, afterAll);
}

// The empty folder holds no schemas, so each field reads as its default, and setting a callback
// must still work.
TEST(GSettingsDesktopAccessibilityTest, WithoutTheSchemasEverySettingReadsAsNone) {
    ASSERT_TRUE(memoryGSettingsSelected);
    const TemporaryFolder empty;
    GSettingsDesktopAccessibility desktop(empty.path());
    EXPECT_EQ(desktop.read(), GSettingsDesktopAccessibility::Settings{});
    desktop.setOnChange([] {});
}

} // namespace korvel::gsettings_desktop_accessibility_test
