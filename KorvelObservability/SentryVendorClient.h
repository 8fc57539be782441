#pragma once

#include "KorvelObservability/CrashEvent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// What the crash and hang reporting client is started with.
struct CrashReporterOptions {
    std::string dsn;
    std::string releaseName;
    std::string environment;
    bool sendDefaultPersonalInformation = false;
    bool networkBreadcrumbs = false;
    bool captureFailedRequests = false;
    bool networkTracking = false;
    bool automaticPerformanceTracing = false;
    bool fileIOTracing = false;
    bool coreDataTracing = false;
    bool automaticBreadcrumbTracking = false;
    bool logs = false;
    bool automaticSessionTracking = true;
    std::chrono::milliseconds shutdownTimeInterval{0};
    bool appHangTracking = true;
    std::chrono::milliseconds appHangTimeout{5000};
    double tracesSampleRate = 0;
    // Called on any thread. Empty drops the event or breadcrumb.
    std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
    std::function<std::optional<CrashBreadcrumb>(CrashBreadcrumb)> beforeBreadcrumb;
    // Asked before a session update (which no filter sees) is queued; false queues nothing. Empty:
    // always allowed.
    std::function<bool()> mayTransmit;
};

// The scope step of a captured message.
class CrashScope {
public:
    virtual ~CrashScope() = default;
    virtual void setTag(std::string key, std::string value) = 0;
};

// An open performance transaction.
class CrashTransaction {
public:
    virtual ~CrashTransaction() = default;
    virtual void setData(std::string key, std::string value) = 0;
    virtual void finish() = 0;
};

// The crash and hang reporting client the live observability client drives. Main thread only;
// the filters of its options may be called on its own threads.
class SentryVendorClient {
public:
    virtual ~SentryVendorClient() = default;
    virtual void start(CrashReporterOptions options) = 0;
    virtual void close() = 0;
    virtual void captureMessage(std::string message, std::function<void(CrashScope&)> scope) = 0;
    virtual void addBreadcrumb(CrashBreadcrumb breadcrumb) = 0;
    virtual std::shared_ptr<CrashTransaction> startTransaction(std::string name, std::string operation) = 0;
};

// Crash records that an earlier run left on disk: `start` sends them through the filters; without
// crash consent they are discarded unsent.
class CrashRecordDiscarding {
public:
    virtual ~CrashRecordDiscarding() = default;
    virtual void discardPendingCrashRecords() = 0;
};

} // namespace korvel
