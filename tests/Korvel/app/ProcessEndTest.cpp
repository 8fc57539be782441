#include "Korvel/app/ProcessEnd.h"
#include "platform/log/Logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace korvel::process_end_test {
namespace {

// Stands for the static destructors that exit() runs while other threads still use those objects.
void registerAnExitHandlerThatMustNotRun() {
    std::atexit([] { std::abort(); });
    std::thread([] {
        for (;;) std::this_thread::yield();
    }).detach();
}

TEST(ProcessEndDeathTest, EndsWithTheStatusAndTheLogWrittenWithoutRunningExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            registerAnExitHandlerThatMustNotRun();
            Logger("com.velkarin.korvel", "Application").notice("the last line before the end");
            endProcessWithoutExitHandlers(1);
        },
        ::testing::ExitedWithCode(1), "the last line before the end");
    // What Qt does when the display goes away: the handlers run under the live thread.
    EXPECT_EXIT(
        {
            registerAnExitHandlerThatMustNotRun();
            std::exit(1);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
} // namespace korvel::process_end_test
