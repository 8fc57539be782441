#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// A property value as the analytics client sends it.
using AnalyticsPropertyValue = std::variant<std::string, int64_t, bool>;
using AnalyticsProperties = std::map<std::string, AnalyticsPropertyValue>;

// An event as the analytics client's before-send chain sees it.
struct AnalyticsClientEvent {
    std::string name;
    AnalyticsProperties properties;

    bool operator==(const AnalyticsClientEvent&) const = default;
};

// A log record of the analytics client itself; the before-send chain for them may drop it.
struct AnalyticsClientLogRecord {
    std::string message;
};

// What the analytics client is set up with. Every automatic capture is off and person profiles
// are never processed; the chains run in order and an empty result drops the event or record.
struct AnalyticsClientConfiguration {
    std::string projectToken;
    std::string host; // absolute URL text
    bool captureApplicationLifecycleEvents = false;
    bool captureScreenViews = false;
    bool swizzling = false;
    bool preloadFeatureFlags = false;
    bool sendFeatureFlagEvent = false;
    bool setDefaultPersonProperties = false;
    bool errorTrackingAutoCapture = false;
    bool processPersonProfiles = false;
    std::vector<std::function<std::optional<AnalyticsClientEvent>(AnalyticsClientEvent)>> beforeSend;
    std::vector<std::function<std::optional<AnalyticsClientLogRecord>(AnalyticsClientLogRecord)>> logBeforeSend;
    // Asked on the sending thread before every batch: the consent gate. False sends nothing.
    std::function<bool()> mayTransmit;
};

// The product-analytics client the live observability client drives. Main thread only.
class PostHogVendorClient {
public:
    virtual ~PostHogVendorClient() = default;
    virtual void setup(AnalyticsClientConfiguration configuration) = 0;
    virtual void optIn() = 0;
    virtual void capture(std::string event, AnalyticsProperties properties) = 0;
    virtual void optOut() = 0;
    // Never flushes: what is queued stays on disk until the next start or a purge.
    virtual void close() = 0;
};

} // namespace korvel
