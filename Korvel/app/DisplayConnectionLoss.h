#pragma once

#include <string_view>

namespace korvel {

// Whether a message of Qt's platform plugin says that the display connection broke. Qt ends the
// process right after saying it, from inside the event loop (xcb with exit(), Wayland with
// _exit()): no quit request comes first.
bool isDisplayConnectionLoss(std::string_view qtMessage);

} // namespace korvel
