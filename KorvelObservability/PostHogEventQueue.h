#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The analytics client's queue of events on disk, in its token folder: one JSON object per line,
// each appended with one write and flushed before `append` returns, so a crash loses at most the
// line being written. Only a line exactly as the client writes it (compact JSON, members in key
// order) is an event: a torn, damaged or otherwise written line is skipped on reading and dropped
// at the next removal. Safe to use from the writing and the sending thread at once.
class PostHogEventQueue {
public:
    struct Entry {
        std::string uuid;
        std::string json; // the event object as stored, one line without its line end

        bool operator==(const Entry&) const = default;
    };

    explicit PostHogEventQueue(std::filesystem::path tokenFolder);

    // Appends one event object (it must hold a text "uuid"). When the queue already holds
    // `capacity` events (taken as at least 1), the oldest are dropped first; returns how many.
    // Throws FileSystemError.
    std::size_t append(std::string_view eventJSON, std::size_t capacity = std::numeric_limits<std::size_t>::max());
    // The oldest `limit` readable events, oldest first. Throws FileSystemError.
    std::vector<Entry> front(std::size_t limit) const;
    std::size_t count() const;
    // Removes the events with these ids (and any unreadable line), replacing the file atomically.
    // Throws FileSystemError.
    void remove(const std::vector<std::string>& uuids);

    const std::filesystem::path& file() const { return file_; }

private:
    std::vector<Entry> readAll() const;
    void replaceWith(const std::string& kept);

    std::filesystem::path tokenFolder_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    // Readable events in the file as last seen; checked against the file before dropping any.
    mutable std::optional<std::size_t> knownCount_;
};

} // namespace korvel
