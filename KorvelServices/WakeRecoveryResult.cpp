/*
 * Builds a wake-recovery result from a lifecycle event and converts results to and from JSON. The
 * result uses the same member names and value kinds that the event's JSON uses for these six
 * fields.
 */
#include "KorvelServices/WakeRecoveryResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"

namespace korvel {

WakeRecoveryResult WakeRecoveryResult::fromCompletedEvent(const WakeRecoveryLifecycleEvent& event) {
    // Copies the generation, the receiver list, and the adopted target, slot, quality and hash.
    // The event's kind is not consulted, and its previous-target, timing, stage and error fields
    // are not carried over.
    return {event.generation,  event.matchedReceiverProductIDs, event.adoptedTargetProductID,
            event.adoptedSlot, event.telemetryQuality,          event.transportIdentityHash};
}

nlohmann::json WakeRecoveryResult::toJSON() const {
    // generation and the receiver list are always written and are required by fromJSON; an empty
    // list writes as [].
    nlohmann::json json = {{"generation", generation}, {"matchedReceiverProductIDs", matchedReceiverProductIDs}};
    JSONWriter::setOptional(json, "adoptedTargetProductID", adoptedTargetProductID);
    JSONWriter::setOptional(json, "adoptedSlot", adoptedSlot);
    JSONWriter::setOptional(json, "telemetryQuality", telemetryQuality);
    JSONWriter::setOptional(json, "transportIdentityHash", transportIdentityHash);
    return json;
}

WakeRecoveryResult WakeRecoveryResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredInt64("generation"),
            reader.requiredList<uint16_t>("matchedReceiverProductIDs", JSONReader::uint16At),
            reader.optionalUInt16("adoptedTargetProductID"),
            reader.optionalUInt8("adoptedSlot"),
            reader.optionalString("telemetryQuality"),
            reader.optionalString("transportIdentityHash")};
}

} // namespace korvel
