/*
 * Implements logging on top of spdlog. Each Logger owns an spdlog logger named
 * "subsystem:category" that writes into one lazily built, process-wide distribution sink. That
 * sink fans out to a coloured standard-error sink and to any attached capture sinks. Levels are
 * translated both ways between the five LogLevel values and spdlog's levels, and a custom '*'
 * pattern flag prints our level names on standard error.
 */
#include "platform/log/Logger.h"

#include "platform/log/LogBackend.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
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
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "notice";
}

std::optional<LogLevel> logLevelNamed(std::string_view name) {
    // Only exact lower-case names match, so "Debug" or " info" give nothing.
    for (const auto level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        if (name == logLevelName(level)) return level;
    }
    return std::nullopt;
}

namespace detail {

namespace {

// Our level's name, not spdlog's, which is one below for debug and info.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& destination) override {
        const std::string_view name = logLevelName(logLevelFrom(message.level));
        destination.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

std::shared_ptr<spdlog::sinks::sink> standardErrorSink() {
    // Built once on first use as a function-local static, so every caller shares the same sink and
    // setStandardErrorLogLevel changes what every logger shows.
    static const auto console = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        sink->set_level(spdlogLevel(LogLevel::notice));
        auto formatter = std::make_unique<spdlog::pattern_formatter>();
        // '%^' and '%$' mark the coloured range around the level name that '*' prints, and '%n'
        // prints the logger name, so each line shows [subsystem:category].
        formatter->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e %^%*%$ [%n] %v");
        sink->set_formatter(std::move(formatter));
        return sink;
    }();
    return console;
}

} // namespace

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
    // spdlog's info, warn and off all come back as notice, because notice is the level mapped to
    // spdlog's info.
    default: return LogLevel::notice;
    }
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> logDistribution() {
    static const auto distribution = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        // The distribution itself filters nothing; each attached sink applies its own level.
        dist->set_level(spdlog::level::trace);
        dist->add_sink(standardErrorSink());
        return dist;
    }();
    return distribution;
}

} // namespace detail

void setStandardErrorLogLevel(LogLevel level) { detail::standardErrorSink()->set_level(detail::spdlogLevel(level)); }

void flushLog() { detail::logDistribution()->flush(); }

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)),
      category_(std::move(category)),
      logger_(std::make_shared<spdlog::logger>(subsystem_ + detail::loggerNameSeparator + category_,
                                               detail::logDistribution())) {
    // The logger passes every level on, so any filtering happens only in the sinks.
    logger_->set_level(spdlog::level::trace);
}

void Logger::log(LogLevel level, std::string_view message) const { logger_->log(detail::spdlogLevel(level), message); }

} // namespace korvel
