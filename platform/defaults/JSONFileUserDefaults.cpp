#include "platform/defaults/JSONFileUserDefaults.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileSystemError.h"
#include "platform/files/WriteBehindQueue.h"
#include "platform/files/XdgEnvironment.h"
#include "platform/log/Logger.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace korvel {

namespace {

constexpr const char* boolKind = "bool";
constexpr const char* integerKind = "integer";
constexpr const char* doubleKind = "double";
constexpr const char* textKind = "text";
constexpr const char* dataKind = "data";

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const UserDefaultsData& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t index = 0; index < bytes.size(); index += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - index);
        uint32_t group = uint32_t(bytes[index]) << 16;
        if (count > 1) group |= uint32_t(bytes[index + 1]) << 8;
        if (count > 2) group |= uint32_t(bytes[index + 2]);
        text += base64Alphabet[(group >> 18) & 0x3F];
        text += base64Alphabet[(group >> 12) & 0x3F];
        text += count > 1 ? base64Alphabet[(group >> 6) & 0x3F] : '=';
        text += count > 2 ? base64Alphabet[group & 0x3F] : '=';
    }
    return text;
}

// Only what base64Encode writes: full groups of four, padding at the very end.
std::optional<UserDefaultsData> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    UserDefaultsData bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        uint32_t group = 0;
        int padding = 0;
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const char c = text[index + offset];
            uint32_t sextet = 0;
            if (c == '=') {
                if (!last || offset < 2) return std::nullopt;
                ++padding;
            } else {
                if (padding > 0) return std::nullopt;
                const auto position = base64Alphabet.find(c);
                if (position == std::string_view::npos) return std::nullopt;
                sextet = uint32_t(position);
            }
            group = (group << 6) | sextet;
        }
        bytes.push_back(uint8_t(group >> 16));
        if (padding < 2) bytes.push_back(uint8_t(group >> 8));
        if (padding < 1) bytes.push_back(uint8_t(group));
    }
    return bytes;
}

nlohmann::json encodeDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

nlohmann::json encodeValue(const UserDefaultsValue& value) {
    nlohmann::json entry = nlohmann::json::object();
    std::visit(
        [&entry](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, bool>) {
                entry[boolKind] = payload;
            } else if constexpr (std::is_same_v<Payload, int64_t>) {
                entry[integerKind] = payload;
            } else if constexpr (std::is_same_v<Payload, double>) {
                entry[doubleKind] = encodeDouble(payload);
            } else if constexpr (std::is_same_v<Payload, std::string>) {
                entry[textKind] = payload;
            } else {
                entry[dataKind] = base64Encode(payload);
            }
        },
        value);
    return entry;
}

// The value of one entry, or why it does not decode.
std::variant<UserDefaultsValue, std::string> decodeValue(const nlohmann::json& entry) {
    if (!entry.is_object() || entry.size() != 1) return std::string("not an object with one kind");
    const std::string& kind = entry.begin().key();
    const nlohmann::json& payload = entry.begin().value();
    if (kind == boolKind) {
        if (payload.is_boolean()) return UserDefaultsValue(payload.get<bool>());
    } else if (kind == integerKind) {
        if (payload.is_number_unsigned() && payload.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
            return std::string("integer out of range");
        }
        if (payload.is_number_integer()) return UserDefaultsValue(payload.get<int64_t>());
    } else if (kind == doubleKind) {
        if (payload.is_number()) return UserDefaultsValue(payload.get<double>());
        if (payload == "nan") return UserDefaultsValue(std::numeric_limits<double>::quiet_NaN());
        if (payload == "inf") return UserDefaultsValue(std::numeric_limits<double>::infinity());
        if (payload == "-inf") return UserDefaultsValue(-std::numeric_limits<double>::infinity());
    } else if (kind == textKind) {
        if (payload.is_string()) return UserDefaultsValue(payload.get<std::string>());
    } else if (kind == dataKind) {
        if (payload.is_string()) {
            if (auto bytes = base64Decode(payload.get_ref<const std::string&>()))
                return UserDefaultsValue(std::move(*bytes));
            return std::string("data is not base64");
        }
    } else {
        return "unknown kind \"" + kind + "\"";
    }
    return std::string(payload.type_name()) + " where " + kind + " was expected";
}

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// The file's bytes; none when there is no file. Throws FileSystemError when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR: a file where a folder of the path should be, so no file here either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw FileSystemError("open", path, lastError());
    }
    std::string content;
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            const auto error = lastError();
            ::close(fd);
            throw FileSystemError("read", path, error);
        }
        if (count == 0) break;
        content.append(buffer.data(), std::size_t(count));
    }
    ::close(fd);
    return content;
}

// Same kind and same payload; a double by its bits, so -0.0 differs from 0.0 and a NaN equals itself.
bool isSameValue(const UserDefaultsValue& a, const UserDefaultsValue& b) {
    const auto* x = std::get_if<double>(&a);
    const auto* y = std::get_if<double>(&b);
    if (x && y) return std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(*y);
    return a == b;
}

// Temporary files of writes that were cut off (the process ended between their creation and
// their rename) are never used again: nothing else would ever remove them. A recent one may be the
// write of an instance that runs now (a second launch reads the file before it learns of the
// first), so only one older than any write takes is removed.
void removeLeftoverTemporaryFiles(const std::filesystem::path& fileURL, const Logger& logger) {
    constexpr auto oldEnough = std::chrono::minutes(1);
    std::error_code error;
    std::filesystem::directory_iterator entries(fileURL.parent_path(), error);
    if (error) return;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (!AtomicFileWriter::isTemporaryFileName(fileURL, name)) continue;
        std::error_code unknown;
        if (!entry.is_regular_file(unknown) || entry.is_symlink(unknown)) continue;
        const auto modified = entry.last_write_time(unknown);
        if (unknown || std::filesystem::file_time_type::clock::now() - modified < oldEnough) continue;
        std::error_code removal;
        if (std::filesystem::remove(entry.path(), removal)) {
            logger.notice("Removed {}, left by a preferences write that was cut off", entry.path().string());
        } else if (removal) {
            logger.error("Could not remove {}, left by a preferences write that was cut off ({})",
                         entry.path().string(), removal.message());
        }
    }
}

std::string compactUTCTime() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    const auto length = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &parts);
    return std::string(text.data(), length);
}

} // namespace

struct JSONFileUserDefaults::FileState {
    FileState(std::filesystem::path fileURL, bool keepFileAside, FileWriter writer)
        : fileURL(std::move(fileURL)),
          keepFileAside(keepFileAside),
          writer(std::move(writer)) {}

    // Where the file actually went, once the writing thread moved it: a taken name makes it
    // differ from the planned one, a file gone since the load leaves nothing to name.
    std::optional<std::optional<std::filesystem::path>> movedTo() const {
        std::lock_guard lock(mutex);
        return movedTo_;
    }
    void setMovedTo(std::optional<std::filesystem::path> target) {
        std::lock_guard lock(mutex);
        movedTo_ = std::move(target);
    }
    void setOutcomeObserver(std::function<void(bool)> observer) {
        std::lock_guard lock(mutex);
        outcomeObserver_ = std::move(observer);
    }
    // What a write that failed was to put in the file, kept for one more try at quit.
    struct FailedWrite {
        Values values;
        std::optional<std::filesystem::path> setAside;
    };
    void keepFailedWrite(FailedWrite write) {
        std::lock_guard lock(mutex);
        failedWrite_ = std::move(write);
    }
    std::optional<FailedWrite> takeFailedWrite() {
        std::lock_guard lock(mutex);
        return std::exchange(failedWrite_, std::nullopt);
    }
    bool lastWriteFailed() const {
        std::lock_guard lock(mutex);
        return lastWriteFailed_;
    }
    // Every failure, and the first success after one. Called under the lock, so that a cleared
    // observer is never called afterwards.
    void reportOutcome(bool failed) {
        std::lock_guard lock(mutex);
        if (!failed) failedWrite_.reset();
        if (!failed && !lastWriteFailed_) return;
        lastWriteFailed_ = failed;
        if (outcomeObserver_) outcomeObserver_(failed);
    }
    // The moved file at `target`, or beside it when that name is taken; none when there was no
    // file left to keep; nothing at all (the outer none) when it could not be moved.
    std::optional<std::optional<std::filesystem::path>> moveAside(const std::filesystem::path& target);

    const std::filesystem::path fileURL;
    // Only the writing thread reads or clears it once the store is made.
    bool keepFileAside;
    const FileWriter writer;
    const Logger logger{"com.velkarin.korvel", "UserDefaults"};

private:
    mutable std::mutex mutex;
    std::optional<std::optional<std::filesystem::path>> movedTo_;
    std::function<void(bool)> outcomeObserver_;
    bool lastWriteFailed_ = false;
    std::optional<FailedWrite> failedWrite_;
};

JSONFileUserDefaults::JSONFileUserDefaults(std::filesystem::path fileURL, Values values, bool keepFileAside,
                                           Unreadable unreadable, std::optional<std::filesystem::path> setAsideFile,
                                           FileWriter writer)
    : fileURL_(std::move(fileURL)),
      values_(std::move(values)),
      unreadable_(std::move(unreadable)),
      setAsideFile_(std::move(setAsideFile)),
      movesFileAside_(keepFileAside),
      file_(std::make_shared<FileState>(fileURL_, keepFileAside, std::move(writer))),
      queue_(std::make_unique<WriteBehindQueue>()) {}

JSONFileUserDefaults::JSONFileUserDefaults(JSONFileUserDefaults&&) noexcept = default;
JSONFileUserDefaults::~JSONFileUserDefaults() = default;

JSONFileUserDefaults::FileWriter JSONFileUserDefaults::defaultWriter() {
    return [](const std::filesystem::path& path, std::string_view bytes) { AtomicFileWriter::write(path, bytes); };
}

JSONFileUserDefaults JSONFileUserDefaults::load(std::filesystem::path fileURL, FileWriter writer) {
    const Logger logger("com.velkarin.korvel", "UserDefaults");
    removeLeftoverTemporaryFiles(fileURL, logger);
    std::optional<std::string> content;
    try {
        content = readFile(fileURL);
    } catch (const FileSystemError& error) {
        logger.error("Could not read the preferences file ({}); starting without stored preferences and keeping the "
                     "file until the first change",
                     error.what());
        return JSONFileUserDefaults(std::move(fileURL), {}, true, {true, {}}, std::nullopt, std::move(writer));
    }
    if (!content) return JSONFileUserDefaults(std::move(fileURL), {}, false, {}, std::nullopt, std::move(writer));

    Decoded decoded;
    try {
        decoded = decode(*content);
    } catch (const std::invalid_argument& error) {
        logger.error("The preferences file {} does not parse ({}); starting without stored preferences and keeping "
                     "the file until the first change",
                     fileURL.string(), error.what());
        return JSONFileUserDefaults(std::move(fileURL), {}, true, {true, {}}, std::nullopt, std::move(writer));
    }
    for (const auto& rejected : decoded.rejectedEntries) {
        logger.error("The preferences file {} has an entry that does not decode ({}); it is left out and the file is "
                     "kept until the first change",
                     fileURL.string(), rejected);
    }
    const bool keepAside = !decoded.rejectedEntries.empty();
    // A predecessor that could not be read was kept aside: what it held is unknown, so no absent
    // key can be taken as never stored until the user has seen where it went.
    std::optional<std::filesystem::path> setAside;
    bool wholeFileUnreadable = false;
    if (const auto marker = decoded.values.find(setAsideFileKey); marker != decoded.values.end()) {
        if (const auto* path = std::get_if<std::string>(&marker->second)) {
            setAside = *path;
            wholeFileUnreadable = true;
            logger.notice("The preferences file that could not be read earlier is kept at {}", *path);
        }
        decoded.values.erase(marker);
    }
    return JSONFileUserDefaults(std::move(fileURL), std::move(decoded.values), keepAside,
                                {wholeFileUnreadable, std::move(decoded.rejectedKeys)}, std::move(setAside),
                                std::move(writer));
}

std::filesystem::path JSONFileUserDefaults::defaultFileURL(const std::optional<std::string>& xdgConfigHome,
                                                           const std::optional<std::string>& home) {
    std::filesystem::path folder;
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    if (XdgEnvironment::isUsableDirectory(xdgConfigHome)) {
        folder = *xdgConfigHome;
    } else if (XdgEnvironment::isUsableDirectory(home)) {
        folder = std::filesystem::path(*home) / ".config";
    } else {
        throw FileSystemError("locate the configuration folder", "$HOME/.config",
                              std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return folder / "Korvel" / "preferences.json";
}

std::filesystem::path JSONFileUserDefaults::defaultFileURLFromEnvironment() {
    return defaultFileURL(XdgEnvironment::value("XDG_CONFIG_HOME"), XdgEnvironment::value("HOME"));
}

std::optional<UserDefaultsValue> JSONFileUserDefaults::value(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void JSONFileUserDefaults::set(const std::string& key, UserDefaultsValue value) {
    // The file already holds it (or a failed write keeps it for the quit's try): writing the same
    // bytes again would only cost the disk.
    if (const auto stored = values_.find(key); stored != values_.end() && isSameValue(stored->second, value)) return;
    values_[key] = std::move(value);
    changedKeys_.insert(key);
    save();
}

void JSONFileUserDefaults::remove(const std::string& key) {
    values_.erase(key);
    changedKeys_.insert(key);
    save();
}

bool JSONFileUserDefaults::isUnreadable(const std::string& key) const {
    if (values_.contains(key) || changedKeys_.contains(key)) return false;
    return unreadable_.wholeFile || unreadable_.keys.contains(key);
}

std::optional<std::filesystem::path> JSONFileUserDefaults::setAsideFile() const {
    if (!setAsideFile_) return std::nullopt;
    if (const auto moved = file_->movedTo()) return *moved;
    return setAsideFile_;
}

void JSONFileUserDefaults::dismissSetAsideFile() {
    if (!setAsideFile_ && !unreadable_.wholeFile && unreadable_.keys.empty()) return;
    setAsideFile_.reset();
    unreadable_ = {};
    // A file not moved yet is still moved by the next write, only no longer named.
    movesFileAside_ = false;
    save();
    if (setAsideFileObserver_) setAsideFileObserver_();
}

void JSONFileUserDefaults::setSetAsideFileObserver(std::function<void()> observer) {
    setAsideFileObserver_ = std::move(observer);
}

void JSONFileUserDefaults::setWriteOutcomeObserver(std::function<void(bool failed)> observer) {
    file_->setOutcomeObserver(std::move(observer));
}

bool JSONFileUserDefaults::flush(std::chrono::steady_clock::time_point deadline) {
    return queue_->flush(deadline) && !file_->lastWriteFailed();
}

// Touches nothing of the main thread's: a lost display may end the process from another thread.
bool JSONFileUserDefaults::finishWrites(std::chrono::steady_clock::time_point deadline) {
    queue_->setDestructionDeadline(deadline);
    if (!queue_->flush(deadline)) {
        file_->logger.error("The preferences were still being written at exit");
        return false;
    }
    auto failed = file_->takeFailedWrite();
    if (!failed) return true;
    file_->logger.notice("The last write of the preferences failed; trying it once more before exit");
    queue_->submit([file = file_, failed = std::move(*failed)] { write(*file, failed.values, failed.setAside); });
    if (!queue_->flush(deadline)) {
        file_->logger.error("The preferences were still being written at exit");
        return false;
    }
    if (file_->lastWriteFailed()) {
        file_->logger.error("The preferences could not be written before exit; the last changes are lost");
        return false;
    }
    file_->logger.notice("The preferences were written before exit");
    return true;
}

std::size_t JSONFileUserDefaults::completedWrites() const { return queue_->completedJobs(); }

std::string JSONFileUserDefaults::encode(const Values& values, std::vector<std::string>* skippedKeys) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        auto entry = encodeValue(value);
        // Dumping is the check that every text in the entry, and the key itself, is UTF-8.
        try {
            (void)nlohmann::json{{key, entry}}.dump();
        } catch (const nlohmann::json::type_error&) {
            if (skippedKeys) skippedKeys->push_back(key);
            continue;
        }
        document[key] = std::move(entry);
    }
    // The object type keeps its keys sorted, so the file lists them in order.
    return document.dump(2) + "\n";
}

JSONFileUserDefaults::Decoded JSONFileUserDefaults::decode(std::string_view bytes) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& error) {
        // Besides syntax errors: a number past the range of a double fails with out_of_range.
        throw std::invalid_argument(error.what());
    }
    if (!document.is_object()) {
        throw std::invalid_argument(std::string("expected an object but found ") + document.type_name());
    }
    Decoded decoded;
    for (const auto& [key, entry] : document.items()) {
        auto value = decodeValue(entry);
        if (auto* reason = std::get_if<std::string>(&value)) {
            decoded.rejectedEntries.push_back(key + ": " + *reason);
            decoded.rejectedKeys.insert(key);
        } else {
            decoded.values.emplace(key, std::get<UserDefaultsValue>(std::move(value)));
        }
    }
    return decoded;
}

std::optional<std::optional<std::filesystem::path>>
JSONFileUserDefaults::FileState::moveAside(const std::filesystem::path& target) {
    try {
        for (int attempt = 1; attempt <= 1000; ++attempt) {
            const std::filesystem::path name =
                attempt == 1 ? target : std::filesystem::path(target.string() + "-" + std::to_string(attempt));
            if (AtomicFileWriter::renameWithoutReplacing(fileURL, name)) {
                logger.notice("Moved the preferences file that could not be read to {}", name.string());
                return std::optional(name);
            }
        }
    } catch (const FileSystemError& error) {
        // Gone since the start: nothing left to keep.
        if (error.code() == std::errc::no_such_file_or_directory) return std::optional<std::filesystem::path>();
        logger.error("Could not keep the unreadable preferences file aside ({}); not writing preferences, the "
                     "change is kept for this run only",
                     error.what());
        return std::nullopt;
    }
    logger.error("Could not find a free name to keep the unreadable preferences file {} aside; not writing "
                 "preferences, the change is kept for this run only",
                 fileURL.string());
    return std::nullopt;
}

void JSONFileUserDefaults::save() {
    if (movesFileAside_) {
        // Named now, so the warning can say where the file goes before the move is done.
        setAsideFile_ = fileURL_.string() + ".unreadable-" + compactUTCTime();
        if (setAsideFileObserver_) setAsideFileObserver_();
    }
    movesFileAside_ = false;
    queue_->submit([file = file_, values = values_, setAside = setAsideFile()] { write(*file, values, setAside); });
}

void JSONFileUserDefaults::write(FileState& file, const Values& values,
                                 const std::optional<std::filesystem::path>& setAside) {
    auto named = setAside;
    if (file.keepFileAside) {
        // Dismissed before the first write: the file is kept all the same, under a name of its own.
        const auto target = setAside.value_or(file.fileURL.string() + ".unreadable-" + compactUTCTime());
        const auto moved = file.moveAside(target);
        if (!moved) {
            file.keepFailedWrite({values, setAside});
            file.reportOutcome(true);
            return;
        }
        file.keepFileAside = false;
        if (setAside) {
            file.setMovedTo(*moved);
            named = *moved;
        }
    }
    auto document = values;
    if (named) document[setAsideFileKey] = named->string();
    std::vector<std::string> skippedKeys;
    const auto bytes = encode(document, &skippedKeys);
    for (const auto& key : skippedKeys) {
        file.logger.error("The preference {} holds text that is not UTF-8; it is kept for this run only", key);
    }
    try {
        std::error_code error;
        std::filesystem::create_directories(file.fileURL.parent_path(), error);
        if (error) throw FileSystemError("create folder", file.fileURL.parent_path(), error);
        file.writer(file.fileURL, bytes);
    } catch (const std::exception& error) {
        // Nothing may escape the writing thread: a failure is the caller's to hear of.
        file.logger.error("Could not write the preferences file ({}); the change is kept for this run only",
                          error.what());
        file.keepFailedWrite({values, named});
        file.reportOutcome(true);
        return;
    }
    file.reportOutcome(false);
}

} // namespace korvel
