/*
 * Converts the application profiles to and from nlohmann::json. Encoding descends from
 * `encodeDocument` through profile, mapping, action and step. Each variant case becomes a
 * one-member object (`caseObject`), with a scalar payload wrapped under "_0"
 * (`unlabelledPayload`). Decoding mirrors this path: `decodeDocument` parses, `JSONReader` reads
 * each field, and `caseOf` picks the one case member of an action or step. Each level extends the
 * path string, so an error names the exact value, for example
 * "profiles[2].buttonMappings[0].action". The case-name tables must hold the names the encoders
 * write, or encoded data stops decoding.
 */
#include "Korvel/profiles/AppProfileCoding.h"

#include "Korvel/profiles/JSONEncodingError.h"
#include "Korvel/profiles/JSONValueReading.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <type_traits>

namespace korvel {
namespace {

using Json = nlohmann::json;
using JSONValueReading::enumerationAt;
using JSONValueReading::requiredValue;

// The member that holds a payload with no field name, on both the encoding and decoding sides.
constexpr std::string_view unlabelled = "_0";
// The only member names `caseOf` counts for an action; any other member of an action object is
// ignored.
constexpr std::array<std::string_view, 9> actionCases = {"mouseButton", "deviceControl", "system",
                                                         "sequence",    "gesture",       "keyboardShortcut",
                                                         "openURL",     "shellCommand",  "disabled"};
// The step cases, a subset of the action names plus `delayMilliseconds`.
constexpr std::array<std::string_view, 4> stepCases = {"system", "keyboardShortcut", "openURL", "delayMilliseconds"};
// Read in this order, and the positions feed the four constructor arguments at the end of
// `decodeGestureActions` in that same order.
constexpr std::array<std::string_view, 4> directions = {"up", "down", "left", "right"};

// Example: name "disabled" with an empty payload gives {"disabled":{}}.
Json caseObject(std::string_view name, Json payload) {
    Json object = Json::object();
    object[std::string(name)] = std::move(payload);
    return object;
}

// Example: 3 gives {"_0":3}, so a mouse-button action of 3 encodes as {"mouseButton":{"_0":3}}.
Json unlabelledPayload(Json value) {
    Json payload = Json::object();
    payload[std::string(unlabelled)] = std::move(value);
    return payload;
}

Json encodeShortcut(const ButtonActionStep::KeyboardShortcut& shortcut) {
    return {{"key", shortcut.key}, {"modifiers", shortcut.modifiers}};
}

// Only directions that have an action get a member; an absent member decodes back as an empty
// optional.
Json encodeGestureActions(const ButtonGestureActions& actions) {
    Json object = Json::object();
    for (const auto direction : gestureDirectionAllCases) {
        if (const auto action = actions.action(direction)) object[std::string(rawValue(direction))] = rawValue(*action);
    }
    return object;
}

// A raw value that is no SystemButtonAction throws, naming the path and the type.
SystemButtonAction systemActionAt(const Json& value, const std::string& path) {
    return enumerationAt<SystemButtonAction>(value, path, systemButtonActionFromRawValue, "SystemButtonAction");
}

// The one case member of an action or step object, and the reader of its payload object. Members
// that name no case are ignored; zero or several case members are a type mismatch.
template <std::size_t N>
std::pair<std::string_view, JSONReader> caseOf(const Json& json, const std::string& path,
                                               const std::array<std::string_view, N>& cases) {
    const JSONReader object(json, path); // fails unless an object
    std::string_view found;
    std::size_t count = 0;
    for (const auto name : cases) {
        if (json.contains(name)) {
            found = name;
            ++count;
        }
    }
    // {"openURL":{…},"system":{…}} counts 2 and {"foo":1} counts 0, so both throw.
    // {"openURL":{…},"extra":1} counts 1 and passes.
    if (count != 1) {
        JSONReader::fail(JSONDecodingError::Kind::typeMismatch, path, "Invalid number of keys found, expected one.");
    }
    const auto payloadPath = object.pathOf(found);
    // The payload member must be present, and its reader then fails unless the payload is an
    // object.
    return {found, JSONReader(requiredValue(object, found), payloadPath)};
}

// Both members are required; each modifier must be a string.
ButtonActionStep::KeyboardShortcut decodeShortcut(const JSONReader& payload) {
    return {payload.requiredString("key"), payload.requiredList<std::string>("modifiers", JSONReader::stringAt)};
}

// A missing direction stays empty, while a present one with an unknown value throws.
ButtonGestureActions decodeGestureActions(const Json& json, const std::string& path) {
    const JSONReader reader(json, path);
    std::array<std::optional<SystemButtonAction>, 4> present;
    for (std::size_t index = 0; index < directions.size(); ++index) {
        present[index] = reader.optional<SystemButtonAction>(directions[index], systemActionAt);
    }
    return {present[0], present[1], present[2], present[3]};
}

} // namespace

// The final branch takes every alternative not named above.
Json AppProfileCoding::encode(const ButtonActionStep& step) {
    return std::visit(
        [](const auto& value) -> Json {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ButtonActionStep::System>) {
                return caseObject("system", unlabelledPayload(rawValue(value.action)));
            } else if constexpr (std::is_same_v<Case, ButtonActionStep::KeyboardShortcut>) {
                return caseObject("keyboardShortcut", encodeShortcut(value));
            } else if constexpr (std::is_same_v<Case, ButtonActionStep::OpenURL>) {
                return caseObject("openURL", unlabelledPayload(value.url));
            } else {
                return caseObject("delayMilliseconds", unlabelledPayload(value.milliseconds));
            }
        },
        step.value);
}

Json AppProfileCoding::encode(const ButtonAction& action) {
    return std::visit(
        [](const auto& value) -> Json {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ButtonAction::MouseButton>) {
                return caseObject("mouseButton", unlabelledPayload(value.button));
            } else if constexpr (std::is_same_v<Case, ButtonAction::DeviceControl>) {
                // This payload has named fields instead of "_0".
                return caseObject("deviceControl", {{"controlId", value.controlId}, {"name", value.name}});
            } else if constexpr (std::is_same_v<Case, ButtonAction::System>) {
                return caseObject("system", unlabelledPayload(rawValue(value.action)));
            } else if constexpr (std::is_same_v<Case, ButtonAction::Sequence>) {
                // Steps keep their order and are encoded with the step overload.
                Json steps = Json::array();
                for (const auto& step : value.steps) steps.push_back(encode(step));
                return caseObject("sequence", {{"name", value.name}, {"steps", std::move(steps)}});
            } else if constexpr (std::is_same_v<Case, ButtonAction::Gesture>) {
                return caseObject("gesture", {{"name", value.name}, {"actions", encodeGestureActions(value.actions)}});
            } else if constexpr (std::is_same_v<Case, ButtonAction::KeyboardShortcut>) {
                return caseObject("keyboardShortcut", encodeShortcut(value));
            } else if constexpr (std::is_same_v<Case, ButtonAction::OpenURL>) {
                return caseObject("openURL", unlabelledPayload(value.url));
            } else if constexpr (std::is_same_v<Case, ButtonAction::ShellCommand>) {
                return caseObject("shellCommand", unlabelledPayload(value.command));
            } else {
                // The payload is an empty object. The decoder never reads it, but `caseOf` still
                // requires it to be an object.
                return caseObject("disabled", Json::object());
            }
        },
        action.value);
}

Json AppProfileCoding::encode(const AppButtonMapping& mapping) {
    return {{"id", mapping.id.uuidString()},
            {"physicalButton", mapping.physicalButton},
            {"controlId", mapping.controlId},
            {"action", encode(mapping.action)}};
}

// `path` is used only to name the faulty value in the error.
Json AppProfileCoding::encode(const AppProfile& profile, const std::string& path) {
    // JSON has no form for these; the library would write null and the next load would fail.
    if (!std::isfinite(profile.acceleration)) {
        throw JSONEncodingError(
            path + ".acceleration",
            fmt::format("Cannot encode the non-finite acceleration {} at {}.acceleration", profile.acceleration, path));
    }
    Json mappings = Json::array();
    for (const auto& mapping : profile.buttonMappings) mappings.push_back(encode(mapping));
    Json json = {{"id", profile.id.uuidString()},          {"name", profile.name},
                 {"isActive", profile.isActive},           {"dpi", profile.dpi},
                 {"pollingRateHz", profile.pollingRateHz}, {"acceleration", profile.acceleration},
                 {"scrollSpeed", profile.scrollSpeed},     {"naturalScrolling", profile.naturalScrolling},
                 {"buttonMappings", std::move(mappings)}};
    // An absent binding omits the member, and `optionalString` reads that omission back as none.
    if (profile.boundAppBundleID) json["boundAppBundleID"] = *profile.boundAppBundleID;
    return json;
}

std::string AppProfileCoding::encodeDocument(const std::vector<AppProfile>& profiles) {
    Json list = Json::array();
    for (std::size_t index = 0; index < profiles.size(); ++index) {
        list.push_back(encode(profiles[index], "profiles[" + std::to_string(index) + "]"));
    }
    const Json document = {{"schemaVersion", currentSchemaVersion}, {"profiles", std::move(list)}};
    try {
        // `dump` throws on a string that is not valid UTF-8. The path is empty because the failing
        // string is not known here.
        return document.dump();
    } catch (const Json::exception& error) {
        // A text that is not UTF-8 (a name, a key, a URL).
        throw JSONEncodingError("", std::string("Cannot encode the profiles: ") + error.what());
    }
}

ButtonActionStep AppProfileCoding::decodeStep(const Json& json, const std::string& path) {
    const auto [name, payload] = caseOf(json, path, stepCases);
    if (name == "system")
        return ButtonActionStep{
            ButtonActionStep::System{systemActionAt(requiredValue(payload, unlabelled), payload.pathOf(unlabelled))}};
    if (name == "keyboardShortcut") return ButtonActionStep{decodeShortcut(payload)};
    if (name == "openURL") return ButtonActionStep::openURL(payload.requiredString(unlabelled));
    // `caseOf` returns only names from `stepCases`, so after the three tests above only
    // `delayMilliseconds` remains.
    return ButtonActionStep::delayMilliseconds(payload.requiredInt64(unlabelled));
}

ButtonAction AppProfileCoding::decodeAction(const Json& json, const std::string& path) {
    const auto [name, payload] = caseOf(json, path, actionCases);
    if (name == "mouseButton") return ButtonAction::mouseButton(payload.requiredInt64(unlabelled));
    if (name == "deviceControl") {
        return ButtonAction::deviceControl(payload.requiredInt64("controlId"), payload.requiredString("name"));
    }
    if (name == "system") {
        return ButtonAction::system(systemActionAt(requiredValue(payload, unlabelled), payload.pathOf(unlabelled)));
    }
    if (name == "sequence") {
        return ButtonAction::sequence(payload.requiredString("name"),
                                      payload.requiredList<ButtonActionStep>("steps", decodeStep));
    }
    if (name == "gesture") {
        // Read into a variable first, so a missing name is reported before any fault in "actions".
        // Argument evaluation order would leave that unspecified.
        auto gestureName = payload.requiredString("name");
        return ButtonAction::gesture(
            std::move(gestureName), decodeGestureActions(requiredValue(payload, "actions"), payload.pathOf("actions")));
    }
    if (name == "keyboardShortcut") return ButtonAction{decodeShortcut(payload)};
    if (name == "openURL") return ButtonAction::openURL(payload.requiredString(unlabelled));
    if (name == "shellCommand") return ButtonAction::shellCommand(payload.requiredString(unlabelled));
    // Only "disabled" remains after the tests above.
    return ButtonAction::disabled();
}

AppButtonMapping AppProfileCoding::decodeMapping(const Json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // Fields are read in this order, so the first missing or mistyped field in this order is the
    // one reported.
    auto id = reader.requiredUUID("id");
    auto physicalButton = reader.requiredString("physicalButton");
    const auto controlId = reader.requiredInt64("controlId");
    auto action = decodeAction(requiredValue(reader, "action"), reader.pathOf("action"));
    return {id, std::move(physicalButton), controlId, std::move(action)};
}

AppProfile AppProfileCoding::decodeProfile(const Json& json, const std::string& path) {
    const JSONReader reader(json, path);
    AppProfile profile;
    profile.id = reader.requiredUUID("id");
    profile.name = reader.requiredString("name");
    profile.isActive = reader.requiredBool("isActive");
    profile.boundAppBundleID = reader.optionalString("boundAppBundleID");
    profile.dpi = reader.requiredInt64("dpi");
    profile.pollingRateHz = reader.requiredInt64("pollingRateHz");
    profile.acceleration = reader.requiredDouble("acceleration");
    profile.scrollSpeed = reader.requiredInt64("scrollSpeed");
    profile.naturalScrolling = reader.requiredBool("naturalScrolling");
    profile.buttonMappings = reader.requiredList<AppButtonMapping>("buttonMappings", decodeMapping);
    return profile;
}

AppProfileCoding::Envelope AppProfileCoding::decodeDocument(std::string_view bytes) {
    const auto document = JSONReader::parse(bytes);
    const JSONReader reader(document, "");
    Envelope envelope;
    // The version is not compared with `currentSchemaVersion` here.
    envelope.schemaVersion = reader.requiredInt64("schemaVersion");
    envelope.profiles = reader.requiredList<AppProfile>("profiles", decodeProfile);
    return envelope;
}

} // namespace korvel
