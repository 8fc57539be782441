#pragma once

#include <functional>
#include <string>

namespace korvel {

enum class FileManagerRevealResult {
    // The file manager was asked to show the file selected.
    shownSelected,
    // No file manager answered: the file's folder went to `openFolder`.
    folderOpened,
    // No path to show.
    nothing,
};

// Shows the file at `path` selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems on the session bus, or on the bus at `busAddress` when it
// is not empty). When nothing there answers, the folder's URL goes to `openFolder` instead. Blocks
// for at most a few seconds on the bus; main thread only.
FileManagerRevealResult revealInFileManager(const std::string& path,
                                            const std::function<void(const std::string& url)>& openFolder,
                                            const std::string& busAddress = {});

// The "file://" URL of an absolute path, every byte but letters, digits, "-._~" and "/" escaped.
std::string fileURL(const std::string& path);

} // namespace korvel
