#pragma once

#include <QObject>

#include <functional>

class QCoreApplication;
class QEvent;

namespace korvel {

// Holds every request to end the event loop (the session manager's quit at logout, a quit from
// anywhere in Qt) until the program has handed the mouse's buttons back: such a request only
// starts the termination, and the loop ends once quitNow() lets it. Main thread only.
class SessionQuitGuard final : public QObject {
public:
    SessionQuitGuard(QCoreApplication& application, std::function<void()> onQuitRequest);
    ~SessionQuitGuard() override;

    SessionQuitGuard(const SessionQuitGuard&) = delete;
    SessionQuitGuard& operator=(const SessionQuitGuard&) = delete;

    // Ends the event loop; from now on quit requests pass.
    void quitNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoreApplication& application_;
    std::function<void()> onQuitRequest_;
    bool quitAllowed_ = false;
};

} // namespace korvel
