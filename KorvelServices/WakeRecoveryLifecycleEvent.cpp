/*
 * Maps event kinds to and from their text, hashes a transport identity for reporting, keeps a
 * caller's event history bounded, and converts events to and from JSON. The kind is stored in JSON
 * as its text, so kindText and kindFromText must stay inverse: fromJSON rejects any text that
 * kindFromText does not recognise. Required members are always written and optional ones only when
 * set, which matches the required and optional readers in fromJSON.
 */
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"
#include "platform/identity/SHA256.h"

namespace korvel {

std::string_view WakeRecoveryLifecycleEvent::kindText(Kind kind) {
    switch (kind) {
    case Kind::started: return "started";
    case Kind::completed: return "completed";
    case Kind::failed: return "failed";
    }
    // Reached only for a value outside the three enumerators, for example one cast from an
    // integer; such a kind writes as an empty string, which kindFromText matches to none.
    return "";
}

std::optional<WakeRecoveryLifecycleEvent::Kind> WakeRecoveryLifecycleEvent::kindFromText(std::string_view text) {
    // The search compares against kindText, so a new enumerator needs a case there and an entry in
    // this list; matching is exact, case included.
    for (const auto kind : {Kind::started, Kind::completed, Kind::failed}) {
        if (kindText(kind) == text) return kind;
    }
    return std::nullopt;
}

std::optional<std::string>
WakeRecoveryLifecycleEvent::transportIdentityHashOf(const std::optional<std::string>& transportIdentity) {
    // An empty string is treated like a missing identity, so no hash is produced for empty input.
    if (!transportIdentity || transportIdentity->empty()) return std::nullopt;
    // The 8 sets the prefix length; changing it changes the hash of every identity.
    return SHA256::hexPrefix(*transportIdentity, 8);
}

void WakeRecoveryLifecycleEvent::append(std::vector<WakeRecoveryLifecycleEvent>& events,
                                        WakeRecoveryLifecycleEvent event) {
    events.push_back(std::move(event));
    // Trims from the front, the oldest end: 51 events after the push drop one, leaving the newest
    // 50.
    if (events.size() > maximumKept) {
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() - maximumKept));
    }
}

nlohmann::json WakeRecoveryLifecycleEvent::toJSON() const {
    nlohmann::json json = {{"kind", std::string(kindText(kind))},
                           {"capturedAt", JSONWriter::date(capturedAt)},
                           {"generation", generation},
                           {"matchedReceiverProductIDs", matchedReceiverProductIDs}};
    JSONWriter::setOptional(json, "elapsedMilliseconds", elapsedMilliseconds);
    JSONWriter::setOptional(json, "previousTargetProductID", previousTargetProductID);
    JSONWriter::setOptional(json, "previousReceiverProductID", previousReceiverProductID);
    JSONWriter::setOptional(json, "previousSlot", previousSlot);
    JSONWriter::setOptional(json, "adoptedTargetProductID", adoptedTargetProductID);
    JSONWriter::setOptional(json, "adoptedSlot", adoptedSlot);
    JSONWriter::setOptional(json, "telemetryQuality", telemetryQuality);
    JSONWriter::setOptional(json, "transportIdentityHash", transportIdentityHash);
    JSONWriter::setOptional(json, "stage", stage);
    JSONWriter::setOptional(json, "errorClass", errorClass);
    JSONWriter::setOptional(json, "matchedDeviceCount", matchedDeviceCount);
    return json;
}

WakeRecoveryLifecycleEvent WakeRecoveryLifecycleEvent::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // kindPath names the kind member in the error raised when its text is not a known kind.
    const auto kindPath = reader.pathOf("kind");
    const std::string text = reader.requiredString("kind");
    const auto kind = kindFromText(text);
    // A present string that is none of the three texts, such as "Started" or "", is reported as
    // corrupted data rather than as a missing value.
    if (!kind) {
        JSONReader::fail(JSONDecodingError::Kind::dataCorrupted, kindPath,
                         "\"" + text + "\" at " + kindPath + " is not started, completed or failed");
    }
    // Values follow the field order for aggregate initialisation and are read left to right, so
    // the first bad member in this order is the one reported; slots are read as 8-bit values and
    // product ids as 16-bit values, matching the field types.
    return {*kind,
            reader.requiredDate("capturedAt", JSONReader::DateText::withFraction),
            reader.requiredInt64("generation"),
            reader.optionalInt64("elapsedMilliseconds"),
            reader.optionalUInt16("previousTargetProductID"),
            reader.optionalUInt16("previousReceiverProductID"),
            reader.optionalUInt8("previousSlot"),
            reader.requiredList<uint16_t>("matchedReceiverProductIDs", JSONReader::uint16At),
            reader.optionalUInt16("adoptedTargetProductID"),
            reader.optionalUInt8("adoptedSlot"),
            reader.optionalString("telemetryQuality"),
            reader.optionalString("transportIdentityHash"),
            reader.optionalString("stage"),
            reader.optionalString("errorClass"),
            reader.optionalInt64("matchedDeviceCount")};
}

} // namespace korvel
