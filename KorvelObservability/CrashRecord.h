#pragma once

#include "KorvelObservability/CrashEvent.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// What the fatal-signal handler left on disk: the signal, when, the faulting address, the release
// and environment of that run, the return addresses as module index + offset, and the module table.
struct CrashRecord {
    struct Frame {
        std::optional<size_t> module; // absent: the address lay in no known module
        uint64_t offset = 0;          // from the module's base, or the absolute address
        bool operator==(const Frame&) const = default;
    };
    struct Module {
        uint64_t base = 0;
        std::string path;
        bool operator==(const Module&) const = default;
    };

    int signal = 0;
    CrashTimestamp time{};
    uint64_t address = 0;
    // Absent in records of releases that did not write them.
    std::optional<std::string> release;
    std::optional<std::string> environment;
    std::vector<Frame> frames; // innermost first
    std::map<size_t, Module> modules;

    // Empty when the text is not a record, or its time is not one the clock can hold (a truncated
    // record still parses up to where it stops).
    static std::optional<CrashRecord> parse(std::string_view text);

    // "SIGSEGV", ..., or "signal <n>" for one outside the handled six.
    static std::string signalName(int signal);

    // A fatal event with one exception: the signal name as its type, mechanism "signalhandler",
    // unhandled, frames innermost last with the module's file path, and the record's own release
    // and environment. The id is left to the caller.
    CrashEvent event() const;

    bool operator==(const CrashRecord&) const = default;
};

} // namespace korvel
