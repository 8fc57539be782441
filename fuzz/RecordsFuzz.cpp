// The device records are decoded from JSON handed across a process boundary. The first byte picks
// the record, the rest is the JSON text. Decoding either gives the record or fails with a decoding
// error (JSONDecodingError, carrying the reason): never another exception type, undefined behaviour or
// a crash; and a decoded record writes JSON that decodes to the same record.
#include "KorvelServices/BatteryResult.h"
#include "KorvelServices/ButtonInfo.h"
#include "KorvelServices/ButtonsResult.h"
#include "KorvelServices/DPIResult.h"
#include "KorvelServices/DPISetting.h"
#include "KorvelServices/DeviceCapabilityInfo.h"
#include "KorvelServices/DeviceGraphNode.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"
#include "KorvelServices/DeviceListResult.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/DeviceSnapshotResult.h"
#include "KorvelServices/JSONDecodingError.h"
#include "KorvelServices/PollingRateResult.h"
#include "KorvelServices/ProfileInfo.h"
#include "KorvelServices/ProfilesResult.h"
#include "KorvelServices/SavedButtonMapping.h"
#include "KorvelServices/SensorDPI.h"
#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "KorvelServices/TelemetryFeatureIndex.h"
#include "KorvelServices/TelemetryReadDiagnostic.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"
#include "KorvelServices/WakeRecoveryResult.h"
#include "KorvelServices/WheelModeResult.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvel;

namespace {

template <typename Record>
void decode(const nlohmann::json& json) {
    std::optional<Record> record;
    try {
        record = Record::fromJSON(json);
    } catch (const JSONDecodingError&) {
        return; // refused with its reason
    }
    const auto written = record->toJSON();
    if (Record::fromJSON(written).toJSON() != written) std::abort();
}

using Decoder = void (*)(const nlohmann::json&);

constexpr Decoder decoders[] = {
    decode<BatteryResult>,
    decode<ButtonInfo>,
    decode<ButtonsResult>,
    decode<DPIResult>,
    decode<DPISetting>,
    decode<DeviceCapabilityInfo>,
    decode<DeviceGraphNode>,
    decode<DeviceGraphResult>,
    decode<DeviceInfo>,
    decode<DeviceListResult>,
    decode<DeviceProfile>,
    decode<DeviceSnapshotResult>,
    decode<PollingRateResult>,
    decode<ProfileInfo>,
    decode<ProfilesResult>,
    decode<SavedButtonMapping>,
    decode<SensorDPI>,
    decode<TelemetryDiagnosticSample>,
    decode<TelemetryFeatureIndex>,
    decode<TelemetryReadDiagnostic>,
    decode<WakeRecoveryLifecycleEvent>,
    decode<WakeRecoveryResult>,
    decode<WheelModeResult>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto decoder = decoders[data[0] % std::size(decoders)];
    // Text that is not JSON never reaches a record.
    const auto json = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    decoder(json);
    return 0;
}
