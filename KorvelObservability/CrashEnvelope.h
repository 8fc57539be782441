#pragma once

#include "KorvelObservability/CrashEvent.h"
#include "KorvelObservability/SentryDSN.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korvel {

// One item of an envelope, ready to send: the payload is already JSON text.
struct CrashEnvelopeItem {
    std::optional<std::string> eventID; // events and transactions
    std::string type;                   // "event", "transaction", "session"
    std::string payload;
    // A crash record of an earlier run that this item carries: deleted once the service took it.
    std::optional<std::filesystem::path> crashRecord;
};

// The wire form of what the crash reporting client sends.
struct CrashEnvelope {
    // Three lines: the envelope header {"event_id","dsn","sent_at"}, the item header and the payload.
    static std::string compose(const CrashEnvelopeItem& item, const SentryDSN& dsn, CrashTimestamp sentAt);

    static std::string eventPayload(const CrashEvent& event);

    struct Transaction {
        std::string eventID;
        std::string name;
        std::string operation;
        CrashTimestamp start{};
        CrashTimestamp end{};
        std::map<std::string, std::string> data;
        std::optional<std::string> release;
        std::optional<std::string> environment;
    };
    static std::string transactionPayload(const Transaction& transaction);

    struct Session {
        std::string sessionID;
        CrashTimestamp started{};
        CrashTimestamp now{};
        bool initial = false;
        std::string status; // "ok", "exited"
        std::string release;
        std::string environment;
    };
    static std::string sessionPayload(const Session& session);

    // RFC 3339 in UTC with milliseconds: 2026-12-13T02:00:50.123Z.
    static std::string timestampText(CrashTimestamp timestamp);

    // 32 random lower-case hexadecimal digits.
    static std::string newEventID();
};

} // namespace korvel
