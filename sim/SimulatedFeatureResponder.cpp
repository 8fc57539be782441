/*
 * Answers HID++ feature calls for a simulated mouse from its profile and its mutable state. answer
 * finds the feature id at the requested index in the profile's feature table and hands the call to
 * that feature's handler, which switches on the function number. Handlers read capabilities from
 * the profile and read or change SimulatedMouseState. Each returns an Outcome holding either reply
 * parameters or an error code. isWrite names, for each feature handled here, the function number
 * that changes state.
 */
#include "sim/SimulatedFeatureResponder.h"

#include <algorithm>
#include <iterator>

namespace korvel::sim {

namespace {

using Outcome = SimulatedFeatureResponder::Outcome;

// An Outcome is either reply parameters with no code, or an error code with empty parameters.
Outcome reply(std::vector<uint8_t> params = {}) { return {std::move(params), std::nullopt}; }
Outcome failure(uint8_t code) { return {{}, code}; }

uint16_t word(std::span<const uint8_t> bytes, std::size_t offset) {
    // Reads a big-endian word: bytes 0x12, 0x34 at the offset give 0x1234.
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
uint8_t high(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t low(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }

} // namespace

// Each pair matches the one state-changing function of its handler below; for example, 0x2201 with
// function 3 is the DPI setter in adjustableDPI's default branch.
bool SimulatedFeatureResponder::isWrite(uint16_t featureID, uint8_t function) {
    switch (featureID) {
    case 0x1B04: return function == 3;
    case 0x2110: return function == 1;
    case 0x2121: return function == 2;
    case 0x2201: return function == 3;
    case 0x8060: return function == 2;
    case 0x8061: return function == 3;
    case 0x8100: return function == 1;
    default: return false;
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::answer(const SimulatedMouseProfile& profile,
                                                                     SimulatedMouseState& state, uint8_t featureIndex,
                                                                     uint8_t function, Params params) {
    // An index beyond the table gets invalidFeatureIndex; an index inside it whose feature id has
    // no handler gets invalidFunction.
    if (featureIndex >= profile.features.size()) return failure(invalidFeatureIndex);
    switch (profile.features[featureIndex].id) {
    case 0x0000: return root(profile, function, params);
    case 0x0001: return featureSet(profile, function, params);
    case 0x0005: return deviceName(profile, function, params);
    case 0x1000: return batteryStatus(state, function);
    case 0x1004: return unifiedBattery(state, function);
    case 0x1B04: return controls(profile, state, function, params);
    case 0x2110: return smartShift(state, function, params);
    case 0x2121: return hiResWheel(profile, state, function, params);
    case 0x2201: return adjustableDPI(profile, state, function, params);
    case 0x8060: return reportRate(profile, state, function, params);
    case 0x8061: return extendedReportRate(profile, state, function, params);
    case 0x8100: return onboardProfiles(state, function, params);
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::root(const SimulatedMouseProfile& profile,
                                                                   uint8_t function, Params params) {
    switch (function) {
    case 0: { // GetFeature: index 0 for an absent feature
        // The 16-bit feature id comes from parameter bytes 0 and 1; a feature that is found is
        // answered with its table index, type and version.
        const auto index = profile.featureIndex(word(params, 0));
        if (!index) return reply({0x00, 0x00, 0x00});
        const auto& feature = profile.features[*index];
        return reply({*index, feature.type, feature.version});
    }
    case 1: return reply({profile.protocolMajor, profile.protocolMinor, params[2]}); // ping echoes its byte
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::featureSet(const SimulatedMouseProfile& profile,
                                                                         uint8_t function, Params params) {
    // The count leaves ROOT out; entry i is feature index i.
    const auto count = profile.features.size() - 1;
    switch (function) {
    case 0: return reply({static_cast<uint8_t>(count)});
    case 1: {
        if (params[0] > count) return failure(outOfRange);
        const auto& feature = profile.features[params[0]];
        return reply({high(feature.id), low(feature.id), feature.type, feature.version});
    }
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::deviceName(const SimulatedMouseProfile& profile,
                                                                         uint8_t function, Params params) {
    const auto& name = profile.name;
    switch (function) {
    case 0: return reply({static_cast<uint8_t>(name.size())});
    case 1: {
        if (params[0] >= name.size()) return failure(outOfRange);
        // The name is read in chunks of at most 16 bytes from the offset in params[0]; a
        // 20-character name takes offsets 0 and 16, the second giving 4 bytes.
        const auto chunk = name.substr(params[0], 16);
        return reply(std::vector<uint8_t>(chunk.begin(), chunk.end()));
    }
    case 2: return reply({profile.deviceType});
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::batteryStatus(const SimulatedMouseState& state,
                                                                            uint8_t function) {
    switch (function) {
    case 0: { // level, next reported level, status
        // The next level is the percentage rounded down to a ten, minus ten: 47 gives 30, 10 gives
        // 0, and anything below 10 gives 0.
        const uint8_t next = state.batteryPercent >= 10 ? static_cast<uint8_t>(state.batteryPercent / 10 * 10 - 10) : 0;
        // 0x1000 codes: 0 discharging, 1 recharging, 3 full, 4 slow recharge, 5 invalid battery.
        static constexpr uint8_t legacyStatus[] = {0, 1, 4, 3, 5};
        // State values 0 to 4 go through the table (2 becomes 4, 4 becomes 5); higher values pass
        // through unchanged.
        const auto status =
            state.batteryStatus < std::size(legacyStatus) ? legacyStatus[state.batteryStatus] : state.batteryStatus;
        return reply({state.batteryPercent, next, status});
    }
    case 1: return reply({10, 0x01, 0x00, 0x00, 5}); // ten levels, mileage, critical at 5 %
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::unifiedBattery(const SimulatedMouseState& state,
                                                                             uint8_t function) {
    switch (function) {
    case 0: return reply({0x0F, 0x02}); // all four levels, state of charge supported
    case 1: {
        const auto percent = state.batteryPercent;
        // Thresholds are inclusive: 5 % gives 0x01, 20 % gives 0x02, 80 % gives 0x04, and 81 %
        // gives 0x08.
        const uint8_t level = percent <= 5 ? 0x01 : percent <= 20 ? 0x02 : percent <= 80 ? 0x04 : 0x08;
        // Any battery status other than 0 reports external power.
        const uint8_t externalPower = state.batteryStatus == 0 ? 0 : 1;
        return reply({percent, level, state.batteryStatus, externalPower});
    }
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::controls(const SimulatedMouseProfile& profile,
                                                                       SimulatedMouseState& state, uint8_t function,
                                                                       Params params) {
    switch (function) {
    case 0: return reply({static_cast<uint8_t>(profile.controls.size())});
    case 1: {
        if (params[0] >= profile.controls.size()) return failure(outOfRange);
        const auto& c = profile.controls[params[0]];
        return reply({high(c.cid), low(c.cid), high(c.tid), low(c.tid), c.flags, c.position, c.group, c.groupMask,
                      c.additionalFlags});
    }
    case 2: {
        const auto cid = word(params, 0);
        if (!profile.control(cid)) return failure(invalidArgument);
        const auto& reporting = state.controls[cid];
        // Bit 0 and bit 2 mirror the setter's 0x01 and 0x04 change bits, so a reading can be
        // written back with the valid bits added.
        const uint8_t flags = (reporting.diverted ? 0x01 : 0x00) | (reporting.persistentlyDiverted ? 0x04 : 0x00);
        return reply({high(cid), low(cid), flags, high(reporting.remapTarget), low(reporting.remapTarget)});
    }
    case 3: return setControlReporting(profile, state, params);
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::setControlReporting(const SimulatedMouseProfile& profile,
                                                                                  SimulatedMouseState& state,
                                                                                  Params params) {
    const auto cid = word(params, 0);
    const auto flags = params[2];
    const auto target = word(params, 3);
    const auto* control = profile.control(cid);
    if (!control) return failure(invalidArgument);
    // A change bit takes effect only with its valid bit: flags 0x03 divert, 0x02 undiverts, and
    // 0x01 alone changes nothing.
    const bool divertValid = flags & 0x02;
    const bool persistValid = flags & 0x08;
    // Diverting needs control flag 0x20 and persistent diverting needs 0x40; clearing either is
    // allowed on any control.
    if (divertValid && (flags & 0x01) && !(control->flags & 0x20)) return failure(invalidArgument);
    if (persistValid && (flags & 0x04) && !(control->flags & 0x40)) return failure(invalidArgument);
    // A target of 0 keeps the current remap; the control's own id clears it.
    if (target != 0 && target != cid) {
        const auto* destination = profile.control(target);
        // The group mask is one byte: groups above 8 are never remap targets.
        if (!destination || destination->group == 0 || destination->group > 8 ||
            !(control->groupMask >> (destination->group - 1) & 1)) {
            return failure(invalidArgument);
        }
    }
    // Every check comes before this point, so a refused call leaves the control's reporting
    // untouched.
    auto& reporting = state.controls[cid];
    if (divertValid) reporting.diverted = flags & 0x01;
    if (persistValid) reporting.persistentlyDiverted = flags & 0x04;
    if (target == cid)
        reporting.remapTarget = 0;
    else if (target != 0)
        reporting.remapTarget = target;
    // Echoes the six request bytes exactly as sent, including the flags and target.
    return reply({params[0], params[1], params[2], params[3], params[4], params[5]});
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::smartShift(SimulatedMouseState& state, uint8_t function,
                                                                         Params params) {
    auto& shift = state.smartShift;
    switch (function) {
    case 0: return reply({shift.wheelMode, shift.autoDisengage, shift.autoDisengageDefault});
    case 1: {
        // [wheel mode: 0 keep, 1 free spin, 2 ratchet; auto-disengage: 0 keep; default: 0 keep]
        if (params[0] > 2) return failure(invalidArgument);
        // A zero byte leaves its setting as it is; the reply carries the values that result.
        if (params[0] != 0) shift.wheelMode = params[0];
        if (params[1] != 0) shift.autoDisengage = params[1];
        if (params[2] != 0) shift.autoDisengageDefault = params[2];
        return reply({shift.wheelMode, shift.autoDisengage, shift.autoDisengageDefault});
    }
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::hiResWheel(const SimulatedMouseProfile& profile,
                                                                         SimulatedMouseState& state, uint8_t function,
                                                                         Params params) {
    switch (function) {
    case 0: return reply({profile.hiResMultiplier, profile.hiResCapabilityFlags});
    case 1: return reply({state.hiResWheelMode});
    // Only the low three bits are kept: writing 0x0F stores and returns 0x07.
    case 2: state.hiResWheelMode = params[0] & 0x07; return reply({state.hiResWheelMode});
    // Reports 1 exactly when the SmartShift wheel mode is 2, so this reading follows the other
    // feature's state.
    case 3: return reply({static_cast<uint8_t>(state.smartShift.wheelMode == 2 ? 1 : 0)});
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::adjustableDPI(const SimulatedMouseProfile& profile,
                                                                            SimulatedMouseState& state,
                                                                            uint8_t function, Params params) {
    // Function 0 needs no sensor byte; functions 1 to 3 check the sensor against the profile's
    // count first.
    if (function == 0) return reply({profile.dpiSensorCount});
    if (function > 3) return failure(invalidFunction);
    const auto sensor = params[0];
    if (sensor >= profile.dpiSensorCount) return failure(outOfRange);
    switch (function) {
    case 1: { // [sensor, list words..., 0x0000 when there is room]
        std::vector<uint8_t> list{sensor};
        for (const auto word : profile.dpiList()) {
            list.push_back(high(word));
            list.push_back(low(word));
        }
        // The sensor byte plus two bytes per DPI word must leave room within the 16 parameter
        // bytes: six words make 13 bytes and get the terminator (15), seven make 15 and do not.
        if (list.size() <= 14) list.insert(list.end(), {0x00, 0x00});
        return reply(std::move(list));
    }
    case 2: {
        const auto other = state.otherSensorDPI.find(sensor);
        // Sensor 0 lives in state.dpi; other sensors read the profile default until a value is set
        // for them.
        const uint16_t dpi = sensor == 0                           ? state.dpi
                             : other != state.otherSensorDPI.end() ? other->second
                                                                   : profile.dpiDefault;
        return reply({sensor, high(dpi), low(dpi), high(profile.dpiDefault), low(profile.dpiDefault)});
    }
    default: {
        const auto dpi = word(params, 1);
        // A refused DPI leaves the state as it was; an accepted one is stored for the sensor and
        // echoed back.
        if (!profile.acceptsDPI(dpi)) return failure(invalidArgument);
        (sensor == 0 ? state.dpi : state.otherSensorDPI[sensor]) = dpi;
        return reply({sensor, high(dpi), low(dpi)});
    }
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::reportRate(const SimulatedMouseProfile& profile,
                                                                         SimulatedMouseState& state, uint8_t function,
                                                                         Params params) {
    switch (function) {
    case 0: return reply({profile.reportIntervalList});
    case 1: return reply({state.reportIntervalMilliseconds});
    case 2: {
        // The parameter is an interval in ms; list bit n stands for n+1 ms.
        const auto interval = params[0];
        // Zero or more than 8 is refused before the shift; a list of 0x09 accepts only 1 and 4 ms.
        if (interval < 1 || interval > 8 || !(profile.reportIntervalList >> (interval - 1) & 1)) {
            return failure(invalidArgument);
        }
        state.reportIntervalMilliseconds = interval;
        return reply();
    }
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::extendedReportRate(const SimulatedMouseProfile& profile,
                                                                                 SimulatedMouseState& state,
                                                                                 uint8_t function, Params params) {
    switch (function) {
    case 0: return reply({0x00}); // no optional capabilities
    case 1: return reply({high(profile.extendedReportRateMask), low(profile.extendedReportRateMask)});
    case 2: return reply({state.extendedReportRateIndex});
    case 3: {
        const auto index = params[0];
        // The index is checked against 15 before it shifts the 16-bit mask; index 3 needs mask bit
        // 0x0008.
        if (index > 15 || !(profile.extendedReportRateMask >> index & 1)) return failure(invalidArgument);
        state.extendedReportRateIndex = index;
        return reply();
    }
    default: return failure(invalidFunction);
    }
}

SimulatedFeatureResponder::Outcome SimulatedFeatureResponder::onboardProfiles(SimulatedMouseState& state,
                                                                              uint8_t function, Params params) {
    switch (function) {
    case 0: // memory model, formats, five profiles, six buttons, 16 sectors of 255 bytes
        return reply({0x01, 0x04, 0x01, 0x05, 0x00, 0x06, 0x00, 0x10, 0x00, 0xFF, 0x00, 0x00});
    case 1:
        // Only modes 1 and 2 are stored; function 2 reads back whichever was set last.
        if (params[0] != 1 && params[0] != 2) return failure(invalidArgument);
        state.onboardMode = params[0];
        return reply();
    case 2: return reply({state.onboardMode});
    default: return failure(invalidFunction);
    }
}

} // namespace korvel::sim
