/*
 * Flushes the log, both standard streams and every C output stream, then ends the process through
 * std::_Exit.
 */
#include "Korvel/app/ProcessEnd.h"

#include "platform/log/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace korvel {

void endProcessWithoutExitHandlers(int status) {
    flushLog();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace korvel
