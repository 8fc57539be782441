#include "KorvelServices/NotificationService.h"
#include "platform/log/CapturingLogSink.h"
#include "platform/notifications/InMemoryNotificationCenter.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace korvel {
namespace {

class NotificationServiceTest : public ::testing::Test {
protected:
    template <typename T>
    T run(asio::awaitable<T> operation) {
        auto result = asio::co_spawn(io_, std::move(operation), asio::use_future);
        io_.restart();
        io_.run();
        return result.get();
    }

    asio::io_context io_;
    CapturingLogSink log_;
    std::shared_ptr<InMemoryNotificationCenter> center_ = std::make_shared<InMemoryNotificationCenter>();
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(service_.sendLowBatteryAlert(c.percent, c.deviceName));
        ASSERT_FALSE(center_->posted().empty());
        EXPECT_EQ(center_->posted().back(), c.expected);
    }
    EXPECT_TRUE(log_.linesOf("Notifications").empty());
}

TEST_F(NotificationServiceTest, SkipsTheAlertWithoutANotificationServer) {
    center_->setAvailable(false);
    run(service_.sendLowBatteryAlert(10, "Work Mouse"));
    EXPECT_TRUE(center_->posted().empty());
    EXPECT_TRUE(log_.contains(LogLevel::info, "Notifications", "Low-battery alert skipped, authorization=unavailable"));
}

TEST_F(NotificationServiceTest, AFailedPostIsLoggedAndAbsorbed) {
    center_->failNextPost("org.freedesktop.DBus.Error.NoReply");
    EXPECT_NO_THROW(run(service_.sendLowBatteryAlert(10, "Work Mouse")));
    EXPECT_TRUE(center_->posted().empty());
    const std::vector<LogLine> expected = {{LogLevel::error, "com.velkarin.korvel", "Notifications",
                                            "Low-battery alert failed: org.freedesktop.DBus.Error.NoReply"}};
    EXPECT_EQ(log_.linesOf("Notifications"), expected);

    run(service_.sendLowBatteryAlert(9, "Work Mouse"));
    EXPECT_EQ(center_->posted().size(), 1u);
}

} // namespace
} // namespace korvel
