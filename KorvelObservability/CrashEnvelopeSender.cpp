/*
 * Sends envelope items one at a time on a worker thread through a libcurl multi handle. enqueue
 * adds to a queue under the mutex, run pops one item at a time, and send posts it. stop lets the
 * queue drain for a grace period, then aborts whatever is left. A crash record file carried by an
 * item is deleted only after a 2xx response.
 */
#include "KorvelObservability/CrashEnvelopeSender.h"

#include "platform/log/Logger.h"

#include <curl/curl.h>

#include <filesystem>
#include <system_error>

namespace korvel {

namespace {

const Logger& crashSenderLogger() {
    static const Logger logger("com.velkarin.korvel", "CrashReporting");
    return logger;
}

// Takes and drops any response body by reporting every byte as consumed.
size_t discardCrashResponseBody(char*, size_t size, size_t count, void*) { return size * count; }

// Frees the header list when send returns, after the easy handle that points at it has been
// cleaned up.
struct CrashCurlHeaders {
    curl_slist* list = nullptr;
    ~CrashCurlHeaders() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

} // namespace

CrashEnvelopeSender::CrashEnvelopeSender(SentryDSN dsn, std::string clientName)
    : dsn_(std::move(dsn)),
      authHeader_("X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + dsn_.publicKey +
                  ", sentry_client=" + clientName) {
    static std::once_flag curlInitialized;
    // The libcurl global setup runs once per process, however many senders are built.
    std::call_once(curlInitialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
}

CrashEnvelopeSender::~CrashEnvelopeSender() {
    // With zero grace, pending items are dropped and a transfer in progress is aborted.
    stop(std::chrono::milliseconds(0));
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CrashEnvelopeSender::enqueue(CrashEnvelopeItem item) {
    {
        std::lock_guard lock(mutex_);
        // Once stop has begun, new items are silently dropped.
        if (stopping_) return;
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
}

void CrashEnvelopeSender::stop(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
        // Waits at most grace for the worker to empty the queue and finish its current send; the
        // worker signals idle_ each time it goes back to waiting.
        if (grace.count() > 0) idle_.wait_for(lock, grace, [this] { return queue_.empty() && !busy_; });
        aborting_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    // Interrupts the one-second poll, so a running transfer sees aborting_ without waiting out the
    // poll.
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread_.join();
}

void CrashEnvelopeSender::run() {
    for (;;) {
        CrashEnvelopeItem item;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            idle_.notify_all();
            wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            // Stopping without aborting still drains the queue; the thread ends once the queue is
            // empty or aborting_ is set.
            if (queue_.empty() || aborting_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        send(item);
    }
}

void CrashEnvelopeSender::send(const CrashEnvelopeItem& item) {
    auto* multi = static_cast<CURLM*>(multi_);
    // Without a multi handle, every item is skipped without a message.
    if (multi == nullptr) return;
    const auto body = CrashEnvelope::compose(item, dsn_, std::chrono::system_clock::now());
    const auto url = dsn_.envelopeURL();
    CrashCurlHeaders headers;
    headers.add(authHeader_);
    headers.add("Content-Type: application/x-sentry-envelope");
    // No "Expect: 100-continue" round trip.
    headers.add("Expect:");

    CURL* easy = curl_easy_init();
    if (easy == nullptr) return;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl does not copy the body here, so it must stay alive until the handle is removed
    // below.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardCrashResponseBody);
    curl_multi_add_handle(multi, easy);

    int running = 1;
    while (running > 0 && !aborting_) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // If the loop was aborted, or perform failed, before a done message arrived, the result stays
    // "aborted".
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);

    if (result != CURLE_OK) {
        // Failures caused by an abort are not logged.
        if (!aborting_) crashSenderLogger().error("Crash report not sent: {}", curl_easy_strerror(result));
        return;
    }
    if (status < 200 || status > 299) {
        crashSenderLogger().error("Crash report refused with HTTP status {}", status);
        return;
    }
    // Only an accepted report deletes its crash record. A failed delete is ignored, and the
    // error_code overload keeps it from throwing.
    if (item.crashRecord) {
        std::error_code error;
        std::filesystem::remove(*item.crashRecord, error);
    }
}

} // namespace korvel
