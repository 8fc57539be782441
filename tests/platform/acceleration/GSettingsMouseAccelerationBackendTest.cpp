/*
 * Tests GSettingsMouseAccelerationBackend, which turns fixed-point acceleration values set through
 * its system service into the desktop's accel-profile and speed keys, and reads them back as
 * fixed-point parameters. DesktopMouseSettings plays another program using the same schema on the
 * in-memory back-end, so each test writes or checks the pair from outside. The fixture finds the
 * service in SetUp, which fails the test when the schema is not installed. Traced from the cases,
 * the speed is linear in the value: 98304 is speed 0, 196608 is speed 1 and 65536 is -1/3.
 */
#include "platform/acceleration/GSettingsMouseAccelerationBackend.h"
#include "tests/platform/acceleration/MemoryGSettings.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvel::gsettings_mouse_acceleration_backend_test {

using namespace korvel::testing;

namespace {

// The value that both keys report for a flat profile, and one of the values that switches the
// profile to flat.
constexpr std::int64_t accelerationOff = -65536;

// The desktop's side of the pair, as another program on the desktop sees it.
class DesktopMouseSettings {
public:
    DesktopMouseSettings() : settings_(g_settings_new(GSettingsMouseAccelerationBackend::schemaID)) {}
    ~DesktopMouseSettings() { g_object_unref(settings_); }
    DesktopMouseSettings(const DesktopMouseSettings&) = delete;
    DesktopMouseSettings& operator=(const DesktopMouseSettings&) = delete;

    // g_settings_get_string returns a newly allocated string, which is freed once it has been
    // copied into the std::string.
    std::string profile() const {
        gchar* text = g_settings_get_string(settings_, "accel-profile");
        std::string result(text);
        g_free(text);
        return result;
    }
    double speed() const { return g_settings_get_double(settings_, "speed"); }
    void set(const std::string& profile, double speed) {
        ASSERT_TRUE(g_settings_set_string(settings_, "accel-profile", profile.c_str()));
        ASSERT_TRUE(g_settings_set_double(settings_, "speed", speed));
    }

private:
    GSettings* settings_;
};

} // namespace

class GSettingsMouseAccelerationBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memoryGSettingsSelected);
        service = backend.findSystemService();
        // gsettings-desktop-schemas is one of the packages the build installs.
        ASSERT_NE(service, nullptr) << "the schema " << GSettingsMouseAccelerationBackend::schemaID << " is missing";
    }

    GSettingsMouseAccelerationBackend backend;
    std::unique_ptr<MouseAccelerationBackend::SystemService> service;
    DesktopMouseSettings desktop;
};

// Each case starts from the default profile at speed 0.25. The off value and zero both switch to
// flat and keep 0.25. A positive value selects adaptive with its mapped speed, and 400000 is held
// at speed 1. Either key name is accepted, and 0 means success.
TEST_F(GSettingsMouseAccelerationBackendTest, EveryAccelerationKeySetsTheProfileAndSpeedPair) {
    const struct {
        const char* name;
        const char* key;
        std::int64_t fixedPoint;
        const char* profile;
        double speed;
    } cases[] = {
        {"off keeps the user's speed", "HIDMouseAcceleration", accelerationOff, "flat", 0.25},
        {"zero is off too", "HIDPointerAcceleration", 0, "flat", 0.25},
        {"the middle is the default speed", "HIDMouseAcceleration", 98304, "adaptive", 0.0},
        {"the maximum is the fastest speed", "HIDPointerAcceleration", 196608, "adaptive", 1.0},
        {"a third", "HIDMouseAcceleration", 65536, "adaptive", -1.0 / 3},
        {"beyond the maximum stays the fastest", "HIDMouseAcceleration", 400000, "adaptive", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.set("default", 0.25);
        EXPECT_EQ(service->setProperty(c.key, c.fixedPoint), 0);
        EXPECT_EQ(desktop.profile(), c.profile);
        EXPECT_NEAR(desktop.speed(), c.speed, 1e-9);
    }
}

// Reading the parameters name gives both keys the same value. Flat gives the off value whatever
// the speed. Any other profile, default included, maps the speed back, so -0.5 gives 49152 and
// -1.0 gives 0.
TEST_F(GSettingsMouseAccelerationBackendTest, ParametersGiveEveryKeyTheValueOfThePair) {
    const struct {
        const char* name;
        const char* profile;
        double speed;
        std::int64_t fixedPoint;
    } cases[] = {
        {"flat is off whatever the speed", "flat", 0.5, accelerationOff},
        {"adaptive at the default speed", "adaptive", 0.0, 98304},
        {"the device's default profile accelerates", "default", -0.5, 49152},
        {"the slowest adaptive speed", "adaptive", -1.0, 0},
        {"the fastest speed", "adaptive", 1.0, 196608},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.set(c.profile, c.speed);
        const MouseAccelerationParameters expected{{"HIDMouseAcceleration", c.fixedPoint},
                                                   {"HIDPointerAcceleration", c.fixedPoint}};
        EXPECT_EQ(service->readParameters("HIDParameters"), expected);
    }
}

// A property name is not a parameters name and reads as none. Setting the parameters name or an
// unknown key returns unknownPropertyCode and leaves the pair as it was.
TEST_F(GSettingsMouseAccelerationBackendTest, RefusesOtherPropertiesAndChangesNothing) {
    desktop.set("adaptive", 0.5);
    EXPECT_EQ(service->readParameters("HIDMouseAcceleration"), std::nullopt);
    EXPECT_EQ(service->setProperty("HIDParameters", accelerationOff),
              GSettingsMouseAccelerationBackend::unknownPropertyCode);
    EXPECT_EQ(service->setProperty("HIDScrollAcceleration", 65536),
              GSettingsMouseAccelerationBackend::unknownPropertyCode);
    EXPECT_EQ(desktop.profile(), "adaptive");
    EXPECT_EQ(desktop.speed(), 0.5);
}

// Names given in Options replace the defaults outright. The one named property is accepted,
// HIDMouseAcceleration is refused, and only Parameters works as a parameters name.
TEST_F(GSettingsMouseAccelerationBackendTest, NamesGivenInTheOptionsReplaceTheDefaults) {
    GSettingsMouseAccelerationBackend named(
        GSettingsMouseAccelerationBackend::Options{std::nullopt, "Parameters", {"Acceleration"}});
    const auto namedService = named.findSystemService();
    ASSERT_NE(namedService, nullptr);
    EXPECT_EQ(namedService->setProperty("Acceleration", 65536), 0);
    EXPECT_EQ(namedService->setProperty("HIDMouseAcceleration", 65536),
              GSettingsMouseAccelerationBackend::unknownPropertyCode);
    EXPECT_EQ(namedService->readParameters("Parameters"), (MouseAccelerationParameters{{"Acceleration", 65536}}));
    EXPECT_EQ(namedService->readParameters("HIDParameters"), std::nullopt);
}

TEST(GSettingsMouseAccelerationBackendSchemaTest, WithoutTheSchemaThereIsNoService) {
    ASSERT_TRUE(memoryGSettingsSelected);
    const TemporaryFolder empty;
    // Pointing the backend at an empty folder means the schema is not found.
    GSettingsMouseAccelerationBackend backend(GSettingsMouseAccelerationBackend::Options{empty.path()});
    EXPECT_EQ(backend.findSystemService(), nullptr);
    // Nothing to flush or store; neither call may fail.
    backend.setPreference("com.apple.mouse.scaling", 1.5);
    backend.synchronisePreferences();
}

// For tenths from 0.1 to 3.0 of 65536, truncated (6553 for one tenth), converting to speed and
// back must return the same integer, so neither step may lose the value.
TEST(GSettingsMouseAccelerationBackendSchemaTest, SpeedMappingRoundTripsThroughFixedPoint) {
    for (int tenth = 1; tenth <= 30; ++tenth) {
        SCOPED_TRACE(tenth);
        const auto fixedPoint = static_cast<std::int64_t>(tenth * 65536 / 10);
        EXPECT_EQ(GSettingsMouseAccelerationBackend::fixedPoint(GSettingsMouseAccelerationBackend::speed(fixedPoint)),
                  fixedPoint);
    }
}

} // namespace korvel::gsettings_mouse_acceleration_backend_test
