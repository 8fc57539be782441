#pragma once

#include "Korvel/pages/OnboardingView.h"
#include "Korvel/pages/PageEnvironment.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace korvel {

// The first-run screen in the main window: draws `OnboardingView::content()` and forwards the
// user's choices. Its appearance starts the model's permission check and poll; hiding it ends them.
class QtOnboardingView : public QWidget {
public:
    // `finish` closes the onboarding (the shell then shows the main view).
    QtOnboardingView(PageEnvironment environment, std::function<void()> finish, QWidget* parent = nullptr);
    ~QtOnboardingView() override;

    const std::shared_ptr<OnboardingView>& model() const { return model_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QCheckBox* analyticsSwitch() const { return analytics_; }
    QCheckBox* crashDiagnosticsSwitch() const { return crashDiagnostics_; }
    QWidget* inputMonitoringCard() const { return inputMonitoringCard_; }
    QLabel* inputMonitoringStatus() const { return inputMonitoringStatus_; }
    QWidget* setupActions() const { return setupActions_; }
    QLabel* setupInstruction() const { return setupInstruction_; }
    QToolButton* moreActionsButton() const { return moreActions_; }
    QPushButton* leadingButton() const { return leadingButton_; }
    QPushButton* trailingButton() const { return trailingButton_; }

    // Draws the model as it stands now.
    void render();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makePrivacyCard();
    QWidget* makeInputMonitoringCard();
    QWidget* makeFooter();

    std::shared_ptr<OnboardingView> model_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QCheckBox* analytics_ = nullptr;
    QCheckBox* crashDiagnostics_ = nullptr;
    QWidget* inputMonitoringCard_ = nullptr;
    QLabel* inputMonitoringSymbol_ = nullptr;
    QLabel* inputMonitoringStatus_ = nullptr;
    QWidget* setupActions_ = nullptr;
    QLabel* setupInstruction_ = nullptr;
    QToolButton* moreActions_ = nullptr;
    QPushButton* leadingButton_ = nullptr;
    QPushButton* trailingButton_ = nullptr;
    OnboardingView::Observation observation_;
};

} // namespace korvel
