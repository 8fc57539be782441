/*
 * Checks that a SessionQuitGuard on the application turns both a session manager's quit event and
 * QCoreApplication::quit into a call of its termination callback without ending the event loop.
 * The loop ends with code 0 only after quitNow is called.
 */
#include "Korvel/app/SessionQuitGuard.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvel::session_quit_guard_test {
namespace {

class SessionQuitGuardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }
};

// The session manager's quit at logout arrives as a quit event sent to the application.
void sendSessionManagerQuit() {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

TEST_F(SessionQuitGuardTest, QuitRequestsStartTheTerminationAndTheLoopEndsOnlyWhenLetGo) {
    std::vector<std::string> journal;
    // Each call of the termination callback adds "termination" to the journal. The expected
    // journal has that entry just before each sender's own entry, so the callback runs within the
    // quit request itself.
    SessionQuitGuard guard(*QCoreApplication::instance(), [&] { journal.push_back("termination"); });
    // Zero-delay single shots run in the order they were queued, so the three steps happen in this
    // order once exec starts.
    QTimer::singleShot(0, [&] {
        sendSessionManagerQuit();
        journal.push_back("after the session manager's quit");
    });
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        journal.push_back("after a quit from Qt");
    });
    // The restore has ended: the termination's reply lets the loop end.
    QTimer::singleShot(0, [&] {
        journal.push_back("reply");
        guard.quitNow();
    });
    // If the guard never lets the loop end, this ends it with code 1 after 20 seconds, so the
    // assertion below fails instead of the test hanging.
    QTimer::singleShot(std::chrono::seconds(20), [] { QCoreApplication::exit(1); });

    ASSERT_EQ(QCoreApplication::exec(), 0);

    // There is one "termination" per quit request, and each "after" entry is there, so every quit
    // returned while the loop kept running until the reply.
    EXPECT_EQ(journal, (std::vector<std::string>{"termination", "after the session manager's quit", "termination",
                                                 "after a quit from Qt", "reply"}));
}

} // namespace
} // namespace korvel::session_quit_guard_test
