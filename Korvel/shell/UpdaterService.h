#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace korvel {

// What one update check found. Whether an update is available is unknown exactly when the check
// failed.
struct UpdateCheckResult {
    enum class Outcome { succeeded, failed };

    Outcome outcome = Outcome::failed;
    std::optional<bool> updateAvailable;

    static UpdateCheckResult failed() { return {Outcome::failed, std::nullopt}; }
    static UpdateCheckResult succeeded(bool updateAvailable) { return {Outcome::succeeded, updateAvailable}; }

    bool operator==(const UpdateCheckResult&) const = default;
};

// The update service as the application holds it. The application never updates itself: the
// user gets the download page, and the check only feeds telemetry. Main thread only.
class UpdaterService {
public:
    virtual ~UpdaterService() = default;

    // Opens the download page in the browser.
    virtual void openDownloadPage() = 0;

    // Compares the published version with `currentVersion`. Never throws: every failure is the
    // failed outcome. The service must outlive the check.
    virtual asio::awaitable<UpdateCheckResult> checkForUpdate(std::string currentVersion) = 0;

    virtual const std::string& downloadURL() const = 0;
};

} // namespace korvel
