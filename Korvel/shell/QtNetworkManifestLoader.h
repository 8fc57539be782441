#pragma once

#include "Korvel/shell/ExternalDownloadUpdaterService.h"

#include <QtGlobal>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvel {

// Fetches the version manifest with Qt Network: a plain GET, redirects and TLS verification as Qt
// sets them by default. Runs on the thread of the Qt event loop, which delivers the answer; the
// awaiting coroutine resumes on its own executor.
class QtNetworkManifestLoader {
public:
    // No answer arrived: a network or TLS error, the transfer time-out, or a body past
    // `maximumBodyBytes`.
    struct LoadError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // A manifest is a few hundred bytes; an answer far larger is not one, and is not read whole.
    static constexpr qint64 maximumBodyBytes = 64 * 1024;

    // A request that moves no bytes for this long ends as a load error, so that a stalled server
    // cannot keep a check (and its span) open for ever.
    static constexpr std::chrono::milliseconds defaultTransferTimeout{15'000};

    explicit QtNetworkManifestLoader(std::chrono::milliseconds transferTimeout = defaultTransferTimeout);
    // Requests still open end as load errors.
    ~QtNetworkManifestLoader();

    QtNetworkManifestLoader(const QtNetworkManifestLoader&) = delete;
    QtNetworkManifestLoader& operator=(const QtNetworkManifestLoader&) = delete;

    // Any HTTP answer is a response, whatever its status; a non-HTTP URL gives one without a status.
    // Throws LoadError when nothing was answered, or as soon as the body (as announced, or as
    // received) passes `maximumBodyBytes`.
    asio::awaitable<ExternalDownloadUpdaterService::ManifestResponse> load(std::string url);

    // A loader for the service that keeps a new QtNetworkManifestLoader alive as long as itself
    // and each of its requests.
    static ExternalDownloadUpdaterService::ManifestLoader
    makeManifestLoader(std::chrono::milliseconds transferTimeout = defaultTransferTimeout);

private:
    struct Network;

    std::chrono::milliseconds transferTimeout_;
    std::unique_ptr<Network> network_; // made on the first request
};

} // namespace korvel
