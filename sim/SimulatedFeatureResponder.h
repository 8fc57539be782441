#pragma once

#include "sim/SimulatedMouseProfile.h"
#include "sim/SimulatedMouseState.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel::sim {

// Answers one HID++ 2.0 function of a simulated mouse's feature table: the parameters of the reply
// or a HID++ 2.0 error code. Pure apart from the state it is handed.
class SimulatedFeatureResponder {
public:
    // HID++ 2.0 error codes as real devices send them.
    enum ErrorCode : uint8_t {
        invalidArgument = 0x02,
        outOfRange = 0x03,
        invalidFeatureIndex = 0x06,
        invalidFunction = 0x07,
    };

    struct Outcome {
        std::vector<uint8_t> params;
        std::optional<uint8_t> error;

        bool operator==(const Outcome&) const = default;
    };

    // True for the functions that change the mouse's state.
    static bool isWrite(uint16_t featureID, uint8_t function);

    // params: the 16 parameter bytes of the request (zero-padded).
    static Outcome answer(const SimulatedMouseProfile& profile, SimulatedMouseState& state, uint8_t featureIndex,
                          uint8_t function, std::span<const uint8_t, 16> params);

private:
    using Params = std::span<const uint8_t, 16>;

    static Outcome root(const SimulatedMouseProfile& profile, uint8_t function, Params params);
    static Outcome featureSet(const SimulatedMouseProfile& profile, uint8_t function, Params params);
    static Outcome deviceName(const SimulatedMouseProfile& profile, uint8_t function, Params params);
    static Outcome batteryStatus(const SimulatedMouseState& state, uint8_t function);
    static Outcome unifiedBattery(const SimulatedMouseState& state, uint8_t function);
    static Outcome controls(const SimulatedMouseProfile& profile, SimulatedMouseState& state, uint8_t function,
                            Params params);
    static Outcome setControlReporting(const SimulatedMouseProfile& profile, SimulatedMouseState& state, Params params);
    static Outcome smartShift(SimulatedMouseState& state, uint8_t function, Params params);
    static Outcome hiResWheel(const SimulatedMouseProfile& profile, SimulatedMouseState& state, uint8_t function,
                              Params params);
    static Outcome adjustableDPI(const SimulatedMouseProfile& profile, SimulatedMouseState& state, uint8_t function,
                                 Params params);
    static Outcome reportRate(const SimulatedMouseProfile& profile, SimulatedMouseState& state, uint8_t function,
                              Params params);
    static Outcome extendedReportRate(const SimulatedMouseProfile& profile, SimulatedMouseState& state,
                                      uint8_t function, Params params);
    static Outcome onboardProfiles(SimulatedMouseState& state, uint8_t function, Params params);
};

} // namespace korvel::sim
