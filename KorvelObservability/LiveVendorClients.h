#pragma once

#include "KorvelObservability/PostHogVendorClient.h"
#include "KorvelObservability/SentryVendorClient.h"

#include <functional>
#include <memory>

namespace korvel {

// The outside clients a live observability client drives in the program.
struct LiveVendorClients {
    std::shared_ptr<PostHogVendorClient> postHogClient;
    std::shared_ptr<SentryVendorClient> sentryClient;
    std::shared_ptr<CrashRecordDiscarding> crashRecords;
};

// `postToMainThread` runs work on the main thread; the hang watchdog pings through it.
LiveVendorClients makeLiveVendorClients(std::function<void(std::function<void()>)> postToMainThread);

} // namespace korvel
