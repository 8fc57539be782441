/*
 * Turns crash events, transactions and sessions into compact JSON payload text, and wraps one
 * payload into the three-line envelope that the sender posts. Optional fields are written only
 * when present, and empty maps and lists are left out, so payloads carry no null or empty members.
 * Every timestamp goes through timestampText, and ids come from newEventID.
 */
#include "KorvelObservability/CrashEnvelope.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <random>

namespace korvel {

namespace {

using CrashEnvelopeJSON = nlohmann::json;

// Leaves the key out when the value is empty, rather than writing null.
void setIfPresent(CrashEnvelopeJSON& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

std::string hexAddressText(uint64_t address) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "0x";
    bool started = false;
    // Walks the 16 nibbles from the top and skips leading zeros. The last nibble is always
    // written, so 0 gives "0x0" and 0x1000 gives "0x1000".
    for (int shift = 60; shift >= 0; shift -= 4) {
        const auto digit = (address >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            text += digits[digit];
            started = true;
        }
    }
    return text;
}

CrashEnvelopeJSON breadcrumbJSON(const CrashBreadcrumb& breadcrumb) {
    // Timestamp and level are always present; the other fields appear only when set.
    CrashEnvelopeJSON json = {{"timestamp", CrashEnvelope::timestampText(breadcrumb.timestamp)},
                              {"level", rawValue(breadcrumb.level)}};
    setIfPresent(json, "category", breadcrumb.category);
    setIfPresent(json, "message", breadcrumb.message);
    setIfPresent(json, "type", breadcrumb.type);
    setIfPresent(json, "origin", breadcrumb.origin);
    if (!breadcrumb.data.empty()) json["data"] = breadcrumb.data;
    return json;
}

CrashEnvelopeJSON exceptionJSON(const CrashException& exception) {
    CrashEnvelopeJSON json = {{"type", exception.type}};
    setIfPresent(json, "value", exception.value);
    if (const auto& mechanism = exception.mechanism) {
        CrashEnvelopeJSON mechanismJSON = {{"type", mechanism->type}};
        setIfPresent(mechanismJSON, "description", mechanism->description);
        setIfPresent(mechanismJSON, "help_link", mechanism->helpLink);
        // handled is written as true or false only when it is known.
        if (mechanism->handled) mechanismJSON["handled"] = *mechanism->handled;
        if (!mechanism->data.empty()) mechanismJSON["data"] = mechanism->data;
        json["mechanism"] = std::move(mechanismJSON);
    }
    if (!exception.frames.empty()) {
        auto frames = CrashEnvelopeJSON::array();
        for (const auto& frame : exception.frames) {
            // Starts as an empty object, so a frame with no fields set still appears as {} and
            // keeps its place in the list.
            CrashEnvelopeJSON frameJSON = CrashEnvelopeJSON::object();
            setIfPresent(frameJSON, "function", frame.function);
            setIfPresent(frameJSON, "module", frame.module);
            setIfPresent(frameJSON, "filename", frame.fileName);
            if (frame.instructionAddress) frameJSON["instruction_addr"] = hexAddressText(*frame.instructionAddress);
            if (frame.imageAddress) frameJSON["image_addr"] = hexAddressText(*frame.imageAddress);
            frames.push_back(std::move(frameJSON));
        }
        // Frames sit under stacktrace.frames; with no frames the key is left out.
        json["stacktrace"] = {{"frames", std::move(frames)}};
    }
    return json;
}

} // namespace

std::string CrashEnvelope::timestampText(CrashTimestamp timestamp) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    // Splits the time into whole seconds and milliseconds. Division truncates toward zero, so
    // before the epoch the fraction comes out negative and must borrow from the seconds.
    auto seconds = static_cast<std::time_t>(milliseconds / 1000);
    auto fraction = milliseconds % 1000;
    // For -1500 ms, seconds -1 and fraction -500 become seconds -2 and fraction 500, which is 1.5
    // s before the epoch.
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime returns the length written, or 0 if the text does not fit; 40 bytes hold the
    // date-time with room to spare.
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fractionText[8];
    // Three zero-padded digits, so 7 ms gives ".007Z".
    std::snprintf(fractionText, sizeof fractionText, ".%03dZ", static_cast<int>(fraction));
    return std::string(text, length) + fractionText;
}

std::string CrashEnvelope::newEventID() {
    std::random_device source;
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    // Four draws of the random device supply the 32 digits, eight nibbles from each draw, lowest
    // nibble first.
    for (int word = 0; word < 4; ++word) {
        auto bits = source();
        for (int nibble = 0; nibble < 8; ++nibble) {
            id += digits[bits & 0xF];
            bits >>= 4;
        }
    }
    return id;
}

std::string CrashEnvelope::eventPayload(const CrashEvent& event) {
    // event_id, timestamp, level and platform are always set; every other key is added below only
    // when its source is present or non-empty.
    CrashEnvelopeJSON json = {{"event_id", event.eventID},
                              {"timestamp", timestampText(event.timestamp)},
                              {"level", rawValue(event.level)},
                              {"platform", "native"}};
    if (event.message) json["message"] = {{"formatted", *event.message}};
    if (const auto& user = event.user) {
        CrashEnvelopeJSON userJSON = CrashEnvelopeJSON::object();
        setIfPresent(userJSON, "id", user->id);
        setIfPresent(userJSON, "username", user->userName);
        setIfPresent(userJSON, "email", user->email);
        setIfPresent(userJSON, "ip_address", user->ipAddress);
        json["user"] = std::move(userJSON);
    }
    if (const auto& request = event.request) {
        CrashEnvelopeJSON requestJSON = CrashEnvelopeJSON::object();
        setIfPresent(requestJSON, "url", request->url);
        setIfPresent(requestJSON, "method", request->method);
        if (!request->headers.empty()) requestJSON["headers"] = request->headers;
        json["request"] = std::move(requestJSON);
    }
    // A breadcrumb list that is present but empty is treated like none.
    if (event.breadcrumbs && !event.breadcrumbs->empty()) {
        auto values = CrashEnvelopeJSON::array();
        for (const auto& breadcrumb : *event.breadcrumbs) values.push_back(breadcrumbJSON(breadcrumb));
        json["breadcrumbs"] = {{"values", std::move(values)}};
    }
    if (!event.extra.empty()) json["extra"] = event.extra;
    setIfPresent(json, "error", event.error);
    setIfPresent(json, "logger", event.logger);
    setIfPresent(json, "server_name", event.serverName);
    if (!event.context.empty()) json["contexts"] = event.context;
    if (!event.exceptions.empty()) {
        auto values = CrashEnvelopeJSON::array();
        for (const auto& exception : event.exceptions) values.push_back(exceptionJSON(exception));
        json["exception"] = {{"values", std::move(values)}};
    }
    // tags is written whenever it is present, even when it is empty.
    if (event.tags) json["tags"] = *event.tags;
    setIfPresent(json, "release", event.release);
    setIfPresent(json, "environment", event.environment);
    // Texts from outside (module paths, messages) may hold invalid UTF-8: replace, never throw.
    return json.dump(-1, ' ', false, CrashEnvelopeJSON::error_handler_t::replace);
}

std::string CrashEnvelope::transactionPayload(const Transaction& transaction) {
    // Each call draws a fresh trace id and takes a 16-digit span id from a second new id, so each
    // transaction gets its own trace; the trace status is always "ok".
    CrashEnvelopeJSON trace = {{"trace_id", newEventID()},
                               {"span_id", newEventID().substr(0, 16)},
                               {"op", transaction.operation},
                               {"status", "ok"}};
    if (!transaction.data.empty()) trace["data"] = transaction.data;
    CrashEnvelopeJSON json = {{"type", "transaction"},
                              {"event_id", transaction.eventID},
                              {"transaction", transaction.name},
                              {"start_timestamp", timestampText(transaction.start)},
                              {"timestamp", timestampText(transaction.end)},
                              {"platform", "native"},
                              {"contexts", {{"trace", std::move(trace)}}}};
    setIfPresent(json, "release", transaction.release);
    setIfPresent(json, "environment", transaction.environment);
    return json.dump(-1, ' ', false, CrashEnvelopeJSON::error_handler_t::replace);
}

std::string CrashEnvelope::sessionPayload(const Session& session) {
    // The duration is in seconds as a double, for example 90.5 for 90 s and 500 ms; it is sent
    // only on non-initial updates.
    const auto seconds = std::chrono::duration<double>(session.now - session.started).count();
    // errors is always written as 0.
    CrashEnvelopeJSON json = {{"sid", session.sessionID},
                              {"init", session.initial},
                              {"started", timestampText(session.started)},
                              {"timestamp", timestampText(session.now)},
                              {"status", session.status},
                              {"errors", 0},
                              {"attrs", {{"release", session.release}, {"environment", session.environment}}}};
    if (!session.initial) json["duration"] = seconds;
    return json.dump(-1, ' ', false, CrashEnvelopeJSON::error_handler_t::replace);
}

std::string CrashEnvelope::compose(const CrashEnvelopeItem& item, const SentryDSN& dsn, CrashTimestamp sentAt) {
    CrashEnvelopeJSON header = CrashEnvelopeJSON::object();
    // Items without an event id, such as sessions, get a header with only dsn and sent_at.
    if (item.eventID) header["event_id"] = *item.eventID;
    header["dsn"] = dsn.text();
    header["sent_at"] = timestampText(sentAt);
    // length is payload.size() in bytes, not characters, so each byte of a multi-byte UTF-8
    // character counts.
    const CrashEnvelopeJSON itemHeader = {{"type", item.type}, {"length", item.payload.size()}};
    // The header, the item header and the payload each end with a newline; dump() with no indent
    // keeps each of them on one line.
    return header.dump() + "\n" + itemHeader.dump() + "\n" + item.payload + "\n";
}

} // namespace korvel
