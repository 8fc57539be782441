/*
 * Tests a service that loads a version manifest from one URL, compares the published version with
 * the running one, and opens a separate download URL only when asked. The fixture builds the
 * service with a loader lambda that records each requested URL and then either returns a canned
 * response or throws. `check` runs `checkForUpdate` to completion on its own `io_context`. The
 * table test checks the result, that the manifest URL was requested exactly once, and that nothing
 * was opened. The last test checks that opening the download page never calls the loader.
 */
#include "Korvel/shell/ExternalDownloadUpdaterService.h"

#include "platform/urls/RecordingURLOpener.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::external_download_updater_service_test {

using Response = ExternalDownloadUpdaterService::ManifestResponse;

constexpr const char* manifestURL = "https://example.test/korvel-version.json";
constexpr const char* downloadURL = "https://example.test/download";

// Wraps a fixed response in an awaitable, so the loader returns the same type whether it answers
// or fails.
asio::awaitable<Response> answer(Response response) { co_return response; }

// The `co_return` makes this a coroutine, so the exception is raised when the service awaits it,
// not when the loader is called.
asio::awaitable<Response> failToLoad() {
    throw std::runtime_error("The network connection was lost.");
    co_return Response{};
}

// A service whose loader answers every request with `response`, or fails when there is none.
struct ServiceWithLoader {
    // Each URL handed to the loader, in call order.
    std::vector<std::string> requestedURLs;
    std::shared_ptr<RecordingURLOpener> opener = std::make_shared<RecordingURLOpener>();
    // Declared after `opener` because members are initialised in declaration order; moved above
    // it, the constructor would hand the service an unconstructed pointer.
    ExternalDownloadUpdaterService service;

    explicit ServiceWithLoader(std::optional<Response> response)
        : service(downloadURL, manifestURL, loaderAnswering(std::move(response)), opener) {}

    ExternalDownloadUpdaterService::ManifestLoader loaderAnswering(std::optional<Response> response) {
        // Captures `this`, so the fixture must stay at its address for as long as the service can
        // call the loader.
        return [this, response](const std::string& url) {
            requestedURLs.push_back(url);
            // A missing response stands for a network error: the loader then yields `failToLoad`.
            return response ? answer(*response) : failToLoad();
        };
    }

    UpdateCheckResult check(const std::string& currentVersion) {
        asio::io_context io;
        std::optional<UpdateCheckResult> result;
        auto checking = service.checkForUpdate(currentVersion);
        // The completion handler gets any escaped exception plus the result; the service must
        // report failures as a result value, not throw.
        asio::co_spawn(io, std::move(checking), [&](std::exception_ptr error, UpdateCheckResult value) {
            EXPECT_FALSE(error) << "the check never throws";
            result = value;
        });
        // Returns once the spawned check finishes, because the fake loader never waits on real
        // I/O.
        io.run();
        // Keeps `value()` from throwing if the handler never ran.
        return result.value_or(UpdateCheckResult{UpdateCheckResult::Outcome::succeeded, std::nullopt});
    }
};

// A 200 response carrying the given body.
Response ok(std::string body) { return {std::move(body), 200}; }

TEST(ExternalDownloadUpdaterServiceTest, ComparesThePublishedVersionWithTheRunningOne) {
    const auto available = UpdateCheckResult::succeeded(true);
    const auto upToDate = UpdateCheckResult::succeeded(false);
    const auto failed = UpdateCheckResult::failed();
    // A success needs an HTTP status from 200 to 299 and a three-part "version" string. The
    // versions compare part by part as numbers, so 1.10.0 is newer than 1.4.0. A 299 still
    // succeeds, while 199, 304 and 404 fail.
    const struct {
        const char* name;
        std::optional<Response> response;
        const char* running;
        UpdateCheckResult expected;
    } cases[] = {
        {"newer published", ok(R"({"version":"1.4.0"})"), "1.3.9", available},
        {"same version", ok(R"({"version":"1.4.0"})"), "1.4.0", upToDate},
        {"running is newer, compared as numbers", ok(R"({"version":"1.4.0"})"), "1.10.0", upToDate},
        {"running version unknown to the bundle", ok(R"({"version":"0.0.1"})"), "0.0.0", available},
        {"other keys ignored", ok(R"({"notes":"x","version":"2.0.0","build":7})"), "1.0.0", available},
        {"last success status", Response{R"({"version":"2.0.0"})", 299}, "1.0.0", available},
        {"published version of two parts", ok(R"({"version":"1.4"})"), "1.3.9", failed},
        {"running version of two parts", ok(R"({"version":"1.4.0"})"), "1.3", failed},
        {"version not text", ok(R"({"version":1.4})"), "1.3.9", failed},
        {"version missing", ok(R"({"latest":"1.4.0"})"), "1.3.9", failed},
        {"not an object", ok(R"(["1.4.0"])"), "1.3.9", failed},
        {"not JSON", ok("<html>maintenance</html>"), "1.3.9", failed},
        {"empty body", ok(""), "1.3.9", failed},
        {"not modified", Response{R"({"version":"1.4.0"})", 304}, "1.3.9", failed},
        {"not found", Response{R"({"version":"1.4.0"})", 404}, "1.3.9", failed},
        {"below success", Response{R"({"version":"1.4.0"})", 199}, "1.3.9", failed},
        {"not an HTTP response", Response{R"({"version":"1.4.0"})", std::nullopt}, "1.3.9", failed},
        {"network error", std::nullopt, "1.3.9", failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceWithLoader fixture(c.response);
        EXPECT_EQ(fixture.check(c.running), c.expected);
        // Exactly one request is made, even for checks that end in failure.
        EXPECT_EQ(fixture.requestedURLs, std::vector<std::string>{manifestURL});
        EXPECT_TRUE(fixture.opener->openedURLs().empty()) << "the check opens nothing";
    }
}

TEST(ExternalDownloadUpdaterServiceTest, OpensTheDownloadPageWithoutLoadingTheManifest) {
    // Built without a response, so any manifest load would throw; the empty `requestedURLs` shows
    // none happened.
    ServiceWithLoader fixture(std::nullopt);
    fixture.service.openDownloadPage();
    EXPECT_EQ(fixture.opener->openedURLs(), std::vector<std::string>{downloadURL});
    EXPECT_EQ(fixture.service.downloadURL(), downloadURL);
    EXPECT_TRUE(fixture.requestedURLs.empty());
}

} // namespace korvel::external_download_updater_service_test
