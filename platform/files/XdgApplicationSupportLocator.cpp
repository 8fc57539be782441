/*
 * Chooses the data folder from XDG_DATA_HOME or, failing that, HOME/.local/share, using the values
 * captured at construction, and creates the folder before returning it.
 */
#include "platform/files/XdgApplicationSupportLocator.h"

#include "platform/files/FileSystemError.h"
#include "platform/files/XdgEnvironment.h"

namespace korvel {

XdgApplicationSupportLocator::XdgApplicationSupportLocator(std::optional<std::string> xdgDataHome,
                                                           std::optional<std::string> home)
    : xdgDataHome_(std::move(xdgDataHome)),
      home_(std::move(home)) {}

XdgApplicationSupportLocator XdgApplicationSupportLocator::fromEnvironment() {
    // The environment is read once, here; later changes to it do not reach this locator.
    return XdgApplicationSupportLocator(XdgEnvironment::value("XDG_DATA_HOME"), XdgEnvironment::value("HOME"));
}

std::filesystem::path XdgApplicationSupportLocator::applicationSupportDirectory() const {
    std::filesystem::path directory;
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    if (XdgEnvironment::isUsableDirectory(xdgDataHome_)) {
        directory = *xdgDataHome_;
    } else if (XdgEnvironment::isUsableDirectory(home_)) {
        // An empty or relative HOME fails the check above as well, so the error below is thrown
        // instead of a folder being made under the working directory.
        directory = std::filesystem::path(*home_) / ".local" / "share";
    } else {
        // The path in this message is literal text naming the fallback, not an expanded path.
        throw FileSystemError("locate application support folder", "$HOME/.local/share",
                              std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // A creation failure names the folder that was chosen.
    if (error) throw FileSystemError("create folder", directory, error);
    return directory;
}

} // namespace korvel
