#include "Korvel/state/SystemLaunchAtLoginService.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileSystemError.h"
#include "platform/files/XdgEnvironment.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvel {

namespace {

constexpr int64_t autostartRawDisabled = 0;
constexpr int64_t autostartRawEnabled = 1;
constexpr int64_t autostartRawNotFound = 3;

constexpr std::string_view autostartDeletedSuffix = " (deleted)";

// /proc/self/exe of a program whose file was replaced or removed while it ran ends in " (deleted)";
// the file now at the original path (an update) is the one a login should start.
std::filesystem::path autostartInstalledExecutable(std::filesystem::path executable) {
    const auto text = executable.string();
    if (!text.ends_with(autostartDeletedSuffix)) return executable;
    std::error_code unknown;
    // A file that is really named so.
    if (std::filesystem::exists(executable, unknown)) return executable;
    return text.substr(0, text.size() - autostartDeletedSuffix.size());
}

// One argument of an Exec key, always quoted: inside quotes `"`, `` ` ``, `$` and `\` take a
// backslash, `%` is doubled (field codes), and then the string escaping doubles every backslash.
std::string autostartExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char character : argument) {
        switch (character) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += character;
            break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += character;
        }
    }
    return quoted + "\"";
}

std::string_view autostartTrimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

struct AutostartEntry {
    // Hidden=true, or GNOME's own switch turned off, in the main group: the desktop skips the entry.
    bool hidden = false;
    std::optional<std::string> exec;
};

AutostartEntry autostartReadEntry(std::istream& file) {
    AutostartEntry entry;
    bool inMainGroup = false;
    std::string line;
    while (std::getline(file, line)) {
        const auto text = autostartTrimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = autostartTrimmed(text.substr(0, equals));
        const auto value = autostartTrimmed(text.substr(equals + 1));
        if (key == "Hidden" && value == "true") entry.hidden = true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") entry.hidden = true;
        if (key == "Exec") entry.exec = std::string(value);
    }
    return entry;
}

// The program an Exec value starts: its first argument with the entry's string escapes and the
// argument's quoting undone (the reverse of autostartExecArgument). None when it does not read.
std::optional<std::string> autostartExecProgram(std::string_view exec) {
    std::string value;
    for (std::size_t index = 0; index < exec.size(); ++index) {
        if (exec[index] != '\\' || index + 1 == exec.size()) {
            value += exec[index];
            continue;
        }
        switch (exec[++index]) {
        case 's': value += ' '; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        default: value += exec[index];
        }
    }
    std::string program;
    std::size_t index = 0;
    if (!value.empty() && value.front() == '"') {
        for (index = 1; index < value.size() && value[index] != '"'; ++index) {
            if (value[index] == '\\' && index + 1 < value.size()) ++index;
            program += value[index];
        }
        if (index == value.size()) return std::nullopt;
    } else {
        program = value.substr(0, value.find_first_of(" \t"));
    }
    std::string unescaped;
    for (index = 0; index < program.size(); ++index) {
        unescaped += program[index];
        if (program[index] == '%' && index + 1 < program.size() && program[index + 1] == '%') ++index;
    }
    return unescaped;
}

void autostartWriteEntry(const std::filesystem::path& folder, const std::filesystem::path& entryPath,
                         const std::filesystem::path& executable) {
    if (folder.empty())
        throw std::runtime_error("the configuration folder is unknown (neither XDG_CONFIG_HOME nor HOME names one)");
    const auto content = SystemLaunchAtLoginService::entryContent(executable);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileSystemError("create the autostart folder", folder, error);
    AtomicFileWriter::write(entryPath, content);
}

void autostartRemoveEntry(const std::filesystem::path& folder, const std::filesystem::path& entryPath) {
    if (folder.empty()) return;
    std::error_code error;
    // An absent entry is already what was asked for.
    std::filesystem::remove(entryPath, error);
    if (error) throw FileSystemError("remove the autostart entry", entryPath, error);
}

} // namespace

struct SystemLaunchAtLoginService::Writes {
    explicit Writes(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}

    void finishOne() {
        std::lock_guard lock(mutex);
        --pending;
        settled.notify_all();
    }

    // Never two changes at once, whatever runs `writes`: the last one asked for is the one left.
    const asio::any_io_executor strand;
    std::mutex mutex;
    std::condition_variable settled;
    uint64_t pending = 0;
};

SystemLaunchAtLoginService::SystemLaunchAtLoginService(std::filesystem::path autostartFolder,
                                                       std::filesystem::path executable, OpenURL openURL,
                                                       asio::any_io_executor mainExecutor, asio::any_io_executor writes)
    : folder_(std::move(autostartFolder)),
      entryPath_(folder_.empty() ? std::filesystem::path() : folder_ / entryFileName),
      executable_(autostartInstalledExecutable(std::move(executable))),
      openURL_(std::move(openURL)),
      mainExecutor_(std::move(mainExecutor)),
      writes_(std::make_shared<Writes>(std::move(writes))) {}

std::optional<std::filesystem::path>
SystemLaunchAtLoginService::autostartFolder(const std::optional<std::string>& xdgConfigHome,
                                            const std::optional<std::string>& home) {
    // The base-directory rules ignore a relative XDG_CONFIG_HOME.
    if (XdgEnvironment::isUsableDirectory(xdgConfigHome)) return std::filesystem::path(*xdgConfigHome) / "autostart";
    if (XdgEnvironment::isUsableDirectory(home)) return std::filesystem::path(*home) / ".config" / "autostart";
    return std::nullopt;
}

std::optional<std::filesystem::path> SystemLaunchAtLoginService::autostartFolderFromEnvironment() {
    return autostartFolder(XdgEnvironment::value("XDG_CONFIG_HOME"), XdgEnvironment::value("HOME"));
}

std::string SystemLaunchAtLoginService::entryContent(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (path.empty() || !executable.is_absolute()) {
        throw std::invalid_argument("the program's own path is unknown");
    }
    for (const char character : path) {
        // A line break would end the Exec line and let the rest of the path add keys of its own.
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7f) {
            throw std::invalid_argument("the program's path has a control character: " + path);
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvel\n"
           "Exec=" +
           autostartExecArgument(path) +
           " --login-item\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

int64_t SystemLaunchAtLoginService::status() {
    if (folder_.empty()) return autostartRawDisabled;
    std::ifstream file(entryPath_);
    if (!file) return autostartRawDisabled;
    const auto entry = autostartReadEntry(file);
    if (entry.hidden) return autostartRawDisabled;
    // An entry left by a copy of the program that was moved or removed starts nothing at login. A
    // program named without a path is the desktop's to find.
    const auto program = entry.exec ? autostartExecProgram(*entry.exec) : std::nullopt;
    if (program && std::filesystem::path(*program).is_absolute()) {
        std::error_code unknown;
        if (!std::filesystem::exists(*program, unknown) && !unknown) return autostartRawNotFound;
    }
    return autostartRawEnabled;
}

void SystemLaunchAtLoginService::registerLoginItem() { autostartWriteEntry(folder_, entryPath_, executable_); }

void SystemLaunchAtLoginService::unregisterLoginItem() { autostartRemoveEntry(folder_, entryPath_); }

void SystemLaunchAtLoginService::change(bool enabled, ChangeDone done) {
    {
        std::lock_guard lock(writes_->mutex);
        ++writes_->pending;
    }
    // The entry's fsyncs take most of a second on a slow disk: never on the window's thread.
    asio::post(writes_->strand, [writes = writes_, main = mainExecutor_, folder = folder_, entryPath = entryPath_,
                                 executable = executable_, enabled, done = std::move(done)]() mutable {
        std::optional<std::string> failure;
        try {
            if (enabled) {
                autostartWriteEntry(folder, entryPath, executable);
            } else {
                autostartRemoveEntry(folder, entryPath);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Handed on before the change counts as settled: a flush that returns true leaves its outcome
        // waiting on the main executor.
        asio::post(main,
                   [done = std::move(done), failure = std::move(failure)]() mutable { done(std::move(failure)); });
        writes->finishOne();
    });
}

bool SystemLaunchAtLoginService::flush(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(writes_->mutex);
    return writes_->settled.wait_until(lock, deadline, [this] { return writes_->pending == 0; });
}

void SystemLaunchAtLoginService::openSystemSettingsLoginItems() {
    if (folder_.empty()) return;
    // The file manager cannot show a folder that does not exist yet.
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char character : folder_.string()) {
        const auto byte = static_cast<unsigned char>(character);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~';
        if (plain) {
            url += character;
        } else {
            url += '%';
            url += hexDigits[byte >> 4];
            url += hexDigits[byte & 0x0F];
        }
    }
    openURL_(url);
}

} // namespace korvel
