#pragma once

#include "platform/log/LogLevel.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace korvel {

// The lowest level that reaches standard error (notice by default); attached sinks get every line.
void setStandardErrorLogLevel(LogLevel level);

// Writes out what every sink holds; before the process ends without running exit handlers.
void flushLog();

// "debug", "info", "notice", "error" or "fault"; absent for any other text.
std::optional<LogLevel> logLevelNamed(std::string_view name);

// One (subsystem, category) channel of the log. Lines go to standard error (notice and above)
// and to any attached CapturingLogSink. Dynamic values are logged as they are.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void log(LogLevel level, std::string_view message) const;

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::debug, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::notice, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::error, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void fault(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::fault, fmt::format(format, std::forward<Args>(args)...));
    }

private:
    std::string subsystem_;
    std::string category_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace korvel
