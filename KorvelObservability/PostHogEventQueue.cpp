#include "KorvelObservability/PostHogEventQueue.h"

#include "KorvelObservability/PostHogStorageLayout.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileSystemError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace korvel {

namespace {

void eventQueueCreateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileSystemError("create folder", folder, error);
}

// A line counts only when it is a whole event as the client writes it; anything else is the
// torn tail of an interrupted append or damage. Batches are built from the lines as stored, so a
// line the reader merely tolerates (a byte-order mark, spaces) would make a batch that is not JSON.
std::optional<PostHogEventQueue::Entry> eventQueueParseLine(std::string_view line) {
    if (line.empty() || line.front() != '{') return std::nullopt;
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto uuid = json.find("uuid");
    const auto event = json.find("event");
    const auto properties = json.find("properties");
    const auto timestamp = json.find("timestamp");
    if (uuid == json.end() || !uuid->is_string() || event == json.end() || !event->is_string() ||
        properties == json.end() || !properties->is_object() || timestamp == json.end() || !timestamp->is_string()) {
        return std::nullopt;
    }
    // The client writes each event as this dump: any other spelling of the same object is not its line.
    if (json.dump() != line) return std::nullopt;
    return PostHogEventQueue::Entry{uuid->get<std::string>(), std::string(line)};
}

} // namespace

PostHogEventQueue::PostHogEventQueue(std::filesystem::path tokenFolder)
    : tokenFolder_(std::move(tokenFolder)),
      file_(tokenFolder_ / posthogstorage::queueFile) {}

std::size_t PostHogEventQueue::append(std::string_view eventJSON, std::size_t capacity) {
    const std::lock_guard lock(mutex_);
    capacity = std::max<std::size_t>(capacity, 1);
    std::size_t dropped = 0;
    if (!knownCount_ || *knownCount_ >= capacity) {
        auto entries = readAll();
        knownCount_ = entries.size();
        if (entries.size() >= capacity) {
            dropped = entries.size() - (capacity - 1);
            std::string kept;
            for (auto entry = entries.begin() + static_cast<std::ptrdiff_t>(dropped); entry != entries.end(); ++entry) {
                kept += entry->json;
                kept += '\n';
            }
            replaceWith(kept);
            knownCount_ = capacity - 1;
        }
    }
    eventQueueCreateFolder(tokenFolder_);
    FileDescriptor fd(::open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw FileSystemError("open", file_, lastSystemError());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw FileSystemError("inspect", file_, lastSystemError());

    std::string line;
    line.reserve(eventJSON.size() + 2);
    // After a torn append the file ends inside a line: start a new one, so this event is not glued
    // to the fragment and lost with it.
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, status.st_size - 1) != 1) {
            throw FileSystemError("read", file_, lastSystemError());
        }
        if (last != '\n') line += '\n';
    }
    line += eventJSON;
    line += '\n';
    writeAll(fd.get(), line, file_);
    if (::fsync(fd.get()) != 0) throw FileSystemError("flush", file_, lastSystemError());
    if (::close(fd.release()) != 0) throw FileSystemError("close", file_, lastSystemError());
    if (status.st_size == 0) syncFolder(tokenFolder_);
    ++*knownCount_;
    return dropped;
}

std::vector<PostHogEventQueue::Entry> PostHogEventQueue::readAll() const {
    std::vector<Entry> entries;
    FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return entries;
        throw FileSystemError("open", file_, lastSystemError());
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError("read", file_, lastSystemError());
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    std::string_view rest(content);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (auto entry = eventQueueParseLine(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<PostHogEventQueue::Entry> PostHogEventQueue::front(std::size_t limit) const {
    const std::lock_guard lock(mutex_);
    auto entries = readAll();
    knownCount_ = entries.size();
    if (entries.size() > limit) entries.resize(limit);
    return entries;
}

std::size_t PostHogEventQueue::count() const {
    const std::lock_guard lock(mutex_);
    try {
        knownCount_ = readAll().size();
        return *knownCount_;
    } catch (const FileSystemError&) {
        return 0;
    }
}

void PostHogEventQueue::remove(const std::vector<std::string>& uuids) {
    const std::lock_guard lock(mutex_);
    const std::set<std::string> removed(uuids.begin(), uuids.end());
    std::string kept;
    std::size_t keptCount = 0;
    for (const auto& entry : readAll()) {
        if (removed.contains(entry.uuid)) continue;
        kept += entry.json;
        kept += '\n';
        ++keptCount;
    }
    replaceWith(kept);
    knownCount_ = keptCount;
}

void PostHogEventQueue::replaceWith(const std::string& kept) {
    if (kept.empty()) {
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
            throw FileSystemError("remove", file_, lastSystemError());
        }
        return;
    }

    // The new file is written inside the queue folder, so a purge of the queue also takes a
    // leftover of an interrupted replacement.
    const auto folder = tokenFolder_ / posthogstorage::queueFolder;
    eventQueueCreateFolder(folder);
    AtomicFileWriter::write(file_, kept, folder, 0600);
}

} // namespace korvel
