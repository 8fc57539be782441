/*
 * Builds the live vendor clients that the program's live observability client drives. It reads the
 * build's bundle identifier once and passes it both to the analytics client's options and to the
 * crash client's records folder lookup, which resolves the application support folder from the
 * environment.
 */
#include "KorvelObservability/LiveVendorClients.h"

#include "KorvelObservability/LivePostHogVendorClient.h"
#include "KorvelObservability/LiveSentryVendorClient.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "platform/files/XdgApplicationSupportLocator.h"

namespace korvel {

LiveVendorClients makeLiveVendorClients(std::function<void(std::function<void()>)> postToMainThread) {
    // A build without a bundle identifier passes an empty string on to both clients instead of
    // failing.
    const auto bundleIdentifier = mainBundleIdentifier().value_or("");
    LivePostHogVendorClient::Options analytics;
    analytics.bundleIdentifier = bundleIdentifier;
    auto crash = std::make_shared<LiveSentryVendorClient>(
        std::move(postToMainThread), LiveSentryVendorClient::defaultCrashRecordsDirectory(
                                         XdgApplicationSupportLocator::fromEnvironment(), bundleIdentifier));
    // The single crash client object fills both the crash reporting slot and the crash record
    // discarding slot, so discarding records acts on the same instance that reports.
    return LiveVendorClients{std::make_shared<LivePostHogVendorClient>(std::move(analytics)), crash, crash};
}

} // namespace korvel
