#pragma once

#include "platform/log/LogLevel.h"

#include <spdlog/common.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>

namespace korvel::detail {

// The process-wide fan-out every Logger writes through: standard error plus attached sinks.
std::shared_ptr<spdlog::sinks::dist_sink_mt> logDistribution();

spdlog::level::level_enum spdlogLevel(LogLevel level);
LogLevel logLevelFrom(spdlog::level::level_enum level);

// Logger names are "subsystem:category".
constexpr char loggerNameSeparator = ':';

} // namespace korvel::detail
