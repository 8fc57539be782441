#pragma once

namespace korvel {

// The levels of the system log the design writes to; `notice` is its default level.
enum class LogLevel { debug, info, notice, error, fault };

const char* logLevelName(LogLevel level);

} // namespace korvel
