#pragma once

#include "KorvelObservability/CrashEnvelope.h"
#include "KorvelObservability/SentryDSN.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace korvel {

// The sending thread of the crash reporting client: POSTs one envelope at a time to the DSN's
// endpoint through libcurl (TLS verification on). An envelope that fails is dropped and logged;
// an item carrying a crash record keeps the record on disk for the next start unless the service
// answered 2xx.
class CrashEnvelopeSender {
public:
    CrashEnvelopeSender(SentryDSN dsn, std::string clientName);
    ~CrashEnvelopeSender();

    CrashEnvelopeSender(const CrashEnvelopeSender&) = delete;
    CrashEnvelopeSender& operator=(const CrashEnvelopeSender&) = delete;

    // Any thread. Ignored once stopping.
    void enqueue(CrashEnvelopeItem item);

    // Lets the queue drain for at most `grace`, then drops what is left, aborts an attempt in
    // flight and joins the thread. A grace of 0 sends nothing more.
    void stop(std::chrono::milliseconds grace);

private:
    void run();
    void send(const CrashEnvelopeItem& item);

    SentryDSN dsn_;
    std::string authHeader_;
    void* multi_ = nullptr; // CURLM
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<CrashEnvelopeItem> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<bool> aborting_{false};
    std::thread thread_;
};

} // namespace korvel
