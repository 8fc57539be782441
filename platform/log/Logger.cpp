#include "platform/log/Logger.h"

#include "platform/log/LogBackend.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace korvel {

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "notice";
}

namespace detail {

// The system log keeps debug and info lines out of the default view; so does our mapping:
// debug and info sit below spdlog's info, which standard error shows.
spdlog::level::level_enum spdlogLevel(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return spdlog::level::trace;
    case LogLevel::info: return spdlog::level::debug;
    case LogLevel::notice: return spdlog::level::info;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::fault: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

LogLevel logLevelFrom(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return LogLevel::debug;
    case spdlog::level::debug: return LogLevel::info;
    case spdlog::level::err: return LogLevel::error;
    case spdlog::level::critical: return LogLevel::fault;
    default: return LogLevel::notice;
    }
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> logDistribution() {
    static const auto distribution = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->set_level(spdlog::level::trace);
        auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        console->set_level(spdlog::level::info);
        console->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%n] %v");
        dist->add_sink(console);
        return dist;
    }();
    return distribution;
}

} // namespace detail

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      logger_(std::make_shared<spdlog::logger>(subsystem_ + detail::loggerNameSeparator + category_,
                                               detail::logDistribution())) {
    logger_->set_level(spdlog::level::trace);
}

void Logger::log(LogLevel level, std::string_view message) const { logger_->log(detail::spdlogLevel(level), message); }

} // namespace korvel
