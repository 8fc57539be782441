/*
 * Backs the generic mouse-acceleration interface with the desktop mouse schema's profile and speed
 * keys. findSystemService looks up the schema on every call and hands a Service a new GSettings
 * object, which the Service owns. The Service turns reads into a dictionary with one fixed-point
 * value per acceleration key, and turns writes back into a profile and a speed. speed and
 * fixedPoint convert between the two scales.
 */
#include "platform/acceleration/GSettingsMouseAccelerationBackend.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvel {

namespace {

constexpr const char* profileKey = "accel-profile";
constexpr const char* speedKey = "speed";
constexpr double fixedPointOne = 65536.0;
constexpr double maximumAcceleration = 3.0;
// The acceleration at the desktop's default speed (0), halfway between off and the maximum.
constexpr double accelerationAtDefaultSpeed = maximumAcceleration / 2;

struct SchemaSourceRelease {
    void operator()(GSettingsSchemaSource* source) const { g_settings_schema_source_unref(source); }
};

struct SchemaRelease {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

// The mouse schema, when one is installed that has both keys.
std::unique_ptr<GSettingsSchema, SchemaRelease>
lookUpMouseSchema(const std::optional<std::filesystem::path>& directory) {
    std::unique_ptr<GSettingsSchemaSource, SchemaSourceRelease> source;
    if (directory) {
        GError* error = nullptr;
        source.reset(g_settings_schema_source_new_from_directory(directory->c_str(), nullptr, FALSE, &error));
        g_clear_error(&error);
    } else if (auto* standard = g_settings_schema_source_get_default()) {
        // Null on a system without any compiled schema.
        source.reset(g_settings_schema_source_ref(standard));
    }
    if (!source) return nullptr;
    std::unique_ptr<GSettingsSchema, SchemaRelease> schema(
        g_settings_schema_source_lookup(source.get(), GSettingsMouseAccelerationBackend::schemaID, TRUE));
    if (!schema) return nullptr;
    // Requiring both keys means the Service's gets and sets never name a key the schema lacks.
    if (!g_settings_schema_has_key(schema.get(), profileKey) || !g_settings_schema_has_key(schema.get(), speedKey)) {
        return nullptr;
    }
    return schema;
}

} // namespace

class GSettingsMouseAccelerationBackend::Service final : public SystemService {
public:
    Service(GSettings* settings, const Options& options) : settings_(settings), options_(options) {}
    ~Service() override { g_object_unref(settings_); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    std::optional<MouseAccelerationParameters> readParameters(const std::string& key) override {
        // Only the parameters key has a dictionary. Every other key reads as none.
        if (key != options_.parametersKey) return std::nullopt;
        gchar* profile = g_settings_get_string(settings_, profileKey);
        // The returned string is newly allocated, hence g_free right after the comparison.
        const bool flat = std::string(profile) == "flat";
        g_free(profile);
        // 'adaptive' and 'default' (the device's own profile, adaptive for mice) both accelerate.
        const auto value =
            flat ? -static_cast<std::int64_t>(fixedPointOne) : fixedPoint(g_settings_get_double(settings_, speedKey));
        MouseAccelerationParameters parameters;
        for (const auto& name : options_.accelerationKeys) parameters[name] = value;
        return parameters;
    }

    std::int32_t setProperty(const std::string& key, std::int64_t value) override {
        const auto& keys = options_.accelerationKeys;
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) return unknownPropertyCode;
        // The profile key is checked first because every successful write ends by setting it.
        if (!g_settings_is_writable(settings_, profileKey)) return notWritableCode;
        if (value <= 0) {
            // Off: the flat profile keeps the user's speed.
            return g_settings_set_string(settings_, profileKey, "flat") ? 0 : notWritableCode;
        }
        if (!g_settings_is_writable(settings_, speedKey)) return notWritableCode;
        // The speed is stored before the profile, so adaptive is switched on only once the new
        // speed is in place. A refused speed write leaves the profile as it was.
        if (!g_settings_set_double(settings_, speedKey, speed(value))) return notWritableCode;
        return g_settings_set_string(settings_, profileKey, "adaptive") ? 0 : notWritableCode;
    }

private:
    GSettings* settings_;
    Options options_;
};

GSettingsMouseAccelerationBackend::GSettingsMouseAccelerationBackend() : GSettingsMouseAccelerationBackend(Options{}) {}

GSettingsMouseAccelerationBackend::GSettingsMouseAccelerationBackend(Options options) : options_(std::move(options)) {}

std::unique_ptr<MouseAccelerationBackend::SystemService> GSettingsMouseAccelerationBackend::findSystemService() {
    const auto schema = lookUpMouseSchema(options_.schemaDirectory);
    if (!schema) return nullptr;
    // The Service takes over this GSettings reference and drops it in its destructor. The schema's
    // own reference ends with this call.
    return std::make_unique<Service>(g_settings_new_full(schema.get(), nullptr, nullptr), options_);
}

// Only the profile and speed are kept, so preferences are dropped.
void GSettingsMouseAccelerationBackend::setPreference(const std::string&, double) {}

// Writes made through any Service may still be pending until this flush.
void GSettingsMouseAccelerationBackend::synchronisePreferences() { g_settings_sync(); }

double GSettingsMouseAccelerationBackend::speed(std::int64_t fixedPoint) {
    const double acceleration = std::clamp(static_cast<double>(fixedPoint) / fixedPointOne, 0.0, maximumAcceleration);
    // Example: 98304 is 1.5, giving speed 0. 196608 is 3, giving 1. 65536 is 1, giving about
    // -0.33. Anything above 3 gives 1, and anything of 0 or less gives -1.
    return std::clamp(acceleration / accelerationAtDefaultSpeed - 1.0, -1.0, 1.0);
}

std::int64_t GSettingsMouseAccelerationBackend::fixedPoint(double speed) {
    // The schema keeps the speed within -1 to 1; a value outside is clamped like the desktop does.
    const double clamped = std::isnan(speed) ? 0.0 : std::clamp(speed, -1.0, 1.0);
    // Example: speed -1 gives 0, speed 0 gives 98304 and speed 1 gives 196608. NaN is treated as
    // the default speed 0.
    return std::llround((clamped + 1.0) * accelerationAtDefaultSpeed * fixedPointOne);
}

} // namespace korvel
