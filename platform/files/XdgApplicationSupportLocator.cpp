#include "platform/files/XdgApplicationSupportLocator.h"

#include "platform/files/FileSystemError.h"

#include <cstdlib>

namespace korvel {

namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool isAbsolute(const std::optional<std::string>& value) {
    return value && !value->empty() && std::filesystem::path(*value).is_absolute();
}

} // namespace

XdgApplicationSupportLocator::XdgApplicationSupportLocator(std::optional<std::string> xdgDataHome,
                                                           std::optional<std::string> home)
    : xdgDataHome_(std::move(xdgDataHome)),
      home_(std::move(home)) {}

XdgApplicationSupportLocator XdgApplicationSupportLocator::fromEnvironment() {
    return XdgApplicationSupportLocator(environmentValue("XDG_DATA_HOME"), environmentValue("HOME"));
}

std::filesystem::path XdgApplicationSupportLocator::applicationSupportDirectory() const {
    std::filesystem::path directory;
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    if (isAbsolute(xdgDataHome_)) {
        directory = *xdgDataHome_;
    } else if (isAbsolute(home_)) {
        directory = std::filesystem::path(*home_) / ".local" / "share";
    } else {
        throw FileSystemError("locate application support folder", "$HOME/.local/share",
                              std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw FileSystemError("create folder", directory, error);
    return directory;
}

} // namespace korvel
