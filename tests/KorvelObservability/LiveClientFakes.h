/*
 * Provides recording fakes of the analytics and crash-reporting vendor clients, plus scripted
 * queue purging and storage, for tests of the live observability client. Each fake appends the
 * name of every call to a public calls vector, so tests can assert call order, and keeps its
 * arguments in public fields. The purger's answers and the storage manager's failures are set
 * through public flags. Apart from those failures, the storage manager delegates to
 * LocalPostHogStorageFileManager on the real file system.
 */
#pragma once

#include "KorvelObservability/PostHogQueuePurging.h"
#include "KorvelObservability/PostHogStorageFileManaging.h"
#include "KorvelObservability/PostHogVendorClient.h"
#include "KorvelObservability/SentryVendorClient.h"
#include "platform/files/FileSystemError.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel::testing {

// Records what the live client asks of the analytics client. `send` runs a captured event through
// the before-send chain the client was set up with, as the real one does before it queues it.
class RecordingPostHogVendorClient final : public PostHogVendorClient {
public:
    // Stores the configuration so send can later replay its beforeSend filters.
    void setup(AnalyticsClientConfiguration configuration) override {
        calls.push_back("setup");
        this->configuration = std::move(configuration);
    }
    void optIn() override { calls.push_back("optIn"); }
    void capture(std::string event, AnalyticsProperties properties) override {
        calls.push_back("capture");
        captured.push_back({std::move(event), std::move(properties)});
    }
    void optOut() override { calls.push_back("optOut"); }
    void close() override { calls.push_back("close"); }

    // The event as it would be sent, or none when a filter drops it.
    std::optional<AnalyticsClientEvent> send(AnalyticsClientEvent event) const {
        // send needs setup to have run first, since it dereferences configuration. Filters run in
        // order, each receiving the previous one's output. The first filter to return empty drops
        // the event, and the rest are skipped.
        for (const auto& filter : configuration->beforeSend) {
            // The event is moved into the filter and reassigned from its result, so it holds a
            // value again before the next iteration.
            auto kept = filter(std::move(event));
            if (!kept) return std::nullopt;
            event = std::move(*kept);
        }
        return event;
    }

    std::vector<std::string> calls;
    std::optional<AnalyticsClientConfiguration> configuration;
    std::vector<AnalyticsClientEvent> captured;
};

// Keeps a transaction's name, operation and data. finishCount counts every finish call, so a test
// can see whether finish ran once, never or twice.
class RecordingCrashTransaction final : public CrashTransaction {
public:
    RecordingCrashTransaction(std::string name, std::string operation)
        : name(std::move(name)),
          operation(std::move(operation)) {}
    // A repeated key keeps only the last value.
    void setData(std::string key, std::string value) override { data[std::move(key)] = std::move(value); }
    void finish() override { ++finishCount; }

    std::string name;
    std::string operation;
    std::map<std::string, std::string> data;
    int finishCount = 0;
};

// Records what the live client asks of the crash and hang reporting client.
class RecordingSentryVendorClient final : public SentryVendorClient, public CrashRecordDiscarding {
public:
    struct Message {
        std::string text;
        std::map<std::string, std::string> tags;
    };

    void start(CrashReporterOptions options) override {
        calls.push_back("start");
        this->options = std::move(options);
    }
    void close() override { calls.push_back("close"); }
    // The scope callback runs at once against a local TagScope, so the tags it sets are stored
    // with the message. A repeated tag key keeps the last value.
    void captureMessage(std::string message, std::function<void(CrashScope&)> scope) override {
        calls.push_back("captureMessage");
        TagScope tags;
        scope(tags);
        messages.push_back({std::move(message), std::move(tags.tags)});
    }
    void addBreadcrumb(CrashBreadcrumb breadcrumb) override {
        calls.push_back("addBreadcrumb");
        breadcrumbs.push_back(std::move(breadcrumb));
    }
    // The recorder keeps its own shared pointer to each transaction, so a test can inspect data
    // and finishCount after the caller releases it.
    std::shared_ptr<CrashTransaction> startTransaction(std::string name, std::string operation) override {
        calls.push_back("startTransaction");
        transactions.push_back(std::make_shared<RecordingCrashTransaction>(std::move(name), std::move(operation)));
        return transactions.back();
    }
    void discardPendingCrashRecords() override { calls.push_back("discardPendingCrashRecords"); }

    std::vector<std::string> calls;
    std::optional<CrashReporterOptions> options;
    std::vector<Message> messages;
    std::vector<CrashBreadcrumb> breadcrumbs;
    std::vector<std::shared_ptr<RecordingCrashTransaction>> transactions;

private:
    // Collects the tags set through captureMessage's scope callback.
    struct TagScope final : CrashScope {
        void setTag(std::string key, std::string value) override { tags[std::move(key)] = std::move(value); }
        std::map<std::string, std::string> tags;
    };
};

// A purger whose answers a test sets, recording every call with its token.
class ScriptedPostHogQueuePurger final : public PostHogQueuePurging {
public:
    // The const queries still record their calls, which is why calls is mutable.
    bool isPurgeRequired(const std::string& token) const override {
        calls.push_back("isPurgeRequired " + token);
        return purgeRequired;
    }
    void markPurgeRequired(const std::string& token) override {
        calls.push_back("markPurgeRequired " + token);
        purgeRequired = true;
    }
    bool needsPolicyMigration(const std::string& token) const override {
        calls.push_back("needsPolicyMigration " + token);
        return policyMigrationNeeded;
    }
    // A successful full purge clears both flags, and a failed one leaves them unchanged. The
    // result always mirrors purgeSucceeds.
    bool purgeAllQueues(const std::string& token) override {
        calls.push_back("purgeAllQueues " + token);
        if (purgeSucceeds) purgeRequired = policyMigrationNeeded = false;
        return purgeSucceeds;
    }
    // On success, purging only the queue files clears the migration flag but leaves purgeRequired
    // as it was.
    bool purgeQueueFiles(const std::string& token) override {
        calls.push_back("purgeQueueFiles " + token);
        if (purgeSucceeds) policyMigrationNeeded = false;
        return purgeSucceeds;
    }

    bool purgeRequired = false;
    bool policyMigrationNeeded = false;
    bool purgeSucceeds = true;
    mutable std::vector<std::string> calls;
};

// The local file system, with removals and listings that a test can make fail (tests run as
// root, where permissions never do) and a listing it can replace.
class FaultyStorageFileManager final : public PostHogStorageFileManaging {
public:
    bool itemExists(const std::filesystem::path& path) const override { return local_.itemExists(path); }
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override {
        // With failListing set, every listing throws an I/O error before the disk is read.
        if (failListing) throw FileSystemError("list folder", folder, std::make_error_code(std::errc::io_error));
        auto contents = local_.contentsOfDirectory(folder);
        // Extra entries are appended after the real listing, so a test can list paths that do not
        // exist on disk.
        contents.insert(contents.end(), extraListedEntries.begin(), extraListedEntries.end());
        return contents;
    }
    void removeItem(const std::filesystem::path& path) override {
        // A path in failingRemovals throws permission_denied and is neither recorded nor removed.
        // Other paths are recorded in removed before the real removal runs.
        if (failingRemovals.contains(path)) {
            throw FileSystemError("remove", path, std::make_error_code(std::errc::permission_denied));
        }
        removed.push_back(path);
        local_.removeItem(path);
    }

    bool failListing = false;
    std::set<std::filesystem::path> failingRemovals;
    std::vector<std::filesystem::path> extraListedEntries;
    // Paths that passed the failure check, in call order.
    std::vector<std::filesystem::path> removed;

private:
    LocalPostHogStorageFileManager local_;
};

} // namespace korvel::testing
