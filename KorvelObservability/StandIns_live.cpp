/*
 * Provides live vendor clients whose methods accept every call and do nothing, so nothing is set
 * up, captured or sent. The crash client also serves as the pending-record discarder.
 */
#include "KorvelObservability/LiveVendorClients.h"

// Null-object stand-ins for the outside clients until our analytics and crash reporting clients
// are wired in here.

namespace korvel {

namespace {

class StandInPostHogVendorClient final : public PostHogVendorClient {
public:
    void setup(AnalyticsClientConfiguration) override {}
    void optIn() override {}
    void capture(std::string, AnalyticsProperties) override {}
    void optOut() override {}
    void close() override {}
};

class StandInCrashTransaction final : public CrashTransaction {
public:
    void setData(std::string, std::string) override {}
    void finish() override {}
};

// One class implements both interfaces, so a single object can fill both roles.
class StandInSentryVendorClient final : public SentryVendorClient, public CrashRecordDiscarding {
public:
    void start(CrashReporterOptions) override {}
    void close() override {}
    void captureMessage(std::string, std::function<void(CrashScope&)>) override {}
    void addBreadcrumb(CrashBreadcrumb) override {}
    // Each call returns a fresh transaction that does nothing rather than null, so callers can use
    // setData and finish without a check.
    std::shared_ptr<CrashTransaction> startTransaction(std::string, std::string) override {
        return std::make_shared<StandInCrashTransaction>();
    }
    void discardPendingCrashRecords() override {}
};

} // namespace

LiveVendorClients makeLiveVendorClients() {
    auto sentry = std::make_shared<StandInSentryVendorClient>();
    // The same crash object is passed twice, once as the crash client and once as the record
    // discarder.
    return LiveVendorClients{std::make_shared<StandInPostHogVendorClient>(), sentry, sentry};
}

} // namespace korvel
