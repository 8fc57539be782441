#pragma once

#include "Korvel/shell/UpdaterService.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

class URLOpening;

// The update service: opens the product's download page, and checks the version manifest that
// the product's web site publishes. Main thread only.
class ExternalDownloadUpdaterService final : public UpdaterService {
public:
    // What a manifest request gives back: the body, and the HTTP status when the answer was an
    // HTTP response at all.
    struct ManifestResponse {
        std::string data;
        std::optional<int> httpStatusCode;
        bool operator==(const ManifestResponse&) const = default;
    };

    // Fetches the URL; throws when no response arrives (network error, time-out).
    using ManifestLoader = std::function<asio::awaitable<ManifestResponse>(const std::string& url)>;

    static constexpr const char* productDownloadURL = "https://korvel.velkarin.com/download";
    static constexpr const char* productManifestURL = "https://korvel.velkarin.com/korvel-version.json";

    ExternalDownloadUpdaterService(std::string downloadURL, std::string manifestURL, ManifestLoader manifestLoader,
                                   std::shared_ptr<URLOpening> urlOpener);

    void openDownloadPage() override;
    asio::awaitable<UpdateCheckResult> checkForUpdate(std::string currentVersion) override;
    const std::string& downloadURL() const override { return downloadURL_; }
    const std::string& manifestURL() const { return manifestURL_; }

    // The outcome for a manifest response against the running version.
    static UpdateCheckResult evaluate(const ManifestResponse& response, const std::string& currentVersion);

private:
    std::string downloadURL_;
    std::string manifestURL_;
    ManifestLoader manifestLoader_;
    std::shared_ptr<URLOpening> urlOpener_;
};

} // namespace korvel
