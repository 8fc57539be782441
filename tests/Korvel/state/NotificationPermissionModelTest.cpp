/*
 * Tests the notification permission model against a fake authority and a URL opener that records
 * each URL it gets. Each case sets what the authority answers now and after a request. Each case
 * refreshes once to a stored state, then subscribes and either refreshes again or requests. It
 * checks the stored answer, and that observers are notified once on a change and not at all when
 * the answer repeats. A second test checks the settings URL built from the bundle identifier,
 * including the fallback for an empty identifier, and that opening it neither reads back nor
 * notifies.
 */
#include "Korvel/state/NotificationPermissionModel.h"

#include "tests/Korvel/state/AppStateFakes.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::notification_permission_model_test {

using namespace korvel::testing;
using Authorization = NotificationAuthorization;

class NotificationPermissionModelTest : public ::testing::Test, public ConcurrencyFixture {
protected:
    // The opener lambda captures this, so a model must not outlive the fixture. The default empty
    // identifier gives the model's own fallback identifier in the URL.
    NotificationPermissionModel makeModel(std::string bundleIdentifier = "") {
        return NotificationPermissionModel(
            authority, [this](const std::string& url) { opened.push_back(url); }, std::move(bundleIdentifier));
    }

    // Spawns the operation, runs the executor until idle and requires the task to have ended, so
    // each step finishes before the model is read.
    void run(asio::awaitable<void> operation) {
        auto task = spawn(std::move(operation));
        drain();
        // A fatal failure here returns only from run, not from the test, and the checks after it
        // still execute.
        ASSERT_TRUE(task.isFinished());
    }

    // One authority serves every case in a loop; each case overwrites current and afterRequest
    // before using it.
    std::shared_ptr<FakeNotificationAuthority> authority = std::make_shared<FakeNotificationAuthority>();
    std::vector<std::string> opened;
};

TEST_F(NotificationPermissionModelTest, StoresWhatTheServiceAnswersAndNotifiesOnlyOnAChange) {
    const struct {
        const char* name;
        Authorization stored;
        bool request;
        Authorization answered;
    } cases[] = {
        {"a refresh that reads the same state", Authorization::denied, false, Authorization::denied},
        {"a refresh that reads a new state", Authorization::notDetermined, false, Authorization::authorized},
        {"a request while already granted", Authorization::authorized, true, Authorization::authorized},
        {"a request the user refuses", Authorization::notDetermined, true, Authorization::denied},
        {"a request with no notification server", Authorization::notDetermined, true, Authorization::unavailable},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto model = makeModel();
        // A new model reports notDetermined until something is read.
        EXPECT_EQ(model.authorization(), Authorization::notDetermined);
        authority->current = testCase.stored;
        run(model.refresh());
        ASSERT_EQ(model.authorization(), testCase.stored);

        int notifications = 0;
        // The subscription is made after the first refresh, so the count covers only the second
        // operation.
        const auto subscription = model.observe([&](auto) { ++notifications; });
        authority->current = testCase.answered;
        // Both answers are set, so the case gets the same state whether it refreshes or requests.
        authority->afterRequest = testCase.answered;
        run(testCase.request ? model.requestAuthorization() : model.refresh());
        EXPECT_EQ(model.authorization(), testCase.answered);
        EXPECT_EQ(notifications, testCase.stored == testCase.answered ? 0 : 1);
    }
}

TEST_F(NotificationPermissionModelTest, OpensTheNotificationSettingsOfTheApplication) {
    const struct {
        const char* bundleIdentifier;
        const char* url;
    } cases[] = {
        {"com.example.tool",
         "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.example.tool"},
        {"", "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.velkarin.korvel"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.bundleIdentifier);
        // The recorder is shared across cases, so it is emptied before each one.
        opened.clear();
        auto model = makeModel(testCase.bundleIdentifier);
        int notifications = 0;
        const auto subscription = model.observe([&](auto) { ++notifications; });
        model.openSystemSettings();
        EXPECT_EQ(opened, std::vector<std::string>{testCase.url});
        EXPECT_EQ(NotificationPermissionModel::systemSettingsURL(testCase.bundleIdentifier), testCase.url);
        // Nothing is read back after opening the settings.
        EXPECT_EQ(model.authorization(), Authorization::notDetermined);
        EXPECT_EQ(notifications, 0);
    }
}

} // namespace korvel::notification_permission_model_test
