/*
 * Tests the live observability client. It maps the app's own vocabulary of events, faults,
 * breadcrumbs and spans onto two outside clients, an analytics client and a crash reporter, and
 * each one has its own consent flag. The fixture hands recording fakes and a scripted queue purger
 * to the client through a Collaborators bundle. Each test calls configure first, then drives
 * updatePreferences and the capture methods, and checks the fakes' call logs and recorded
 * payloads. The filters the client installs on the outside clients are taken from the fakes and
 * called directly, also from another thread and after the client is destroyed.
 */
#include "KorvelObservability/LiveObservabilityClient.h"
#include "KorvelObservability/NoopObservabilityClient.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "tests/KorvelObservability/LiveClientFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace korvel::live_observability_client_test {
namespace {

using testing::RecordingPostHogVendorClient;
using testing::RecordingSentryVendorClient;
using testing::ScriptedPostHogQueuePurger;

// Expected purger calls are built as "<call> " plus this token, so changing the token changes
// those expectations too.
constexpr const char* liveToken = "phc_projectToken1";

// Passing std::nullopt for the token or the DSN removes that credential, which keeps the matching
// outside client from starting even with consent on. The trailing 0.2 reappears as the crash
// reporter's tracesSampleRate.
ObservabilityConfiguration liveConfiguration(std::optional<std::string> token = liveToken,
                                             std::optional<std::string> dsn = "https://key@o1.ingest.example/42") {
    return ObservabilityConfiguration(ObservabilityEnvironment::production, "1.4.0", "412", "beta", std::move(dsn),
                                      std::move(token), ObservabilityConfiguration::defaultAnalyticsHost(), 0.2);
}

// The first flag gates analytics and the second gates crash diagnostics; the third field is 1 in
// every test.
ObservabilityPreferences consent(bool analytics, bool crash) { return ObservabilityPreferences{analytics, crash, 1}; }

// The live client over recording outside clients and a purger whose answers a test sets.
class LiveObservabilityClientTest : public ::testing::Test {
protected:
    // The same crash fake fills two collaborator slots. With allowVendorClientsInTests false, the
    // client sets its gates but starts neither outside client.
    std::unique_ptr<LiveObservabilityClient> makeClient(bool allowVendorClientsInTests = true) {
        return std::make_unique<LiveObservabilityClient>(
            LiveObservabilityClient::Collaborators{postHog, sentry, sentry, purger, allowVendorClientsInTests});
    }
    // Clears only the call logs, not the recorded payloads, so a test can compare just the calls
    // made after its setup phase.
    void clearCalls() {
        postHog->calls.clear();
        sentry->calls.clear();
        purger->calls.clear();
    }

    std::shared_ptr<RecordingPostHogVendorClient> postHog = std::make_shared<RecordingPostHogVendorClient>();
    std::shared_ptr<RecordingSentryVendorClient> sentry = std::make_shared<RecordingSentryVendorClient>();
    std::shared_ptr<ScriptedPostHogQueuePurger> purger = std::make_shared<ScriptedPostHogQueuePurger>();
    // Built from the three shared fakes at fixture construction. Tests that need fresh fake state
    // assign new values into the same objects and rebuild the client.
    std::unique_ptr<LiveObservabilityClient> client = makeClient();
};

// Each case sends one of every operation. It expects exactly one record of each kind only when
// consent is on and the clients have started, and zero otherwise.
TEST_F(LiveObservabilityClientTest, OperationsReachTheOutsideClientsOnlyWithConsentAndStarted) {
    const struct {
        const char* name;
        std::function<void(LiveObservabilityClient&)> arrange;
        bool reaches;
    } cases[] = {
        {"consent off, not started", [](auto& live) { live.configure(liveConfiguration(), consent(false, false)); },
         false},
        {"consent on, not started (no credentials)",
         [](auto& live) { live.configure(liveConfiguration(std::nullopt, std::nullopt), consent(true, true)); }, false},
        {"consent on, started", [](auto& live) { live.configure(liveConfiguration(), consent(true, true)); }, true},
        {"consent off, still started",
         [](auto& live) {
             live.configure(liveConfiguration(), consent(true, true));
             // The second configure, with consent off, must override the earlier start: a started
             // client still blocks every operation once consent is withdrawn.
             live.configure(liveConfiguration(), consent(false, false));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *postHog = RecordingPostHogVendorClient();
        *sentry = RecordingSentryVendorClient();
        // A new client per case, so no case inherits the configured state of the previous one.
        client = makeClient();
        c.arrange(*client);

        client->capture(KorvelAnalyticsEventName::appStarted, {});
        client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::deviceRefresh);
        client->addBreadcrumb(KorvelBreadcrumbEvent::deviceConnected, std::nullopt);
        const auto span = client->startSpan(KorvelPerformanceOperation::appStartup);
        client->finishSpan(span, KorvelPerformanceOutcome::succeeded);

        // One capture, one fault, one breadcrumb and one finished span each give at most one
        // record in the matching fake list.
        const size_t expected = c.reaches ? 1 : 0;
        EXPECT_EQ(postHog->captured.size(), expected);
        EXPECT_EQ(sentry->messages.size(), expected);
        EXPECT_EQ(sentry->breadcrumbs.size(), expected);
        EXPECT_EQ(sentry->transactions.size(), expected);
    }
}

// Operations asked for while consent is off are dropped, not buffered. After enabling, the call
// logs hold only the start sequence.
TEST_F(LiveObservabilityClientTest, WhatWasAskedWhileOffIsNotReplayedAfterEnabling) {
    client->configure(liveConfiguration(), consent(false, false));
    client->capture(KorvelAnalyticsEventName::appStarted, {});
    client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::appStartup);
    client->addBreadcrumb(KorvelBreadcrumbEvent::deviceConnected, std::nullopt);

    client->updatePreferences(consent(true, true));

    ASSERT_TRUE(client->isPostHogStarted());
    ASSERT_TRUE(client->isSentryStarted());
    // setup then optIn with no capture between them shows that the earlier capture was never
    // replayed.
    EXPECT_EQ(postHog->calls, (std::vector<std::string>{"setup", "optIn"}));
    // Crash records pending from an earlier run were discarded at configure, while crash consent
    // was off, before start ran.
    EXPECT_EQ(sentry->calls, (std::vector<std::string>{"discardPendingCrashRecords", "start"}));
}

// postHog->send runs the fake's stored beforeSend chain, which is the filter the live client
// installed, on an event captured through the live client.
TEST_F(LiveObservabilityClientTest, CapturedEventsKeepOnlyAllowedAndCommonPropertiesWhenSent) {
    client->configure(liveConfiguration(), consent(true, false));
    // reason is present at capture, but the send filter removes it while source passes.
    client->capture(KorvelAnalyticsEventName::mainWindowOpened,
                    {{KorvelAnalyticsProperty::source, KorvelAnalyticsValue::category("menu_bar")},
                     {KorvelAnalyticsProperty::reason, KorvelAnalyticsValue::category("timeout")}});
    ASSERT_EQ(postHog->captured.size(), 1u);
    // Copied so the test can add a property before sending it through the filter.
    auto captured = postHog->captured.front();
    EXPECT_EQ(captured.name, "main_window_opened");
    EXPECT_EQ(captured.properties.at("reason"), AnalyticsPropertyValue(std::string("timeout")));
    // The analytics client adds properties of its own; they go too.
    captured.properties["$lib"] = std::string("korvel");

    // The filter drops reason and the added $lib, and adds the common properties and
    // $geoip_disable.
    const auto sent = postHog->send(captured);

    ASSERT_TRUE(sent.has_value());
    // Six common properties: four come from the configuration, plus os_major and architecture.
    // Together with the geoip flag and the one allowed property this makes eight entries.
    const AnalyticsProperties expected = {
        {"source", std::string("menu_bar")},
        {"release", std::string("1.4.0")},
        {"build", std::string("412")},
        {"channel", std::string("beta")},
        {"environment", std::string("production")},
        {"os_major", LiveObservabilityClient::operatingSystemMajorVersion()},
        {"architecture", std::string(LiveObservabilityClient::buildArchitecture())},
        {"$geoip_disable", true},
    };
    EXPECT_EQ(sent->properties, expected);
    EXPECT_GT(LiveObservabilityClient::operatingSystemMajorVersion(), 0);
#if defined(__x86_64__)
    EXPECT_EQ(LiveObservabilityClient::buildArchitecture(), "x86_64");
#endif

    // Names are checked against the vocabulary case-sensitively; an unknown or differently cased
    // name makes send return nullopt.
    EXPECT_EQ(postHog->send({"custom_event", {}}), std::nullopt) << "a name outside the vocabulary";
    EXPECT_EQ(postHog->send({"Main_Window_Opened", {}}), std::nullopt) << "names match exactly";
    client->updatePreferences(consent(false, false));
    // The filter reads the current consent when it runs, so the same event that passed before is
    // now dropped and the transmit gate is closed.
    EXPECT_EQ(postHog->send(captured), std::nullopt) << "consent withdrawn before sending";
    EXPECT_FALSE(postHog->configuration->mayTransmit());
}

// superProperties keeps each value's kind. Milliseconds and integer become int64_t, boolean
// becomes bool, category becomes string.
TEST_F(LiveObservabilityClientTest, PropertyValuesKeepTheirKindAndCommonOnesNeedAConfiguration) {
    const KorvelAnalyticsProperties properties = {
        {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(1500)},
        {KorvelAnalyticsProperty::onboardingVersion, KorvelAnalyticsValue::integer(3)},
        {KorvelAnalyticsProperty::hasAppBinding, KorvelAnalyticsValue::boolean(true)},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category("succeeded")},
    };
    const AnalyticsProperties expected = {
        {"duration_ms", int64_t{1500}},
        {"onboarding_version", int64_t{3}},
        {"has_app_binding", true},
        {"outcome", std::string("succeeded")},
    };
    // Without a configuration only the given properties are returned.
    EXPECT_EQ(LiveObservabilityClient::superProperties(std::nullopt, properties), expected);
    // With a configuration it adds six common keys. The geoip flag seen at send time does not come
    // from superProperties.
    EXPECT_EQ(LiveObservabilityClient::superProperties(liveConfiguration(), properties).size(), expected.size() + 6);
}

TEST_F(LiveObservabilityClientTest, AnalyticsClientIsSetUpWithNothingAutomaticAndItsLogsDropped) {
    client->configure(liveConfiguration(), consent(true, false));

    ASSERT_TRUE(postHog->configuration.has_value());
    const auto& settings = *postHog->configuration;
    EXPECT_EQ(settings.projectToken, liveToken);
    // The default analytics host from the configuration is passed through as this URL.
    EXPECT_EQ(settings.host, "https://us.i.posthog.com");
    // Every automatic capture feature, flag preloading and person-profile processing must be off.
    for (const bool setting :
         {settings.captureApplicationLifecycleEvents, settings.captureScreenViews, settings.swizzling,
          settings.preloadFeatureFlags, settings.sendFeatureFlagEvent, settings.setDefaultPersonProperties,
          settings.errorTrackingAutoCapture, settings.processPersonProfiles}) {
        EXPECT_FALSE(setting);
    }
    ASSERT_EQ(settings.logBeforeSend.size(), 1u);
    // The single log filter drops records; here a plain message comes back as nullopt.
    EXPECT_FALSE(settings.logBeforeSend.front()(AnalyticsClientLogRecord{"queue flushed"}).has_value());
    EXPECT_EQ(settings.beforeSend.size(), 1u);
    EXPECT_TRUE(settings.mayTransmit());
    // setup must come before optIn.
    EXPECT_EQ(postHog->calls, (std::vector<std::string>{"setup", "optIn"}));
}

// Fault text ignores the fault code. Breadcrumb categories come from a fixed set, and anything
// outside it falls back to device.
TEST_F(LiveObservabilityClientTest, FaultIsAFixedMessageWithExactlyTwoTagsAndBreadcrumbsComeFromTheVocabulary) {
    client->configure(liveConfiguration(), consent(false, true));

    client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::deviceSettingWrite);
    client->addBreadcrumb(KorvelBreadcrumbEvent::receiverTargetSwitched, std::nullopt);
    client->addBreadcrumb(KorvelBreadcrumbEvent::deviceConnected, "Bluetooth");
    client->addBreadcrumb(KorvelBreadcrumbEvent::deviceDisconnected, "kitchen");

    ASSERT_EQ(sentry->messages.size(), 1u);
    // The message is the same fixed text whatever code or operation is passed.
    EXPECT_EQ(sentry->messages[0].text, "korvel_operation_failed");
    // Exactly two tags: the operation in its dotted form, and the failure code.
    EXPECT_EQ(sentry->messages[0].tags,
              (std::map<std::string, std::string>{{"operation", "device.setting_write"}, {"failure_code", "unknown"}}));
    ASSERT_EQ(sentry->breadcrumbs.size(), 3u);
    // "Bluetooth" is accepted and lowercased. "kitchen" is not in the set and becomes "device",
    // the same category used when no detail is given.
    const struct {
        std::string message;
        std::string category;
    } expected[] = {
        {"receiver_target_switched", "device"},
        {"device_connected", "bluetooth"},
        {"device_disconnected", "device"},
    };
    for (size_t index = 0; index < 3; ++index) {
        const auto& breadcrumb = sentry->breadcrumbs[index];
        EXPECT_EQ(breadcrumb.message, expected[index].message);
        EXPECT_EQ(breadcrumb.category, expected[index].category);
        EXPECT_EQ(breadcrumb.level, CrashLevel::info);
        EXPECT_EQ(breadcrumb.type, "default");
        EXPECT_TRUE(breadcrumb.data.empty());
    }
}

// A span is recorded only if crash consent was on at its start, and only its first finish counts.
TEST_F(LiveObservabilityClientTest, SpansRecordOnlyWhatStartedWithConsentAndFinishOnce) {
    client->configure(liveConfiguration(), consent(false, false));
    // Started while crash consent is off, so no transaction exists; finishing it after consent
    // comes on records nothing.
    const auto startedWhileOff = client->startSpan(KorvelPerformanceOperation::deviceDiscovery);
    client->updatePreferences(consent(false, true));
    client->finishSpan(startedWhileOff, KorvelPerformanceOutcome::succeeded);
    EXPECT_TRUE(sentry->transactions.empty());

    const auto span = client->startSpan(KorvelPerformanceOperation::profileApply);
    // Handles differ even when no transaction backs one.
    EXPECT_NE(span, startedWhileOff);
    ASSERT_EQ(sentry->transactions.size(), 1u);
    const auto transaction = sentry->transactions[0];
    EXPECT_EQ(transaction->name, "profile.apply");
    EXPECT_EQ(transaction->operation, "profile.apply");
    // The second finish is ignored: finishCount stays 1 and the data keeps the first outcome, in
    // snake case.
    client->finishSpan(span, KorvelPerformanceOutcome::readbackFailed);
    client->finishSpan(span, KorvelPerformanceOutcome::succeeded);
    EXPECT_EQ(transaction->finishCount, 1);
    EXPECT_EQ(transaction->data, (std::map<std::string, std::string>{{"outcome", "readback_failed"}}));

    // A withdrawal forgets open spans, also once consent comes back.
    const auto open = client->startSpan(KorvelPerformanceOperation::updateCheck);
    // Going off and back on forgets the open span, so finishing it later neither finishes nor
    // annotates transaction 1.
    client->updatePreferences(consent(false, false));
    client->updatePreferences(consent(false, true));
    client->finishSpan(open, KorvelPerformanceOutcome::succeeded);
    ASSERT_EQ(sentry->transactions.size(), 2u);
    EXPECT_EQ(sentry->transactions[1]->finishCount, 0);
    EXPECT_TRUE(sentry->transactions[1]->data.empty());
}

TEST_F(LiveObservabilityClientTest, NoopClientGivesANewSpanEveryTime) {
    NoopObservabilityClient noop;
    std::set<UUID> ids;
    // Three starts put three distinct ids into the set.
    for (int index = 0; index < 3; ++index) ids.insert(noop.startSpan(KorvelPerformanceOperation::appStartup).id);
    EXPECT_EQ(ids.size(), 3u);
}

// The crash reporter's options and filters are checked while crash consent is on, then again after
// it is withdrawn.
TEST_F(LiveObservabilityClientTest, CrashReporterStartsWithItsOptionsAndFiltersGatedOnCrashConsent) {
    client->configure(liveConfiguration(), consent(false, true));
    ASSERT_TRUE(sentry->options.has_value());
    const auto& options = *sentry->options;
    EXPECT_EQ(options.dsn, "https://key@o1.ingest.example/42");
    // The release name has the form identifier@version+build, using version 1.4.0 and build 412
    // from the configuration.
    EXPECT_EQ(options.releaseName, "com.velkarin.korvel@1.4.0+412");
    EXPECT_EQ(options.environment, "production");
    for (const bool off :
         {options.sendDefaultPersonalInformation, options.networkBreadcrumbs, options.captureFailedRequests,
          options.networkTracking, options.automaticPerformanceTracing, options.fileIOTracing, options.coreDataTracing,
          options.automaticBreadcrumbTracking, options.logs}) {
        EXPECT_FALSE(off);
    }
    // Session tracking stays on while the other automatic features are off.
    EXPECT_TRUE(options.automaticSessionTracking);
    EXPECT_EQ(options.shutdownTimeInterval, std::chrono::milliseconds(0));
    EXPECT_TRUE(options.appHangTracking);
    EXPECT_EQ(options.appHangTimeout, std::chrono::seconds(5));
    // Taken from the configuration's sample rate, 0.2.
    EXPECT_EQ(options.tracesSampleRate, 0.2);

    // Free text in the message, a user, and an extra tag: these show what the filter strips.
    CrashEvent event;
    event.message = "could not open /home/alice/x";
    event.user = CrashUser{"42", "alice", std::nullopt, std::nullopt};
    event.tags = std::map<std::string, std::string>{{"operation", "app.startup"}, {"host", "alice-laptop"}};
    CrashBreadcrumb breadcrumb;
    breadcrumb.message = "device_connected";
    breadcrumb.category = "Bluetooth";

    // The filter replaces the message with the fixed text, removes the user and keeps only the
    // operation tag.
    const auto scrubbed = options.beforeSend(event);
    ASSERT_TRUE(scrubbed.has_value());
    EXPECT_EQ(scrubbed->message, "korvel_operation_failed");
    EXPECT_EQ(scrubbed->user, std::nullopt);
    EXPECT_EQ(scrubbed->tags, (std::map<std::string, std::string>{{"operation", "app.startup"}}));
    // The category is lowercased to the vocabulary's form.
    const auto rebuilt = options.beforeBreadcrumb(breadcrumb);
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->category, "bluetooth");
    // Checked as set before it is called, since calling an empty std::function throws.
    ASSERT_TRUE(options.mayTransmit);
    EXPECT_TRUE(options.mayTransmit());

    // The filters read the consent live, so the same event and breadcrumb are now dropped.
    client->updatePreferences(consent(false, false));
    EXPECT_EQ(options.beforeSend(event), std::nullopt);
    EXPECT_EQ(options.beforeBreadcrumb(breadcrumb), std::nullopt);
    // The session updates, which no filter sees, stop too: closing sends no session end.
    EXPECT_FALSE(options.mayTransmit());
}

// The outside clients call the filters on threads of their own while the main thread changes the
// consent; the filters also outlive the client.
TEST_F(LiveObservabilityClientTest, FiltersCalledFromAnotherThreadWhileConsentToggles) {
    // Both consents on, so filters are installed on both fakes.
    client->configure(liveConfiguration(), consent(true, true));
    // Copies of the filters are kept, so they can still be called after client.reset below.
    const auto crashBeforeSend = sentry->options->beforeSend;
    const auto crashBeforeBreadcrumb = sentry->options->beforeBreadcrumb;
    const auto analyticsBeforeSend = postHog->configuration->beforeSend.front();
    const auto mayTransmit = postHog->configuration->mayTransmit;

    CrashEvent event;
    event.message = "free text";
    CrashBreadcrumb breadcrumb;
    breadcrumb.message = "device_connected";
    // "x" is not an allowed property, so any event that passes with it still present counts as
    // unscrubbed.
    const AnalyticsClientEvent analyticsEvent{"app_started", {{"launch_reason", std::string("user")}, {"x", true}}};

    std::atomic<bool> stop = false;
    std::atomic<int> unscrubbed = 0;
    // Counts every output that passed a filter unscrubbed. Being dropped, or passing scrubbed, is
    // both acceptable.
    std::thread sender([&] {
        while (!stop) {
            if (const auto sent = crashBeforeSend(event); sent && sent->message != "korvel_operation_failed") {
                ++unscrubbed;
            }
            // A breadcrumb without a category must come back as "device".
            if (const auto sent = crashBeforeBreadcrumb(breadcrumb); sent && sent->category != "device") ++unscrubbed;
            if (const auto sent = analyticsBeforeSend(analyticsEvent); sent && sent->properties.contains("x")) {
                ++unscrubbed;
            }
            static_cast<void>(mayTransmit());
        }
    });
    // Analytics is on in odd rounds, crash is on unless the round is divisible by 3; for example,
    // round 3 gives analytics on and crash off.
    for (int round = 0; round < 200; ++round) {
        client->updatePreferences(consent(round % 2 == 1, round % 3 != 0));
    }
    client->updatePreferences(consent(false, false));
    // Destroys the client while the thread is still calling its filters.
    client.reset();
    stop = true;
    sender.join();

    EXPECT_EQ(unscrubbed, 0);
    // With consent withdrawn before destruction, every kept filter drops and the gate stays
    // closed.
    EXPECT_EQ(crashBeforeSend(event), std::nullopt);
    EXPECT_EQ(crashBeforeBreadcrumb(breadcrumb), std::nullopt);
    EXPECT_EQ(analyticsBeforeSend(analyticsEvent), std::nullopt);
    EXPECT_FALSE(mayTransmit());
}

TEST_F(LiveObservabilityClientTest, UnderTestsNeitherOutsideClientStartsButTheGatesAreSet) {
    // Rebuilt so that vendor clients are not allowed to start.
    client = makeClient(false);
    client->configure(liveConfiguration(), consent(true, true));

    EXPECT_TRUE(client->isAnalyticsEnabled());
    EXPECT_TRUE(client->isCrashDiagnosticsEnabled());
    EXPECT_FALSE(client->isPostHogStarted());
    EXPECT_FALSE(client->isSentryStarted());
    EXPECT_TRUE(postHog->calls.empty());
    EXPECT_TRUE(sentry->calls.empty());

    // The program's own client is built that way.
    LiveObservabilityClient program(std::make_shared<InMemoryUserDefaults>(), [](std::function<void()>) {});
    // No token, both consents on: the gate is set, yet the crash reporter does not start under
    // tests.
    program.configure(liveConfiguration(std::nullopt), consent(true, true));
    EXPECT_TRUE(program.isCrashDiagnosticsEnabled());
    EXPECT_FALSE(program.isSentryStarted());
}

TEST_F(LiveObservabilityClientTest, ConsentTransitions) {
    enum class Channel { analytics, crash };
    // An analytics withdrawal marks a purge as required for the token, then purges all queues.
    const auto purge = std::vector<std::string>{std::string("markPurgeRequired ") + liveToken,
                                                std::string("purgeAllQueues ") + liveToken};
    using Calls = std::vector<std::string>;
    const struct {
        const char* name;
        Channel channel;
        bool before;
        bool after;
        Calls vendorCalls; // of the channel's outside client, during the change
        Calls purgerCalls;
    } cases[] = {
        {"analytics off to off", Channel::analytics, false, false, {}, {}},
        {"analytics off to on", Channel::analytics, false, true, {"setup", "optIn"}, {}},
        {"analytics on to on", Channel::analytics, true, true, {}, {}},
        {"analytics on to off", Channel::analytics, true, false, {"optOut", "close"}, purge},
        {"crash off to off", Channel::crash, false, false, {}, {}},
        {"crash off to on", Channel::crash, false, true, {"start"}, {}},
        {"crash on to on", Channel::crash, true, true, {}, {}},
        {"crash on to off", Channel::crash, true, false, {"close", "discardPendingCrashRecords"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool analytics = c.channel == Channel::analytics;
        *postHog = RecordingPostHogVendorClient();
        *sentry = RecordingSentryVendorClient();
        *purger = ScriptedPostHogQueuePurger();
        client = makeClient();
        // Only the channel under test can be on; the other channel is off throughout.
        client->configure(liveConfiguration(), consent(analytics && c.before, !analytics && c.before));
        // Cleared after configure so that only the calls made by the change are compared.
        clearCalls();

        client->updatePreferences(consent(analytics && c.after, !analytics && c.after));

        EXPECT_EQ(analytics ? client->isAnalyticsEnabled() : client->isCrashDiagnosticsEnabled(), c.after);
        EXPECT_EQ(analytics ? client->isPostHogStarted() : client->isSentryStarted(), c.after);
        // On to off: analytics opts out, closes, then purges; the crash reporter closes, then
        // discards pending records.
        EXPECT_EQ(analytics ? postHog->calls : sentry->calls, c.vendorCalls);
        EXPECT_EQ(purger->calls, c.purgerCalls);
        EXPECT_TRUE((analytics ? sentry->calls : postHog->calls).empty()) << "the other channel is untouched";
    }
}

TEST_F(LiveObservabilityClientTest, StoragePreparationBeforeTheAnalyticsClientStarts) {
    using Calls = std::vector<std::string>;
    // Leading space, because the fake logs each call as "<call> <token>".
    const auto token = std::string(" ") + liveToken;
    const struct {
        const char* name;
        bool purgeRequired;
        bool policyMigrationNeeded;
        bool purgeSucceeds;
        Calls purgeCalls; // after the storage check of configure
        bool started;
    } cases[] = {
        {"storage ready", false, false, true, {}, true},
        {"pending purge", true, false, true, {"isPurgeRequired" + token, "purgeAllQueues" + token}, true},
        {"older privacy policy",
         false,
         true,
         true,
         {"isPurgeRequired" + token, "needsPolicyMigration" + token, "purgeQueueFiles" + token},
         true},
        {"purge fails", true, false, false, {"isPurgeRequired" + token, "purgeAllQueues" + token}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *postHog = RecordingPostHogVendorClient();
        *purger = ScriptedPostHogQueuePurger();
        purger->purgeRequired = c.purgeRequired;
        purger->policyMigrationNeeded = c.policyMigrationNeeded;
        purger->purgeSucceeds = c.purgeSucceeds;
        client = makeClient();

        client->configure(liveConfiguration(), consent(true, false));

        // configure always asks isPurgeRequired first. If no purge is pending it then asks
        // needsPolicyMigration; the calls after this prefix are the case's own.
        const Calls check = c.purgeRequired ? Calls{"isPurgeRequired" + token}
                                            : Calls{"isPurgeRequired" + token, "needsPolicyMigration" + token};
        ASSERT_GE(purger->calls.size(), check.size());
        EXPECT_EQ(Calls(purger->calls.begin(), purger->calls.begin() + check.size()), check);
        EXPECT_EQ(Calls(purger->calls.begin() + check.size(), purger->calls.end()), c.purgeCalls);
        // A failed purge leaves both the started flag and storage readiness false.
        EXPECT_EQ(client->isPostHogStarted(), c.started);
        EXPECT_EQ(client->isPostHogStorageReady(), c.started);
    }

    // After a failed purge, consent kept on tries again at the next change.
    purger->purgeSucceeds = true;
    // After the last case, whose purge failed, a purge that now succeeds lets the next preference
    // change retry and start, even though analytics consent did not change.
    client->updatePreferences(consent(true, true));
    EXPECT_TRUE(client->isPostHogStarted());
}

TEST_F(LiveObservabilityClientTest, MissingCredentialStartsOnlyTheOtherClient) {
    // Without a token the analytics client does not start, but storage counts as ready and the
    // purger is never asked.
    client->configure(liveConfiguration(std::nullopt), consent(true, true));
    EXPECT_FALSE(client->isPostHogStarted());
    EXPECT_TRUE(client->isPostHogStorageReady());
    EXPECT_TRUE(client->isSentryStarted());
    EXPECT_TRUE(purger->calls.empty());

    *sentry = RecordingSentryVendorClient();
    client = makeClient();
    // Without a DSN only the crash reporter stays unstarted.
    client->configure(liveConfiguration(liveToken, std::nullopt), consent(true, true));
    EXPECT_TRUE(client->isPostHogStarted());
    EXPECT_FALSE(client->isSentryStarted());

    // A withdrawal without a token leaves the storage not ready.
    client = makeClient();
    client->configure(liveConfiguration(std::nullopt), consent(true, false));
    // Withdrawing analytics consent without a token leaves storage not ready.
    client->updatePreferences(consent(false, false));
    EXPECT_FALSE(client->isPostHogStorageReady());
}

TEST_F(LiveObservabilityClientTest, CrashRecordsOfAnEarlierRunAreDiscardedWithoutCrashConsent) {
    client->configure(liveConfiguration(), consent(true, false));
    // Crash consent off at configure discards pending crash records, even with analytics on.
    EXPECT_EQ(sentry->calls, (std::vector<std::string>{"discardPendingCrashRecords"}));

    *sentry = RecordingSentryVendorClient();
    client = makeClient();
    client->configure(liveConfiguration(), consent(true, true));
    // With crash consent on, configure only starts the reporter and discards nothing.
    EXPECT_EQ(sentry->calls, (std::vector<std::string>{"start"}));
}

} // namespace
} // namespace korvel::live_observability_client_test
