/*
 * Checks QtNetworkManifestLoader against a loopback HTTP server and against raw sockets that
 * refuse or never answer. Each request is an asio coroutine spawned on the fixture's io_context.
 * runUntil alternates polling that io_context with running the Qt event loop, because the network
 * replies arrive through Qt while the result completes through asio. Each result lands in a shared
 * Outcome holding either a value or an exception, which the test then inspects. The loader is
 * tested both directly and through ExternalDownloadUpdaterService, where any load error becomes a
 * failed check.
 */
#include "Korvel/shell/QtNetworkManifestLoader.h"

#include "platform/urls/RecordingURLOpener.h"
#include "tests/KorvelObservability/LoopbackHTTPServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::qt_network_manifest_loader_test {

using namespace std::chrono_literals;
using Response = ExternalDownloadUpdaterService::ManifestResponse;

// The program's one Qt application, made by the first test that needs it and kept to the end.
void ensureQtApplication() {
    static int argc = 1;
    static char name[] = "KorvelShellTests";
    static char* argv[] = {name, nullptr};
    // The application is allocated once and never destroyed, and argc and argv are static because
    // QCoreApplication requires them to stay valid for its whole life.
    static auto* application = new QCoreApplication(argc, argv);
    (void)application;
}

// Runs the Qt event loop and the io_context until `done`. The limit only keeps a fault from
// hanging the suite; every expected path ends long before it.
template <class Done>
bool runUntil(asio::io_context& io, Done done, std::chrono::milliseconds limit = 60s) {
    const QDeadlineTimer deadline(limit);
    QTimer wake; // ends the last wait below at the limit
    wake.setSingleShot(true);
    wake.start(limit);
    while (true) {
        // poll returns once it runs out of ready work and leaves the io_context stopped; without
        // restart, every later poll would do nothing and no coroutine could resume.
        io.restart();
        io.poll();
        if (done()) return true;
        if (deadline.hasExpired()) return false;
        // This blocks until a Qt event arrives. The single-shot wake timer makes sure one does
        // arrive at the limit, so the deadline check is reached even when nothing else happens.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    // Finished once either a value or an exception has been stored; a test that waits on this ends
    // only when the coroutine has completed.
    bool finished() const { return value || error; }
};

// The io_context outlives what a test makes, so that a request left open by a failing test ends
// into it.
class QtNetworkManifestLoaderTest : public ::testing::Test {
protected:
    template <class T>
    std::shared_ptr<Outcome<T>> start(asio::awaitable<T> work) {
        ensureQtApplication();
        auto outcome = std::make_shared<Outcome<T>>();
        // The completion handler owns a share of the outcome, so the result still has somewhere to
        // go after the test that started the work has returned.
        asio::co_spawn(io_, std::move(work), [outcome](std::exception_ptr error, T value) {
            outcome->error = error;
            if (!error) outcome->value = std::move(value);
        });
        return outcome;
    }

    template <class Done>
    void runUntil(Done done) {
        EXPECT_TRUE(qt_network_manifest_loader_test::runUntil(io_, done)) << "not done within the safety limit";
    }

    template <class T>
    Outcome<T> runToEnd(asio::awaitable<T> work) {
        const auto outcome = start(std::move(work));
        runUntil([&] { return outcome->finished(); });
        // Returns a copy of the outcome, so the caller keeps its value or error without sharing it
        // with the handler.
        return *outcome;
    }

private:
    asio::io_context io_;
};

constexpr const char* publishedManifest = R"({"version":"1.4.0"})";

// Serves the manifest, its absence, a redirect to it and a server error.
void registerManifestHandlers(httplib::Server& server) {
    server.Get("/korvel-version.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(publishedManifest, "application/json");
    });
    server.Get("/missing.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(publishedManifest, "application/json");
    });
    server.Get("/moved.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/korvel-version.json");
    });
    server.Get("/broken.json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content(publishedManifest, "application/json");
    });
}

// A newer published version gives an available update and an equal one gives none, and the
// redirect is followed to the manifest. The 404 and 503 answers carry a valid manifest body but
// still fail the check, so the status decides the result, not the body.
TEST_F(QtNetworkManifestLoaderTest, ChecksAgainstALoopbackServer) {
    const testing::LoopbackHTTPServer server(registerManifestHandlers);
    const struct {
        const char* path;
        const char* running;
        UpdateCheckResult expected;
    } cases[] = {
        {"/korvel-version.json", "1.3.9", UpdateCheckResult::succeeded(true)},
        {"/korvel-version.json", "1.4.0", UpdateCheckResult::succeeded(false)},
        {"/moved.json", "1.3.9", UpdateCheckResult::succeeded(true)},
        {"/missing.json", "1.3.9", UpdateCheckResult::failed()},
        {"/broken.json", "1.3.9", UpdateCheckResult::failed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " against " + c.running);
        ExternalDownloadUpdaterService service(ExternalDownloadUpdaterService::productDownloadURL,
                                               server.baseURL() + c.path, QtNetworkManifestLoader::makeManifestLoader(),
                                               std::make_shared<RecordingURLOpener>());
        const auto outcome = runToEnd(service.checkForUpdate(c.running));
        EXPECT_EQ(outcome.value, c.expected);
    }
}

// A TCP socket on a free loopback port: bound only, nothing listens and connections are refused;
// listening, the kernel completes every connection and nobody ever reads or answers.
class SilentLoopbackPort {
public:
    // Binding with port 0 lets the kernel choose a free port, which getsockname then reads back.
    // Any failure in creating, binding, looking up or listening throws, so no test runs with a
    // half-made socket.
    explicit SilentLoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (listening && ::listen(fd_, 8) != 0)) {
            throw std::runtime_error("no loopback socket");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentLoopbackPort() { ::close(fd_); }
    SilentLoopbackPort(const SilentLoopbackPort&) = delete;
    SilentLoopbackPort& operator=(const SilentLoopbackPort&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/korvel-version.json"; }

    // A connection has arrived (and waits, never accepted).
    bool hasConnection() const {
        pollfd listening{fd_, POLLIN, 0};
        // A zero timeout makes this a non-blocking check. POLLIN on a listening socket means a
        // completed connection is waiting in the backlog.
        return ::poll(&listening, 1, 0) == 1;
    }

private:
    int fd_;
    int port_ = 0;
};

// An HTTP error status such as 404 still comes back as a response carrying its body and status.
// Only a transport failure, here a refused connection, becomes a LoadError.
TEST_F(QtNetworkManifestLoaderTest, GivesEveryHTTPAnswerAsAResponseAndThrowsWithoutOne) {
    const testing::LoopbackHTTPServer server(registerManifestHandlers);
    const SilentLoopbackPort refusing(/*listening=*/false);
    QtNetworkManifestLoader loader;

    const auto published = runToEnd(loader.load(server.baseURL() + "/korvel-version.json"));
    EXPECT_EQ(published.value, (Response{publishedManifest, 200}));

    const auto missing = runToEnd(loader.load(server.baseURL() + "/missing.json"));
    EXPECT_EQ(missing.value, (Response{publishedManifest, 404}));

    const auto refused = runToEnd(loader.load(refusing.url()));
    ASSERT_TRUE(refused.error);
    EXPECT_THROW(std::rethrow_exception(refused.error), QtNetworkManifestLoader::LoadError);
}

// A manifest padded with white space: still JSON, so only the loader's cap can refuse it.
std::string paddedManifest(std::size_t bytes) {
    std::string body = publishedManifest;
    body.resize(bytes, ' ');
    return body;
}

TEST_F(QtNetworkManifestLoaderTest, AnAnswerTooLargeForAManifestIsALoadError) {
    // A body of exactly the cap is accepted. Both one byte more with a declared length and an
    // unbounded chunked stream must be refused.
    const auto cap = static_cast<std::size_t>(QtNetworkManifestLoader::maximumBodyBytes);
    const testing::LoopbackHTTPServer server([cap](httplib::Server& http) {
        http.Get("/within.json", [cap](const httplib::Request&, httplib::Response& response) {
            response.set_content(paddedManifest(cap), "application/json");
        });
        http.Get("/announced.json", [cap](const httplib::Request&, httplib::Response& response) {
            response.set_content(paddedManifest(cap + 1), "application/json");
        });
        // No length announced: the body just keeps coming.
        http.Get("/streamed.json", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                static const std::string chunk(16 * 1024, ' ');
                if (offset == 0) return sink.write(publishedManifest, std::strlen(publishedManifest));
                // The server ends the body once more than 8 MiB has gone out, so the stream is
                // finite even if the loader never stops reading.
                if (offset > 8 * 1024 * 1024) {
                    sink.done();
                    return true;
                }
                return sink.write(chunk.data(), chunk.size());
            });
        });
    });
    QtNetworkManifestLoader loader;

    const auto within = runToEnd(loader.load(server.baseURL() + "/within.json"));
    ASSERT_TRUE(within.value);
    EXPECT_EQ(within.value->data.size(), cap);

    for (const auto* path : {"/announced.json", "/streamed.json"}) {
        SCOPED_TRACE(path);
        const auto tooLarge = runToEnd(loader.load(server.baseURL() + path));
        ASSERT_TRUE(tooLarge.error) << "read an answer of " << (tooLarge.value ? tooLarge.value->data.size() : 0)
                                    << " bytes";
        EXPECT_THROW(std::rethrow_exception(tooLarge.error), QtNetworkManifestLoader::LoadError);
    }
}

// The listening socket completes the TCP handshake but never answers. With a 200 ms transfer
// timeout, the check must end as failed rather than waiting out the safety limit.
TEST_F(QtNetworkManifestLoaderTest, AStalledRequestEndsAsAFailedCheckAtTheTransferTimeout) {
    const SilentLoopbackPort stalled(/*listening=*/true);
    ExternalDownloadUpdaterService service(ExternalDownloadUpdaterService::productDownloadURL, stalled.url(),
                                           QtNetworkManifestLoader::makeManifestLoader(200ms),
                                           std::make_shared<RecordingURLOpener>());
    const auto outcome = runToEnd(service.checkForUpdate("1.3.9"));
    EXPECT_EQ(outcome.value, UpdateCheckResult::failed());
}

TEST_F(QtNetworkManifestLoaderTest, ALoaderThatGoesEndsItsOpenRequestsAsLoadErrors) {
    const SilentLoopbackPort stalled(/*listening=*/true);
    auto loader = std::make_unique<QtNetworkManifestLoader>();
    const auto outcome = start(loader->load(stalled.url()));
    // Waiting for the connection to reach the socket ensures the request is really in flight
    // before the loader is destroyed.
    runUntil([&] { return stalled.hasConnection(); });

    // Destroying the loader while its request is pending must finish that request with a LoadError
    // instead of leaving the coroutine suspended forever.
    loader.reset();
    runUntil([&] { return outcome->finished(); });
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), QtNetworkManifestLoader::LoadError);
}

} // namespace korvel::qt_network_manifest_loader_test
