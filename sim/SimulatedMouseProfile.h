#pragma once

#include "sim/SimulatedMouseState.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::sim {

// What a simulated mouse is: identity, feature table and capabilities. Fixed for the mouse's life;
// what changes lives in SimulatedMouseState.
struct SimulatedMouseProfile {
    struct Feature {
        uint16_t id = 0;
        uint8_t type = 0; // bit 7 obsolete, bit 6 hidden, bit 5 engineering
        uint8_t version = 0;

        bool operator==(const Feature&) const = default;
    };

    // One reprogrammable control, as 0x1B04 get control info answers it.
    struct Control {
        uint16_t cid = 0;
        uint16_t tid = 0;
        uint8_t flags = 0; // 0x20 temporarily divertable, 0x40 persistently divertable, 0x80 virtual
        uint8_t position = 0;
        uint8_t group = 0;
        uint8_t groupMask = 0; // bit g-1: may be remapped to controls of group g
        uint8_t additionalFlags = 0;

        bool operator==(const Control&) const = default;
    };

    std::string name = "MX Master 3S";
    std::array<uint8_t, 4> serial = {0x12, 0xAB, 0x00, 0xFF};
    uint16_t wirelessProductID = 0xB034;
    uint16_t bluetoothProductID = 0xB034;
    uint8_t kind = 2;       // mouse, in the receiver's pairing records
    uint8_t deviceType = 3; // mouse, as 0x0005 answers it
    uint8_t protocolMajor = 4;
    uint8_t protocolMinor = 5;
    uint8_t pairingReportIntervalMilliseconds = 8;

    std::vector<Feature> features; // position = feature index; index 0 is ROOT

    uint8_t dpiSensorCount = 1; // every sensor takes the same list
    uint16_t dpiMinimum = 200;
    uint16_t dpiMaximum = 8000;
    uint16_t dpiStep = 50;
    uint16_t dpiDefault = 1000;
    // The words of the 0x2201 list after the sensor index, when not the single range
    // [dpiMinimum, 0xE000 | dpiStep, dpiMaximum]: values below 0xE000, steps from 0xE000 up,
    // at most seven words (one reply).
    std::vector<uint16_t> dpiListWords;
    uint8_t reportIntervalList = 0x8B;      // bit n: an interval of n+1 ms (1, 2, 4 and 8 ms)
    uint16_t extendedReportRateMask = 0x0F; // bit n: rate index n (125 Hz ... 8000 Hz)
    uint8_t hiResMultiplier = 15;
    uint8_t hiResCapabilityFlags = 0x0C; // has ratchet switch, has invert
    std::vector<Control> controls;

    bool operator==(const SimulatedMouseProfile&) const = default;

    // An MX Master-like mouse with every feature the simulator answers except 0x1000 and 0x8061.
    static SimulatedMouseProfile makeDefault();

    // The default table followed by placeholder features (answering only errors), or cut, so that
    // the table holds exactly `count` features, ROOT included.
    SimulatedMouseProfile withFeatureCount(std::size_t count) const;

    // Appends a feature at the end of the table unless it is already there.
    SimulatedMouseProfile withFeature(uint16_t id, uint8_t version = 0) const;
    SimulatedMouseProfile withoutFeature(uint16_t id) const;

    std::optional<uint8_t> featureIndex(uint16_t id) const;
    // The list words the mouse answers (dpiListWords or the single range).
    std::vector<uint16_t> dpiList() const;
    // Whether the list has `dpi`: a listed value, or a step away from a range's start below its end.
    bool acceptsDPI(uint16_t dpi) const;
    // Throws std::invalid_argument for a profile no real mouse has: a DPI step of 0 or above
    // 0x1FFF, a list word of 0, a list that does not fit one reply.
    void validate() const;
    const Control* control(uint16_t cid) const;

    // The state of a mouse fresh out of the box.
    SimulatedMouseState initialState() const;
};

} // namespace korvel::sim
