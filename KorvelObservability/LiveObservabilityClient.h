#pragma once

#include "KorvelObservability/ConsentGate.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/PostHogQueuePurging.h"
#include "KorvelObservability/PostHogVendorClient.h"
#include "KorvelObservability/SentryVendorClient.h"
#include "platform/defaults/UserDefaultsStoring.h"
#include "platform/identity/UUID.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace korvel {

// The observability client of the program: one consent gate per channel, the analytics client
// and the crash and hang reporting client behind them, and the purge of the analytics client's
// stored queue. Every operation runs on the main thread; only the gates are read elsewhere (by the
// outside clients' filters, on their own threads).
class LiveObservabilityClient final : public ObservabilityClient {
public:
    struct Collaborators {
        std::shared_ptr<PostHogVendorClient> postHogClient;
        std::shared_ptr<SentryVendorClient> sentryClient;
        std::shared_ptr<CrashRecordDiscarding> crashRecords;
        std::shared_ptr<PostHogQueuePurging> postHogQueuePurger;
        // Under tests the outside clients are never started unless this is set.
        bool allowVendorClientsInTests = false;
    };

    // The program's client: the live outside clients and the file-system purge in the user's
    // Application Support folder, with its flags in `userDefaults` (the program's one store: a
    // second store over the same file would overwrite its keys). `postToMainThread` runs work on
    // the main thread: the hang watchdog pings the main loop through it.
    LiveObservabilityClient(std::shared_ptr<UserDefaultsStoring> userDefaults,
                            std::function<void(std::function<void()>)> postToMainThread);
    explicit LiveObservabilityClient(Collaborators collaborators);
    LiveObservabilityClient(const LiveObservabilityClient&) = delete;
    LiveObservabilityClient& operator=(const LiveObservabilityClient&) = delete;

    void configure(const ObservabilityConfiguration& configuration,
                   const ObservabilityPreferences& preferences) override;
    void updatePreferences(const ObservabilityPreferences& preferences) override;
    void capture(KorvelAnalyticsEventName event, const KorvelAnalyticsProperties& properties) override;
    void captureFault(KorvelFaultCode code, KorvelPerformanceOperation operation) override;
    void addBreadcrumb(KorvelBreadcrumbEvent event, const std::optional<std::string>& category) override;
    KorvelPerformanceSpan startSpan(KorvelPerformanceOperation operation) override;
    void finishSpan(const KorvelPerformanceSpan& span, KorvelPerformanceOutcome outcome) override;

    bool isAnalyticsEnabled() const { return analyticsGate_->isEnabled(); }
    bool isCrashDiagnosticsEnabled() const { return crashGate_->isEnabled(); }
    bool isPostHogStarted() const { return postHogStarted_; }
    bool isPostHogStorageReady() const { return postHogStorageReady_; }
    bool isSentryStarted() const { return sentryStarted_; }
    const ObservabilityPreferences& preferences() const { return preferences_; }

    // Sent with every event besides its own properties; no event property has one of these names.
    static constexpr std::array<std::string_view, 6> commonPropertyNames = {
        "release", "build", "channel", "environment", "os_major", "architecture",
    };
    // The event's properties as the analytics client sends them, with the common properties when
    // a configuration is given.
    static AnalyticsProperties superProperties(const std::optional<ObservabilityConfiguration>& configuration,
                                               const KorvelAnalyticsProperties& properties);
    // Drops the event while the gate is off or under a name outside the vocabulary; otherwise
    // keeps only the event's allowed and the common properties and turns geo-IP lookup off.
    static std::optional<AnalyticsClientEvent> analyticsBeforeSend(const ConsentGate& analyticsGate,
                                                                   AnalyticsClientEvent event);
    // What the crash and hang reporting client is started with; its filters hold the gate.
    static CrashReporterOptions crashReporterOptions(const ObservabilityConfiguration& configuration,
                                                     std::shared_ptr<const ConsentGate> crashGate);
    // The running system's major version ("6" of "6.1.0-13-amd64"); 0 when it does not read.
    static int64_t operatingSystemMajorVersion();
    // The processor the program was built for.
    static std::string_view buildArchitecture();

private:
    void startVendors();
    void startAnalyticsClient(const ObservabilityConfiguration& configuration);
    bool mayRunVendorClients() const;
    bool preparePostHogStorage(const std::string& projectToken);

    // Held by the outside clients' filters too, which may outlive this client.
    std::shared_ptr<ConsentGate> analyticsGate_ = std::make_shared<ConsentGate>();
    std::shared_ptr<ConsentGate> crashGate_ = std::make_shared<ConsentGate>();
    std::shared_ptr<PostHogVendorClient> postHogClient_;
    std::shared_ptr<SentryVendorClient> sentryClient_;
    std::shared_ptr<CrashRecordDiscarding> crashRecords_;
    std::shared_ptr<PostHogQueuePurging> postHogQueuePurger_;
    bool allowVendorClientsInTests_ = false;
    std::optional<ObservabilityConfiguration> configuration_;
    ObservabilityPreferences preferences_;
    bool postHogStarted_ = false;
    bool postHogStorageReady_ = true;
    bool sentryStarted_ = false;
    std::map<UUID, std::shared_ptr<CrashTransaction>> spans_;
};

} // namespace korvel
