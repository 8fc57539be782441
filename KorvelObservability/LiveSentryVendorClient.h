#pragma once

#include "KorvelObservability/SentryVendorClient.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

class ApplicationSupportLocating;

// Our crash and hang reporting client: events, breadcrumbs, transactions and sessions go as
// envelopes to the DSN's endpoint from a sending thread; a fatal signal leaves a crash record that
// the next start sends; a watchdog thread reports a main loop that stops answering.
//
// Delivery is best effort: an envelope that fails to send is dropped (nothing is kept on disk but
// the crash records, which stay until the service has taken them). `close` does not flush.
class LiveSentryVendorClient final : public SentryVendorClient, public CrashRecordDiscarding {
public:
    // Posts work to the main thread; called from the watchdog's thread.
    using MainThreadPoster = std::function<void(std::function<void()>)>;

    static constexpr std::string_view clientName = "korvel/1.0.0";
    static constexpr size_t maximumBreadcrumbs = 100;

    // An empty records folder installs no crash handler and keeps no records.
    LiveSentryVendorClient(MainThreadPoster postToMainThread, std::filesystem::path crashRecordsDirectory,
                           std::chrono::milliseconds hangPingInterval = std::chrono::seconds(1));
    ~LiveSentryVendorClient() override;

    LiveSentryVendorClient(const LiveSentryVendorClient&) = delete;
    LiveSentryVendorClient& operator=(const LiveSentryVendorClient&) = delete;

    // <Application Support>/<bundle identifier>/crash-records/, or empty without such a folder.
    static std::filesystem::path defaultCrashRecordsDirectory(const ApplicationSupportLocating& locator,
                                                              const std::string& bundleIdentifier);

    void start(CrashReporterOptions options) override;
    void close() override;
    void captureMessage(std::string message, std::function<void(CrashScope&)> scope) override;
    void addBreadcrumb(CrashBreadcrumb breadcrumb) override;
    std::shared_ptr<CrashTransaction> startTransaction(std::string name, std::string operation) override;

    void discardPendingCrashRecords() override;

    class Session;

private:
    void sendPendingCrashRecords(Session& session);

    MainThreadPoster postToMainThread_;
    std::filesystem::path crashRecordsDirectory_;
    std::chrono::milliseconds hangPingInterval_;
    std::shared_ptr<Session> session_;
};

} // namespace korvel
