#pragma once

#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/pages/PageEnvironment.h"

#include <QPointer>

#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace korvel {

class QtReceiverManagementMenu;
class QtTelemetryIssueBanner;

// The main window's Device page: the receiver-waiting card, the active device's card with one card
// per further device, or the empty card, redrawn from the models on every change (one redraw per
// event-loop turn). The receiver menus and the issue banner live on across redraws while shown, so
// a running command and the expanded details survive. Main thread only.
class QtDeviceTabView : public MainWindowSectionPage {
public:
    explicit QtDeviceTabView(PageEnvironment environment, QWidget* parent = nullptr);
    ~QtDeviceTabView() override;

    // The permission is asked afresh on each redraw; showing the page is one.
    void sectionShown() override;

    // Redraws now instead of at the next turn of the event loop.
    void redraw();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRedraw();
    void redrawUnlessSomethingIsOpen();
    bool orchestratorChangedSinceDrawn() const;
    void keepEmbeddedWidgets();
    QWidget* waitingCard();
    QWidget* activeContent();

    PageEnvironment environment_;
    QScrollArea* scrollArea_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPointer<QtReceiverManagementMenu> waitingMenu_;
    QPointer<QtReceiverManagementMenu> activeMenu_;
    QPointer<QtTelemetryIssueBanner> banner_;
    bool redrawPending_ = false;
    // The open menu or dialog a pending redraw waits for.
    QPointer<QWidget> openPopup_;
    // What the last redraw read of the orchestrator: its other changes (refreshing, feedback) leave
    // the page as it is.
    std::optional<DeviceGraphResult> drawnGraph_;
    std::vector<DeviceInfo> drawnDevices_;
    bool drawnMonitoring_ = false;
    ChangeNotifier<DeviceModel::Field>::Subscription deviceObservation_;
    DeviceRuntimeOrchestrating::Observation orchestratorObservation_;
};

} // namespace korvel
