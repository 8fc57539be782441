// The program's observability as a whole: the live client over the real analytics and crash
// reporting clients and the real queue purge, both services played by one loopback server.

#include "KorvelObservability/FileSystemPostHogQueuePurger.h"
#include "KorvelObservability/KorvelAnalyticsPropertiesBuilder.h"
#include "KorvelObservability/LiveObservabilityClient.h"
#include "KorvelObservability/LivePostHogVendorClient.h"
#include "KorvelObservability/LiveSentryVendorClient.h"
#include "KorvelObservability/PostHogStorageFileManaging.h"
#include "KorvelObservability/PostHogStorageLayout.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/files/FixedApplicationSupportLocator.h"
#include "tests/KorvelObservability/LoopbackHTTPServer.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

namespace korvel::observability_end_to_end_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Property = KorvelAnalyticsProperty;
using SendOutcome = LivePostHogVendorClient::SendOutcome;

// The token also names the queue folder inside the bundle folder; see tokenFolder.
constexpr const char* endToEndToken = "phc_endToEndToken42";
constexpr const char* endToEndBundle = "com.velkarin.korvel";
// Put into the DSN; the fault test expects it back in the X-Sentry-Auth header.
constexpr const char* endToEndSentryKey = "e2epublickey";
// Long enough never to run out on a loaded machine; only a broken client waits this long.
constexpr auto endToEndPatience = 20s;

// One request to the envelope endpoint as the handler splits it: the path, the auth header, the
// second body line as the item header, and the rest as the payload.
struct EndToEndEnvelope {
    std::string path;
    std::string auth;
    json itemHeader;
    json payload;

    // A header that failed to parse is a discarded json value and not an object, so it never
    // counts as an event.
    bool isEvent() const { return itemHeader.is_object() && itemHeader.value("type", "") == "event"; }
};

// The test's main loop: keeps what the crash client posts until the test runs it.
class EndToEndMainLoop {
public:
    // The poster queues work instead of running it, so the crash client's main-thread work runs
    // only on the test thread, inside runPending.
    LiveSentryVendorClient::MainThreadPoster poster() {
        return [this](std::function<void()> work) {
            const std::lock_guard lock(mutex_);
            pending_.push_back(std::move(work));
        };
    }

    // Swaps the queue out under the lock and runs it unlocked, so work that posts more work cannot
    // deadlock; that new work waits for the next call.
    void runPending() {
        std::vector<std::function<void()>> work;
        {
            const std::lock_guard lock(mutex_);
            work.swap(pending_);
        }
        for (auto& item : work) item();
    }

    // What a client that is gone left behind must never run.
    void discardPending() {
        // Called between rounds, so work posted by the previous round's client is never run after
        // that client is gone.
        const std::lock_guard lock(mutex_);
        pending_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};

// Both outside services on loopback: analytics batches and crash envelopes, each recorded.
class EndToEndServer {
public:
    struct Received {
        std::vector<json> batches;
        std::vector<EndToEndEnvelope> envelopes;

        // Filters envelopes down to event items; other item types and unparsed bodies are dropped.
        std::vector<EndToEndEnvelope> events() const {
            std::vector<EndToEndEnvelope> found;
            for (const auto& envelope : envelopes) {
                if (envelope.isEvent()) found.push_back(envelope);
            }
            return found;
        }
        // Flattens each batch's "batch" array in arrival order; at() throws if a body lacks those
        // keys, as an unparsed body does.
        std::vector<std::string> eventNames() const {
            std::vector<std::string> names;
            for (const auto& batch : batches) {
                for (const auto& event : batch.at("batch")) names.push_back(event.at("event").get<std::string>());
            }
            return names;
        }
    };

    int port() const { return server_.port(); }
    std::string baseURL() const { return server_.baseURL(); }

    // A copy taken under the lock, so the test can read it while handlers keep appending.
    Received received() const { return received_.snapshot(); }

    // Runs the main loop's work while it waits: the crash client's hang watchdog pings through it.
    bool waitUntil(const std::function<bool(const Received&)>& done, EndToEndMainLoop& mainLoop) {
        // One overall deadline, polled in 10 ms slices so that pending main-loop work runs between
        // waits; returns false once it passes.
        const auto deadline = std::chrono::steady_clock::now() + endToEndPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            mainLoop.runPending();
            // waitFor checks `done` before it sleeps, so a condition that already holds returns at
            // once.
            if (received_.waitFor(done, 10ms)) return true;
        }
        return false;
    }

private:
    // Declared before server_, so it is constructed first and destroyed last; handlers can write
    // into it until server_'s destructor has stopped and joined the listening thread.
    testing::LoopbackReceived<Received> received_;
    testing::LoopbackHTTPServer server_{[this](httplib::Server& server) {
        // The batch body is parsed without exceptions; a body that does not parse is stored as a
        // discarded value.
        server.Post("/batch/", [this](const httplib::Request& request, httplib::Response& response) {
            received_.change(
                [&](Received& received) { received.batches.push_back(json::parse(request.body, nullptr, false)); });
            response.status = 200;
            response.set_content(R"({"status":"Ok"})", "application/json");
        });
        // The pattern accepts any numeric project; the DSN's trailing /77 gives /api/77/envelope/.
        server.Post(R"(/api/\d+/envelope/)", [this](const httplib::Request& request, httplib::Response& response) {
            EndToEndEnvelope envelope;
            envelope.path = request.path;
            envelope.auth = request.get_header_value("X-Sentry-Auth");
            const auto& body = request.body;
            // The body is newline-separated: the envelope header (ignored), the item header, then
            // the payload. "{..}\n{"type":"event"}\n{..}" yields an event item; with fewer than
            // two newlines both fields stay null.
            const auto first = body.find('\n');
            const auto second = body.find('\n', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                envelope.itemHeader = json::parse(body.substr(first + 1, second - first - 1), nullptr, false);
                envelope.payload = json::parse(body.substr(second + 1), nullptr, false);
            }
            received_.change([&](Received& received) { received.envelopes.push_back(std::move(envelope)); });
            response.status = 200;
            response.set_content("{}", "application/json");
        });
    }};
};

// Reads only the first line, which is all the anonymous-id comparison needs.
std::string endToEndFileContent(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Lists .crashrecord files only, and returns an empty list while the folder does not exist yet.
std::vector<fs::path> endToEndCrashRecords(const fs::path& folder) {
    std::vector<fs::path> records;
    if (!fs::exists(folder)) return records;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".crashrecord") records.push_back(entry.path());
    }
    return records;
}

class ObservabilityEndToEndTest : public ::testing::Test {
protected:
    // The crash client fills two collaborator roles, so it is shared rather than owned by the
    // observability client alone.
    struct Program {
        std::shared_ptr<LivePostHogVendorClient> analytics;
        std::shared_ptr<LiveSentryVendorClient> crash;
        std::unique_ptr<LiveObservabilityClient> client;
    };

    testing::TemporaryFolder folder;
    fs::path applicationSupport = folder.path() / "share";
    fs::path bundleFolder = applicationSupport / endToEndBundle;
    fs::path tokenFolder = bundleFolder / endToEndToken;
    // Computed the same way the client computes it, so the forked child and the later program use
    // the same folder.
    fs::path crashRecords = LiveSentryVendorClient::defaultCrashRecordsDirectory(
        FixedApplicationSupportLocator(applicationSupport), endToEndBundle);
    std::shared_ptr<InMemoryUserDefaults> userDefaults = std::make_shared<InMemoryUserDefaults>();
    EndToEndMainLoop mainLoop;
    // Optional so the server is created lazily: the crash test must fork before its listening
    // thread exists.
    std::optional<EndToEndServer> server_;

    // Filled by afterSenderBatch on the analytics sending thread and read by waitForSentBatches.
    std::mutex senderMutex;
    std::condition_variable senderChanged;
    std::vector<SendOutcome> senderOutcomes;

    // Creates the server on first use; every test except the crash test does this through
    // startProgram.
    EndToEndServer& server() {
        if (!server_) server_.emplace();
        return *server_;
    }

    // The program's client as `makeLiveVendorClients` builds it, pointed at the loopback server
    // and the temporary folder; the analytics client sends once two events wait.
    Program startProgram() {
        LivePostHogVendorClient::Options analyticsOptions;
        analyticsOptions.applicationSupport = std::make_shared<FixedApplicationSupportLocator>(applicationSupport);
        analyticsOptions.bundleIdentifier = endToEndBundle;
        analyticsOptions.endpointBaseURL = server().baseURL();
        // With a threshold of two and a one-hour delay, a batch goes out only once two events
        // wait, never by timer during a test.
        analyticsOptions.batching.sendThreshold = 2;
        analyticsOptions.batching.maxDelay = 1h;
        // The queue's work runs at once, so a test can look at the queue file after a capture.
        analyticsOptions.queueWorker = [](std::function<void()> job) { job(); };
        // Records each batch outcome under the lock, then wakes waitForSentBatches.
        analyticsOptions.afterSenderBatch = [this](SendOutcome outcome) {
            {
                const std::lock_guard lock(senderMutex);
                senderOutcomes.push_back(outcome);
            }
            senderChanged.notify_all();
        };
        Program program;
        program.analytics = std::make_shared<LivePostHogVendorClient>(std::move(analyticsOptions));
        // The crash client posts its main-thread work to the test's loop, which runs only inside
        // waitUntil.
        program.crash = std::make_shared<LiveSentryVendorClient>(mainLoop.poster(), crashRecords);
        auto purger = std::make_shared<FileSystemPostHogQueuePurger>(std::make_shared<LocalPostHogStorageFileManager>(),
                                                                     applicationSupport, std::string(endToEndBundle),
                                                                     userDefaults);
        program.client = std::make_unique<LiveObservabilityClient>(LiveObservabilityClient::Collaborators{
            program.analytics, program.crash, program.crash, std::move(purger), true});
        return program;
    }

    ObservabilityConfiguration configuration() {
        // Candidate environment with rate 1.0; the DSN points at the loopback port with project
        // 77, so envelopes arrive at /api/77/envelope/.
        return ObservabilityConfiguration(
            ObservabilityEnvironment::candidate, "1.4.0", "412", "beta",
            "http://" + std::string(endToEndSentryKey) + "@127.0.0.1:" + std::to_string(server().port()) + "/77",
            std::string(endToEndToken), ObservabilityConfiguration::defaultAnalyticsHost(), 1.0);
    }

    static ObservabilityPreferences consent(bool analytics, bool crash) { return {analytics, crash, 1}; }

    // Waits until the analytics sending thread has finished `count` sent batches, its queue updated.
    bool waitForSentBatches(std::size_t count) {
        // Only `sent` outcomes count; any other outcome leaves the wait running until the
        // deadline.
        std::unique_lock lock(senderMutex);
        return senderChanged.wait_for(lock, endToEndPatience, [&] {
            return static_cast<std::size_t>(
                       std::count(senderOutcomes.begin(), senderOutcomes.end(), SendOutcome::sent)) >= count;
        });
    }

    // Unpacks a built event into the name and properties that capture takes.
    static void capture(LiveObservabilityClient& client, const KorvelAnalyticsEvent& event) {
        client.capture(event.name(), event.properties());
    }

    // A child process starts a crash client on the records folder and dies of SIGSEGV. Called
    // before the server exists: the child must be forked from a process without other threads.
    void crashInAChildProcess() {
        // A child forked from a process that has other threads gets only the forking thread, so
        // the server's listener must not exist yet.
        ASSERT_FALSE(server_) << "fork before any thread runs";
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // The default action, not the sanitizer's report, comes after the handler; no core file.
            std::signal(SIGSEGV, SIG_DFL);
            // A core limit of zero stops the child's death from writing a core file.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            {
                // An empty poster: the child never runs a main loop.
                LiveSentryVendorClient client({}, crashRecords);
                CrashReporterOptions options;
                options.dsn = "http://" + std::string(endToEndSentryKey) + "@127.0.0.1:9/77";
                // The release before the one the tests start.
                options.releaseName = "com.velkarin.korvel@1.3.0+400";
                options.environment = "candidate";
                options.automaticSessionTracking = false;
                options.appHangTracking = false;
                // Starting the client installs the crash handling that writes the record the
                // parent counts; raise then kills the child.
                client.start(options);
                std::raise(SIGSEGV);
            }
            // Reached only if the signal did not kill the child, and then the parent's WIFSIGNALED
            // check fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must have died by SIGSEGV itself, after the client wrote exactly one record.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "child status " << status;
        ASSERT_EQ(endToEndCrashRecords(crashRecords).size(), 1u);
    }
};

TEST_F(ObservabilityEndToEndTest, WithConsentEventsArriveInABatchAndAFaultAsAnEnvelope) {
    const auto program = startProgram();
    program.client->configure(configuration(), consent(true, true));
    // Both clients start because consent covers both and the configuration has both credentials.
    ASSERT_TRUE(program.client->isPostHogStarted());
    ASSERT_TRUE(program.client->isSentryStarted());

    // As call sites build them: a property the event does not take is left out.
    capture(*program.client, KorvelAnalyticsPropertiesBuilder()
                                 .category(Property::launchReason, "user")
                                 .category(Property::source, "status_item")
                                 .event(KorvelAnalyticsEventName::appStarted));
    capture(*program.client, KorvelAnalyticsPropertiesBuilder()
                                 .category(Property::outcome, "succeeded")
                                 .milliseconds(Property::durationMilliseconds, 250ms)
                                 .boolean(Property::hasAppBinding, true)
                                 .event(KorvelAnalyticsEventName::appReady));
    program.client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::appStartup);

    // Waits for both the batch and the fault envelope, running main-loop work meanwhile.
    ASSERT_TRUE(server().waitUntil(
        [](const EndToEndServer::Received& received) {
            return !received.batches.empty() && !received.events().empty();
        },
        mainLoop));
    // The request can arrive before the sending thread has updated its queue; this wait covers
    // that second step before the queue file is checked.
    ASSERT_TRUE(waitForSentBatches(1));
    const auto received = server().received();

    ASSERT_EQ(received.batches.size(), 1u);
    const auto& body = received.batches[0];
    EXPECT_EQ(body.at("api_key"), endToEndToken);
    const auto distinctId = program.analytics->distinctId();
    ASSERT_TRUE(distinctId);
    // The anonymous-id file holds the same id that the events carry as distinct_id.
    EXPECT_EQ(endToEndFileContent(bundleFolder / "anonymous-id"), *distinctId);
    // Every event carries these properties; the event-specific ones are added below.
    const json common = {
        {"release", "1.4.0"},
        {"build", "412"},
        {"channel", "beta"},
        {"environment", "candidate"},
        {"os_major", LiveObservabilityClient::operatingSystemMajorVersion()},
        {"architecture", std::string(LiveObservabilityClient::buildArchitecture())},
        {"$geoip_disable", true},
        {"distinct_id", *distinctId},
    };
    auto startedProperties = common;
    // "source" is absent because app_started does not take it; app_ready likewise drops
    // has_app_binding.
    startedProperties["launch_reason"] = "user";
    auto readyProperties = common;
    readyProperties["outcome"] = "succeeded";
    // The 250ms duration arrives as the integer 250.
    readyProperties["duration_ms"] = 250;
    const auto& batch = body.at("batch");
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].at("event"), "app_started");
    EXPECT_EQ(batch[0].at("properties"), startedProperties);
    EXPECT_EQ(batch[1].at("event"), "app_ready");
    EXPECT_EQ(batch[1].at("properties"), readyProperties);
    for (const auto& event : batch) {
        EXPECT_TRUE(event.at("uuid").is_string());
        EXPECT_TRUE(event.at("timestamp").is_string());
    }
    EXPECT_FALSE(fs::exists(tokenFolder / posthogstorage::queueFile)) << "a sent batch stays queued";

    const auto faults = received.events();
    ASSERT_EQ(faults.size(), 1u);
    const auto& fault = faults[0];
    EXPECT_EQ(fault.path, "/api/77/envelope/");
    EXPECT_EQ(fault.auth,
              "Sentry sentry_version=7, sentry_key=" + std::string(endToEndSentryKey) + ", sentry_client=korvel/1.0.0");
    EXPECT_EQ(fault.payload.at("message").at("formatted"), "korvel_operation_failed");
    EXPECT_EQ(fault.payload.at("tags"), (json{{"operation", "app.startup"}, {"failure_code", "unknown"}}));
    // The release is the bundle identifier, then @release+build from the configuration.
    EXPECT_EQ(fault.payload.at("release"), "com.velkarin.korvel@1.4.0+412");
    EXPECT_EQ(fault.payload.at("environment"), "candidate");
}

TEST_F(ObservabilityEndToEndTest, WithdrawnConsentSendsNothingAndRemovesTheQueues) {
    const auto program = startProgram();
    program.client->configure(configuration(), consent(true, true));
    // One event waits in the queue (a batch needs two).
    capture(*program.client, KorvelAnalyticsEvent(KorvelAnalyticsEventName::appStarted));
    // The file exists right after one capture because the queue worker runs each job at once.
    ASSERT_TRUE(fs::exists(tokenFolder / posthogstorage::queueFile));
    // A queue left in the bundle folder goes too.
    fs::create_directories(bundleFolder / posthogstorage::queueFolder);

    // Withdrawing both consents removes the token's queue folder, the leftover bundle queue and
    // the anonymous id.
    program.client->updatePreferences(consent(false, false));
    EXPECT_FALSE(fs::exists(tokenFolder));
    EXPECT_FALSE(fs::exists(bundleFolder / posthogstorage::queueFolder));
    EXPECT_FALSE(fs::exists(bundleFolder / "anonymous-id"));

    // Two captures would reach the send threshold, yet no queue folder is created while consent is
    // off.
    capture(*program.client, KorvelAnalyticsEvent(KorvelAnalyticsEventName::appReady));
    capture(*program.client, KorvelAnalyticsEvent(KorvelAnalyticsEventName::appReady));
    program.client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::deviceDiscovery);
    EXPECT_FALSE(fs::exists(tokenFolder));
    EXPECT_FALSE(fs::exists(bundleFolder / posthogstorage::queueFolder));

    // Consent given again: only what is captured from now on arrives, after what was captured
    // before or while it was off would have.
    program.client->updatePreferences(consent(true, true));
    capture(*program.client, KorvelAnalyticsEvent(KorvelAnalyticsEventName::mainWindowOpened));
    capture(*program.client, KorvelAnalyticsEvent(KorvelAnalyticsEventName::menuBarOpened));
    program.client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::appStartup);
    ASSERT_TRUE(server().waitUntil(
        [](const EndToEndServer::Received& received) {
            return !received.batches.empty() && !received.events().empty();
        },
        mainLoop));
    ASSERT_TRUE(waitForSentBatches(1));

    const auto received = server().received();
    // Only the two events captured after consent returned are sent, in capture order.
    EXPECT_EQ(received.eventNames(), (std::vector<std::string>{"main_window_opened", "menu_bar_opened"}));
    const auto faults = received.events();
    ASSERT_EQ(faults.size(), 1u);
    // The single fault is the one captured after consent returned, not the device-discovery one.
    EXPECT_EQ(faults[0].payload.at("tags").at("operation"), "app.startup");
}

TEST_F(ObservabilityEndToEndTest, ACrashRecordIsSentAtTheNextStartOnlyWithCrashConsent) {
    for (const bool crashConsent : {true, false}) {
        SCOPED_TRACE(crashConsent ? "crash consent on" : "crash consent off");
        // Each round starts with no leftover main-loop work and no server, so the fork below
        // happens without a listener thread.
        mainLoop.discardPending();
        server_.reset();
        crashInAChildProcess();

        const auto program = startProgram();
        // Analytics consent is off in both rounds, so only crash envelopes reach the server.
        program.client->configure(configuration(), consent(false, crashConsent));
        if (!crashConsent) {
            // Configuring without crash consent deletes the records that are already on disk.
            EXPECT_TRUE(endToEndCrashRecords(crashRecords).empty()) << "a record outlived the withdrawn consent";
            // Starting the client now would send a record that was kept.
            program.client->updatePreferences(consent(false, true));
        }
        // Envelopes go out in order: the fault comes after any record sent at the start.
        program.client->captureFault(KorvelFaultCode::unknown, KorvelPerformanceOperation::appStartup);
        // Waits for the fault, which carries a "message"; since envelopes go out in order, any
        // crash record sent at start has arrived by then.
        ASSERT_TRUE(server().waitUntil(
            [](const EndToEndServer::Received& received) {
                for (const auto& event : received.events()) {
                    if (event.payload.contains("message")) return true;
                }
                return false;
            },
            mainLoop));

        std::vector<json> crashes;
        for (const auto& event : server().received().events()) {
            // Crash events are told apart from the fault by their "fatal" level.
            if (event.payload.value("level", "") == "fatal") crashes.push_back(event.payload);
        }
        if (crashConsent) {
            ASSERT_EQ(crashes.size(), 1u);
            const auto& exception = crashes[0].at("exception").at("values").at(0);
            // Scrubbed on its way out: the signal's name and value do not leave the machine.
            EXPECT_EQ(exception.at("type"), "KorvelCrash");
            EXPECT_FALSE(exception.contains("value"));
            EXPECT_EQ(exception.at("mechanism").at("type"), "signalhandler");
            // Reported as the release that crashed, not as the one that sends it.
            EXPECT_EQ(crashes[0].at("release"), "com.velkarin.korvel@1.3.0+400");
            EXPECT_EQ(crashes[0].at("environment"), "candidate");
        } else {
            EXPECT_TRUE(crashes.empty());
        }
        // In both rounds the record is gone afterwards: sent with consent, deleted without it.
        EXPECT_TRUE(endToEndCrashRecords(crashRecords).empty());
    }
}

} // namespace
} // namespace korvel::observability_end_to_end_test
