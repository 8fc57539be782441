#include "KorvelServices/WakeRecoveryLifecycleEvent.h"

#include "KorvelServices/RecordJSON.h"
#include "platform/identity/SHA256.h"

namespace korvel {

using namespace recordjson;

std::string_view WakeRecoveryLifecycleEvent::kindText(Kind kind) {
    switch (kind) {
    case Kind::started: return "started";
    case Kind::completed: return "completed";
    case Kind::failed: return "failed";
    }
    return "";
}

std::optional<WakeRecoveryLifecycleEvent::Kind> WakeRecoveryLifecycleEvent::kindFromText(std::string_view text) {
    for (const auto kind : {Kind::started, Kind::completed, Kind::failed}) {
        if (kindText(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<std::string>
WakeRecoveryLifecycleEvent::transportIdentityHashOf(const std::optional<std::string>& transportIdentity) {
    if (!transportIdentity || transportIdentity->empty()) return std::nullopt;
    return SHA256::hexPrefix(*transportIdentity, 8);
}

void WakeRecoveryLifecycleEvent::append(std::vector<WakeRecoveryLifecycleEvent>& events,
                                        WakeRecoveryLifecycleEvent event) {
    events.push_back(std::move(event));
    if (events.size() > maximumKept) {
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() - maximumKept));
    }
}

nlohmann::json WakeRecoveryLifecycleEvent::toJSON() const {
    Json json = {{"kind", std::string(kindText(kind))},
                 {"capturedAt", dateJSON(capturedAt)},
                 {"generation", generation},
                 {"matchedReceiverProductIDs", matchedReceiverProductIDs}};
    setOptional(json, "elapsedMilliseconds", elapsedMilliseconds);
    setOptional(json, "previousTargetProductID", previousTargetProductID);
    setOptional(json, "previousReceiverProductID", previousReceiverProductID);
    setOptional(json, "previousSlot", previousSlot);
    setOptional(json, "adoptedTargetProductID", adoptedTargetProductID);
    setOptional(json, "adoptedSlot", adoptedSlot);
    setOptional(json, "telemetryQuality", telemetryQuality);
    setOptional(json, "transportIdentityHash", transportIdentityHash);
    setOptional(json, "stage", stage);
    setOptional(json, "errorClass", errorClass);
    setOptional(json, "matchedDeviceCount", matchedDeviceCount);
    return json;
}

WakeRecoveryLifecycleEvent WakeRecoveryLifecycleEvent::fromJSON(const nlohmann::json& json) {
    requireObject(json, "WakeRecoveryLifecycleEvent");
    const std::string text = requireString(json, "kind");
    const auto kind = kindFromText(text);
    if (!kind) throw RecordDecodingError("\"kind\" is \"" + text + "\", not started, completed or failed");
    return {
        *kind,
        requireDate(json, "capturedAt"),
        requireInteger(json, "generation"),
        optionalInteger(json, "elapsedMilliseconds"),
        optionalUInt16(json, "previousTargetProductID"),
        optionalUInt16(json, "previousReceiverProductID"),
        optionalUInt8(json, "previousSlot"),
        readList<uint16_t>(requireArray(json, "matchedReceiverProductIDs"), "matchedReceiverProductIDs", uint16Value),
        optionalUInt16(json, "adoptedTargetProductID"),
        optionalUInt8(json, "adoptedSlot"),
        optionalString(json, "telemetryQuality"),
        optionalString(json, "transportIdentityHash"),
        optionalString(json, "stage"),
        optionalString(json, "errorClass"),
        optionalInteger(json, "matchedDeviceCount")};
}

} // namespace korvel
