#pragma once

#include <asio/any_io_executor.hpp>

#include <functional>
#include <string>

namespace korvel {

enum class FileManagerRevealResult {
    // The file manager was asked to show the file selected (and answered, or is still busy with it).
    shownSelected,
    // No file manager took the request: the file's folder went to `openFolder`.
    folderOpened,
    // No path to show.
    nothing,
};

// Shows the file at `path` selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus, or on the bus at `busAddress` when it
// is not empty) without waiting for it: the call and its answer are served on `executor`. When the
// call fails (no bus, no file manager, an error answer) the folder's URL goes to `openFolder`
// instead. A file manager that has the request but is slow to answer is left to show the file in
// its own time: a second window through the folder would only duplicate it. `done`, when given,
// gets the outcome on `executor`.
void revealInFileManager(const asio::any_io_executor& executor, const std::string& path,
                         std::function<void(const std::string& url)> openFolder, const std::string& busAddress = {},
                         std::function<void(FileManagerRevealResult)> done = {});

// The "file://" URL of an absolute path, every byte but letters, digits, "-._~" and "/" escaped.
std::string fileURL(const std::string& path);

} // namespace korvel
