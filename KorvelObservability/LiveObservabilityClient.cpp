/*
 * Connects the app's observability calls to the analytics and crash-reporting clients, each behind
 * its own consent gate. configure must come first: it stores the configuration and preferences,
 * sets the gates and starts whichever clients consent, a token and a DSN allow. updatePreferences
 * handles consent changes, and a withdrawal closes the client and purges the analytics queues.
 * capture, captureFault, addBreadcrumb and the span calls do nothing unless the matching gate is
 * open and its client started. The callbacks handed to the clients hold the gates too, so each
 * event is checked against current consent when it is sent as well.
 */
#include "KorvelObservability/LiveObservabilityClient.h"

#include "KorvelObservability/FileSystemPostHogQueuePurger.h"
#include "KorvelObservability/LiveVendorClients.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "KorvelObservability/ObservabilityTestDetection.h"
#include "platform/identity/LibuuidUUIDGenerator.h"
#include "platform/log/Logger.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <set>

namespace korvel {

namespace {

const Logger& liveClientLog() {
    static const Logger logger("com.velkarin.korvel", "Observability");
    return logger;
}

constexpr std::string_view faultMessage = "korvel_operation_failed";

// Observability never fails its caller: an outside client that throws is logged and the call is
// given up.
template <typename Call>
bool vendorCallSucceeded(std::string_view what, Call&& call) {
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        liveClientLog().error("Observability: {} failed: {}", what, error.what());
        return false;
    }
}

// Categories become text and flags stay booleans; every other payload is sent as its value
// converted to int64_t.
AnalyticsPropertyValue analyticsPropertyValue(const KorvelAnalyticsValue& value) {
    return std::visit(
        [](const auto& payload) -> AnalyticsPropertyValue {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, KorvelAnalyticsValue::Category>) {
                return payload.text;
            } else if constexpr (std::is_same_v<Payload, KorvelAnalyticsValue::Boolean>) {
                return payload.value;
            } else {
                return int64_t{payload.value};
            }
        },
        value.payload);
}

} // namespace

LiveObservabilityClient::LiveObservabilityClient(std::shared_ptr<UserDefaultsStoring> userDefaults,
                                                 std::function<void(std::function<void()>)> postToMainThread)
    : LiveObservabilityClient([&] {
          auto vendors = makeLiveVendorClients(std::move(postToMainThread));
          return Collaborators{
              std::move(vendors.postHogClient),
              std::move(vendors.sentryClient),
              std::move(vendors.crashRecords),
              std::make_shared<FileSystemPostHogQueuePurger>(std::make_shared<LocalPostHogStorageFileManager>(),
                                                             std::nullopt, mainBundleIdentifier(),
                                                             std::move(userDefaults)),
              false,
          };
      }()) {}

LiveObservabilityClient::LiveObservabilityClient(Collaborators collaborators)
    : postHogClient_(std::move(collaborators.postHogClient)),
      sentryClient_(std::move(collaborators.sentryClient)),
      crashRecords_(std::move(collaborators.crashRecords)),
      postHogQueuePurger_(std::move(collaborators.postHogQueuePurger)),
      allowVendorClientsInTests_(collaborators.allowVendorClientsInTests) {}

void LiveObservabilityClient::configure(const ObservabilityConfiguration& configuration,
                                        const ObservabilityPreferences& preferences) {
    configuration_ = configuration;
    preferences_ = preferences;
    // Storage is ready only when no purge is owed and the policy version is current; without a
    // token nothing is stored, so it counts as ready.
    if (const auto& token = configuration.postHogProjectToken) {
        postHogStorageReady_ =
            !postHogQueuePurger_->isPurgeRequired(*token) && !postHogQueuePurger_->needsPolicyMigration(*token);
    } else {
        postHogStorageReady_ = true;
    }
    analyticsGate_->setEnabled(preferences.analyticsEnabled);
    crashGate_->setEnabled(preferences.crashDiagnosticsEnabled);
    // Crash records an earlier run left behind are not kept without consent.
    if (!preferences.crashDiagnosticsEnabled && mayRunVendorClients()) {
        vendorCallSucceeded("discarding crash records", [&] { crashRecords_->discardPendingCrashRecords(); });
    }
    startVendors();
}

void LiveObservabilityClient::updatePreferences(const ObservabilityPreferences& preferences) {
    const auto old = preferences_;
    preferences_ = preferences;

    // Closes the gate first, so callbacks drop anything still queued, and sets the purge flag
    // before purging, so a failed purge is redone on a later run.
    if (old.analyticsEnabled && !preferences.analyticsEnabled) {
        analyticsGate_->setEnabled(false);
        const auto token = configuration_ ? configuration_->postHogProjectToken : std::nullopt;
        if (token) postHogQueuePurger_->markPurgeRequired(*token);
        if (postHogStarted_) {
            vendorCallSucceeded("analytics opt-out", [&] {
                postHogClient_->optOut();
                postHogClient_->close();
            });
            postHogStarted_ = false;
        }
        // Ready again only when the purge succeeded; otherwise startVendors retries it when
        // analytics is turned back on.
        postHogStorageReady_ = token && postHogQueuePurger_->purgeAllQueues(*token);
    } else {
        analyticsGate_->setEnabled(preferences.analyticsEnabled);
    }

    if (old.crashDiagnosticsEnabled && !preferences.crashDiagnosticsEnabled) {
        crashGate_->setEnabled(false);
        if (sentryStarted_) {
            vendorCallSucceeded("closing crash reporting", [&] { sentryClient_->close(); });
            sentryStarted_ = false;
            // Open spans lose their transactions here, so finishing them later does nothing.
            spans_.clear();
        }
        if (mayRunVendorClients()) {
            vendorCallSucceeded("discarding crash records", [&] { crashRecords_->discardPendingCrashRecords(); });
        }
    } else {
        crashGate_->setEnabled(preferences.crashDiagnosticsEnabled);
    }

    startVendors();
}

void LiveObservabilityClient::capture(KorvelAnalyticsEventName event, const KorvelAnalyticsProperties& properties) {
    if (!analyticsGate_->isEnabled() || !postHogStarted_) return;
    // The event's properties are merged with the release and system properties before sending.
    auto sent = superProperties(configuration_, properties);
    vendorCallSucceeded("analytics capture",
                        [&] { postHogClient_->capture(std::string(rawValue(event)), std::move(sent)); });
}

void LiveObservabilityClient::captureFault(KorvelFaultCode code, KorvelPerformanceOperation operation) {
    if (!crashGate_->isEnabled() || !sentryStarted_) return;
    // The report carries only the operation and failure code as tags under one fixed message,
    // never the details of the failure.
    std::function<void(CrashScope&)> scope = [code, operation](CrashScope& tags) {
        tags.setTag("operation", std::string(rawValue(operation)));
        tags.setTag("failure_code", std::string(rawValue(code)));
    };
    vendorCallSucceeded("fault capture",
                        [&] { sentryClient_->captureMessage(std::string(faultMessage), std::move(scope)); });
}

void LiveObservabilityClient::addBreadcrumb(KorvelBreadcrumbEvent event, const std::optional<std::string>& category) {
    if (!crashGate_->isEnabled() || !sentryStarted_) return;
    auto breadcrumb = ObservabilitySanitizer::makeCrashBreadcrumb(
        event, category ? std::optional<std::string_view>(*category) : std::nullopt);
    vendorCallSucceeded("breadcrumb", [&] { sentryClient_->addBreadcrumb(std::move(breadcrumb)); });
}

// A fresh span id is returned even when crash reporting is off; only spans with a transaction are
// recorded, so finishing the others does nothing.
KorvelPerformanceSpan LiveObservabilityClient::startSpan(KorvelPerformanceOperation operation) {
    LibuuidUUIDGenerator generator;
    const KorvelPerformanceSpan span{generator.makeUUID()};
    if (!crashGate_->isEnabled() || !sentryStarted_) return span;
    const std::string name(rawValue(operation));
    std::shared_ptr<CrashTransaction> transaction;
    vendorCallSucceeded("span start", [&] { transaction = sentryClient_->startTransaction(name, name); });
    if (transaction) spans_.emplace(span.id, std::move(transaction));
    return span;
}

void LiveObservabilityClient::finishSpan(const KorvelPerformanceSpan& span, KorvelPerformanceOutcome outcome) {
    const auto found = spans_.find(span.id);
    if (found == spans_.end()) return;
    // The entry is removed before calling the client, so a throwing finish cannot leave it behind.
    const auto transaction = std::move(found->second);
    spans_.erase(found);
    vendorCallSucceeded("span finish", [&] {
        transaction->setData("outcome", std::string(rawValue(outcome)));
        transaction->finish();
    });
}

AnalyticsProperties
LiveObservabilityClient::superProperties(const std::optional<ObservabilityConfiguration>& configuration,
                                         const KorvelAnalyticsProperties& properties) {
    AnalyticsProperties sent;
    for (const auto& [property, value] : properties) {
        sent.emplace(std::string(rawValue(property)), analyticsPropertyValue(value));
    }
    // These keys are written after the event's own properties and replace any with the same name;
    // without a configuration only the event's properties are sent.
    if (configuration) {
        sent["release"] = configuration->release;
        sent["build"] = configuration->build;
        sent["channel"] = configuration->channel;
        sent["environment"] = std::string(rawValue(configuration->environment));
        sent["os_major"] = operatingSystemMajorVersion();
        sent["architecture"] = std::string(buildArchitecture());
    }
    return sent;
}

std::optional<AnalyticsClientEvent> LiveObservabilityClient::analyticsBeforeSend(const ConsentGate& analyticsGate,
                                                                                 AnalyticsClientEvent event) {
    if (!analyticsGate.isEnabled()) return std::nullopt;
    const auto name = korvelAnalyticsEventName(event.name);
    // An event name the app does not know is dropped.
    if (!name) return std::nullopt;
    std::set<std::string_view> allowed(commonPropertyNames.begin(), commonPropertyNames.end());
    for (const auto property : ObservabilitySanitizer::allowedProperties(*name)) allowed.insert(rawValue(property));
    // Only the common names and those the sanitizer allows for this event name survive.
    std::erase_if(event.properties, [&](const auto& entry) { return !allowed.contains(entry.first); });
    // Added after filtering so that it is always sent.
    event.properties["$geoip_disable"] = true;
    return event;
}

CrashReporterOptions LiveObservabilityClient::crashReporterOptions(const ObservabilityConfiguration& configuration,
                                                                   std::shared_ptr<const ConsentGate> crashGate) {
    CrashReporterOptions options;
    options.dsn = configuration.sentryDSN.value_or("");
    // A release of 2.1 with build 45 gives a name ending in "@2.1+45".
    options.releaseName = "com.velkarin.korvel@" + configuration.release + "+" + configuration.build;
    options.environment = std::string(rawValue(configuration.environment));
    options.sendDefaultPersonalInformation = false;
    options.networkBreadcrumbs = false;
    options.captureFailedRequests = false;
    options.networkTracking = false;
    options.automaticPerformanceTracing = false;
    options.fileIOTracing = false;
    options.coreDataTracing = false;
    options.automaticBreadcrumbTracking = false;
    options.logs = false;
    options.automaticSessionTracking = true;
    options.shutdownTimeInterval = std::chrono::milliseconds(0);
    options.appHangTracking = true;
    options.appHangTimeout = std::chrono::seconds(5);
    options.tracesSampleRate = configuration.traceSampleRate;
    // The callbacks share the gate, so consent withdrawn after start still stops events,
    // breadcrumbs and sending.
    options.beforeSend = [crashGate](CrashEvent event) -> std::optional<CrashEvent> {
        if (!crashGate->isEnabled()) return std::nullopt;
        return ObservabilitySanitizer::scrubCrashEvent(std::move(event));
    };
    options.beforeBreadcrumb = [crashGate](CrashBreadcrumb breadcrumb) -> std::optional<CrashBreadcrumb> {
        if (!crashGate->isEnabled()) return std::nullopt;
        return ObservabilitySanitizer::scrubCrashBreadcrumb(breadcrumb);
    };
    options.mayTransmit = [crashGate] { return crashGate->isEnabled(); };
    return options;
}

int64_t LiveObservabilityClient::operatingSystemMajorVersion() {
    // Computed once; the leading digits of the kernel release are read, so "6.5.0-generic" gives
    // 6, and a failing uname or a release without leading digits gives 0.
    static const int64_t major = [] {
        utsname system{};
        if (::uname(&system) != 0) return int64_t{0};
        const char* release = system.release;
        int64_t value = 0;
        const auto [end, error] = std::from_chars(release, release + std::strlen(release), value);
        return error == std::errc() && end != release ? value : int64_t{0};
    }();
    return major;
}

std::string_view LiveObservabilityClient::buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

void LiveObservabilityClient::startVendors() {
    // Nothing starts before configure or, unless allowed, under tests.
    if (!configuration_ || !mayRunVendorClients()) return;
    const auto& configuration = *configuration_;
    if (preferences_.analyticsEnabled) {
        if (const auto& token = configuration.postHogProjectToken) {
            // A purge or migration left unfinished earlier is tried again here; analytics starts
            // only once it succeeds.
            if (!postHogStorageReady_) postHogStorageReady_ = preparePostHogStorage(*token);
            if (postHogStorageReady_ && !postHogStarted_) startAnalyticsClient(configuration);
        }
    }
    // Crash reporting needs a DSN as well as consent.
    if (preferences_.crashDiagnosticsEnabled && !sentryStarted_ && configuration.sentryDSN) {
        auto options = crashReporterOptions(configuration, crashGate_);
        sentryStarted_ =
            vendorCallSucceeded("starting crash reporting", [&] { sentryClient_->start(std::move(options)); });
    }
}

bool LiveObservabilityClient::preparePostHogStorage(const std::string& projectToken) {
    // A purge owed since a withdrawal comes before a policy migration, since it removes more.
    if (postHogQueuePurger_->isPurgeRequired(projectToken)) return postHogQueuePurger_->purgeAllQueues(projectToken);
    if (postHogQueuePurger_->needsPolicyMigration(projectToken)) {
        return postHogQueuePurger_->purgeQueueFiles(projectToken);
    }
    return true;
}

void LiveObservabilityClient::startAnalyticsClient(const ObservabilityConfiguration& configuration) {
    AnalyticsClientConfiguration settings;
    settings.projectToken = *configuration.postHogProjectToken;
    settings.host = configuration.postHogHost;
    settings.captureApplicationLifecycleEvents = false;
    settings.captureScreenViews = false;
    settings.swizzling = false;
    settings.preloadFeatureFlags = false;
    settings.sendFeatureFlagEvent = false;
    settings.setDefaultPersonProperties = false;
    settings.errorTrackingAutoCapture = false;
    settings.processPersonProfiles = false;
    // A log filter that returns none drops every log record the client would send.
    settings.logBeforeSend.push_back(
        [](AnalyticsClientLogRecord) -> std::optional<AnalyticsClientLogRecord> { return std::nullopt; });
    std::shared_ptr<const ConsentGate> gate = analyticsGate_;
    settings.beforeSend.push_back(
        [gate](AnalyticsClientEvent event) { return analyticsBeforeSend(*gate, std::move(event)); });
    settings.mayTransmit = [gate] { return gate->isEnabled(); };
    // If setup or opt-in throws, the client counts as not started and a later startVendors tries
    // again.
    postHogStarted_ = vendorCallSucceeded("starting analytics", [&] {
        postHogClient_->setup(std::move(settings));
        postHogClient_->optIn();
    });
}

bool LiveObservabilityClient::mayRunVendorClients() const {
    // Test detection is overridden only when the collaborators allow it.
    return allowVendorClientsInTests_ || !isRunningUnderTests();
}

} // namespace korvel
