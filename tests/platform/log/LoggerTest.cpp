/*
 * Tests Logger, which tags each formatted message with a subsystem, category and level. It also
 * checks how those lines reach a CapturingLogSink and standard error. A sink records the lines
 * written while it exists. Standard error shows lines from a settable level up, notice by default.
 */
#include "platform/log/Logger.h"
#include "platform/log/CapturingLogSink.h"

#include <gtest/gtest.h>

namespace korvel::logger_test {
namespace {

TEST(LoggerTest, LinesCarrySubsystemCategoryAndLevel) {
    CapturingLogSink sink;
    const Logger runtime("com.velkarin.korvel", "DeviceRuntime+DPI");
    const Logger store("com.velkarin.korvel", "ProfileStore");

    // Arguments use format-style placeholders. {:#06x} counts the 0x prefix in its width of 6, so
    // 0x2201 prints as 0x2201 and 0x1 would print as 0x0001.
    runtime.error("setDPI failed: {}", "Device timed out");
    store.info("saved {} profiles", 3);
    runtime.debug("probe {:#06x}", 0x2201);
    store.notice("loaded");
    runtime.fault("invariant broken");

    const std::vector<LogLine> expected = {
        {LogLevel::error, "com.velkarin.korvel", "DeviceRuntime+DPI", "setDPI failed: Device timed out"},
        {LogLevel::info, "com.velkarin.korvel", "ProfileStore", "saved 3 profiles"},
        {LogLevel::debug, "com.velkarin.korvel", "DeviceRuntime+DPI", "probe 0x2201"},
        {LogLevel::notice, "com.velkarin.korvel", "ProfileStore", "loaded"},
        {LogLevel::fault, "com.velkarin.korvel", "DeviceRuntime+DPI", "invariant broken"},
    };
    EXPECT_EQ(sink.lines(), expected);
    // linesOf filters by category; contains requires level, category and message all to match, so
    // the wrong level fails.
    EXPECT_EQ(sink.linesOf("ProfileStore").size(), 2u);
    EXPECT_TRUE(sink.contains(LogLevel::notice, "ProfileStore", "loaded"));
    EXPECT_FALSE(sink.contains(LogLevel::error, "ProfileStore", "loaded"));
}

TEST(LoggerTest, SinkSeesOnlyLinesWrittenWhileItExists) {
    const Logger logger("com.velkarin.korvel", "Notifications");
    // Logged before the sink exists, so it never appears; clear() later drops what the sink
    // gathered, leaving only the line after it.
    logger.notice("before");
    CapturingLogSink sink;
    logger.notice("during");
    {
        CapturingLogSink nested;
        logger.notice("nested");
        EXPECT_EQ(nested.lines().size(), 1u);
    }
    sink.clear();
    logger.notice("after clear");
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0].message, "after clear");
}

TEST(LoggerTest, StandardErrorShowsLinesFromItsLevelUpUnderOurLevelNames) {
    const Logger logger("com.velkarin.korvel", "Console");
    ::testing::internal::CaptureStderr();
    logger.info("hidden by default");
    logger.notice("shown");
    // At info, info lines show but debug lines do not; restoring notice afterwards leaves later
    // tests at the default.
    setStandardErrorLogLevel(LogLevel::info);
    logger.debug("still hidden");
    logger.info("shown at info");
    setStandardErrorLogLevel(LogLevel::notice);
    const auto output = ::testing::internal::GetCapturedStderr();

    // Each shown line ends with " level [subsystem:category] message" and a newline; text before
    // the level is not checked.
    EXPECT_EQ(output.find("hidden"), std::string::npos) << output;
    EXPECT_NE(output.find(" notice [com.velkarin.korvel:Console] shown\n"), std::string::npos) << output;
    EXPECT_NE(output.find(" info [com.velkarin.korvel:Console] shown at info\n"), std::string::npos) << output;
}

TEST(LoggerTest, LevelsAreNamedAsTheyPrint) {
    for (const auto level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        // logLevelNamed inverts logLevelName and is case-sensitive, so "INFO", "warning" and the
        // empty string give nullopt.
        EXPECT_EQ(logLevelNamed(logLevelName(level)), level);
    }
    EXPECT_EQ(logLevelNamed("warning"), std::nullopt);
    EXPECT_EQ(logLevelNamed("INFO"), std::nullopt);
    EXPECT_EQ(logLevelNamed(""), std::nullopt);
}

} // namespace
} // namespace korvel::logger_test
