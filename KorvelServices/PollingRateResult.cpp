/*
 * Converts PollingRateResult to and from JSON, omitting absent fields on write and reading a
 * missing or null key back as absent.
 */
#include "KorvelServices/PollingRateResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

nlohmann::json PollingRateResult::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    JSONWriter::setOptional(json, "currentHz", currentHz);
    JSONWriter::setOptional(json, "supportedHz", supportedHz);
    return json;
}

PollingRateResult PollingRateResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // Each supportedHz element is read with int64At, so an error names the element's index.
    return {reader.optionalInt64("currentHz"), reader.optionalList<int64_t>("supportedHz", JSONReader::int64At)};
}

} // namespace korvel
