/*
 * Answers the folder given at construction, creating it on each call, or throws when none was
 * given.
 */
#include "platform/files/FixedApplicationSupportLocator.h"

#include "platform/files/FileSystemError.h"

namespace korvel {

std::filesystem::path FixedApplicationSupportLocator::applicationSupportDirectory() const {
    if (!directory_) {
        // The empty path leaves the path out of the error message.
        throw FileSystemError("locate application support folder", "",
                              std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code error;
    // create_directories reports no error when the folder already exists.
    std::filesystem::create_directories(*directory_, error);
    if (error) throw FileSystemError("create folder", *directory_, error);
    return *directory_;
}

} // namespace korvel
