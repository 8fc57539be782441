#pragma once

#include "platform/acceleration/MouseAccelerationBackend.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The pointer acceleration of the desktop's libinput settings, through GSettings (the mouse
// schema of gsettings-desktop-schemas, honoured by GNOME and the desktops sharing its schema, on
// X11 and Wayland). The pointer service exists while the schema is installed; its parameters
// dictionary holds every acceleration key with the same 16.16 fixed-point value, and setting any
// of them sets the one profile and speed pair: 0 or less is the flat profile (the speed is kept),
// above 0 the adaptive profile with a speed of value / 1.5 - 1 (so 1.5 is the desktop's default
// speed and 3 its fastest). The preference has nothing more to store; synchronising flushes the
// pending writes to the settings store.
class GSettingsMouseAccelerationBackend final : public MouseAccelerationBackend {
public:
    static constexpr const char* schemaID = "org.gnome.desktop.peripherals.mouse";
    // The settings store refuses the key (locked down by the administrator).
    static constexpr std::int32_t notWritableCode = -EACCES;
    // A property other than the acceleration keys.
    static constexpr std::int32_t unknownPropertyCode = -ENOENT;

    struct Options {
        // Where the compiled schemas are looked up; the system's schema directories when absent.
        std::optional<std::filesystem::path> schemaDirectory;
        std::string parametersKey = "HIDParameters";
        std::vector<std::string> accelerationKeys{"HIDMouseAcceleration", "HIDPointerAcceleration"};
    };

    GSettingsMouseAccelerationBackend();
    explicit GSettingsMouseAccelerationBackend(Options options);

    std::unique_ptr<SystemService> findSystemService() override;
    void setPreference(const std::string& name, double value) override;
    void synchronisePreferences() override;

    // The mapping between the 16.16 fixed-point acceleration (0 to 3) and the speed (-1 to 1).
    static double speed(std::int64_t fixedPoint);
    static std::int64_t fixedPoint(double speed);

private:
    class Service;

    Options options_;
};

} // namespace korvel
