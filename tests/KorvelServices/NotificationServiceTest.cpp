/*
 * Drives NotificationService against an in-memory notification center and a slow one. The tests
 * cover how it asks for authorization, how it posts a low-battery alert, and how it handles an
 * unavailable center or a failing post. Each service coroutine runs to completion on a private
 * io_context through the fixture's run helper. The test then reads what the center recorded and
 * what was logged under the "Notifications" category. The lifetime test uses a virtual clock
 * instead, so the slow center's two 10-second waits pass only when the test advances time.
 */
#include "KorvelServices/NotificationService.h"
#include "concurrency/Sleep.h"
#include "platform/log/CapturingLogSink.h"
#include "platform/notifications/InMemoryNotificationCenter.h"
#include "platform/notifications/UserNotificationError.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace korvel::notification_service_test {
namespace {

using namespace std::chrono_literals;

class NotificationServiceTest : public ::testing::Test {
protected:
    template <typename T>
    T run(asio::awaitable<T> operation) {
        // Spawns the awaitable with use_future, so get() later hands back the value or rethrows
        // whatever the coroutine threw.
        auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
        // run() leaves the context stopped once it runs out of work. Every call after the first
        // needs restart, or run() would return at once and get() would wait forever.
        io_.restart();
        io_.run();
        return result.get();
    }

    asio::io_context io_;
    CapturingLogSink log_;
    std::shared_ptr<InMemoryNotificationCenter> center_ = std::make_shared<InMemoryNotificationCenter>();
    // Declared after center_ because members are built in declaration order, so the shared center
    // already exists when the service is built from it.
    NotificationService service_{center_};
};

TEST_F(NotificationServiceTest, AuthorizationFollowsTheNotificationServer) {
    EXPECT_EQ(run(service_.currentAuthorization()), NotificationAuthorization::authorized);
    EXPECT_EQ(run(service_.requestAuthorization()), NotificationAuthorization::authorized);
    center_->setAvailable(false);
    EXPECT_EQ(run(service_.currentAuthorization()), NotificationAuthorization::unavailable);
    EXPECT_EQ(run(service_.requestAuthorization()), NotificationAuthorization::unavailable);
    // Every call asks afresh: the service keeps no state.
    EXPECT_EQ(center_->availabilityChecks(), 4);
}

TEST_F(NotificationServiceTest, PostsTheLowBatteryAlert) {
    const struct {
        const char* name;
        int64_t percent;
        std::string deviceName;
        UserNotification expected;
    } cases[] = {
        {"named device",
         15,
         "Work Mouse",
         {"low-battery-Work Mouse", "Low Battery", "Work Mouse battery is at 15%", true}},
        {"fallback name",
         5,
         "Logitech Mouse",
         {"low-battery-Logitech Mouse", "Low Battery", "Logitech Mouse battery is at 5%", true}},
    };
    // Posts pile up in the center across cases, so each case checks only the last one. The
    // identifier is "low-battery-" plus the device name and the body carries the percent: 15 and
    // "Work Mouse" give "Work Mouse battery is at 15%".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(service_.sendLowBatteryAlert(c.percent, c.deviceName));
        ASSERT_FALSE(center_->posted().empty());
        EXPECT_EQ(center_->posted().back(), c.expected);
    }
    // Successful posts write nothing under the "Notifications" category.
    EXPECT_TRUE(log_.linesOf("Notifications").empty());
}

TEST_F(NotificationServiceTest, SkipsTheAlertWithoutANotificationServer) {
    center_->setAvailable(false);
    run(service_.sendLowBatteryAlert(10, "Work Mouse"));
    EXPECT_TRUE(center_->posted().empty());
    // With the center unavailable no post is tried, and the skip is logged at info level together
    // with the authorization value.
    EXPECT_TRUE(log_.contains(LogLevel::info, "Notifications", "Low-battery alert skipped, authorization=unavailable"));
}

TEST_F(NotificationServiceTest, AFailedPostIsLoggedAndAbsorbed) {
    // failNextPost arms one failure only; the later send at 9 percent posts normally and leaves
    // exactly one entry.
    center_->failNextPost("org.freedesktop.DBus.Error.NoReply");
    // The center's error must not escape the coroutine; it becomes one error-level log line that
    // carries the error text.
    EXPECT_NO_THROW(run(service_.sendLowBatteryAlert(10, "Work Mouse")));
    EXPECT_TRUE(center_->posted().empty());
    const std::vector<LogLine> expected = {{LogLevel::error, "com.velkarin.korvel", "Notifications",
                                            "Low-battery alert failed: org.freedesktop.DBus.Error.NoReply"}};
    EXPECT_EQ(log_.linesOf("Notifications"), expected);

    run(service_.sendLowBatteryAlert(9, "Work Mouse"));
    EXPECT_EQ(center_->posted().size(), 1u);
}

// Answers each call after 10 s of virtual time, as a bus call may; every post then fails.
class SlowNotificationCenter final : public UserNotificationPosting {
public:
    // Holds the clock by reference, so the clock must outlive this center.
    explicit SlowNotificationCenter(Clock& clock) : clock_(clock) {}

    asio::awaitable<bool> isAvailable() override {
        co_await sleepFor(clock_, 10s);
        co_return true;
    }
    asio::awaitable<void> post(UserNotification) override {
        co_await sleepFor(clock_, 10s);
        const UserNotificationError failure("org.freedesktop.DBus.Error.NoReply");
        // Every post throws once its wait is over, so the service's failure path runs only after
        // the second 10 seconds.
        throw failure;
    }

private:
    Clock& clock_;
};

class NotificationServiceLifetimeTest : public ::testing::Test, protected testing::ConcurrencyFixture {};

TEST_F(NotificationServiceLifetimeTest, AnAlertOutlivesItsService) {
    CapturingLogSink log;
    auto center = std::make_shared<SlowNotificationCenter>(clock);
    const std::weak_ptr<SlowNotificationCenter> weakCenter = center;
    auto service = std::make_unique<NotificationService>(center);
    // Once the local pointer is dropped, the service and whatever the running alert keeps are the
    // only owners left.
    center.reset();

    // The service goes away before the alert starts, and again nothing of it is left while the
    // alert waits for the bus.
    auto alert = spawn(service->sendLowBatteryAlert(10, "Work Mouse"));
    service.reset();
    advance(10s);
    // After the first 10 s only the availability check has finished. The service is already gone,
    // so the center being alive shows the alert coroutine holds its own reference.
    EXPECT_FALSE(weakCenter.expired());
    // The second 10 s let the post's wait end and throw.
    advance(10s);

    const std::vector<LogLine> expected = {{LogLevel::error, "com.velkarin.korvel", "Notifications",
                                            "Low-battery alert failed: org.freedesktop.DBus.Error.NoReply"}};
    EXPECT_EQ(log.linesOf("Notifications"), expected);
    // After the alert has logged its failure and finished, its reference is released and nothing
    // keeps the center alive.
    EXPECT_TRUE(weakCenter.expired());
}

} // namespace
} // namespace korvel::notification_service_test
