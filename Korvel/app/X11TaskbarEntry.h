#pragma once

class QWidget;

namespace korvel {

// Shows or hides a top-level window's taskbar entry through the window manager's
// _NET_WM_STATE_SKIP_TASKBAR state. Only on X11, for a window that is shown; elsewhere, or
// without a window manager that reads the request, nothing changes.
void setShowsInTaskbar(QWidget& window, bool shows);

} // namespace korvel
