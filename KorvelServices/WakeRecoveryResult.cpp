#include "KorvelServices/WakeRecoveryResult.h"

#include "KorvelServices/RecordJSON.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"

namespace korvel {

using namespace recordjson;

WakeRecoveryResult WakeRecoveryResult::fromCompletedEvent(const WakeRecoveryLifecycleEvent& event) {
    return {event.generation,  event.matchedReceiverProductIDs, event.adoptedTargetProductID,
            event.adoptedSlot, event.telemetryQuality,          event.transportIdentityHash};
}

nlohmann::json WakeRecoveryResult::toJSON() const {
    Json json = {{"generation", generation}, {"matchedReceiverProductIDs", matchedReceiverProductIDs}};
    setOptional(json, "adoptedTargetProductID", adoptedTargetProductID);
    setOptional(json, "adoptedSlot", adoptedSlot);
    setOptional(json, "telemetryQuality", telemetryQuality);
    setOptional(json, "transportIdentityHash", transportIdentityHash);
    return json;
}

WakeRecoveryResult WakeRecoveryResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "WakeRecoveryResult");
    return {
        requireInteger(json, "generation"),
        readList<uint16_t>(requireArray(json, "matchedReceiverProductIDs"), "matchedReceiverProductIDs", uint16Value),
        optionalUInt16(json, "adoptedTargetProductID"),
        optionalUInt8(json, "adoptedSlot"),
        optionalString(json, "telemetryQuality"),
        optionalString(json, "transportIdentityHash")};
}

} // namespace korvel
