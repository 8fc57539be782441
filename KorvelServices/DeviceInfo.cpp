/*
 * Converts a flat device-list entry to and from JSON. Only id is optional. Reading requires name,
 * connectionType and isConnected, plus productID as an unsigned 16-bit value. productID is written
 * as a plain number rather than in the "0x%04X" text form.
 */
#include "KorvelServices/DeviceInfo.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

nlohmann::json DeviceInfo::toJSON() const {
    nlohmann::json json = {
        {"name", name}, {"productID", productID}, {"connectionType", connectionType}, {"isConnected", isConnected}};
    JSONWriter::setOptional(json, "id", id);
    return json;
}

DeviceInfo DeviceInfo::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.optionalString("id"), reader.requiredString("name"), reader.requiredUInt16("productID"),
            reader.requiredString("connectionType"), reader.requiredBool("isConnected")};
}

} // namespace korvel
