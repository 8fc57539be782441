/*
 * Converts the flat device list, together with an optional graph and receiver-pairing state, to
 * and from JSON.
 */
#include "KorvelServices/DeviceListResult.h"

#include "KorvelServices/JSONReader.h"

namespace korvel {

nlohmann::json DeviceListResult::toJSON() const {
    nlohmann::json json = {{"devices", nlohmann::json::array()}};
    for (const auto& device : devices) json["devices"].push_back(device.toJSON());
    if (graph) json["graph"] = graph->toJSON();
    // isReceiverPairing is written only when true, and reading turns a missing key into false, so
    // false and absent round-trip alike.
    if (isReceiverPairing) json["isReceiverPairing"] = true;
    // The prompt and failure texts are written only when they are present.
    if (receiverPairingPrompt) json["receiverPairingPrompt"] = *receiverPairingPrompt;
    if (receiverPairingFailure) json["receiverPairingFailure"] = *receiverPairingFailure;
    return json;
}

DeviceListResult DeviceListResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    DeviceListResult result;
    // The fields are filled one statement at a time, so the keys are read in this fixed order and
    // devices is checked first.
    result.devices = reader.requiredList<DeviceInfo>("devices", DeviceInfo::fromJSON);
    result.graph = reader.optional<DeviceGraphResult>("graph", DeviceGraphResult::fromJSON);
    result.isReceiverPairing = reader.optionalBool("isReceiverPairing").value_or(false);
    result.receiverPairingPrompt = reader.optionalString("receiverPairingPrompt");
    result.receiverPairingFailure = reader.optionalString("receiverPairingFailure");
    return result;
}

} // namespace korvel
