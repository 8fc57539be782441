/*
 * Tests DBusNotificationCenter on a private D-Bus session bus, with FakeNotificationServer
 * recording each call. Posts that share an identifier pass back the ID the server returned for the
 * first one. A server that starts later is found by the same centre. A bus with no server and an
 * unreachable bus both make post() throw UserNotificationError.
 */
#include "platform/notifications/DBusNotificationCenter.h"
#include "platform/notifications/UserNotificationError.h"
#include "tests/platform/notifications/FakeNotificationServer.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace korvel::d_bus_notification_center_test {
namespace {

using testing::FakeNotificationServer;
using testing::PrivateSessionBus;

constexpr const char* noDaemon =
    "dbus-daemon is not installed (Debian package dbus-daemon); the D-Bus notification tests need a private bus";

template <typename T>
T run(asio::awaitable<T> operation) {
    // Each call gets a fresh io_context. run() returns once the coroutine finishes, and get()
    // returns its value or rethrows its exception, which lets EXPECT_THROW see errors from post().
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.run();
    return result.get();
}

TEST(DBusNotificationCenterTest, NotifiesAndReplacesPerIdentifier) {
    const auto bus = PrivateSessionBus::start();
    if (!bus) {
        KORVEL_UNAVAILABLE(noDaemon);
    }
    FakeNotificationServer server(bus->address());
    // Every notification is sent with the application name given here.
    DBusNotificationCenter center(bus->address(), "Korvel");

    EXPECT_TRUE(run(center.isAvailable()));
    // Fields are identifier, summary, body and a flag this test does not check; the identifier
    // decides replacement.
    run(center.post({"low-battery-Work Mouse", "Low Battery", "Work Mouse battery is at 15%", true}));
    run(center.post({"low-battery-Travel Mouse", "Low Battery", "Travel Mouse battery is at 9%", true}));
    run(center.post({"low-battery-Work Mouse", "Low Battery", "Work Mouse battery is at 14%", true}));

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].applicationName, "Korvel");
    EXPECT_EQ(calls[0].summary, "Low Battery");
    EXPECT_EQ(calls[0].body, "Work Mouse battery is at 15%");
    // A first post for an identifier asks to replace nothing (0), and the centre keeps the ID the
    // server returns for reuse.
    EXPECT_EQ(calls[0].replacesID, 0u);
    EXPECT_EQ(calls[1].body, "Travel Mouse battery is at 9%");
    EXPECT_EQ(calls[1].replacesID, 0u);
    EXPECT_NE(calls[1].returnedID, calls[0].returnedID);
    // The same identifier replaces the earlier notification on screen instead of stacking a new one.
    EXPECT_EQ(calls[2].body, "Work Mouse battery is at 14%");
    EXPECT_EQ(calls[2].replacesID, calls[0].returnedID);
}

TEST(DBusNotificationCenterTest, UnavailableWhenNoServerAnswers) {
    const auto bus = PrivateSessionBus::start();
    if (!bus) {
        KORVEL_UNAVAILABLE(noDaemon);
    }
    DBusNotificationCenter center(bus->address());
    EXPECT_FALSE(run(center.isAvailable()));
    EXPECT_THROW(run(center.post({"low-battery-Work Mouse", "Low Battery", "Work Mouse battery is at 15%", true})),
                 UserNotificationError);

    // A server that appears later is found without a new centre.
    FakeNotificationServer server(bus->address());
    EXPECT_TRUE(run(center.isAvailable()));
}

TEST(DBusNotificationCenterTest, UnavailableWithoutABus) {
    // The address names a socket path that does not exist, so no bus connection can be made.
    DBusNotificationCenter center("unix:path=/nonexistent/korvel-test-bus");
    EXPECT_FALSE(run(center.isAvailable()));
    EXPECT_THROW(run(center.post({"id", "title", "body", true})), UserNotificationError);
}

} // namespace
} // namespace korvel::d_bus_notification_center_test
