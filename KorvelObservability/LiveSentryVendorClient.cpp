/*
 * The crash and hang reporting client. `start` parses the DSN and opens a Session: it sends the
 * session's start, forwards the crash records an earlier run left, installs the signal handler and
 * may start the hang watchdog. `close` undoes these, sends the session's end and stops the sender.
 * Events, breadcrumbs and transactions pass the session's filters and leave through its
 * CrashEnvelopeSender. Transactions hold the session weakly, and the breadcrumb list has its own
 * mutex because the hang report reads it from the watchdog's callback.
 */
#include "KorvelObservability/LiveSentryVendorClient.h"

#include "KorvelObservability/AppHangWatchdog.h"
#include "KorvelObservability/CrashEnvelope.h"
#include "KorvelObservability/CrashEnvelopeSender.h"
#include "KorvelObservability/CrashRecord.h"
#include "KorvelObservability/CrashSignalHandler.h"
#include "KorvelObservability/SentryDSN.h"
#include "platform/files/ApplicationSupportLocating.h"
#include "platform/log/Logger.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace korvel {

namespace {

// Built once, on first use; the initialisation of a function-local static is thread-safe in C++.
const Logger& crashClientLogger() {
    static const Logger logger("com.velkarin.korvel", "CrashReporting");
    return logger;
}

// A record is a few kilobytes; anything far larger is not ours.
constexpr std::uintmax_t crashClientMaximumRecordSize = 1024 * 1024;

// Cuts the event id into dashed groups at 8, 12, 16 and 20 characters; the last group takes the
// rest, so a 32-character id gives the 8-4-4-4-12 form.
std::string crashClientSessionID() {
    auto hex = CrashEnvelope::newEventID();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// A rate of 1 or more always keeps the item; 0, a negative rate or NaN (where `rate > 0` is false)
// never does. With 0.25, a uniform draw in [0, 1) keeps about one item in four.
bool crashClientSampled(double rate) {
    if (rate >= 1) return true;
    if (!(rate > 0)) return false;
    std::random_device source;
    return std::uniform_real_distribution<double>(0, 1)(source) < rate;
}

// Collects the tags a caller's scope callback sets; a key set twice keeps its last value.
class CrashClientTagScope final : public CrashScope {
public:
    void setTag(std::string key, std::string value) override { tags[std::move(key)] = std::move(value); }
    std::map<std::string, std::string> tags;
};

// An empty path or a folder that cannot be listed gives no files, and listing stops at the first
// error without throwing. An entry whose type cannot be read counts as not a regular file. The
// sort fixes the order in which records are sent or removed.
std::vector<std::filesystem::path> crashClientRecordFiles(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    if (directory.empty()) return files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code typeError;
        if (entry->is_regular_file(typeError) && entry->path().extension() == CrashSignalHandler::recordExtension)
            files.push_back(entry->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The state of one start to close. Transactions hold it weakly: after close they send nothing.
class LiveSentryVendorClient::Session {
public:
    Session(CrashReporterOptions options, SentryDSN dsn)
        : options(std::move(options)),
          sender(std::move(dsn), std::string(clientName)) {}

    // Id, time, release, environment and the recorded breadcrumbs.
    CrashEvent newEvent(CrashLevel level) {
        // The breadcrumbs are copied under their lock, so a breadcrumb added meanwhile on the main
        // thread does not race the hang report.
        CrashEvent event;
        event.eventID = CrashEnvelope::newEventID();
        event.timestamp = std::chrono::system_clock::now();
        event.level = level;
        completeEvent(event);
        std::lock_guard lock(breadcrumbsMutex);
        if (!breadcrumbs.empty())
            event.breadcrumbs = std::vector<CrashBreadcrumb>(breadcrumbs.begin(), breadcrumbs.end());
        return event;
    }

    // Keeps an id that is already set (a crash record's event); release and environment always
    // come from this start's options.
    void completeEvent(CrashEvent& event) const {
        if (event.eventID.empty()) event.eventID = CrashEnvelope::newEventID();
        event.release = options.releaseName;
        event.environment = options.environment;
    }

    // Any thread. False when the filter dropped the event.
    bool submit(CrashEvent event, std::optional<std::filesystem::path> crashRecord = std::nullopt) {
        // A filter that throws drops the event, just as one that returns nothing does. The
        // record's path goes with the envelope to the sender.
        std::optional<CrashEvent> filtered = std::move(event);
        if (options.beforeSend) {
            try {
                filtered = options.beforeSend(std::move(*filtered));
            } catch (...) {
                filtered.reset();
            }
        }
        if (!filtered) return false;
        sender.enqueue({filtered->eventID, "event", CrashEnvelope::eventPayload(*filtered), std::move(crashRecord)});
        return true;
    }

    // The text carries the configured timeout: with an `appHangTimeout` of 2000 ms it reads "App
    // hanging for at least 2000 ms.".
    void reportHang() {
        auto event = newEvent(CrashLevel::error);
        const auto milliseconds = std::to_string(options.appHangTimeout.count());
        CrashExceptionMechanism mechanism;
        mechanism.type = "AppHang";
        CrashException exception;
        exception.type = "App Hanging";
        exception.value = "App hanging for at least " + milliseconds + " ms.";
        exception.mechanism = std::move(mechanism);
        event.exceptions.push_back(std::move(exception));
        submit(std::move(event));
    }

    // Sent with `initial` true and "ok" from `start`, and with false and "exited" from `close`;
    // both carry the same id and start time.
    void sendSession(bool initial, std::string status) {
        // After consent is withdrawn not even the session's end may leave.
        if (options.mayTransmit && !options.mayTransmit()) return;
        sender.enqueue(
            {std::nullopt, "session",
             CrashEnvelope::sessionPayload({sessionID, sessionStarted, std::chrono::system_clock::now(), initial,
                                            std::move(status), options.releaseName, options.environment}),
             std::nullopt});
    }

    const CrashReporterOptions options;
    CrashEnvelopeSender sender;
    std::unique_ptr<AppHangWatchdog> watchdog;
    bool crashHandlerInstalled = false;
    bool open = true; // main thread
    // Fixed when the session is built, so its start and its end report the same session.
    const std::string sessionID = crashClientSessionID();
    const CrashTimestamp sessionStarted = std::chrono::system_clock::now();
    std::mutex breadcrumbsMutex;
    std::deque<CrashBreadcrumb> breadcrumbs;
};

namespace {

// A timed operation. `setData` does nothing once the transaction is finished, and `finish` sends
// it only while its session is still open.
class LiveCrashTransaction final : public CrashTransaction {
public:
    LiveCrashTransaction(std::weak_ptr<LiveSentryVendorClient::Session> session, std::string name,
                         std::string operation)
        : session_(std::move(session)),
          name_(std::move(name)),
          operation_(std::move(operation)) {}

    void setData(std::string key, std::string value) override {
        if (!finished_) data_[std::move(key)] = std::move(value);
    }

    void finish() override;

private:
    std::weak_ptr<LiveSentryVendorClient::Session> session_;
    std::string name_;
    std::string operation_;
    CrashTimestamp started_ = std::chrono::system_clock::now();
    std::map<std::string, std::string> data_;
    bool finished_ = false;
};

} // namespace

// Runs its body once. Nothing is sent when the session is gone or closed, or when the sample draw
// fails; the draw happens at finish, once per transaction.
void LiveCrashTransaction::finish() {
    if (finished_) return;
    finished_ = true;
    const auto session = session_.lock();
    if (!session || !session->open || !crashClientSampled(session->options.tracesSampleRate)) return;
    const auto eventID = CrashEnvelope::newEventID();
    CrashEnvelope::Transaction transaction{eventID,
                                           name_,
                                           operation_,
                                           started_,
                                           std::chrono::system_clock::now(),
                                           data_,
                                           session->options.releaseName,
                                           session->options.environment};
    session->sender.enqueue({eventID, "transaction", CrashEnvelope::transactionPayload(transaction), std::nullopt});
}

// An empty crash-records folder means no signal handler and no records to forward or discard.
LiveSentryVendorClient::LiveSentryVendorClient(MainThreadPoster postToMainThread,
                                               std::filesystem::path crashRecordsDirectory,
                                               std::chrono::milliseconds hangPingInterval)
    : postToMainThread_(std::move(postToMainThread)),
      crashRecordsDirectory_(std::move(crashRecordsDirectory)),
      hangPingInterval_(hangPingInterval) {}

LiveSentryVendorClient::~LiveSentryVendorClient() { close(); }

// An empty bundle identifier, or a locator that throws, gives an empty path, which turns crash
// records off.
std::filesystem::path LiveSentryVendorClient::defaultCrashRecordsDirectory(const ApplicationSupportLocating& locator,
                                                                           const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty()) return {};
    try {
        return locator.applicationSupportDirectory() / bundleIdentifier / "crash-records";
    } catch (const std::exception&) {
        return {};
    }
}

void LiveSentryVendorClient::start(CrashReporterOptions options) {
    // A second `start` while a session is open does nothing; call `close` first to apply new
    // options.
    if (session_) return;
    auto dsn = SentryDSN::parse(options.dsn);
    if (!dsn) {
        // The DSN holds the key: never log it.
        crashClientLogger().error("The crash reporting DSN is malformed; crash reporting does not start");
        return;
    }
    // `session_` is set before any send, so the client counts as started even while earlier
    // records are still being forwarded.
    auto session = std::make_shared<Session>(std::move(options), std::move(*dsn));
    session_ = session;
    const auto& started = session->options;

    if (started.automaticSessionTracking) session->sendSession(true, "ok");
    // Before the handler is installed, so only an earlier run's records are read.
    sendPendingCrashRecords(*session);
    if (!crashRecordsDirectory_.empty()) {
        session->crashHandlerInstalled =
            CrashSignalHandler::install(crashRecordsDirectory_, started.releaseName, started.environment);
        if (!session->crashHandlerInstalled) crashClientLogger().error("The crash handler could not be installed");
    }
    if (started.appHangTracking && postToMainThread_) {
        // A raw pointer is enough: the watchdog is owned by the session it points to, and `close`
        // stops it first.
        auto* hangSession = session.get();
        session->watchdog = std::make_unique<AppHangWatchdog>(
            postToMainThread_, started.appHangTimeout, hangPingInterval_, [hangSession] { hangSession->reportHang(); });
    }
}

void LiveSentryVendorClient::close() {
    // `session_` is cleared first, so calls made during or after the shutdown find no session.
    const auto session = std::exchange(session_, nullptr);
    if (!session) return;
    // Transactions that finish after this point send nothing, even though they can still lock the
    // session.
    session->open = false;
    if (session->watchdog) session->watchdog->stop();
    if (session->crashHandlerInstalled) CrashSignalHandler::uninstall();
    if (session->options.automaticSessionTracking) session->sendSession(false, "exited");
    // Last, so the session's end is queued before the sender is stopped with the configured
    // shutdown interval.
    session->sender.stop(session->options.shutdownTimeInterval);
}

void LiveSentryVendorClient::captureMessage(std::string message, std::function<void(CrashScope&)> scope) {
    if (!session_) return;
    // Messages are sent at info level; tags are attached only when the scope callback set at least
    // one.
    auto event = session_->newEvent(CrashLevel::info);
    event.message = std::move(message);
    CrashClientTagScope tagScope;
    if (scope) scope(tagScope);
    if (!tagScope.tags.empty()) event.tags = std::move(tagScope.tags);
    session_->submit(std::move(event));
}

void LiveSentryVendorClient::addBreadcrumb(CrashBreadcrumb breadcrumb) {
    if (!session_) return;
    std::optional<CrashBreadcrumb> filtered = std::move(breadcrumb);
    // A filter that throws drops the breadcrumb, just as one that returns nothing does.
    if (session_->options.beforeBreadcrumb) {
        try {
            filtered = session_->options.beforeBreadcrumb(std::move(*filtered));
        } catch (...) {
            filtered.reset();
        }
    }
    if (!filtered) return;
    // Only the newest `maximumBreadcrumbs` are kept: with a limit of 100, the 101st breadcrumb
    // pushes out the first.
    std::lock_guard lock(session_->breadcrumbsMutex);
    session_->breadcrumbs.push_back(std::move(*filtered));
    while (session_->breadcrumbs.size() > maximumBreadcrumbs) session_->breadcrumbs.pop_front();
}

std::shared_ptr<CrashTransaction> LiveSentryVendorClient::startTransaction(std::string name, std::string operation) {
    // Works without a session too: the weak pointer is then empty, and `finish` sends nothing.
    return std::make_shared<LiveCrashTransaction>(session_, std::move(name), std::move(operation));
}

void LiveSentryVendorClient::discardPendingCrashRecords() {
    // One file that cannot be removed is logged and does not stop the rest.
    for (const auto& file : crashClientRecordFiles(crashRecordsDirectory_)) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error) crashClientLogger().error("A crash record could not be removed: {}", error.message());
    }
}

void LiveSentryVendorClient::sendPendingCrashRecords(Session& session) {
    for (const auto& file : crashClientRecordFiles(crashRecordsDirectory_)) {
        std::error_code error;
        // A size that cannot be read, a file over 1 MiB, or text that does not parse all lead to
        // removal without a report.
        const auto size = std::filesystem::file_size(file, error);
        std::optional<CrashRecord> record;
        if (!error && size <= crashClientMaximumRecordSize) {
            std::ifstream stream(file, std::ios::binary);
            std::ostringstream text;
            text << stream.rdbuf();
            record = CrashRecord::parse(text.str());
        }
        if (!record) {
            crashClientLogger().error("An unreadable crash record was removed");
            std::filesystem::remove(file, error);
            continue;
        }
        // Reported as the run that crashed, not this one: a record without them says neither.
        auto event = record->event();
        // The event takes a fresh id for this send.
        event.eventID = CrashEnvelope::newEventID();
        // A record that the filter drops is deleted; a record the filter keeps stays on disk as
        // its envelope is queued.
        if (!session.submit(std::move(event), file)) std::filesystem::remove(file, error);
    }
}

} // namespace korvel
