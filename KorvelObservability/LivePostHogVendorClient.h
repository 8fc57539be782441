#pragma once

#include "KorvelObservability/PostHogVendorClient.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

class ApplicationSupportLocating;
class UUIDGenerating;

// Our analytics client. Captured events pass the before-send chain and are appended to a queue
// file in the token folder (<Application Support>/<bundle identifier>/<token>/) by the queue's
// worker, off the capturing thread; a sending thread posts them in batches to "<host>/batch/" and
// removes a batch after a 2xx answer or a refusal for good; anything else keeps it for a later
// try. The distinct id is anonymous, kept in the bundle folder's "anonymous-id" entry. Nothing is
// queued or sent until `optIn` and after `optOut`. Every operation is for the main thread.
class LivePostHogVendorClient final : public PostHogVendorClient {
public:
    struct Batching {
        std::size_t maxBatchSize = 50;
        // A batch goes out once this many events wait, or `maxDelay` after the oldest was queued.
        std::size_t sendThreshold = 20;
        std::chrono::milliseconds maxDelay{30000};
        // After a failed batch; doubles up to `maxBackoff`, back to the start after a success.
        std::chrono::milliseconds initialBackoff{5000};
        std::chrono::milliseconds maxBackoff{300000};
        std::chrono::milliseconds requestTimeout{30000};
        // The queue file keeps at most this many events; the oldest go first.
        std::size_t maxQueuedEvents = 10000;
    };

    // refused: the service turned the batch down for good (a 4xx other than 408 and 429) and its
    // events were dropped; failed: kept for a later try.
    enum class SendOutcome { sent, refused, nothingQueued, notAllowed, failed, notSetUp };

    struct Options {
        // Null: $XDG_DATA_HOME (or ~/.local/share).
        std::shared_ptr<const ApplicationSupportLocating> applicationSupport;
        std::string bundleIdentifier = "com.velkarin.korvel";
        // Replaces the configured host, plain HTTP allowed: a loopback server in tests.
        std::optional<std::string> endpointBaseURL;
        // Null: the system clock. Only stamps events.
        std::function<std::chrono::system_clock::time_point()> now;
        // Null: random identifiers from libuuid.
        std::shared_ptr<UUIDGenerating> uuids;
        Batching batching;
        // False: no sending thread; batches go only through `sendNow` (tests).
        bool runSenderThread = true;
        // Runs the queue file's work (the count at setup, each append with its flush, the rewrite
        // once the queue is full) off the capturing thread, one job after the other. Null: a thread
        // of the client's own. Tests pass one they run by hand.
        std::function<void(std::function<void()>)> queueWorker;
        // For tests: called on the sending thread after each batch it tried, its queue updated.
        std::function<void(SendOutcome)> afterSenderBatch;
    };

    LivePostHogVendorClient();
    explicit LivePostHogVendorClient(Options options);
    ~LivePostHogVendorClient() override;

    LivePostHogVendorClient(const LivePostHogVendorClient&) = delete;
    LivePostHogVendorClient& operator=(const LivePostHogVendorClient&) = delete;

    // A second setup replaces the first (its sending thread stops first).
    void setup(AnalyticsClientConfiguration configuration) override;
    void optIn() override;
    void capture(std::string event, AnalyticsProperties properties) override;
    void optOut() override;
    // Writes the events the queue's worker has not written yet, then stops the sending thread;
    // nothing of this setup touches the queue file afterwards.
    void close() override;

    // One batch now, on the calling thread, whatever the thresholds and the back-off; events
    // captured before it and not yet written are written first.
    SendOutcome sendNow();
    // The anonymous distinct id of the current setup.
    std::optional<std::string> distinctId() const;

private:
    class Session;
    class QueueWorkerThread;

    Options options_;
    std::atomic<bool> optedIn_{false};
    std::shared_ptr<Session> session_;
    // Last: joined first, so a job still running ends before anything it may use goes away.
    std::unique_ptr<QueueWorkerThread> ownQueueWorker_;
};

} // namespace korvel
