#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace korvel {

// The desktop's accessibility settings kept by GSettings (gsettings-desktop-schemas): whether it
// animates, its text scale and high contrast. A schema or key that is not installed reads as none.
// Changes arrive through the main thread's GLib main context, which Qt's event loop runs. Main
// thread only.
class GSettingsDesktopAccessibility {
public:
    static constexpr const char* interfaceSchemaID = "org.gnome.desktop.interface";
    static constexpr const char* accessibilitySchemaID = "org.gnome.desktop.a11y.interface";

    struct Settings {
        std::optional<bool> enableAnimations;
        std::optional<double> textScalingFactor;
        std::optional<bool> highContrast;
        bool operator==(const Settings&) const = default;
    };

    // `schemaDirectory`: where the compiled schemas are looked up; the system's when absent.
    explicit GSettingsDesktopAccessibility(std::optional<std::filesystem::path> schemaDirectory = std::nullopt);
    ~GSettingsDesktopAccessibility();
    GSettingsDesktopAccessibility(const GSettingsDesktopAccessibility&) = delete;
    GSettingsDesktopAccessibility& operator=(const GSettingsDesktopAccessibility&) = delete;

    Settings read() const;
    // Called after any of the three settings changed; replaces an earlier observer.
    void setOnChange(std::function<void()> onChange);

private:
    struct Schemas;
    std::unique_ptr<Schemas> schemas_;
};

} // namespace korvel
