/*
 * Converts a DPIResult to and from JSON, using the field names as keys. Writing passes each
 * optional field through JSONWriter::setOptional. Reading takes every key as optional and reads
 * the supportedValues elements one by one as 64-bit integers.
 */
#include "KorvelServices/DPIResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

nlohmann::json DPIResult::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    JSONWriter::setOptional(json, "currentDPI", currentDPI);
    JSONWriter::setOptional(json, "defaultDPI", defaultDPI);
    JSONWriter::setOptional(json, "supportedValues", supportedValues);
    return json;
}

DPIResult DPIResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.optionalInt64("currentDPI"), reader.optionalInt64("defaultDPI"),
            reader.optionalList<int64_t>("supportedValues", JSONReader::int64At)};
}

} // namespace korvel
