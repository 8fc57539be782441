/*
 * Declares LogLine, one captured line split into level, subsystem, category and message, with
 * memberwise equality. Also declares the capturing object, whose lifetime bounds what it collects;
 * copying is deleted so that a single owner attaches and detaches the sink.
 */
#pragma once

#include "platform/log/LogLevel.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct LogLine {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string message;

    bool operator==(const LogLine&) const = default;
};

// Collects every log line written while it exists, for assertions in tests.
class CapturingLogSink {
public:
    CapturingLogSink();
    ~CapturingLogSink();

    CapturingLogSink(const CapturingLogSink&) = delete;
    CapturingLogSink& operator=(const CapturingLogSink&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<LogLine> linesOf(std::string_view category) const;
    bool contains(LogLevel level, std::string_view category, std::string_view message) const;
    void clear();

    class Sink;

private:
    std::shared_ptr<Sink> sink_;
};

} // namespace korvel
