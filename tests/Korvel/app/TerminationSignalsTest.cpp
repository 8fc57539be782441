/*
 * Tests that TerminationSignals turns SIGTERM, SIGINT and SIGHUP into callbacks run from the Qt
 * event loop in the order raised, never inside the signal itself. It also checks that destruction
 * puts SIGTERM back to its default disposition and that a second live instance throws
 * std::logic_error.
 */
#include "Korvel/app/TerminationSignals.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <vector>

namespace korvel::termination_signals_test {
namespace {

class TerminationSignalsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }
};

TEST_F(TerminationSignalsTest, EachSignalReachesTheMainLoopAndTheOldHandlersComeBack) {
    std::vector<int> received;
    {
        TerminationSignals handled([&](int signal) {
            received.push_back(signal);
            if (received.size() == 3) QCoreApplication::exit(0);
        });
        // Raised before the loop runs: the bytes wait in the pipe.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_TRUE(received.empty()) << "the handler must not call back inside the signal";
        // A 20-second timer exits the loop with 1, so a lost signal fails the exec check instead
        // of hanging.
        QTimer::singleShot(std::chrono::seconds(20), [] { QCoreApplication::exit(1); });
        ASSERT_EQ(QCoreApplication::exec(), 0);
    }
    // Checked after the inner scope closes, so the destructor has already run and restored the old
    // handlers.
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(TerminationSignalsTest, OnlyOneInstanceMayHandleTheSignals) {
    TerminationSignals first([](int) {});
    // The first instance is still alive here, so the second construction must throw.
    EXPECT_THROW(TerminationSignals([](int) {}), std::logic_error);
}

} // namespace
} // namespace korvel::termination_signals_test
