/*
 * Tests the analytics client that keeps events in a per-token queue file under an application
 * support folder and posts them in batches to a /batch/ endpoint. The fixture's options point it
 * at a loopback server and a temporary folder, run queue jobs inline, and keep the sender thread
 * off, so a test calls sendNow to send one batch and checks the returned outcome. A few tests turn
 * the sender thread on and wait for the server's counts instead. A client must be set up and opted
 * in before capture queues anything. The beforeSend chain runs at capture and the mayTransmit gate
 * runs at send.
 */
#include "KorvelObservability/LivePostHogVendorClient.h"

#include "KorvelObservability/PostHogStorageLayout.h"
#include "platform/files/FixedApplicationSupportLocator.h"
#include "platform/identity/ISO8601Date.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "platform/identity/UUID.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelObservability/LoopbackHTTPServer.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace korvel::live_post_hog_vendor_client_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SendOutcome = LivePostHogVendorClient::SendOutcome;
using json = nlohmann::json;

// The token becomes a folder name under the bundle folder, and that folder holds the queue file.
constexpr const char* analyticsTestToken = "phc_testToken123";

// A batch endpoint on loopback that records every request and answers with scripted statuses
// (200 once the script is used up).
class LoopbackBatchServer {
public:
    // One recorded request. Its body is parsed without exceptions, so a body that is not JSON is
    // stored as a discarded value.
    struct Received {
        std::string method;
        std::string path;
        std::string contentType;
        json body;
    };

    std::string baseURL() const { return server_.baseURL(); }

    // Appends statuses to the script; each request takes one, first in first out.
    void answerNext(std::initializer_list<int> statuses) {
        state_.change([&](State& state) { state.statuses.insert(state.statuses.end(), statuses); });
    }

    // Returns a copy taken under the state's lock.
    std::vector<Received> received() const {
        return state_.read([](const State& state) { return state.received; });
    }

    // Waits for the sending thread, with a deadline only so that a fault cannot hang the suite.
    bool waitForRequests(std::size_t count) {
        return state_.waitFor([&](const State& state) { return state.received.size() >= count; }, 20s);
    }
    // Counts events across all recorded bodies that have a batch array, so it works however the
    // sender split them.
    bool waitForEvents(std::size_t count) {
        return state_.waitFor(
            [&](const State& state) {
                std::size_t events = 0;
                for (const auto& request : state.received) {
                    if (request.body.contains("batch")) events += request.body["batch"].size();
                }
                return events >= count;
            },
            20s);
    }

private:
    struct State {
        std::vector<Received> received;
        std::deque<int> statuses;
    };

    // Shared between the test thread and the server's handler thread, so every access goes through
    // change, read or waitFor.
    testing::LoopbackReceived<State> state_;
    testing::LoopbackHTTPServer server_{[this](httplib::Server& server) {
        server.Post("/batch/", [this](const httplib::Request& request, httplib::Response& response) {
            // Used when the script is empty.
            int status = 200;
            state_.change([&](State& state) {
                // parse with exceptions off turns a malformed body into a discarded value instead
                // of throwing on the server thread.
                state.received.push_back({request.method, request.path, request.get_header_value("Content-Type"),
                                          json::parse(request.body, nullptr, false)});
                if (!state.statuses.empty()) {
                    status = state.statuses.front();
                    state.statuses.pop_front();
                }
            });
            response.status = status;
            // The reply body is the same for every status, so only the status decides the outcome.
            response.set_content(R"({"status":"Ok"})", "application/json");
        });
    }};
};

// A loopback address with a bound socket that never listens: connecting is refused.
class RefusingPort {
public:
    // The port is left zero, so bind takes any free loopback port; getsockname then reads it back.
    // The socket never listens, so connecting to it is refused, and keeping the descriptor open
    // holds the port.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_ = 0;
};

// Reads the whole file as bytes, so line ends and torn fragments are kept exactly.
std::string analyticsTestFileContent(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// at throws when a body has no batch or an event has no name.
std::vector<std::string> eventNames(const json& body) {
    std::vector<std::string> names;
    for (const auto& event : body.at("batch")) names.push_back(event.at("event").get<std::string>());
    return names;
}

// Flattens event names across requests, in the order they were received.
std::vector<std::string> sentEventNames(const std::vector<LoopbackBatchServer::Received>& requests) {
    std::vector<std::string> names;
    for (const auto& request : requests) {
        for (auto& name : eventNames(request.body)) names.push_back(std::move(name));
    }
    return names;
}

class LivePostHogVendorClientTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path applicationSupport = folder.path() / "share";
    fs::path bundleFolder = applicationSupport / "com.velkarin.korvel";
    // Where the client under test keeps its queue: application support, then the bundle folder,
    // then the token, then the queue file name.
    fs::path queueFile = bundleFolder / analyticsTestToken / posthogstorage::queueFile;
    LoopbackBatchServer server;
    // Read by the configuration's gate on every send; tests flip it to close the gate.
    std::atomic<bool> mayTransmit{true};

    // An empty endpoint means the loopback server.
    LivePostHogVendorClient::Options options(std::string endpoint = {}) {
        LivePostHogVendorClient::Options result;
        result.applicationSupport = std::make_shared<FixedApplicationSupportLocator>(applicationSupport);
        result.endpointBaseURL = endpoint.empty() ? server.baseURL() : endpoint;
        // No sender thread, so nothing is sent unless the test calls sendNow.
        result.runSenderThread = false;
        // The queue's work runs at once, so a test can look at the file after each capture.
        result.queueWorker = [](std::function<void()> job) { job(); };
        return result;
    }

    AnalyticsClientConfiguration configuration(std::string token = analyticsTestToken) {
        AnalyticsClientConfiguration result;
        result.projectToken = std::move(token);
        result.host = "https://analytics.invalid";
        // Captures this, so the fixture must outlive every client built from this configuration.
        result.mayTransmit = [this] { return mayTransmit.load(); };
        return result;
    }

    // setup then optIn, the order every test uses before capturing.
    std::unique_ptr<LivePostHogVendorClient> startedClient(LivePostHogVendorClient::Options clientOptions) {
        auto client = std::make_unique<LivePostHogVendorClient>(std::move(clientOptions));
        client->setup(configuration());
        client->optIn();
        return client;
    }
};

TEST_F(LivePostHogVendorClientTest, CapturedEventsArriveInOneBatchWithTheirBodyAndHeaders) {
    auto clientOptions = options();
    // A fixed clock makes every timestamp equal to this instant.
    clientOptions.now = [] { return *ISO8601Date::parse("2026-12-13T01:02:03.456Z"); };
    // Sequential ids starting at 0x100. The first id becomes the distinct id, ending in 100, and
    // the two events get ids ending in 101 and 102.
    clientOptions.uuids = std::make_shared<SequentialUUIDGenerator>(0x100);
    const auto client = startedClient(clientOptions);

    client->capture("app_started", {{"launch_reason", std::string("user")}});
    client->capture(
        "profile_created",
        {{"profile_count_bucket", std::string("one")}, {"has_app_binding", true}, {"onboarding_version", int64_t{3}}});
    // A single sendNow sends both events in one request.
    ASSERT_EQ(client->sendNow(), SendOutcome::sent);

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/batch/");
    EXPECT_EQ(requests[0].contentType, "application/json");
    // The first identifier became the distinct id, the next ones the events'.
    const json expected = {
        {"api_key", analyticsTestToken},
        {"batch",
         {
             {{"event", "app_started"},
              {"properties", {{"launch_reason", "user"}, {"distinct_id", "00000000-0000-0000-0000-000000000100"}}},
              {"timestamp", "2026-12-13T01:02:03.456Z"},
              {"uuid", "00000000-0000-0000-0000-000000000101"}},
             {{"event", "profile_created"},
              {"properties",
               {{"profile_count_bucket", "one"},
                {"has_app_binding", true},
                {"onboarding_version", 3},
                {"distinct_id", "00000000-0000-0000-0000-000000000100"}}},
              {"timestamp", "2026-12-13T01:02:03.456Z"},
              {"uuid", "00000000-0000-0000-0000-000000000102"}},
         }},
    };
    EXPECT_EQ(requests[0].body, expected);

    // After a successful send the queue is empty: no request is made and the file is removed.
    EXPECT_EQ(client->sendNow(), SendOutcome::nothingQueued);
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_FALSE(fs::exists(queueFile));
}

TEST_F(LivePostHogVendorClientTest, BatchesHoldAtMostTheirLimitOldestFirst) {
    auto clientOptions = options();
    // Five events with a limit of 2 go out as batches of 2, 2 and 1, oldest first.
    clientOptions.batching.maxBatchSize = 2;
    const auto client = startedClient(clientOptions);
    for (const auto* name : {"e1", "e2", "e3", "e4", "e5"}) client->capture(name, {});

    for (int batch = 0; batch < 3; ++batch) EXPECT_EQ(client->sendNow(), SendOutcome::sent);
    EXPECT_EQ(client->sendNow(), SendOutcome::nothingQueued);

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(eventNames(requests[0].body), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(eventNames(requests[1].body), (std::vector<std::string>{"e3", "e4"}));
    EXPECT_EQ(eventNames(requests[2].body), (std::vector<std::string>{"e5"}));
}

TEST_F(LivePostHogVendorClientTest, BeforeSendChainRunsInOrderAtCaptureAndMayDropOrRewrite) {
    auto client = std::make_unique<LivePostHogVendorClient>(options());
    // Read by the second filter; it turns false after the captures, to show that the chain does
    // not run again at send.
    bool capturing = true;
    std::vector<std::string> calls;
    auto config = configuration();
    config.beforeSend.push_back([&](AnalyticsClientEvent event) -> std::optional<AnalyticsClientEvent> {
        calls.push_back("first:" + event.name);
        // The first filter drops "dropped" and renames old_name, so the second filter only ever
        // sees new_name.
        if (event.name == "dropped") return std::nullopt;
        if (event.name == "old_name") event.name = "new_name";
        return event;
    });
    config.beforeSend.push_back([&](AnalyticsClientEvent event) -> std::optional<AnalyticsClientEvent> {
        calls.push_back("second:" + event.name);
        // Runs when the event is captured, not when it is sent.
        if (!capturing) return std::nullopt;
        event.properties.erase("secret");
        event.properties["$geoip_disable"] = true;
        return event;
    });
    client->setup(config);
    client->optIn();

    client->capture("old_name", {{"secret", std::string("x")}, {"kept", int64_t{7}}});
    client->capture("dropped", {});
    capturing = false;
    // The dropped event never reached the second filter, and nothing ran after capturing became
    // false.
    EXPECT_EQ(calls, (std::vector<std::string>{"first:old_name", "second:new_name", "first:dropped"}));
    ASSERT_EQ(client->sendNow(), SendOutcome::sent);

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].body.at("batch").size(), 1u);
    const auto& event = requests[0].body.at("batch")[0];
    EXPECT_EQ(event.at("event"), "new_name");
    // secret is removed and the geoip flag added by the chain; the client appends distinct_id
    // after the chain.
    EXPECT_EQ(event.at("properties"),
              (json{{"kept", 7}, {"$geoip_disable", true}, {"distinct_id", *client->distinctId()}}));
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(LivePostHogVendorClientTest, NothingIsQueuedWhileOptedOutAndNothingIsReplayedAfterOptingIn) {
    using Client = LivePostHogVendorClient;
    using Config = const AnalyticsClientConfiguration&;
    const struct {
        const char* name;
        std::function<void(Client&, Config)> before;
    } cases[] = {
        {"never opted in", [](Client& client, Config config) { client.setup(config); }},
        {"opted out again",
         [](Client& client, Config config) {
             client.setup(config);
             client.optIn();
             client.optOut();
         }},
        {"closed",
         [](Client& client, Config config) {
             client.setup(config);
             client.optIn();
             client.close();
         }},
        {"not set up", [](Client& client, Config) { client.optIn(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so a queue file left by an earlier case cannot be
        // counted.
        fs::remove_all(applicationSupport);
        Client client(options());
        int chainCalls = 0;
        auto config = configuration();
        config.beforeSend.push_back([&](AnalyticsClientEvent event) -> std::optional<AnalyticsClientEvent> {
            ++chainCalls;
            return event;
        });
        // Each arrangement leaves the client unable to queue, so the capture must neither run the
        // chain nor create the file.
        c.before(client, config);

        client.capture("app_started", {});
        EXPECT_EQ(chainCalls, 0);
        EXPECT_FALSE(fs::exists(queueFile));

        // Enabling afterwards replays nothing.
        client.setup(config);
        client.optIn();
        EXPECT_EQ(client.sendNow(), SendOutcome::nothingQueued);
    }
    EXPECT_TRUE(server.received().empty());
}

TEST_F(LivePostHogVendorClientTest, OptingOutStopsSendingWhatIsQueued) {
    const auto client = startedClient(options());
    client->capture("app_started", {});
    // optOut stops sending but keeps the queue file.
    client->optOut();

    EXPECT_EQ(client->sendNow(), SendOutcome::notAllowed);
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(fs::exists(queueFile));
}

TEST_F(LivePostHogVendorClientTest, AClosedGateSendsNothingAndKeepsTheQueue) {
    int asked = 0;
    auto client = std::make_unique<LivePostHogVendorClient>(options());
    auto config = configuration();
    // Counts how often the gate is asked.
    config.mayTransmit = [&] {
        ++asked;
        return mayTransmit.load();
    };
    client->setup(config);
    client->optIn();
    client->capture("app_started", {});
    client->capture("app_ready", {});

    mayTransmit = false;
    // Each sendNow asks the gate once. A closed gate gives notAllowed with no request and keeps
    // the events.
    EXPECT_EQ(client->sendNow(), SendOutcome::notAllowed);
    EXPECT_EQ(client->sendNow(), SendOutcome::notAllowed);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(server.received().empty());

    mayTransmit = true;
    // Once the gate reopens, both kept events are sent in capture order.
    EXPECT_EQ(client->sendNow(), SendOutcome::sent);
    EXPECT_EQ(sentEventNames(server.received()), (std::vector<std::string>{"app_started", "app_ready"}));
}

TEST_F(LivePostHogVendorClientTest, AFailedBatchKeepsItsEventsAndALaterBatchSendsThemOnce) {
    // One refusing port is shared by every case.
    RefusingPort refusing;
    const struct {
        const char* name;
        int status; // 0: the connection is refused
    } cases[] = {
        {"server error", 500}, {"service unavailable", 503},    {"request time-out", 408},
        {"rate limited", 429}, {"redirect, not followed", 302}, {"connection refused", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(applicationSupport);
        const auto before = server.received().size();
        {
            // Status 0 aims the client at the refusing port; otherwise the server answers its next
            // request with the scripted status.
            const auto failing = startedClient(options(c.status == 0 ? refusing.baseURL() : server.baseURL()));
            if (c.status != 0) server.answerNext({c.status});
            failing->capture("app_started", {});
            failing->capture("app_ready", {});
            // The client is destroyed at the end of the scope, and the queue file stays for the
            // next client on the same folder.
            EXPECT_EQ(failing->sendNow(), SendOutcome::failed);
        }
        const auto client = startedClient(options());
        EXPECT_EQ(client->sendNow(), SendOutcome::sent);
        EXPECT_EQ(client->sendNow(), SendOutcome::nothingQueued);

        const auto requests = server.received();
        // Status cases add the failed request plus the resend; a refused connection adds only the
        // resend.
        ASSERT_EQ(requests.size(), before + 1 + (c.status != 0 ? 1 : 0));
        EXPECT_EQ(eventNames(requests.back().body), (std::vector<std::string>{"app_started", "app_ready"}));
        if (c.status != 0) {
            // The resent body equals the failed one, ids and timestamps included.
            EXPECT_EQ(requests[before].body, requests.back().body);
        }
    }
}

TEST_F(LivePostHogVendorClientTest, ABatchRefusedForGoodIsDroppedAndNoLongerHoldsBackLaterEvents) {
    // 4xx statuses other than 408 and 429 drop the batch for good; 408, 429 and 5xx keep it for a
    // later send.
    const struct {
        int status;
        bool dropped;
    } cases[] = {
        {400, true},  {401, true},  {404, true},  {413, true},  {499, true},
        {408, false}, {429, false}, {500, false}, {503, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove_all(applicationSupport);
        CapturingLogSink logs;
        const auto before = server.received().size();
        const auto client = startedClient(options());
        client->capture("app_started", {{"launch_reason", std::string("secret_reason")}});
        server.answerNext({c.status});
        // refused means the batch left the queue; failed means it stayed.
        EXPECT_EQ(client->sendNow(), c.dropped ? SendOutcome::refused : SendOutcome::failed);
        client->capture("app_ready", {});
        // The default 200 lets the next send succeed. It carries only app_ready after a drop, and
        // both events otherwise.
        EXPECT_EQ(client->sendNow(), SendOutcome::sent);

        const auto requests = server.received();
        ASSERT_EQ(requests.size(), before + 2);
        const std::vector<std::string> expected =
            c.dropped ? std::vector<std::string>{"app_ready"} : std::vector<std::string>{"app_started", "app_ready"};
        EXPECT_EQ(eventNames(requests.back().body), expected);
        EXPECT_FALSE(fs::exists(queueFile));
        // One line names the status; no line carries what the events held.
        const auto lines = logs.linesOf("PostHogVendorClient");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].message.find(std::to_string(c.status)), std::string::npos);
        EXPECT_EQ(lines[0].message.find("app_started"), std::string::npos);
        EXPECT_EQ(lines[0].message.find("secret_reason"), std::string::npos);
    }
}

TEST_F(LivePostHogVendorClientTest, TheQueueKeepsTheNewestEventsUpToItsLimit) {
    auto clientOptions = options();
    // With a limit of 3, capturing e4 and then e5 each drops the oldest event, so two appends log
    // a line. The batch size of 10 lets one send carry the whole queue.
    clientOptions.batching.maxQueuedEvents = 3;
    clientOptions.batching.maxBatchSize = 10;
    {
        CapturingLogSink logs;
        const auto client = startedClient(clientOptions);
        for (const auto* name : {"e1", "e2", "e3", "e4", "e5"}) client->capture(name, {});
        // One line per append that dropped events.
        EXPECT_EQ(logs.linesOf("PostHogVendorClient").size(), 2u);
    }
    // The limit holds across a restart, over what the file already holds (a torn tail included).
    std::ofstream(queueFile, std::ios::app | std::ios::binary) << R"({"event":"torn","propert)";
    // The restarted client reads e3, e4 and e5 and ignores the torn fragment; capturing e6 then
    // pushes e3 out.
    const auto client = startedClient(clientOptions);
    client->capture("e6", {});
    EXPECT_EQ(client->sendNow(), SendOutcome::sent);
    EXPECT_EQ(sentEventNames(server.received()), (std::vector<std::string>{"e4", "e5", "e6"}));
}

TEST_F(LivePostHogVendorClientTest, TheQueueSurvivesARestartAndATornLastLine) {
    {
        // Destruction leaves e1 and e2 in the file, and nothing was sent.
        const auto first = startedClient(options());
        first->capture("e1", {});
        first->capture("e2", {});
        // Closing never flushes.
    }
    EXPECT_TRUE(server.received().empty());
    // A crash in the middle of an append leaves a fragment without a line end.
    std::ofstream(queueFile, std::ios::app | std::ios::binary) << R"({"event":"torn","propert)";

    // The second client reads e1 and e2, skips the fragment, and appends e3 after them.
    const auto second = startedClient(options());
    second->capture("e3", {});
    EXPECT_EQ(second->sendNow(), SendOutcome::sent);
    EXPECT_EQ(sentEventNames(server.received()), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_FALSE(fs::exists(queueFile));
}

TEST_F(LivePostHogVendorClientTest, SendingKeepsEventsCapturedMeanwhileAndDropsUnreadableLines) {
    const auto client = startedClient(options());
    client->capture("e1", {});
    // Between the two captures: one line that is not JSON, and one whose event is a number. Both
    // are dropped when the queue is read.
    std::ofstream(queueFile, std::ios::app | std::ios::binary) << "not an event\n{\"event\":1}\n";
    client->capture("e2", {});

    server.answerNext({500});
    // The failed send keeps e1 and e2, and the unreadable lines never reach any batch.
    EXPECT_EQ(client->sendNow(), SendOutcome::failed);
    client->capture("e3", {});
    // e3, captured after the failure, joins the kept events, and each event is sent in the next
    // batch.
    EXPECT_EQ(client->sendNow(), SendOutcome::sent);

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(eventNames(requests[0].body), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(eventNames(requests[1].body), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_FALSE(fs::exists(queueFile));
}

TEST_F(LivePostHogVendorClientTest, OnlyLinesExactlyAsTheClientWritesThemAreEvents) {
    // The exact form the client writes: four members in this order, no spaces, no escapes. Any
    // other form is dropped and never sent.
    const std::string written = R"({"event":"x","properties":{},"timestamp":"t","uuid":"u"})";
    const struct {
        const char* name;
        std::string line;
        bool isEvent;
    } cases[] = {
        {"as the client writes it", written, true},
        {"after a byte-order mark", "\xEF\xBB\xBF" + written, false},
        {"the byte-order mark found by fuzzing",
         "\xEF\xBB\xBF"
         R"({"uuid":"","event":"","properties":{},"timestamp":""})",
         false},
        {"after a space", " " + written, false},
        {"members in another order", R"({"uuid":"u","event":"x","properties":{},"timestamp":"t"})", false},
        {"spaces between members", R"({"event": "x", "properties": {}, "timestamp": "t", "uuid": "u"})", false},
        {"a letter written as an escape", R"({"event":"\u0078","properties":{},"timestamp":"t","uuid":"u"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(applicationSupport);
        const auto before = server.received().size();
        const auto client = startedClient(options());
        client->capture("e1", {});
        // Placed between e1 and e2, so a line that is kept shows up as "x" in the middle of the
        // batch.
        std::ofstream(queueFile, std::ios::app | std::ios::binary) << c.line << "\n";
        client->capture("e2", {});

        EXPECT_EQ(client->sendNow(), SendOutcome::sent);
        const auto requests = server.received();
        ASSERT_EQ(requests.size(), before + 1);
        // A dropped line must not break the batch JSON.
        ASSERT_FALSE(requests.back().body.is_discarded()) << "the batch is not JSON";
        const auto expected =
            c.isEvent ? std::vector<std::string>{"e1", "x", "e2"} : std::vector<std::string>{"e1", "e2"};
        EXPECT_EQ(eventNames(requests.back().body), expected);
        EXPECT_FALSE(fs::exists(queueFile));
    }
}

// The capturing (main) thread never waits for the disk: the queue's worker appends, flushes and
// rewrites the file when it runs.
TEST_F(LivePostHogVendorClientTest, OnlyTheQueueWorkerTouchesTheQueueFile) {
    // Jobs wait here until runJobs. runJobs runs them in order, including any jobs added while it
    // runs.
    std::deque<std::function<void()>> jobs;
    const auto runJobs = [&] {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    };
    auto clientOptions = options();
    clientOptions.queueWorker = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    clientOptions.batching.maxQueuedEvents = 2;
    clientOptions.batching.maxBatchSize = 10;
    const auto client = startedClient(clientOptions);
    // Runs the jobs left by setup and optIn first.
    runJobs();

    client->capture("e1", {});
    client->capture("e2", {});
    // Capture only schedules an append; the file appears only after the jobs run.
    EXPECT_FALSE(fs::exists(queueFile)) << "appended on the capturing thread";
    runJobs();
    const auto twoEvents = analyticsTestFileContent(queueFile);
    // One line per queued event.
    EXPECT_EQ(std::count(twoEvents.begin(), twoEvents.end(), '\n'), 2);

    // The queue is full: dropping the oldest rewrites the file, on the worker too.
    client->capture("e3", {});
    // The third event overflows the limit of 2. The rewrite that drops e1 waits for the worker as
    // well.
    EXPECT_EQ(analyticsTestFileContent(queueFile), twoEvents) << "rewritten on the capturing thread";
    runJobs();
    EXPECT_NE(analyticsTestFileContent(queueFile), twoEvents);
    EXPECT_EQ(client->sendNow(), SendOutcome::sent);
    // e1 was dropped, so the send carries e2 and e3.
    EXPECT_EQ(sentEventNames(server.received()), (std::vector<std::string>{"e2", "e3"}));

    // Closing writes what still waits; a job that runs later writes nothing (the purge after a
    // withdrawn consent may have removed the file meanwhile).
    client->capture("e4", {});
    // close writes the pending e4 itself; the job still waiting must then write nothing.
    client->close();
    EXPECT_TRUE(fs::exists(queueFile));
    fs::remove(queueFile);
    runJobs();
    EXPECT_FALSE(fs::exists(queueFile));
}

TEST_F(LivePostHogVendorClientTest, TheDistinctIdIsStableAcrossInstancesAndNewAfterThePurge) {
    // Each call builds a client and only sets it up, without opting in; setup alone creates or
    // reads the id file.
    const auto idOf = [&] {
        LivePostHogVendorClient client(options());
        client.setup(configuration());
        return client.distinctId();
    };
    const auto first = idOf();
    ASSERT_TRUE(first);
    EXPECT_TRUE(UUID::fromString(*first));
    // The id file in the bundle folder holds the id and a newline.
    EXPECT_EQ(analyticsTestFileContent(bundleFolder / "anonymous-id"), *first + "\n");
    EXPECT_EQ(idOf(), first);

    // Removing the file yields a new id.
    fs::remove(bundleFolder / "anonymous-id");
    const auto afterPurge = idOf();
    ASSERT_TRUE(afterPurge);
    EXPECT_NE(afterPurge, first);

    // Removing the whole folder yields a new id as well, and that id is stable again afterwards.
    fs::remove_all(bundleFolder);
    const auto afterFolderRemoved = idOf();
    ASSERT_TRUE(afterFolderRemoved);
    EXPECT_NE(afterFolderRemoved, afterPurge);
    EXPECT_EQ(idOf(), afterFolderRemoved);
}

TEST_F(LivePostHogVendorClientTest, AnEventThatIsNotValidTextIsDroppedAlone) {
    const auto client = startedClient(options());
    // An event whose property value, or whose name, is not valid text is dropped by itself, while
    // app_ready is still sent.
    client->capture("app_started", {{"source", std::string("\xff\xfe")}});
    client->capture("app_\xc3", {});
    client->capture("app_ready", {});

    EXPECT_EQ(client->sendNow(), SendOutcome::sent);
    EXPECT_EQ(sentEventNames(server.received()), std::vector<std::string>{"app_ready"});
}

TEST_F(LivePostHogVendorClientTest, ATokenThatIsNoFolderNameOrNoTextGetsNoStorage) {
    // Tokens that are empty, dot names, contain a slash, or are not valid text get no storage at
    // all.
    for (const auto* token : {"", ".", "..", "../outside", "a/b", "phc_\xff"}) {
        SCOPED_TRACE(token);
        LivePostHogVendorClient client(options());
        client.setup(configuration(token));
        client.optIn();
        client.capture("app_started", {});

        EXPECT_EQ(client.distinctId(), std::nullopt);
        EXPECT_EQ(client.sendNow(), SendOutcome::notSetUp);
        EXPECT_FALSE(fs::exists(applicationSupport) && !fs::is_empty(applicationSupport));
        // Nothing may be created under the temporary folder, not even the application support
        // folder.
        EXPECT_EQ(fs::directory_iterator(folder.path()), fs::directory_iterator());
    }
    EXPECT_TRUE(server.received().empty());
}

TEST_F(LivePostHogVendorClientTest, TheClientsOwnLogRecordsPassTheLogChain) {
    for (const bool chainKeeps : {true, false}) {
        SCOPED_TRACE(chainKeeps);
        CapturingLogSink logs;
        LivePostHogVendorClient client(options());
        auto config = configuration();
        // The log chain sees the client's own line and may rewrite or drop it.
        config.logBeforeSend.push_back(
            [chainKeeps](AnalyticsClientLogRecord record) -> std::optional<AnalyticsClientLogRecord> {
                if (!chainKeeps) return std::nullopt;
                record.message = "kept: " + record.message;
                return record;
            });
        client.setup(config);
        client.optIn();
        client.capture("app_started", {});
        server.answerNext({500});
        EXPECT_EQ(client.sendNow(), SendOutcome::failed);

        const auto lines = logs.linesOf("PostHogVendorClient");
        if (chainKeeps) {
            ASSERT_EQ(lines.size(), 1u);
            // The client's line names the status; here the chain has added its prefix.
            EXPECT_EQ(lines[0].message, "kept: analytics batch refused with status 500");
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Empties the queue with the default 200. The folder is not removed between iterations, so
        // the next iteration would otherwise find app_started queued.
        client.sendNow();
    }
}

// The sending thread: these wait for the loopback server's count, never for a set time.
TEST_F(LivePostHogVendorClientTest, TheSendingThreadSendsOnceEnoughEventsWait) {
    auto clientOptions = options();
    clientOptions.runSenderThread = true;
    clientOptions.queueWorker = nullptr;
    // A threshold of 3 with a one-hour delay: only reaching three events can trigger a send within
    // the wait.
    clientOptions.batching.sendThreshold = 3;
    clientOptions.batching.maxDelay = 1h;
    const auto client = startedClient(clientOptions);
    for (const auto* name : {"e1", "e2", "e3"}) client->capture(name, {});

    // Waits on the server's request count, with a 20 second deadline.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(sentEventNames(server.received()), (std::vector<std::string>{"e1", "e2", "e3"}));
}

TEST_F(LivePostHogVendorClientTest, TheSendingThreadSendsALoneEventAfterTheDelayAndRetriesAFailure) {
    auto clientOptions = options();
    clientOptions.runSenderThread = true;
    clientOptions.queueWorker = nullptr;
    // The threshold is never reached, so the 10ms delay triggers the send. The first answer is
    // 503, and the retry after the 10ms backoff carries the same body.
    clientOptions.batching.sendThreshold = 100;
    clientOptions.batching.maxDelay = 10ms;
    clientOptions.batching.initialBackoff = 10ms;
    server.answerNext({503});
    const auto client = startedClient(clientOptions);
    client->capture("e1", {});

    ASSERT_TRUE(server.waitForRequests(2));
    const auto requests = server.received();
    EXPECT_EQ(eventNames(requests[0].body), std::vector<std::string>{"e1"});
    EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(LivePostHogVendorClientTest, EventsCapturedWhileBatchesAreSentAreEachSentOnce) {
    auto clientOptions = options();
    clientOptions.runSenderThread = true;
    clientOptions.queueWorker = nullptr;
    // A threshold of 1 and batches of at most 3: the sender keeps sending while the 40 captures go
    // on.
    clientOptions.batching.sendThreshold = 1;
    clientOptions.batching.maxBatchSize = 3;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t finishedBatches = 0;
    // Called by the sender thread after each batch; every batch must report sent.
    clientOptions.afterSenderBatch = [&](SendOutcome outcome) {
        EXPECT_EQ(outcome, SendOutcome::sent);
        {
            const std::lock_guard lock(mutex);
            ++finishedBatches;
        }
        changed.notify_all();
    };
    const auto client = startedClient(clientOptions);
    std::vector<std::string> captured;
    for (int index = 0; index < 40; ++index) {
        captured.push_back("e" + std::to_string(index));
        client->capture(captured.back(), {});
    }

    ASSERT_TRUE(server.waitForEvents(captured.size()));
    {
        // The last batch leaves the queue only after its answer.
        std::unique_lock lock(mutex);
        // Waits until every request has had its callback, so the queue is final before close.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return finishedBatches == server.received().size(); }));
    }
    client->close();
    // Every event arrives exactly once, in capture order, and the file is removed.
    EXPECT_EQ(sentEventNames(server.received()), captured);
    EXPECT_FALSE(fs::exists(queueFile));
}

TEST_F(LivePostHogVendorClientTest, ClosingStopsTheSendingThreadWithoutFlushing) {
    auto clientOptions = options();
    clientOptions.runSenderThread = true;
    clientOptions.queueWorker = nullptr;
    // A one-hour delay keeps the thread from sending e1 before close.
    clientOptions.batching.maxDelay = 1h;
    const auto client = startedClient(clientOptions);
    client->capture("e1", {});
    client->close();
    // A capture after close is ignored, so the next client sends only e1.
    client->capture("e2", {});

    EXPECT_TRUE(server.received().empty());
    const auto next = startedClient(options());
    EXPECT_EQ(next->sendNow(), SendOutcome::sent);
    EXPECT_EQ(sentEventNames(server.received()), std::vector<std::string>{"e1"});
}

} // namespace
} // namespace korvel::live_post_hog_vendor_client_test
