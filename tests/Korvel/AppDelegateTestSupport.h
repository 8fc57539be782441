#pragma once

#include "Korvel/AppDelegate.h"
#include "KorvelServices/NotificationService.h"
#include "platform/notifications/InMemoryNotificationCenter.h"
#include "tests/Korvel/AppStateTestSupport.h"

#include <memory>

namespace korvel::testing {

// A delegate over the recording observability client and notifications kept in memory, with an
// application state over fakes (AppStateFixture); the start-up instant is the clock's start.
class AppDelegateFixture : public AppStateFixture {
protected:
    // Builds the application state too, unless `withState` is false.
    void makeDelegate(bool withState = true) {
        delegate = AppDelegate::make({executor(), observability, &clock, notifications});
        if (!withState) return;
        makeState();
        delegate->setAppState(state);
    }

    std::shared_ptr<InMemoryNotificationCenter> notificationCenter = std::make_shared<InMemoryNotificationCenter>();
    std::shared_ptr<NotificationService> notifications = std::make_shared<NotificationService>(notificationCenter);
    std::shared_ptr<AppDelegate> delegate;
};

} // namespace korvel::testing
