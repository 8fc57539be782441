#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvel {

// Tells the application state which application is in front, by its application id (absent when
// none can be named). Main thread only.
class ForegroundAppObserving {
public:
    using BundleIDHandler = std::function<void(const std::optional<std::string>& bundleID)>;

    virtual ~ForegroundAppObserving() = default;

    // Empty when unset.
    virtual const BundleIDHandler& onBundleIDChange() const = 0;
    virtual void setOnBundleIDChange(BundleIDHandler handler) = 0;
    // Idempotent; the handler stays set across stop and start.
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace korvel
