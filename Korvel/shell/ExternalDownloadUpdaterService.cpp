/*
 * Opens the download page through the URL opener and answers update checks by fetching the
 * manifest with the injected loader, then judging the answer in evaluate. checkForUpdate turns
 * anything the loader throws into the failed outcome. evaluate is static and pure, so the whole
 * decision rests on the status, the body and the two version strings.
 */
#include "Korvel/shell/ExternalDownloadUpdaterService.h"

#include "Korvel/shell/VersionComponents.h"
#include "Korvel/shell/VersionManifest.h"
#include "platform/urls/URLOpening.h"

#include <utility>

namespace korvel {

ExternalDownloadUpdaterService::ExternalDownloadUpdaterService(std::string downloadURL, std::string manifestURL,
                                                               ManifestLoader manifestLoader,
                                                               std::shared_ptr<URLOpening> urlOpener)
    : downloadURL_(std::move(downloadURL)),
      manifestURL_(std::move(manifestURL)),
      manifestLoader_(std::move(manifestLoader)),
      urlOpener_(std::move(urlOpener)) {}

void ExternalDownloadUpdaterService::openDownloadPage() {
    // The user sees the page or not; there is nothing further to tell them here.
    urlOpener_->open(downloadURL_);
}

asio::awaitable<UpdateCheckResult> ExternalDownloadUpdaterService::checkForUpdate(std::string currentVersion) {
    std::optional<ManifestResponse> response;
    try {
        auto load = manifestLoader_(manifestURL_);
        // Awaiting inside the try means an error thrown by the loader call or during the fetch
        // itself both land in the catch below.
        auto loaded = co_await std::move(load);
        response = std::move(loaded);
    } catch (...) {
        // A failed request is only the failed outcome: the user already has the download page.
    }
    // An empty response means the loader threw; no partial body is ever evaluated.
    if (!response) co_return UpdateCheckResult::failed();
    co_return evaluate(*response, currentVersion);
}

UpdateCheckResult ExternalDownloadUpdaterService::evaluate(const ManifestResponse& response,
                                                           const std::string& currentVersion) {
    const auto status = response.httpStatusCode;
    // Only a 2xx answer counts. A missing status, meaning the answer was not an HTTP response,
    // fails as well, as do 304 or 404.
    if (!status || *status < 200 || *status > 299) return UpdateCheckResult::failed();
    const auto manifest = VersionManifest::decode(response.data);
    if (!manifest) return UpdateCheckResult::failed();
    const auto latest = parseVersionTriple(manifest->version);
    const auto current = parseVersionTriple(currentVersion);
    if (!latest || !current) return UpdateCheckResult::failed();
    // A running version that versionComponentsExceed places past the published one reports no
    // update, so a newer local build is not offered the older download.
    if (versionComponentsExceed(*current, *latest)) return UpdateCheckResult::succeeded(false);
    // Otherwise any difference counts as an update, and equal triples mean none.
    return UpdateCheckResult::succeeded(*latest != *current);
}

} // namespace korvel
