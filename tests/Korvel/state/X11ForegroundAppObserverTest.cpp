/*
 * Tests X11ForegroundAppObserver, which opens an ActiveWindowWatching connection through a factory
 * the first time it starts, asks for the active application, and reports it at once. After that,
 * each change the watch reports is queued on the executor and goes to whichever handler is set
 * when the job runs. The fake watch counts queries, starts and stops, and can fire a change in the
 * middle of a query. The observer keeps one connection across stop and start, and its change
 * callback holds it only weakly. The watch stops when the observer is destroyed. A factory that
 * throws ActiveWindowUnavailableError leads to a single logged notice and no reports.
 */
#include "Korvel/state/X11ForegroundAppObserver.h"

#include "platform/foreground/ActiveWindowUnavailableError.h"
#include "platform/foreground/ActiveWindowWatching.h"
#include "platform/log/CapturingLogSink.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::x11_foreground_app_observer_test {

using Application = ActiveWindowWatching::Application;
using Reports = std::vector<std::optional<std::string>>;

class FakeActiveWindowWatch final : public ActiveWindowWatching {
public:
    std::optional<Application> activeApplication() override {
        ++queries;
        // The answer is taken before the change fires, so the change handler sees a newer focus
        // than the one this query returns.
        const auto answer = current;
        // The focus moves on right after the desktop answered.
        if (focusMovesDuringQuery && onChange) onChange(*focusMovesDuringQuery);
        return answer;
    }
    // Keeps the handler, so tests can fire changes by calling onChange themselves.
    void startWatching(ChangeHandler handler) override {
        ++starts;
        onChange = std::move(handler);
    }
    void stopWatching() override {
        ++stops;
        onChange = nullptr;
    }

    std::optional<Application> current;
    std::optional<Application> focusMovesDuringQuery;
    ChangeHandler onChange;
    int queries = 0;
    int starts = 0;
    int stops = 0;
};

struct ObserverFixture {
    ObserverFixture() {
        // The factory counts each connection attempt and always returns the same fake watch.
        observer = X11ForegroundAppObserver::make(io.get_executor(), [this]() -> std::shared_ptr<ActiveWindowWatching> {
            ++connections;
            return watch;
        });
        observer->setOnBundleIDChange([this](const std::optional<std::string>& id) { reports.push_back(id); });
    }

    asio::io_context io;
    std::shared_ptr<FakeActiveWindowWatch> watch = std::make_shared<FakeActiveWindowWatch>();
    int connections = 0;
    Reports reports;
    std::shared_ptr<X11ForegroundAppObserver> observer;
};

TEST(X11ForegroundAppObserverTest, StartingTwiceReportsTwiceAndWatchesOnce) {
    ObserverFixture fixture;
    fixture.watch->current = Application{"org.example.Editor"};
    fixture.observer->start();
    // At once, before any job runs.
    EXPECT_EQ(fixture.reports, (Reports{"org.example.Editor"}));
    fixture.watch->current = Application{};
    fixture.observer->start();
    // A second start queries again and reports an empty application as nullopt, but it neither
    // starts a second watch nor opens a second connection.
    EXPECT_EQ(fixture.reports, (Reports{"org.example.Editor", std::nullopt}));
    EXPECT_EQ(fixture.watch->starts, 1);
    EXPECT_EQ(fixture.connections, 1);
    EXPECT_TRUE(fixture.observer->isObserving());

    fixture.observer->stop();
    fixture.observer->stop();
    // The second stop does nothing, so stopWatching is called once.
    EXPECT_EQ(fixture.watch->stops, 1);
    EXPECT_FALSE(fixture.observer->isObserving());

    // Started again over the same connection.
    fixture.observer->start();
    EXPECT_EQ(fixture.watch->starts, 2);
    EXPECT_EQ(fixture.connections, 1);
}

TEST(X11ForegroundAppObserverTest, ReportsNothingAtStartWhileTheDesktopAnnouncesNoActiveWindow) {
    ObserverFixture fixture;
    fixture.observer->start();
    // With no current application, start reports nothing but still begins watching.
    EXPECT_TRUE(fixture.reports.empty());
    EXPECT_EQ(fixture.watch->starts, 1);
}

TEST(X11ForegroundAppObserverTest, EachChangeReachesTheHandlerSetWhenItsJobRuns) {
    ObserverFixture fixture;
    fixture.observer->start();
    fixture.watch->onChange(Application{"terminal"});
    fixture.watch->onChange(Application{});
    // Changes are queued on io and not delivered inline.
    EXPECT_TRUE(fixture.reports.empty());

    Reports laterReports;
    fixture.observer->setOnBundleIDChange([&](const std::optional<std::string>& id) { laterReports.push_back(id); });
    // The queued jobs read the handler only when they run, so both changes go to the replacement
    // handler.
    fixture.io.poll();
    EXPECT_TRUE(fixture.reports.empty());
    EXPECT_EQ(laterReports, (Reports{"terminal", std::nullopt}));

    // Without a handler a change does nothing, and nothing fails.
    fixture.observer->setOnBundleIDChange(nullptr);
    fixture.watch->onChange(Application{"editor"});
    fixture.io.restart();
    fixture.io.poll();
    // Without a handler the queued change is dropped, so the count stays at 2.
    EXPECT_EQ(laterReports.size(), 2u);
}

TEST(X11ForegroundAppObserverTest, AChangeRightAfterTheFirstQueryIsNotLost) {
    ObserverFixture fixture;
    fixture.watch->current = Application{"editor"};
    fixture.watch->focusMovesDuringQuery = Application{"terminal"};
    fixture.observer->start();
    fixture.io.poll();
    // The direct answer is reported first, then the change from during the query runs from the
    // queue. Losing either one would leave the reported focus out of date.
    EXPECT_EQ(fixture.reports, (Reports{"editor", "terminal"}));
}

TEST(X11ForegroundAppObserverTest, WithoutAHandlerStartDoesNotAsk) {
    ObserverFixture fixture;
    fixture.observer->setOnBundleIDChange(nullptr);
    fixture.watch->current = Application{"editor"};
    fixture.observer->start();
    // Without a handler there is no query, but watching still starts.
    EXPECT_EQ(fixture.watch->queries, 0);
    EXPECT_EQ(fixture.watch->starts, 1);
}

TEST(X11ForegroundAppObserverTest, StopWithoutStartConnectsNothing) {
    ObserverFixture fixture;
    fixture.observer->stop();
    EXPECT_EQ(fixture.connections, 0);
    EXPECT_EQ(fixture.watch->stops, 0);
}

TEST(X11ForegroundAppObserverTest, ChangesHoldTheObserverWeakly) {
    ObserverFixture fixture;
    fixture.observer->start();
    fixture.watch->onChange(Application{"queued"});
    // Copies the callback before the observer is destroyed, so it can be fired afterwards.
    auto handler = fixture.watch->onChange;
    const std::weak_ptr<X11ForegroundAppObserver> weak = fixture.observer;
    fixture.observer.reset();
    // Nothing else holds the observer strongly, neither the fake's callback nor the job already
    // queued.
    EXPECT_TRUE(weak.expired());
    // Destroying the observer ends the watch; a change queued or arriving late does nothing.
    EXPECT_EQ(fixture.watch->stops, 1);
    handler(Application{"late"});
    fixture.io.poll();
    EXPECT_TRUE(fixture.reports.empty());
}

TEST(X11ForegroundAppObserverTest, ASessionThatCannotTellReportsNothingAndSaysWhyOnce) {
    CapturingLogSink logs;
    asio::io_context io;
    int connections = 0;
    const auto observer =
        X11ForegroundAppObserver::make(io.get_executor(), [&]() -> std::shared_ptr<ActiveWindowWatching> {
            ++connections;
            // The factory throws on every call, and only one attempt is expected even though start
            // is called twice.
            throw ActiveWindowUnavailableError("a Wayland session offers no portable way to learn the active window");
        });
    Reports reports;
    observer->setOnBundleIDChange([&](const std::optional<std::string>& id) { reports.push_back(id); });
    observer->start();
    observer->start();
    observer->stop();
    io.poll();
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(observer->isObserving());
    // A session that cannot tell the active window is tried once and then left alone.
    EXPECT_EQ(connections, 1);
    const auto lines = logs.linesOf("ForegroundApp");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::notice);
    EXPECT_EQ(lines[0].subsystem, "com.velkarin.korvel");
    EXPECT_NE(lines[0].message.find("Wayland"), std::string::npos) << lines[0].message;
}

} // namespace korvel::x11_foreground_app_observer_test
