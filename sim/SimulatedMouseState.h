#pragma once

#include <cstdint>
#include <map>

namespace korvel::sim {

// What a simulated mouse's writes change and its reads return. Tests read and set it directly.
struct SimulatedMouseState {
    struct SmartShift {
        uint8_t wheelMode = 2;      // 1 free spin, 2 ratchet
        uint8_t autoDisengage = 10; // 1..0xFE threshold, 0xFF ratchet always engaged
        uint8_t autoDisengageDefault = 10;

        bool operator==(const SmartShift&) const = default;
    };

    struct ControlReporting {
        bool diverted = false;
        bool persistentlyDiverted = false;
        uint16_t remapTarget = 0; // 0: not remapped

        bool operator==(const ControlReporting&) const = default;
    };

    uint8_t batteryPercent = 80;
    // 0x1004's charging status, answered as is: 0 discharging, 1 charging, 2 charging slowly,
    // 3 charge complete, 4 charging error. 0x1000 answers its own code for the same status.
    uint8_t batteryStatus = 0;
    uint16_t dpi = 1000; // the first sensor's
    // Each further sensor keeps its own resolution, by sensor index (1 and up).
    std::map<uint8_t, uint16_t> otherSensorDPI;
    SmartShift smartShift;
    uint8_t hiResWheelMode = 0; // bit 0 target, bit 1 high resolution, bit 2 inverted
    uint8_t reportIntervalMilliseconds = 8;
    uint8_t extendedReportRateIndex = 3;
    uint8_t onboardMode = 1;                       // 1 onboard, 2 host
    std::map<uint16_t, ControlReporting> controls; // by control id

    bool operator==(const SimulatedMouseState&) const = default;
};

} // namespace korvel::sim
