#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The event model of our crash and hang reporting client: what it records, what the before-send
// and before-breadcrumb filters see and what it sends. Free-form values are texts; the scrub
// clears every field that may hold personal data.
using CrashTimestamp = std::chrono::system_clock::time_point;

enum class CrashLevel {
    debug,
    info,
    warning,
    error,
    fatal,
};

// "debug", "info", "warning", "error" or "fatal", as events and breadcrumbs carry it.
std::string_view rawValue(CrashLevel level);

struct CrashBreadcrumb {
    CrashLevel level = CrashLevel::info;
    std::optional<std::string> category;
    std::optional<std::string> message;
    std::optional<std::string> type;
    std::map<std::string, std::string> data;
    std::optional<std::string> origin;
    CrashTimestamp timestamp{};

    bool operator==(const CrashBreadcrumb&) const = default;
};

struct CrashStackFrame {
    std::optional<std::string> function;
    std::optional<std::string> module;   // the image the frame's code lies in
    std::optional<std::string> fileName; // absolute path, when known
    std::optional<uint64_t> instructionAddress;
    std::optional<uint64_t> imageAddress;

    bool operator==(const CrashStackFrame&) const = default;
};

struct CrashExceptionMechanism {
    std::string type; // "signalhandler", "AppHang", ...
    std::optional<std::string> description;
    std::map<std::string, std::string> data;
    std::optional<std::string> helpLink;
    std::optional<bool> handled;

    bool operator==(const CrashExceptionMechanism&) const = default;
};

struct CrashException {
    std::string type;
    std::optional<std::string> value;
    std::optional<CrashExceptionMechanism> mechanism;
    std::vector<CrashStackFrame> frames; // innermost last

    bool operator==(const CrashException&) const = default;
};

struct CrashUser {
    std::optional<std::string> id;
    std::optional<std::string> userName;
    std::optional<std::string> email;
    std::optional<std::string> ipAddress;

    bool operator==(const CrashUser&) const = default;
};

struct CrashRequest {
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::map<std::string, std::string> headers;

    bool operator==(const CrashRequest&) const = default;
};

struct CrashEvent {
    std::string eventID; // 32 lower-case hexadecimal digits
    CrashTimestamp timestamp{};
    CrashLevel level = CrashLevel::error;
    std::optional<std::string> message; // the formatted message text
    std::optional<CrashUser> user;
    std::optional<CrashRequest> request;
    std::optional<std::vector<CrashBreadcrumb>> breadcrumbs;
    std::map<std::string, std::string> extra;
    std::optional<std::string> error;
    std::optional<std::string> logger;
    std::optional<std::string> serverName;
    std::map<std::string, std::map<std::string, std::string>> context;
    std::vector<CrashException> exceptions;
    std::optional<std::map<std::string, std::string>> tags;
    std::optional<std::string> release;
    std::optional<std::string> environment;

    bool operator==(const CrashEvent&) const = default;
};

} // namespace korvel
