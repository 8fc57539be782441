#pragma once

#include <asio/any_io_executor.hpp>

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace korvel {

// Opens links with `open` (true when the desktop took the link); one that cannot be opened says so
// in one line over the active window instead of doing nothing.
std::function<void(const std::string& url)> openingLinksOrSaying(std::function<bool(const std::string& url)> open);

// The windows' links through the desktop's opener (`program`, xdg-open), watched on `executor`:
// one that cannot be started, and one whose opener ends in failure later, say so the same way.
std::function<void(const std::string& url)> desktopLinkOpener(asio::any_io_executor executor,
                                                              std::string program = "xdg-open");

// The one-line message for `url`, not modal, deleted when closed.
QMessageBox* showLinkOpenFailure(const std::string& url, QWidget* parent);

} // namespace korvel
