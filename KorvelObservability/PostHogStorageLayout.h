#pragma once

#include <array>
#include <string_view>

namespace korvel::posthogstorage {

// Where the analytics client keeps its files: the bundle folder (the bundle identifier inside the
// Application Support folder) holds one token folder per project, named by its token, and the
// client's named entries. The queue (folder, its marker and the queue file) lies in the token
// folder; the purge also removes a queue left directly in the bundle folder.
inline constexpr std::string_view queueFolder = "event-queue";
inline constexpr std::string_view queueFolderMarker = "event-queue.marker";
inline constexpr std::string_view queueFile = "event-queue.jsonl";

// Every named entry the client may keep in the bundle folder.
inline constexpr std::array<std::string_view, 29> namedEntries = {
    "anonymous-id",
    "distinct-id",
    "device-id",
    queueFolder,
    queueFolderMarker,
    queueFile,
    "replay-queue",
    "replay-snapshots",
    "logs",
    "feature-flags",
    "feature-flag-payloads",
    "groups",
    "registered-properties",
    "opt-out",
    "session-replay-enabled",
    "is-identified",
    "person-processing",
    "remote-config",
    "surveys-seen",
    "last-request-id",
    "flags-evaluated-at",
    "feature-flags-called",
    "person-properties-for-flags",
    "group-properties-for-flags",
    "error-tracking-settings",
    "performance-capture-settings",
    "session-id",
    "session-last-active",
    "super-properties",
};

} // namespace korvel::posthogstorage
