/*
 * Opens the desktop interface and accessibility schemas as GSettings objects, reads three optional
 * keys from them and relays their change signals to one observer. The constructor builds both
 * objects from a single schema source, connects a changed handler on each, then reads once. read
 * checks each key against its schema before fetching it, so a missing schema or key stays none.
 * Schemas owns both objects and their handler IDs, and the handlers receive its address, which
 * stays fixed for the whole life of the object.
 */
#include "platform/acceleration/GSettingsDesktopAccessibility.h"

#include <gio/gio.h>

#include <string_view>
#include <utility>

namespace korvel {

namespace {

constexpr const char* enableAnimationsKey = "enable-animations";
constexpr const char* textScalingFactorKey = "text-scaling-factor";
constexpr const char* highContrastKey = "high-contrast";

// One schema's settings, or none when the schema is not installed.
GSettings* desktopAccessibilitySettings(GSettingsSchemaSource* source, const char* schemaID) {
    if (!source) return nullptr;
    // A recursive lookup also searches the source's parents. A source made from a custom directory
    // is created with no parent, so only that directory counts.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaID, TRUE);
    if (!schema) return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The new GSettings holds its own reference to the schema, so the lookup's reference is
    // dropped here.
    g_settings_schema_unref(schema);
    return settings;
}

bool desktopAccessibilityHasKey(GSettings* settings, const char* key) {
    if (!settings) return false;
    GSettingsSchema* schema = nullptr;
    // The schema property comes back with a reference that must be released. In GLib, fetching a
    // key the schema lacks is a programmer error, hence this check before every get.
    g_object_get(settings, "settings-schema", &schema, nullptr);
    const bool has = schema && g_settings_schema_has_key(schema, key);
    if (schema) g_settings_schema_unref(schema);
    return has;
}

} // namespace

struct GSettingsDesktopAccessibility::Schemas {
    GSettings* interface = nullptr;
    GSettings* accessibility = nullptr;
    std::function<void()> onChange;
    gulong interfaceHandler = 0;
    gulong accessibilityHandler = 0;

    ~Schemas() {
        for (auto [settings, handler] :
             {std::pair{interface, interfaceHandler}, std::pair{accessibility, accessibilityHandler}}) {
            if (!settings) continue;
            // Disconnecting before the unref stops a late signal from reaching this object once it
            // is freed.
            if (handler) g_signal_handler_disconnect(settings, handler);
            g_object_unref(settings);
        }
    }

    static void changed(GSettings*, const gchar* key, gpointer data) {
        auto* self = static_cast<Schemas*>(data);
        // A null key reads as empty and so matches none of the three.
        const std::string_view name(key ? key : "");
        if (name != enableAnimationsKey && name != textScalingFactorKey && name != highContrastKey) return;
        // A copy: the observer may replace itself.
        if (const auto onChange = self->onChange) onChange();
    }
};

GSettingsDesktopAccessibility::GSettingsDesktopAccessibility(std::optional<std::filesystem::path> schemaDirectory)
    : schemas_(std::make_unique<Schemas>()) {
    GSettingsSchemaSource* source = nullptr;
    if (schemaDirectory) {
        GError* error = nullptr;
        // An unreadable directory leaves the source null, so both settings stay null and read
        // gives all none. The error itself is discarded.
        source = g_settings_schema_source_new_from_directory(schemaDirectory->c_str(), nullptr, FALSE, &error);
        g_clear_error(&error);
    } else if (auto* standard = g_settings_schema_source_get_default()) {
        source = g_settings_schema_source_ref(standard);
    }
    schemas_->interface = desktopAccessibilitySettings(source, interfaceSchemaID);
    schemas_->accessibility = desktopAccessibilitySettings(source, accessibilitySchemaID);
    // Released once both settings objects exist, since neither needs the source afterwards.
    if (source) g_settings_schema_source_unref(source);
    // Connected at once: GSettings reports changes only of keys read since the signal was connected,
    // and the first read follows.
    if (schemas_->interface) {
        // The handler data is the Schemas object, whose destructor disconnects both handlers
        // before freeing it.
        schemas_->interfaceHandler =
            g_signal_connect(schemas_->interface, "changed", G_CALLBACK(&Schemas::changed), schemas_.get());
    }
    if (schemas_->accessibility) {
        schemas_->accessibilityHandler =
            g_signal_connect(schemas_->accessibility, "changed", G_CALLBACK(&Schemas::changed), schemas_.get());
    }
    (void)read();
}

GSettingsDesktopAccessibility::~GSettingsDesktopAccessibility() = default;

GSettingsDesktopAccessibility::Settings GSettingsDesktopAccessibility::read() const {
    Settings settings;
    if (desktopAccessibilityHasKey(schemas_->interface, enableAnimationsKey)) {
        settings.enableAnimations = g_settings_get_boolean(schemas_->interface, enableAnimationsKey);
    }
    if (desktopAccessibilityHasKey(schemas_->interface, textScalingFactorKey)) {
        settings.textScalingFactor = g_settings_get_double(schemas_->interface, textScalingFactorKey);
    }
    if (desktopAccessibilityHasKey(schemas_->accessibility, highContrastKey)) {
        settings.highContrast = g_settings_get_boolean(schemas_->accessibility, highContrastKey);
    }
    return settings;
}

void GSettingsDesktopAccessibility::setOnChange(std::function<void()> onChange) {
    schemas_->onChange = std::move(onChange);
}

} // namespace korvel
