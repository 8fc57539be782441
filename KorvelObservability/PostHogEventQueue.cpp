#include "KorvelObservability/PostHogEventQueue.h"

#include "KorvelObservability/PostHogStorageLayout.h"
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

std::error_code eventQueueLastError() { return std::error_code(errno, std::generic_category()); }

class EventQueueFile {
public:
    explicit EventQueueFile(int fd) : fd_(fd) {}
    ~EventQueueFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    EventQueueFile(const EventQueueFile&) = delete;
    EventQueueFile& operator=(const EventQueueFile&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void eventQueueWriteAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError("write", path, eventQueueLastError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void eventQueueSyncFolder(const std::filesystem::path& folder) {
    EventQueueFile fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

void eventQueueCreateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileSystemError("create folder", folder, error);
}

// A line counts only when it is a whole event as the client writes it; anything else is the
// torn tail of an interrupted append or damage.
std::optional<PostHogEventQueue::Entry> eventQueueParseLine(std::string_view line) {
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
    EventQueueFile fd(::open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw FileSystemError("open", file_, eventQueueLastError());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw FileSystemError("inspect", file_, eventQueueLastError());

    std::string line;
    line.reserve(eventJSON.size() + 2);
    // After a torn append the file ends inside a line: start a new one, so this event is not glued
    // to the fragment and lost with it.
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, status.st_size - 1) != 1) {
            throw FileSystemError("read", file_, eventQueueLastError());
        }
        if (last != '\n') line += '\n';
    }
    line += eventJSON;
    line += '\n';
    eventQueueWriteAll(fd.get(), line, file_);
    if (::fsync(fd.get()) != 0) throw FileSystemError("flush", file_, eventQueueLastError());
    if (::close(fd.release()) != 0) throw FileSystemError("close", file_, eventQueueLastError());
    if (status.st_size == 0) eventQueueSyncFolder(tokenFolder_);
    ++*knownCount_;
    return dropped;
}

std::vector<PostHogEventQueue::Entry> PostHogEventQueue::readAll() const {
    std::vector<Entry> entries;
    EventQueueFile fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return entries;
        throw FileSystemError("open", file_, eventQueueLastError());
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError("read", file_, eventQueueLastError());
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
            throw FileSystemError("remove", file_, eventQueueLastError());
        }
        return;
    }

    // The new file is written inside the queue folder, so a purge of the queue also takes a
    // leftover of an interrupted replacement.
    const auto folder = tokenFolder_ / posthogstorage::queueFolder;
    eventQueueCreateFolder(folder);
    std::string pattern = (folder / "replacement-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EventQueueFile fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) throw FileSystemError("create temporary file in", folder, eventQueueLastError());
    const std::filesystem::path temporary(name.data());
    try {
        eventQueueWriteAll(fd.get(), kept, temporary);
        if (::fsync(fd.get()) != 0) throw FileSystemError("flush", temporary, eventQueueLastError());
        if (::close(fd.release()) != 0) throw FileSystemError("close", temporary, eventQueueLastError());
        if (::rename(temporary.c_str(), file_.c_str()) != 0) {
            throw FileSystemError("replace", file_, eventQueueLastError());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    eventQueueSyncFolder(tokenFolder_);
}

} // namespace korvel
