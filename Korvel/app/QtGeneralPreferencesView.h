#pragma once

#include "Korvel/app/DeferredRender.h"
#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/pages/GeneralPreferencesView.h"
#include "Korvel/pages/PageEnvironment.h"

#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace korvel {

// The General page: draws `GeneralPreferencesView::content()` in its three cards and forwards the
// user's choices to the model. It redraws once per event-loop turn after a change of what the model
// reads; it refreshes the permission and login-item states each time it is shown and each time the
// application becomes active while it is visible, and stops its appearance refresh when hidden.
class QtGeneralPreferencesView : public MainWindowSectionPage {
public:
    QtGeneralPreferencesView(PageEnvironment environment, QWidget* parent = nullptr);
    ~QtGeneralPreferencesView() override;

    void sectionShown() override;

    const std::shared_ptr<GeneralPreferencesView>& model() const { return model_; }
    // Draws the model as it stands now.
    void render();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // The widgets a redraw updates in place; the page's shape never changes.
    struct Parts {
        QLabel* inputMonitoringStatus = nullptr;
        QLabel* inputMonitoringRequirement = nullptr;
        QLabel* accessibilityStatus = nullptr;
        QLabel* accessibilityRequirement = nullptr;
        QAbstractButton* analytics = nullptr;
        QAbstractButton* crashDiagnostics = nullptr;
        QAbstractButton* launchAtLogin = nullptr;
        QLabel* launchAtLoginStatus = nullptr;
        QPushButton* openLoginItems = nullptr;
        QComboBox* refresh = nullptr;
        QLabel* lowBatteryValue = nullptr;
        QWidget* lowBatteryStepper = nullptr;
        QAbstractButton* lowBatteryNotifications = nullptr;
        QWidget* notificationsHint = nullptr;
        QAbstractButton* dockIcon = nullptr;
        QAbstractButton* menuBarItem = nullptr;
        QWidget* menuBarDisplayRow = nullptr;
        QComboBox* menuBarDisplay = nullptr;
    };

    QWidget* makePermissionsCard(const GeneralPreferencesView::PermissionsCard& card);
    QWidget* makePermissionRow(const GeneralPreferencesView::PermissionRow& row,
                               const GeneralPreferencesView::MoreActionsMenu& menu, QLabel*& status,
                               QLabel*& requirement);
    QToolButton* makeMoreActionsMenu(const GeneralPreferencesView::MoreActionsMenu& menu);
    QWidget* makePrivacyCard(const GeneralPreferencesView::PrivacyCard& card);
    QWidget* makeSettingsCard(const GeneralPreferencesView::SettingsCard& card);
    QWidget* makeLaunchAtLoginBlock(const GeneralPreferencesView::LaunchAtLoginBlock& block);
    QWidget* makeNotificationsBlock(const GeneralPreferencesView::NotificationsBlock& block);
    QWidget* makeLowBatteryControl(const GeneralPreferencesView::LowBatteryRow& row);

    std::shared_ptr<GeneralPreferencesView> model_;
    Parts parts_;
    DeferredRender deferredRender_{this, [this] { render(); }};
    GeneralPreferencesView::Observation observation_;
};

} // namespace korvel
