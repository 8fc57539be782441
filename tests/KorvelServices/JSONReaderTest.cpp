/*
 * Checks JSONReader::decode for result records. Every failure must be a JSONDecodingError whose
 * kind, dotted coding path and message match the case. The faults covered are in the JSON text,
 * missing or null keys, wrong types, narrow integers out of range, unknown enum strings and dates
 * outside the clock's range. A second test shows that record dates keep nanosecond fractions, and
 * both ends of the clock's range, through toJSON and decode.
 */
#include "KorvelServices/JSONReader.h"

#include "KorvelServices/BatteryResult.h"
#include "KorvelServices/DPIResult.h"
#include "KorvelServices/DeviceInfo.h"
#include "KorvelServices/DeviceListResult.h"
#include "KorvelServices/DeviceSnapshotResult.h"
#include "KorvelServices/ProfilesResult.h"
#include "KorvelServices/TelemetryReadDiagnostic.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"
#include "KorvelServices/WakeRecoveryResult.h"
#include "KorvelServices/WheelModeResult.h"
#include "platform/identity/ISO8601Date.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace korvel::json_reader_test {
namespace {

using Kind = JSONDecodingError::Kind;

// Wraps decode for one record type in a shared signature, so a single table can mix record types.
template <typename Record>
std::function<void(std::string_view)> decoder() {
    return [](std::string_view bytes) { JSONReader::decode<Record>(bytes); };
}

// Fields a WakeRecoveryLifecycleEvent needs besides capturedAt; each case splices in its own
// capturedAt.
const std::string wakeEvent = R"("kind": "started", "generation": 1, "matchedReceiverProductIDs": [])";
// Required fields of a telemetry diagnostic besides capturedAt, used by the nested date case.
const std::string sampleFields = R"("quality": "stable", "featureIndices": [], "partialFailures": [],
                                    "readDiagnostics": [])";

// Each failure of a record's bytes is a JSONDecodingError naming its kind, the value's path and the
// reason; no other exception type gets out.
TEST(JSONReaderTest, EveryRecordDecodingFailureNamesItsKindPathAndReason) {
    // Narrow integers out of range, such as 70000 for a 16-bit field or 256 for an 8-bit one, are
    // dataCorrupted and quote the value or the allowed range. Unknown enum strings quote the bad
    // string. Out-of-range dates quote the clock's bound with nine fractional digits.
    const struct {
        const char* name;
        std::function<void(std::string_view)> decode;
        std::string bytes;
        Kind kind;
        const char* codingPath;
        const char* reason;
    } cases[] = {
        {"number too large for a double", decoder<TelemetryReadDiagnostic>(),
         R"({"label": "battery", "valueRead": true, "durationMilliseconds": 1e400})", Kind::dataCorrupted, "",
         "number overflow"},
        {"not JSON", decoder<BatteryResult>(), "{", Kind::dataCorrupted, "", "parse error"},
        {"not an object", decoder<BatteryResult>(), "[]", Kind::typeMismatch, "",
         "Expected an object at top level but found array"},
        {"required key missing", decoder<DeviceInfo>(), R"({"name": "M", "productID": 1, "connectionType": "usb"})",
         Kind::keyNotFound, "isConnected", "Missing required key"},
        {"required key null", decoder<DeviceInfo>(),
         R"({"name": "M", "productID": 1, "connectionType": "usb", "isConnected": null})", Kind::valueNotFound,
         "isConnected", "Null"},
        {"wrong type deep in lists", decoder<ProfilesResult>(),
         R"({"profiles": [{"name": "a", "isActive": true, "pollingRateHz": 500,
                           "dpiSettings": [{"sensorIndex": 0, "dpi": "800"}]}]})",
         Kind::typeMismatch, "profiles[0].dpiSettings[0].dpi", "Expected an integer"},
        {"16-bit value out of range in a nested record", decoder<DeviceListResult>(),
         R"({"devices": [], "graph": {"nodes": [{"id": "a", "kind": "receiver", "name": "R", "productID": 70000,
                                                 "connectionType": "usb", "isConnected": true, "capabilities": []}]}})",
         Kind::dataCorrupted, "graph.nodes[0].productID", "70000"},
        {"8-bit value out of range", decoder<WakeRecoveryResult>(),
         R"({"generation": 1, "matchedReceiverProductIDs": [], "adoptedSlot": 256})", Kind::dataCorrupted,
         "adoptedSlot", "outside 0...255"},
        {"integer past 64 bits", decoder<BatteryResult>(), R"({"percentage": 9223372036854775808})",
         Kind::dataCorrupted, "percentage", "64-bit"},
        {"fraction for an integer", decoder<DPIResult>(), R"({"supportedValues": [400, 800.5]})", Kind::typeMismatch,
         "supportedValues[1]", "Expected an integer"},
        {"unknown wheel mode", decoder<WheelModeResult>(), R"({"supportedModes": ["ratcheted", "spinning"]})",
         Kind::dataCorrupted, "supportedModes[1]", "spinning"},
        {"unknown event kind", decoder<WakeRecoveryLifecycleEvent>(),
         R"({"kind": "paused", "capturedAt": "2025-03-01T09:30:00Z", "generation": 1,
             "matchedReceiverProductIDs": []})",
         Kind::dataCorrupted, "kind", "paused"},
        {"date after the clock's range", decoder<WakeRecoveryLifecycleEvent>(),
         "{" + wakeEvent + R"(, "capturedAt": "2263-01-01T00:00:00Z"})", Kind::dataCorrupted, "capturedAt",
         "2262-04-11T23:47:16.854775807Z"},
        {"date before the clock's range, nested", decoder<DeviceSnapshotResult>(),
         R"({"isConnected": true, "telemetryQuality": "stable", "wakeRecoveryEvents": [],
             "telemetryDiagnostics": [{"capturedAt": "1677-09-21T00:12:43Z", )" +
             sampleFields + "}]}",
         Kind::dataCorrupted, "telemetryDiagnostics[0].capturedAt", "1677-09-21T00:12:43.145224192Z"},
        {"date as a number", decoder<WakeRecoveryLifecycleEvent>(), "{" + wakeEvent + R"(, "capturedAt": 1740821400})",
         Kind::typeMismatch, "capturedAt", "Expected a date string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.decode(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), c.codingPath);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(JSONReaderTest, RecordDatesKeepTheirFractionAndTheClocksEnds) {
    using TimePoint = std::chrono::system_clock::time_point;
    // The clock's minimum and maximum, plus a date 250 ns past a whole second; each must survive
    // encode and decode exactly.
    for (const auto instant : {TimePoint::min(), TimePoint::max(),
                               *ISO8601Date::parse("2025-03-01T09:30:00Z") + std::chrono::nanoseconds(250)}) {
        SCOPED_TRACE(ISO8601Date::formatWithFractionalSeconds(instant));
        // Decodes a valid event and then overwrites its date, so capturedAt is the only field that
        // varies.
        auto event = JSONReader::decode<WakeRecoveryLifecycleEvent>("{" + wakeEvent +
                                                                    R"(, "capturedAt": "2025-03-01T09:30:00Z"})");
        event.capturedAt = instant;
        EXPECT_EQ(JSONReader::decode<WakeRecoveryLifecycleEvent>(event.toJSON().dump()), event);
    }
}

} // namespace
} // namespace korvel::json_reader_test
