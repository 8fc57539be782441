#include "KorvelObservability/LiveSentryVendorClient.h"
#include "KorvelObservability/CrashRecord.h"
#include "KorvelObservability/SentryDSN.h"
#include "platform/files/FixedApplicationSupportLocator.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelObservability/LoopbackHTTPServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace korvel::live_sentry_vendor_client_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Long enough never to fire on a loaded machine; only a broken client waits this long.
constexpr auto sentryTestPatience = 20s;

struct ReceivedCrashEnvelope {
    std::string path;
    std::string auth;
    std::string contentType;
    json header;
    json itemHeader;
    json payload;
    size_t payloadBytes = 0;
};

// A loopback HTTP server that records every envelope POSTed to it.
class CrashEnvelopeTestServer {
public:
    ~CrashEnvelopeTestServer() {
        // Held handlers would keep the server from stopping.
        answerHeldRequests();
    }

    int port() const { return server_.port(); }
    void answerWith(int status) { status_ = status; }

    // Requests are recorded, then left without an answer until answerHeldRequests.
    void holdRequests() {
        state_.change([](State& state) { state.holding = true; });
    }
    void answerHeldRequests() {
        state_.change([](State& state) { state.holding = false; });
    }

    // The first `count` envelopes, once that many arrived (fails the test otherwise).
    std::vector<ReceivedCrashEnvelope> waitFor(size_t count) {
        const bool arrived =
            state_.waitFor([&](const State& state) { return state.received.size() >= count; }, sentryTestPatience);
        const auto received = state_.read([](const State& state) { return state.received; });
        EXPECT_TRUE(arrived) << "only " << received.size() << " of " << count << " envelopes arrived";
        return received;
    }

private:
    struct State {
        std::vector<ReceivedCrashEnvelope> received;
        bool holding = false;
    };

    std::atomic<int> status_{200};
    testing::LoopbackReceived<State> state_;
    testing::LoopbackHTTPServer server_{[this](httplib::Server& server) {
        server.Post(R"(/api/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            ReceivedCrashEnvelope envelope;
            envelope.path = request.path;
            envelope.auth = request.get_header_value("X-Sentry-Auth");
            envelope.contentType = request.get_header_value("Content-Type");
            const auto& body = request.body;
            const auto first = body.find('\n');
            const auto second = body.find('\n', first + 1);
            envelope.header = json::parse(body.substr(0, first), nullptr, false);
            envelope.itemHeader = json::parse(body.substr(first + 1, second - first - 1), nullptr, false);
            const auto payload = body.substr(second + 1);
            envelope.payloadBytes = payload.size() - (payload.ends_with('\n') ? 1 : 0);
            envelope.payload = json::parse(payload, nullptr, false);
            state_.change([&](State& state) { state.received.push_back(std::move(envelope)); });
            state_.wait([](const State& state) { return !state.holding; });
            response.status = status_;
            response.set_content("{}", "application/json");
        });
    }};
};

// The test's main loop: keeps what is posted until the test runs it, or runs it at once.
class CrashTestMainLoop {
public:
    explicit CrashTestMainLoop(bool runAtOnce = false) : runAtOnce_(runAtOnce) {}

    LiveSentryVendorClient::MainThreadPoster poster() {
        return [this](std::function<void()> work) {
            {
                std::lock_guard lock(mutex_);
                ++posted_;
                if (!runAtOnce_) pending_.push_back(std::move(work));
            }
            if (runAtOnce_) work();
            changed_.notify_all();
        };
    }

    void runPending() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(pending_);
        }
        for (auto& item : work) item();
    }

    size_t posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

    void waitForPosted(size_t count) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, sentryTestPatience, [&] { return posted_ >= count; }));
    }

private:
    bool runAtOnce_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> pending_;
    size_t posted_ = 0;
};

std::vector<std::filesystem::path> crashRecordsIn(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> records;
    if (!std::filesystem::exists(directory)) return records;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".crashrecord") records.push_back(entry.path());
    return records;
}

CrashBreadcrumb crashTestBreadcrumb(std::string message, std::optional<std::string> category = std::nullopt) {
    CrashBreadcrumb breadcrumb;
    breadcrumb.message = std::move(message);
    breadcrumb.category = std::move(category);
    return breadcrumb;
}

volatile uintptr_t crashTestBadAddress = 0x10;

[[gnu::noinline]] void crashTestWriteToBadAddress() { *reinterpret_cast<volatile int*>(crashTestBadAddress) = 1; }

class LiveSentryVendorClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvel-crash-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        records_ = folder_ / "crash-records";
    }

    void TearDown() override { std::filesystem::remove_all(folder_); }

    CrashEnvelopeTestServer& server() {
        if (!server_) server_.emplace();
        return *server_;
    }

    CrashReporterOptions options() {
        CrashReporterOptions options;
        options.dsn = "http://abc123publickey@127.0.0.1:" + std::to_string(server().port()) + "/42";
        options.releaseName = "com.velkarin.korvel@1.2+34";
        options.environment = "candidate";
        options.automaticSessionTracking = false;
        options.appHangTracking = false;
        options.tracesSampleRate = 1.0;
        return options;
    }

    // A child process starts a client on the records folder and dies of `crash`. Call before the
    // server exists: the child must be forked from a process without other threads.
    static constexpr const char* childRelease = "com.velkarin.korvel@1.1+20";
    static constexpr const char* childEnvironment = "development";
    void crashChild(void (*crash)(), int expectedSignal) {
        ASSERT_FALSE(server_) << "fork before any thread runs";
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // The default actions, not the sanitizer's reports, come after the handler; no core file.
            for (const int signal : {SIGSEGV, SIGABRT}) std::signal(signal, SIG_DFL);
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            {
                LiveSentryVendorClient client({}, records_);
                CrashReporterOptions childOptions;
                childOptions.dsn = "http://abc123publickey@127.0.0.1:9/42";
                childOptions.releaseName = childRelease;
                childOptions.environment = childEnvironment;
                childOptions.automaticSessionTracking = false;
                childOptions.appHangTracking = false;
                client.start(childOptions);
                crash();
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The handler gave the signal back to the previous (default) action.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == expectedSignal) << "child status " << status;
        ASSERT_EQ(crashRecordsIn(records_).size(), 1u);
    }

    std::filesystem::path folder_;
    std::filesystem::path records_;
    std::optional<CrashEnvelopeTestServer> server_;
};

TEST(SentryDSNTest, ParsesTheDSNForm) {
    const struct {
        const char* name;
        const char* text;
        std::optional<SentryDSN> expected;
    } cases[] = {
        {"https without port", "https://key_1-a@o1.ingest.example.com/123",
         SentryDSN{"https", "key_1-a", "o1.ingest.example.com", std::nullopt, "123"}},
        {"http with port", "http://k@127.0.0.1:8080/9", SentryDSN{"http", "k", "127.0.0.1", 8080, "9"}},
        {"bracketed IPv6 with port", "http://k@[::1]:80/9", SentryDSN{"http", "k", "[::1]", 80, "9"}},
        {"other scheme", "ftp://k@host/1", std::nullopt},
        {"no scheme", "k@host/1", std::nullopt},
        {"no key", "https://host/1", std::nullopt},
        {"empty key", "https://@host/1", std::nullopt},
        {"key with secret", "https://k:secret@host/1", std::nullopt},
        {"no project", "https://k@host", std::nullopt},
        {"empty project", "https://k@host/", std::nullopt},
        {"project with a path", "https://k@host/1/2", std::nullopt},
        {"empty host", "https://k@/1", std::nullopt},
        {"empty port", "https://k@host:/1", std::nullopt},
        {"port 0", "https://k@host:0/1", std::nullopt},
        {"port above 65535", "https://k@host:65536/1", std::nullopt},
        {"host with a path character", "https://k@ho?st/1", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SentryDSN::parse(c.text), c.expected);
    }
    EXPECT_EQ(SentryDSN::parse("http://k@127.0.0.1:8080/9")->envelopeURL(), "http://127.0.0.1:8080/api/9/envelope/");
    EXPECT_EQ(SentryDSN::parse("https://k@host/77")->envelopeURL(), "https://host/api/77/envelope/");
}

TEST_F(LiveSentryVendorClientTest, MessageWithTagsArrivesAsAnEnvelopeWithTheAuthHeader) {
    LiveSentryVendorClient client({}, records_);
    client.start(options());
    client.captureMessage("korvel_operation_failed", [](CrashScope& scope) {
        scope.setTag("operation", "device.refresh");
        scope.setTag("failure_code", "unknown");
    });

    const auto envelope = server().waitFor(1).at(0);
    EXPECT_EQ(envelope.path, "/api/42/envelope/");
    EXPECT_EQ(envelope.auth, "Sentry sentry_version=7, sentry_key=abc123publickey, sentry_client=korvel/1.0.0");
    EXPECT_EQ(envelope.contentType, "application/x-sentry-envelope");

    const auto& header = envelope.header;
    ASSERT_TRUE(header.is_object());
    EXPECT_EQ(header.at("dsn"), "http://abc123publickey@127.0.0.1:" + std::to_string(server().port()) + "/42");
    EXPECT_TRUE(header.at("sent_at").is_string());
    const std::string eventID = header.at("event_id");
    EXPECT_EQ(eventID.size(), 32u);
    EXPECT_EQ(eventID.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(envelope.itemHeader, (json{{"type", "event"}, {"length", envelope.payloadBytes}}));
    const auto& payload = envelope.payload;
    EXPECT_EQ(payload.at("event_id"), eventID);
    EXPECT_EQ(payload.at("level"), "info");
    EXPECT_EQ(payload.at("message"), (json{{"formatted", "korvel_operation_failed"}}));
    EXPECT_EQ(payload.at("tags"), (json{{"operation", "device.refresh"}, {"failure_code", "unknown"}}));
    EXPECT_EQ(payload.at("release"), "com.velkarin.korvel@1.2+34");
    EXPECT_EQ(payload.at("environment"), "candidate");
    EXPECT_FALSE(payload.contains("exception"));
    EXPECT_FALSE(payload.contains("breadcrumbs"));
}

TEST_F(LiveSentryVendorClientTest, BeforeSendDropsOrRewritesEvents) {
    auto started = options();
    started.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> {
        if (event.message == "drop me") return std::nullopt;
        event.message = "rewritten";
        event.tags = std::map<std::string, std::string>{{"operation", "app.startup"}};
        return event;
    };
    LiveSentryVendorClient client({}, records_);
    client.start(started);
    client.captureMessage("drop me", {});
    client.captureMessage("keep me", [](CrashScope& scope) { scope.setTag("secret", "value"); });

    // Envelopes leave in order: had the first been sent, it would have arrived first.
    const auto payload = server().waitFor(1).at(0).payload;
    EXPECT_EQ(payload.at("message").at("formatted"), "rewritten");
    EXPECT_EQ(payload.at("tags"), (json{{"operation", "app.startup"}}));
}

TEST_F(LiveSentryVendorClientTest, BreadcrumbsPassTheirFilterAndKeepTheNewestHundred) {
    auto started = options();
    started.beforeBreadcrumb = [](CrashBreadcrumb breadcrumb) -> std::optional<CrashBreadcrumb> {
        if (breadcrumb.message == "secret") return std::nullopt;
        breadcrumb.category = "device";
        return breadcrumb;
    };
    LiveSentryVendorClient client({}, records_);
    client.addBreadcrumb(crashTestBreadcrumb("before start"));
    client.start(started);
    for (int index = 0; index < 105; ++index) {
        client.addBreadcrumb(crashTestBreadcrumb("crumb " + std::to_string(index), "Bluetooth"));
        if (index == 103) client.addBreadcrumb(crashTestBreadcrumb("secret"));
    }
    client.captureMessage("with breadcrumbs", {});

    const auto breadcrumbs = server().waitFor(1).at(0).payload.at("breadcrumbs").at("values");
    ASSERT_EQ(breadcrumbs.size(), LiveSentryVendorClient::maximumBreadcrumbs);
    EXPECT_EQ(breadcrumbs.front().at("message"), "crumb 5");
    EXPECT_EQ(breadcrumbs.back().at("message"), "crumb 104");
    for (const auto& breadcrumb : breadcrumbs) {
        EXPECT_NE(breadcrumb.at("message"), "secret");
        EXPECT_EQ(breadcrumb.at("category"), "device");
        EXPECT_EQ(breadcrumb.at("level"), "info");
    }
}

TEST_F(LiveSentryVendorClientTest, FinishedTransactionCarriesItsDataOnceAndFollowsTheSampleRate) {
    for (const double rate : {1.0, 0.0}) {
        SCOPED_TRACE(rate);
        server_.reset();
        auto started = options();
        started.tracesSampleRate = rate;
        LiveSentryVendorClient client({}, records_);
        client.start(started);
        auto transaction = client.startTransaction("device.refresh", "device.refresh");
        transaction->setData("outcome", "succeeded");
        transaction->finish();
        transaction->finish();
        client.captureMessage("barrier", {});

        if (rate == 0.0) {
            EXPECT_EQ(server().waitFor(1).at(0).itemHeader.at("type"), "event");
            continue;
        }
        const auto received = server().waitFor(2);
        EXPECT_EQ(received.at(0).itemHeader.at("type"), "transaction");
        EXPECT_EQ(received.at(0).header.at("event_id"), received.at(0).payload.at("event_id"));
        const auto& payload = received.at(0).payload;
        EXPECT_EQ(payload.at("type"), "transaction");
        EXPECT_EQ(payload.at("transaction"), "device.refresh");
        EXPECT_EQ(payload.at("contexts").at("trace").at("op"), "device.refresh");
        EXPECT_EQ(payload.at("contexts").at("trace").at("data"), (json{{"outcome", "succeeded"}}));
        EXPECT_EQ(payload.at("release"), "com.velkarin.korvel@1.2+34");
        EXPECT_EQ(received.at(1).itemHeader.at("type"), "event") << "a second finish sent again";
    }
}

TEST_F(LiveSentryVendorClientTest, TransactionFinishedAfterCloseSendsNothing) {
    LiveSentryVendorClient client({}, records_);
    client.start(options());
    auto transaction = client.startTransaction("app.startup", "app.startup");
    client.close();
    transaction->finish();
    client.start(options());
    client.captureMessage("barrier", {});
    EXPECT_EQ(server().waitFor(1).at(0).itemHeader.at("type"), "event");
}

TEST_F(LiveSentryVendorClientTest, CloseDoesNotWaitForTheServiceNorFlushTheQueue) {
    server().holdRequests();
    auto started = options();
    started.automaticSessionTracking = true;
    LiveSentryVendorClient client({}, records_);
    client.start(started);
    client.captureMessage("queued behind the held session start", {});
    EXPECT_EQ(server().waitFor(1).at(0).itemHeader.at("type"), "session");
    // The session start still waits for its answer: close gives up on it and drops the rest.
    client.close();
    server().answerHeldRequests();

    client.start(options());
    client.captureMessage("barrier", {});
    const auto received = server().waitFor(2);
    EXPECT_EQ(received.at(1).payload.at("message").at("formatted"), "barrier");
}

TEST_F(LiveSentryVendorClientTest, SessionTrackingSendsTheSessionStart) {
    auto started = options();
    started.automaticSessionTracking = true;
    LiveSentryVendorClient client({}, records_);
    client.start(started);

    const auto envelope = server().waitFor(1).at(0);
    EXPECT_FALSE(envelope.header.contains("event_id"));
    EXPECT_EQ(envelope.itemHeader.at("type"), "session");
    EXPECT_EQ(envelope.payload.at("init"), true);
    EXPECT_EQ(envelope.payload.at("status"), "ok");
    EXPECT_EQ(envelope.payload.at("attrs"),
              (json{{"release", "com.velkarin.korvel@1.2+34"}, {"environment", "candidate"}}));
}

TEST_F(LiveSentryVendorClientTest, MalformedDSNStartsNothing) {
    CapturingLogSink log;
    LiveSentryVendorClient client({}, records_);
    auto malformed = options();
    malformed.dsn = "not a dsn";
    client.start(malformed);
    client.captureMessage("while not started", {});
    EXPECT_TRUE(log.contains(LogLevel::error, "CrashReporting",
                             "The crash reporting DSN is malformed; crash reporting does not start"));
    EXPECT_TRUE(crashRecordsIn(records_).empty());
    EXPECT_FALSE(std::filesystem::exists(records_)) << "no crash handler was installed";

    client.start(options());
    client.captureMessage("after a good start", {});
    EXPECT_EQ(server().waitFor(1).at(0).payload.at("message").at("formatted"), "after a good start");
}

TEST_F(LiveSentryVendorClientTest, UnansweredPingGivesOneAppHangEventPerHang) {
    CrashTestMainLoop mainLoop;
    auto started = options();
    started.appHangTracking = true;
    started.appHangTimeout = 50ms;
    started.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> {
        event.tags = std::map<std::string, std::string>{{"filtered", "yes"}};
        return event;
    };
    LiveSentryVendorClient client(mainLoop.poster(), records_, 10ms);
    client.start(started);

    // The test's main loop does not run the ping: the first hang.
    const auto first = server().waitFor(1).at(0).payload;
    const auto exception = first.at("exception").at("values").at(0);
    EXPECT_EQ(exception.at("type"), "App Hanging");
    EXPECT_EQ(exception.at("mechanism").at("type"), "AppHang");
    EXPECT_EQ(first.at("tags"), (json{{"filtered", "yes"}}));
    EXPECT_EQ(mainLoop.posted(), 1u) << "no new ping while the hang lasts";

    // Answering ends the hang; the next unanswered ping is a second one.
    mainLoop.runPending();
    const auto received = server().waitFor(2);
    EXPECT_EQ(received.at(1).payload.at("exception").at("values").at(0).at("mechanism").at("type"), "AppHang");
    EXPECT_EQ(mainLoop.posted(), 2u);
    client.close();
    mainLoop.runPending();
}

TEST_F(LiveSentryVendorClientTest, AnsweredPingsGiveNoHangEvent) {
    CrashTestMainLoop mainLoop(/*runAtOnce=*/true);
    auto started = options();
    started.appHangTracking = true;
    started.appHangTimeout = 50ms;
    LiveSentryVendorClient client(mainLoop.poster(), records_, 1ms);
    client.start(started);
    mainLoop.waitForPosted(5);
    client.captureMessage("barrier", {});
    EXPECT_EQ(server().waitFor(1).at(0).payload.at("message").at("formatted"), "barrier");
    client.close();
}

TEST_F(LiveSentryVendorClientTest, CrashRecordOfAnEarlierRunIsSentAtTheNextStartAndDeleted) {
    const struct {
        const char* name;
        void (*crash)();
        int signal;
        const char* type;
    } cases[] = {
        {"raised SIGSEGV", [] { std::raise(SIGSEGV); }, SIGSEGV, "SIGSEGV"},
        {"write to a bad address", crashTestWriteToBadAddress, SIGSEGV, "SIGSEGV"},
        {"abort", [] { std::abort(); }, SIGABRT, "SIGABRT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reset();
        crashChild(c.crash, c.signal);

        std::mutex filteredMutex;
        std::vector<CrashEvent> filtered;
        auto started = options();
        started.beforeSend = [&](CrashEvent event) -> std::optional<CrashEvent> {
            std::lock_guard lock(filteredMutex);
            filtered.push_back(event);
            return event;
        };
        LiveSentryVendorClient client({}, records_);
        client.start(started);
        client.captureMessage("barrier", {});
        const auto received = server().waitFor(2);

        const auto& payload = received.at(0).payload;
        EXPECT_EQ(payload.at("level"), "fatal");
        // Reported as the run that crashed, not as this one.
        EXPECT_EQ(payload.at("release"), childRelease);
        EXPECT_EQ(payload.at("environment"), childEnvironment);
        EXPECT_EQ(received.at(1).payload.at("release"), "com.velkarin.korvel@1.2+34");
        const auto exception = payload.at("exception").at("values").at(0);
        EXPECT_EQ(exception.at("type"), c.type);
        EXPECT_EQ(exception.at("mechanism").at("type"), "signalhandler");
        EXPECT_EQ(exception.at("mechanism").at("handled"), false);
        EXPECT_EQ(received.at(1).payload.at("message").at("formatted"), "barrier");
        EXPECT_TRUE(crashRecordsIn(records_).empty()) << "the record outlived a 2xx answer";

        // The frames name the modules by path, this test program among them.
        std::lock_guard lock(filteredMutex);
        ASSERT_EQ(filtered.size(), 2u);
        const auto& frames = filtered.at(0).exceptions.at(0).frames;
        ASSERT_FALSE(frames.empty());
        const auto executable = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const CrashStackFrame& frame) {
            return frame.module == executable && frame.fileName == executable &&
                   frame.instructionAddress > frame.imageAddress;
        }));
        client.close();
    }
}

TEST_F(LiveSentryVendorClientTest, ARecordOfAReleaseThatNamedNoReleaseIsSentWithoutOne) {
    std::filesystem::create_directories(records_);
    std::ofstream(records_ / "older.crashrecord") << "korvel-crash-record 1\nsignal 11\ntime 1765591250 0\n"
                                                     "address 0x10\n";
    LiveSentryVendorClient client({}, records_);
    client.start(options());
    client.captureMessage("barrier", {});
    const auto received = server().waitFor(2);
    const auto& payload = received.at(0).payload;
    EXPECT_EQ(payload.at("level"), "fatal");
    // This run's release would be a guess, and likely a wrong one.
    EXPECT_FALSE(payload.contains("release"));
    EXPECT_FALSE(payload.contains("environment"));
    EXPECT_EQ(received.at(1).payload.at("release"), "com.velkarin.korvel@1.2+34");
}

TEST_F(LiveSentryVendorClientTest, AfterConsentIsWithdrawnClosingQueuesNoSessionEnd) {
    std::atomic<bool> consent{true};
    auto started = options();
    started.automaticSessionTracking = true;
    // Closing lets the queue drain: a session end queued after the withdrawal would arrive.
    started.shutdownTimeInterval = std::chrono::duration_cast<std::chrono::milliseconds>(sentryTestPatience);
    started.mayTransmit = [&] { return consent.load(); };
    {
        LiveSentryVendorClient client({}, records_);
        client.start(started);
        EXPECT_EQ(server().waitFor(1).at(0).payload.at("status"), "ok");
        consent = false;
        client.close();
    }
    LiveSentryVendorClient next({}, records_);
    next.start(options());
    next.captureMessage("barrier", {});
    const auto received = server().waitFor(2);
    EXPECT_EQ(received.at(1).payload.at("message").at("formatted"), "barrier");
}

TEST_F(LiveSentryVendorClientTest, CrashRecordStaysWhenTheServiceRefusesIt) {
    crashChild([] { std::raise(SIGSEGV); }, SIGSEGV);
    server().answerWith(500);
    LiveSentryVendorClient client({}, records_);
    client.start(options());
    client.captureMessage("barrier", {});
    EXPECT_EQ(server().waitFor(2).at(0).payload.at("level"), "fatal");
    EXPECT_EQ(crashRecordsIn(records_).size(), 1u);
}

TEST_F(LiveSentryVendorClientTest, CrashRecordDroppedByBeforeSendIsDeletedUnsent) {
    crashChild([] { std::raise(SIGSEGV); }, SIGSEGV);
    auto started = options();
    started.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> {
        if (event.level == CrashLevel::fatal) return std::nullopt;
        return event;
    };
    LiveSentryVendorClient client({}, records_);
    client.start(started);
    client.captureMessage("barrier", {});
    EXPECT_EQ(server().waitFor(1).at(0).payload.at("message").at("formatted"), "barrier");
    EXPECT_TRUE(crashRecordsIn(records_).empty());
}

TEST_F(LiveSentryVendorClientTest, DiscardPendingCrashRecordsDeletesThemUnsent) {
    crashChild([] { std::raise(SIGSEGV); }, SIGSEGV);
    LiveSentryVendorClient client({}, records_);
    client.discardPendingCrashRecords();
    EXPECT_TRUE(crashRecordsIn(records_).empty());

    client.start(options());
    client.captureMessage("barrier", {});
    EXPECT_EQ(server().waitFor(1).at(0).payload.at("message").at("formatted"), "barrier");
}

TEST_F(LiveSentryVendorClientTest, CrashRecordsLiveInTheBundleFolderUnderApplicationSupport) {
    const FixedApplicationSupportLocator support(folder_ / "support");
    const FixedApplicationSupportLocator none(std::nullopt);
    EXPECT_EQ(LiveSentryVendorClient::defaultCrashRecordsDirectory(support, "com.velkarin.korvel"),
              folder_ / "support" / "com.velkarin.korvel" / "crash-records");
    EXPECT_EQ(LiveSentryVendorClient::defaultCrashRecordsDirectory(support, ""), std::filesystem::path());
    EXPECT_EQ(LiveSentryVendorClient::defaultCrashRecordsDirectory(none, "com.velkarin.korvel"),
              std::filesystem::path());
}

TEST(CrashRecordTest, ParsesWhatTheHandlerWrites) {
    const std::string text = "korvel-crash-record 1\n"
                             "signal 11\n"
                             "time 1765591250 500000000\n"
                             "address 0x10\n"
                             "release com.velkarin.korvel@1.1+20\n"
                             "environment development\n"
                             "frame 1 0x1a2b\n"
                             "frame - 0xdeadbeef\n"
                             "frame 0 0x400\n"
                             "frame 7 0x10\n"
                             "module 0 0x7f0000000000 /usr/lib/libc.so.6\n"
                             "module 1 0x5500000000 /opt/korvel/bin/korvel with space\n";
    const auto record = CrashRecord::parse(text);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, SIGSEGV);
    EXPECT_EQ(record->address, 0x10u);
    EXPECT_EQ(record->time, CrashTimestamp(std::chrono::milliseconds(1765591250500)));
    EXPECT_EQ(record->release, "com.velkarin.korvel@1.1+20");
    EXPECT_EQ(record->environment, "development");

    const auto event = record->event();
    EXPECT_EQ(event.level, CrashLevel::fatal);
    EXPECT_EQ(event.timestamp, record->time);
    EXPECT_EQ(event.release, "com.velkarin.korvel@1.1+20");
    EXPECT_EQ(event.environment, "development");
    ASSERT_EQ(event.exceptions.size(), 1u);
    const auto& exception = event.exceptions[0];
    EXPECT_EQ(exception.type, "SIGSEGV");
    ASSERT_TRUE(exception.mechanism);
    EXPECT_EQ(exception.mechanism->type, "signalhandler");
    EXPECT_EQ(exception.mechanism->handled, false);
    const std::vector<CrashStackFrame> innermostLast = {
        {std::nullopt, "/usr/lib/libc.so.6", "/usr/lib/libc.so.6", 0x7f0000000400, 0x7f0000000000},
        {std::nullopt, std::nullopt, std::nullopt, 0xdeadbeef, std::nullopt},
        {std::nullopt, "/opt/korvel/bin/korvel with space", "/opt/korvel/bin/korvel with space", 0x5500001a2b,
         0x5500000000},
    };
    // The frame in module 7, which the table lacks, is left out.
    EXPECT_EQ(exception.frames, innermostLast);
}

TEST(CrashRecordTest, RefusesWhatIsNotARecordAndIgnoresALineCutShort) {
    const struct {
        const char* name;
        const char* text;
        bool parses;
        size_t frames;
    } cases[] = {
        {"empty", "", false, 0},
        {"other header", "crash 1\nsignal 11\n", false, 0},
        {"no signal", "korvel-crash-record 1\ntime 1 0\n", false, 0},
        {"signal cut short", "korvel-crash-record 1\nsignal 11", false, 0},
        {"frame cut short", "korvel-crash-record 1\nsignal 6\nframe 0 0x10\nframe 0 0x", true, 1},
        {"malformed numbers skipped", "korvel-crash-record 1\nsignal 6\nframe x 0x10\nframe 0 zz\nframe - 0x5\n", true,
         1},
        {"no release or environment", "korvel-crash-record 1\nsignal 6\ntime 1 0\n", true, 0},
        // Times the clock cannot hold: their sum in nanoseconds would overflow.
        {"fuzzing's input", "korvel-crash-record 1\ntime 9300000000 0\n", false, 0},
        {"seconds past the clock", "korvel-crash-record 1\nsignal 11\ntime 9300000000 0\n", false, 0},
        {"seconds before the clock", "korvel-crash-record 1\nsignal 11\ntime -9300000000 0\n", false, 0},
        {"seconds past a 64-bit number", "korvel-crash-record 1\nsignal 11\ntime 99999999999999999999 0\n", false, 0},
        {"large nanoseconds", "korvel-crash-record 1\nsignal 11\ntime 9223372036 9223372036854775807\n", false, 0},
        {"nanoseconds of a second or more", "korvel-crash-record 1\nsignal 11\ntime 1 1000000000\n", false, 0},
        {"negative nanoseconds", "korvel-crash-record 1\nsignal 11\ntime 1 -1\n", false, 0},
        {"a time that is no number", "korvel-crash-record 1\nsignal 11\ntime soon\n", false, 0},
        {"the clock's last whole second", "korvel-crash-record 1\nsignal 11\ntime 9223372035 999999999\n", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = CrashRecord::parse(c.text);
        ASSERT_EQ(record.has_value(), c.parses);
        if (record) {
            EXPECT_EQ(record->frames.size(), c.frames);
        }
    }
}

} // namespace
} // namespace korvel::live_sentry_vendor_client_test
