/*
 * answer() takes each request in turn. It logs describe()'s text, then applies any fault scripted
 * for that 1-based request number. Otherwise perform() updates the state and the reply is built as
 * 20 bytes that echo the feature index and function byte. check() returns a preflight closure that
 * reads the same stale flag the staleAfter fault sets, so a test can make sends fail once a chosen
 * answer has gone out. Tests compare log and state, and State has a defaulted ==.
 */
#pragma once

#include "hid/HIDDeviceHandle.h"
#include "hid/HIDError.h"

#include <climits>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::testing {

// A mouse behind a scripted handle's responder, for the profile writes: onboard mode (0x8100), DPI
// (0x2201), report interval (0x8060), extended rate (0x8061) and control reporting (0x1B04). It logs
// every request as a short text and answers from its state, except where a fault is scripted for
// the n-th request (counted from 1).
struct FakeProfileMouse {
    // Byte 1 of every reply, except under the otherIndex fault.
    static constexpr uint8_t deviceIndex = 0x02;
    // Feature indexes are matched against byte 2 of each request in describe() and perform().
    static constexpr uint8_t controlsIndex = 0x04;
    static constexpr uint8_t dpiIndex = 0x07;
    static constexpr uint8_t rateIndex = 0x08;
    static constexpr uint8_t onboardIndex = 0x09;
    static constexpr uint8_t extendedIndex = 0x0A;

    struct Reporting {
        bool diverted = false;
        uint16_t target = 0; // 0: not remapped
        bool operator==(const Reporting&) const = default;
    };
    struct State {
        uint8_t mode = 1; // 1 onboard, 2 host
        int dpi = 800;
        uint8_t interval = 8;     // ms
        uint8_t extendedRate = 0; // rate index
        bool legacyRates = false; // takes the rate's place 0 to 3 instead of the interval
        // Four controls exist at the start; perform() uses operator[], so any other control ID is
        // added on its first access.
        std::map<uint16_t, Reporting> controls = {{0x52, {}}, {0x53, {}}, {0x56, {}}, {0xC3, {}}};
        bool operator==(const State&) const = default;
    };

    enum class Fault {
        errorReply, // a HID++ 2.0 error with `code`
        timeout,
        otherIndex, // an answer from another device index
        ignored,    // accepted but the state stays as it was
        staleAfter, // answered normally, then the operation goes stale
    };
    struct ScriptedFault {
        Fault fault;
        uint8_t code = 0x02;
    };

    State state;
    // Keyed by request number, counted from 1 in answer() order.
    std::map<int, ScriptedFault> faults;
    // One entry per request; its size before each push gives that request's number.
    std::vector<std::string> log;
    // Set by the staleAfter fault and read by check(), so the answer that sets it is still normal.
    bool stale = false;
    // INT_MAX keeps the count limit from ever tripping on its own.
    int checkPasses = INT_MAX;
    int checkRuns = 0;

    // The caller's pre-send check: fails once stale, or after `checkPasses` runs.
    HIDDeviceHandle::Preflight check() {
        // The closure captures this, so the mouse must outlive every preflight taken from it.
        return [this] {
            // With checkPasses 2, runs 0 and 1 pass and the third throws; when stale is set, the
            // count is not advanced.
            if (stale || checkRuns++ >= checkPasses) throw std::runtime_error("superseded");
        };
    }

    HIDReport answer(const HIDReport& request) {
        // Taken before the push, so the first request is number 1.
        const int number = static_cast<int>(log.size()) + 1;
        log.push_back(describe(request));
        const auto found = faults.find(number);
        const auto fault = found == faults.end() ? std::optional<ScriptedFault>() : found->second;
        const uint8_t featureIndex = request[2];
        const uint8_t functionByte = request[3];
        // Thrown before perform(), so a timed-out request leaves the state untouched.
        if (fault && fault->fault == Fault::timeout) throw HIDError::timeout();
        if (fault && fault->fault == Fault::errorReply) {
            return report({0x11, deviceIndex, 0xFF, featureIndex, functionByte, fault->code});
        }
        auto scratch = state;
        // The ignored fault runs perform() on a copy, so the reply looks like success while the
        // state stays as it was.
        auto params = perform(request, fault && fault->fault == Fault::ignored ? scratch : state);
        // A request that perform() rejects gets an error reply with code 0x02.
        if (!params) return report({0x11, deviceIndex, 0xFF, featureIndex, functionByte, 0x02});
        if (fault && fault->fault == Fault::staleAfter) stale = true;
        // otherIndex answers from 0x03, one past the mouse's own device index.
        const uint8_t index = fault && fault->fault == Fault::otherIndex ? deviceIndex + 1 : deviceIndex;
        HIDReport reply = {0x11, index, featureIndex, functionByte};
        reply.insert(reply.end(), params->begin(), params->end());
        reply.resize(20, 0);
        return reply;
    }

    // "set dpi 1600", "get mode", "set 0052 div=1 to=0052", ... from the request bytes.
    static std::string describe(const HIDReport& r) {
        // The function is the high nibble of byte 3, so 0x35 reads as function 3.
        const int function = r[3] >> 4;
        const auto word = [&](int at) { return r[at] << 8 | r[at + 1]; };
        char text[64];
        switch (r[2]) {
        case onboardIndex:
            if (function == 2) return "get mode";
            return r[4] == 2 ? "set mode host" : r[4] == 1 ? "set mode onboard" : "set mode ?";
        case dpiIndex:
            // A non-zero byte 4 names the sensor, as in "get dpi[1]".
            if (function == 2) return r[4] == 0 ? "get dpi" : "get dpi[" + std::to_string(r[4]) + "]";
            return (r[4] == 0 ? "set dpi " : "set dpi[" + std::to_string(r[4]) + "] ") + std::to_string(word(5));
        // Function 1 is the only read; any other function on this feature is logged as a set.
        case rateIndex: return function == 1 ? "get rate" : "set interval " + std::to_string(r[4]);
        case extendedIndex: return function == 2 ? "get ext" : "set ext " + std::to_string(r[4]);
        case controlsIndex:
            if (function == 2) {
                // Control IDs are printed as four hex digits, so 0x52 gives "get 0052".
                std::snprintf(text, sizeof text, "get %04X", word(4));
            } else {
                // div is the low bit of byte 6, and the target is the big-endian word in bytes 7
                // and 8.
                std::snprintf(text, sizeof text, "set %04X div=%d to=%04X", word(4), r[6] & 1, word(7));
            }
            return text;
        default: return "unknown";
        }
    }

private:
    // Pads every reply to 20 bytes with zeros.
    static HIDReport report(std::initializer_list<uint8_t> head) {
        HIDReport bytes(head);
        bytes.resize(20, 0);
        return bytes;
    }

    // Returns the reply parameters that follow the four echoed bytes, or std::nullopt for a
    // request the mouse refuses.
    static std::optional<std::vector<uint8_t>> perform(const HIDReport& r, State& s) {
        const int function = r[3] >> 4;
        const auto hi = [](int v) { return static_cast<uint8_t>(v >> 8); };
        const auto lo = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
        switch (r[2]) {
        case onboardIndex:
            // Function 2 reads the mode; any other function sets it, and only 1 or 2 are accepted.
            if (function == 2) return std::vector<uint8_t>{s.mode};
            if (r[4] != 1 && r[4] != 2) return std::nullopt;
            s.mode = r[4];
            return std::vector<uint8_t>{};
        case dpiIndex:
            // Byte 4 is the sensor index, and only 0 and 1 are accepted.
            if (r[4] > 1) return std::nullopt;
            // Function 3 writes the big-endian DPI in bytes 5 and 6; any other function only reads
            // it.
            if (function == 3) s.dpi = r[5] << 8 | r[6];
            // The reply puts DPI high byte first, so 1600 becomes 0x06, 0x40.
            return std::vector<uint8_t>{r[4], hi(s.dpi), lo(s.dpi), 0x03, 0xE8};
        case rateIndex: {
            if (function == 1) return std::vector<uint8_t>{s.interval};
            // In legacy mode, byte 4 is a place from 0 to 3 that maps to 1, 2, 4 or 8 ms, so place
            // 2 sets 4 ms.
            static const uint8_t byPlace[] = {1, 2, 4, 8};
            if (s.legacyRates) {
                if (r[4] > 3) return std::nullopt;
                s.interval = byPlace[r[4]];
            } else {
                // Otherwise byte 4 is the interval itself, and only 1, 2, 4 or 8 are accepted.
                if (r[4] != 1 && r[4] != 2 && r[4] != 4 && r[4] != 8) return std::nullopt;
                s.interval = r[4];
            }
            return std::vector<uint8_t>{};
        }
        case extendedIndex:
            if (function == 2) return std::vector<uint8_t>{s.extendedRate};
            // Any value is stored, since no range check is made here.
            s.extendedRate = r[4];
            return std::vector<uint8_t>{};
        case controlsIndex: {
            const uint16_t cid = static_cast<uint16_t>(r[4] << 8 | r[5]);
            auto& reporting = s.controls[cid];
            if (function == 2) {
                // A read answers the control ID, 1 or 0 for diverted, and the big-endian target.
                return std::vector<uint8_t>{r[4], r[5], static_cast<uint8_t>(reporting.diverted ? 1 : 0),
                                            hi(reporting.target), lo(reporting.target)};
            }
            const uint16_t target = static_cast<uint16_t>(r[7] << 8 | r[8]);
            // The divert bit counts only when bit 0x02 is set: 0x03 diverts, 0x01 changes nothing.
            if (r[6] & 0x02) reporting.diverted = r[6] & 0x01;
            // A target equal to the control itself clears the remap, while a target of 0 leaves it
            // as it was.
            if (target == cid) {
                reporting.target = 0;
            } else if (target != 0) {
                reporting.target = target;
            }
            // A write echoes request bytes 4 to 8 back as its parameters.
            return std::vector<uint8_t>(r.begin() + 4, r.begin() + 9);
        }
        // Any feature index the mouse does not have is refused.
        default: return std::nullopt;
        }
    }
};

} // namespace korvel::testing
