#include "KorvelObservability/LivePostHogVendorClient.h"

#include "KorvelObservability/CurlJSONPoster.h"
#include "KorvelObservability/PostHogEventQueue.h"
#include "KorvelObservability/PostHogStorageLayout.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/XdgApplicationSupportLocator.h"
#include "platform/identity/ISO8601Date.h"
#include "platform/identity/LibuuidUUIDGenerator.h"
#include "platform/identity/UUID.h"
#include "platform/log/Logger.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvel {

namespace {

using PostHogSteadyClock = std::chrono::steady_clock;

// A token or bundle identifier becomes one folder name: nothing that could step out of its parent.
bool postHogIsSingleFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string postHogBatchURL(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/batch/";
}

nlohmann::json postHogPropertiesJSON(const AnalyticsProperties& properties) {
    auto json = nlohmann::json::object();
    for (const auto& entry : properties) {
        auto& slot = json[entry.first];
        std::visit([&slot](const auto& payload) { slot = payload; }, entry.second);
    }
    return json;
}

// A client error other than a time-out (408) or a rate limit (429): the same batch would be refused again.
bool postHogIsRefusalForGood(const std::optional<long>& status) {
    return status && *status >= 400 && *status < 500 && *status != 408 && *status != 429;
}

std::optional<std::string> postHogReadAnonymousID(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream) return std::nullopt;
    std::string text;
    std::getline(stream, text);
    const auto uuid = UUID::fromString(text);
    if (!uuid) return std::nullopt;
    return uuid->uuidString();
}

} // namespace

// The client's own queue worker: one thread that runs the jobs in order. Jobs still waiting at
// the end run before it stops (they find their setup closed and do nothing).
class LivePostHogVendorClient::QueueWorkerThread {
public:
    QueueWorkerThread() : thread_([this] { run(); }) {}

    ~QueueWorkerThread() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    QueueWorkerThread(const QueueWorkerThread&) = delete;
    QueueWorkerThread& operator=(const QueueWorkerThread&) = delete;

    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            // The job (and what it holds) goes before the lock is taken again.
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Last: the thread starts once everything it uses is in place.
    std::thread thread_;
};

// One setup: its configuration, storage, distinct id and sending thread.
class LivePostHogVendorClient::Session : public std::enable_shared_from_this<Session> {
public:
    Session(AnalyticsClientConfiguration configuration, const Options& options, const std::atomic<bool>& optedIn,
            std::function<void(std::function<void()>)> queueWorker)
        : configuration_(std::move(configuration)),
          batching_(options.batching),
          optedIn_(optedIn),
          logger_("com.velkarin.korvel", "PostHogVendorClient"),
          url_(postHogBatchURL(options.endpointBaseURL.value_or(configuration_.host))),
          allowPlainHTTP_(options.endpointBaseURL.has_value()),
          afterSenderBatch_(options.afterSenderBatch),
          queueWorker_(std::move(queueWorker)) {}

    ~Session() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        abandon_ = true;
        wake_.notify_all();
        if (sender_.joinable()) sender_.join();
    }

    const AnalyticsClientConfiguration& configuration() const { return configuration_; }
    const std::optional<std::string>& distinctId() const { return distinctId_; }
    bool hasStorage() const { return queue_ != nullptr; }

    // Finds the folders and the distinct id. Without usable storage the session queues nothing.
    void openStorage(const Options& options, UUIDGenerating& uuids) {
        const auto& token = configuration_.projectToken;
        if (!postHogIsSingleFolderName(options.bundleIdentifier) || !postHogIsSingleFolderName(token)) {
            log("analytics storage refused: the bundle identifier or project token is not a folder name");
            return;
        }
        std::filesystem::path bundleFolder;
        try {
            // A token that is not valid text cannot be sent; refuse it now rather than at every batch.
            apiKeyJSON_ = nlohmann::json(token).dump();
            const auto locator =
                options.applicationSupport
                    ? options.applicationSupport
                    : std::make_shared<XdgApplicationSupportLocator>(XdgApplicationSupportLocator::fromEnvironment());
            bundleFolder = locator->applicationSupportDirectory() / options.bundleIdentifier;
            const auto idFile = bundleFolder / "anonymous-id";
            distinctId_ = postHogReadAnonymousID(idFile);
            if (!distinctId_) {
                std::filesystem::create_directories(bundleFolder);
                const auto fresh = uuids.makeUUID().uuidString();
                AtomicFileWriter::write(idFile, fresh + "\n");
                distinctId_ = fresh;
            }
        } catch (const std::exception& error) {
            log(std::string("analytics storage unavailable: ") + error.what());
            distinctId_.reset();
            return;
        }
        queue_ = std::make_unique<PostHogEventQueue>(bundleFolder / token);
        // The events an earlier run left are counted by the worker, before anything it appends.
        scheduleWrites();
    }

    void startSender() {
        sender_ = std::thread([this] { runSender(); });
    }

    // Main thread: the line waits in memory until the worker writes it.
    void enqueue(std::string line) {
        {
            const std::lock_guard lock(mutex_);
            unwritten_.push_back(std::move(line));
        }
        scheduleWrites();
    }

    // Any thread: counts what the file held at setup (once), then appends every waiting line, oldest
    // first, each flushed before the next. Nothing once the session is closed.
    void writeUnwritten() {
        const std::lock_guard writing(writeMutex_);
        if (closed_) return;
        if (!counted_) {
            counted_ = true;
            const auto waiting = queue_->count();
            const auto now = PostHogSteadyClock::now();
            {
                const std::lock_guard lock(mutex_);
                queuedAt_.insert(queuedAt_.begin(), waiting, now);
            }
            if (waiting > 0) wake_.notify_all();
        }
        for (;;) {
            std::string line;
            {
                const std::lock_guard lock(mutex_);
                if (unwritten_.empty()) return;
                line = std::move(unwritten_.front());
                unwritten_.pop_front();
            }
            append(line);
        }
    }

    // Main thread: the last writes of this setup, on the calling thread.
    void finishWrites() {
        writeUnwritten();
        const std::lock_guard writing(writeMutex_);
        closed_ = true;
    }

    void wake() {
        // Taking the lock orders this wake after the sender's last look at the flags, so it is not lost.
        { const std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }

    SendOutcome sendBatch() {
        const std::lock_guard sending(sendMutex_);
        if (!optedIn_.load()) return SendOutcome::notAllowed;
        // A batch holds every event captured before it, written or not.
        writeUnwritten();
        std::vector<PostHogEventQueue::Entry> entries;
        try {
            entries = queue_->front(batching_.maxBatchSize);
        } catch (const std::exception& error) {
            log(std::string("analytics queue unreadable: ") + error.what());
            return SendOutcome::failed;
        }
        if (entries.empty()) {
            const std::lock_guard lock(mutex_);
            queuedAt_.clear();
            return SendOutcome::nothingQueued;
        }
        // The consent gate is asked before every batch, on the thread that sends it.
        if (configuration_.mayTransmit && !configuration_.mayTransmit()) return SendOutcome::notAllowed;

        std::string body = R"({"api_key":)" + apiKeyJSON_ + R"(,"batch":[)";
        std::vector<std::string> uuids;
        uuids.reserve(entries.size());
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (index > 0) body += ',';
            body += entries[index].json;
            uuids.push_back(entries[index].uuid);
        }
        body += "]}";

        CurlJSONPoster::Request request;
        request.url = url_;
        request.body = std::move(body);
        request.allowPlainHTTP = allowPlainHTTP_;
        request.timeout = batching_.requestTimeout;
        request.abandon = &abandon_;
        const auto result = CurlJSONPoster::post(request);
        const bool refused = postHogIsRefusalForGood(result.status);
        if (!result.succeeded() && !refused) {
            log(result.status ? "analytics batch refused with status " + std::to_string(*result.status)
                              : "analytics batch not sent: " + result.error);
            return SendOutcome::failed;
        }
        if (refused) {
            // Sent again it would be refused again, and hold back every later event.
            log("analytics batch refused for good with status " + std::to_string(*result.status) + ": dropped its " +
                std::to_string(entries.size()) + " events");
        }
        try {
            queue_->remove(uuids);
        } catch (const std::exception& error) {
            // The batch arrived; it is sent again later, and the service keeps one per uuid.
            log(std::string("analytics queue not shortened: ") + error.what());
        }
        const std::lock_guard lock(mutex_);
        for (std::size_t sent = 0; sent < entries.size() && !queuedAt_.empty(); ++sent) queuedAt_.pop_front();
        return refused ? SendOutcome::refused : SendOutcome::sent;
    }

    // The client's own log records pass the log chain; an empty result drops them.
    void log(std::string message) const {
        AnalyticsClientLogRecord record{std::move(message)};
        for (const auto& step : configuration_.logBeforeSend) {
            if (!step) continue;
            auto next = step(std::move(record));
            if (!next) return;
            record = std::move(*next);
        }
        logger_.notice("{}", record.message);
    }

private:
    void scheduleWrites() {
        queueWorker_([weak = weak_from_this()] {
            if (const auto session = weak.lock()) session->writeUnwritten();
        });
    }

    // Under writeMutex_.
    void append(const std::string& line) {
        std::size_t dropped = 0;
        try {
            dropped = queue_->append(line, batching_.maxQueuedEvents);
        } catch (const std::exception& error) {
            log(std::string("analytics event not queued: ") + error.what());
            return;
        }
        if (dropped > 0) {
            log("analytics queue full: dropped the " + std::to_string(dropped) + " oldest events");
        }
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t index = 0; index < dropped && !queuedAt_.empty(); ++index) queuedAt_.pop_front();
            queuedAt_.push_back(PostHogSteadyClock::now());
        }
        wake_.notify_all();
    }

    void runSender() {
        auto backoff = batching_.initialBackoff;
        std::optional<PostHogSteadyClock::time_point> notBefore;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!optedIn_.load() || queuedAt_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto now = PostHogSteadyClock::now();
            auto due = queuedAt_.size() >= batching_.sendThreshold ? now : queuedAt_.front() + batching_.maxDelay;
            if (notBefore && *notBefore > due) due = *notBefore;
            if (now < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            lock.unlock();
            auto outcome = SendOutcome::failed;
            try {
                outcome = sendBatch();
            } catch (const std::exception& error) {
                log(std::string("analytics batch failed: ") + error.what());
            }
            if (afterSenderBatch_) afterSenderBatch_(outcome);
            lock.lock();
            switch (outcome) {
            case SendOutcome::sent:
            case SendOutcome::refused:
                backoff = batching_.initialBackoff;
                notBefore.reset();
                break;
            case SendOutcome::failed:
                notBefore = PostHogSteadyClock::now() + backoff;
                backoff = std::min(backoff * 2, batching_.maxBackoff);
                break;
            case SendOutcome::notAllowed:
                // The gate gives no signal when it opens again: ask once more after the usual delay.
                notBefore = PostHogSteadyClock::now() + batching_.maxDelay;
                break;
            case SendOutcome::nothingQueued:
            case SendOutcome::notSetUp: break;
            }
        }
    }

    const AnalyticsClientConfiguration configuration_;
    const Batching batching_;
    const std::atomic<bool>& optedIn_;
    const Logger logger_;
    const std::string url_;
    const bool allowPlainHTTP_;
    const std::function<void(SendOutcome)> afterSenderBatch_;
    const std::function<void(std::function<void()>)> queueWorker_;
    std::string apiKeyJSON_;
    std::optional<std::string> distinctId_;
    std::unique_ptr<PostHogEventQueue> queue_;

    std::mutex sendMutex_;  // one batch in flight; taken before writeMutex_
    std::mutex writeMutex_; // one writer of the queue file at a time; taken before mutex_
    bool counted_ = false;  // under writeMutex_
    bool closed_ = false;   // under writeMutex_
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> abandon_{false};
    // When each queued event was queued (or found at setup), oldest first.
    std::deque<PostHogSteadyClock::time_point> queuedAt_;
    // Captured lines the worker has not written yet, oldest first.
    std::deque<std::string> unwritten_;
    std::thread sender_;
};

LivePostHogVendorClient::LivePostHogVendorClient() : LivePostHogVendorClient(Options{}) {}

LivePostHogVendorClient::LivePostHogVendorClient(Options options) : options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
    if (!options_.uuids) options_.uuids = std::make_shared<LibuuidUUIDGenerator>();
}

LivePostHogVendorClient::~LivePostHogVendorClient() { close(); }

void LivePostHogVendorClient::setup(AnalyticsClientConfiguration configuration) {
    close();
    auto queueWorker = options_.queueWorker;
    if (!queueWorker) {
        if (!ownQueueWorker_) ownQueueWorker_ = std::make_unique<QueueWorkerThread>();
        queueWorker = [worker = ownQueueWorker_.get()](std::function<void()> job) { worker->post(std::move(job)); };
    }
    auto session = std::make_shared<Session>(std::move(configuration), options_, optedIn_, std::move(queueWorker));
    session->openStorage(options_, *options_.uuids);
    if (session->hasStorage() && options_.runSenderThread) session->startSender();
    session_ = std::move(session);
}

void LivePostHogVendorClient::optIn() {
    optedIn_ = true;
    if (session_) session_->wake();
}

void LivePostHogVendorClient::optOut() { optedIn_ = false; }

void LivePostHogVendorClient::capture(std::string event, AnalyticsProperties properties) {
    if (!session_ || !session_->hasStorage() || !optedIn_.load()) return;
    AnalyticsClientEvent built{std::move(event), std::move(properties)};
    for (const auto& step : session_->configuration().beforeSend) {
        if (!step) continue;
        auto next = step(std::move(built));
        if (!next) return;
        built = std::move(*next);
    }
    try {
        auto properties = postHogPropertiesJSON(built.properties);
        properties["distinct_id"] = *session_->distinctId();
        const auto timestamp = ISO8601Date::formatWithFractionalSeconds(
            std::chrono::time_point_cast<std::chrono::milliseconds>(options_.now()));
        const nlohmann::json line = {
            {"event", built.name},
            {"properties", std::move(properties)},
            {"timestamp", timestamp},
            {"uuid", options_.uuids->makeUUID().uuidString()},
        };
        session_->enqueue(line.dump());
    } catch (const std::exception& error) {
        // Observability never fails its caller: a text that is not UTF-8 cannot be encoded.
        session_->log(std::string("analytics event dropped: ") + error.what());
    }
}

void LivePostHogVendorClient::close() {
    if (session_ && session_->hasStorage()) session_->finishWrites();
    session_.reset();
}

LivePostHogVendorClient::SendOutcome LivePostHogVendorClient::sendNow() {
    if (!session_ || !session_->hasStorage()) return SendOutcome::notSetUp;
    return session_->sendBatch();
}

std::optional<std::string> LivePostHogVendorClient::distinctId() const {
    if (!session_) return std::nullopt;
    return session_->distinctId();
}

} // namespace korvel
