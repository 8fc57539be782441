#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/pages/TelemetryIssueBanner.h"
#include "Korvel/profiles/ChangeNotifier.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace korvel {

// The card that explains a failed read of the mouse (the runtime error) and offers the action that
// helps, with the raw text and the support actions under "Details". Main thread only.
class QtTelemetryIssueBanner : public QWidget {
public:
    QtTelemetryIssueBanner(PageEnvironment environment, std::string message, QWidget* parent = nullptr);
    ~QtTelemetryIssueBanner() override;

    // A redraw of the host with the present runtime error; the details stay as they were.
    void setMessage(std::string message);

    const TelemetryIssueBanner& model() const { return *model_; }
    // Parts reached by the tests.
    QLabel* iconLabel() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QPushButton* actionButton() const { return actionButton_; }
    QToolButton* detailsToggle() const { return detailsToggle_; }
    QWidget* details() const { return details_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* copyRuleCommandsButton() const { return copyRuleCommandsButton_; }
    QPushButton* copyDebugInfoButton() const { return copyDebugInfoButton_; }
    QPushButton* emailDiagnosticsButton() const { return emailDiagnosticsButton_; }

private:
    QPushButton* makeButton(const char* objectName, TelemetryIssueBanner::Action action);
    void render();
    void renderButton(QPushButton* button, const TelemetryIssueBanner::Button& look);

    PageEnvironment environment_;
    std::unique_ptr<TelemetryIssueBanner> model_;
    ChangeNotifier<TelemetryIssueBanner::Field>::Subscription observation_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* subtitle_;
    QPushButton* actionButton_;
    QToolButton* detailsToggle_;
    QWidget* details_;
    QLabel* message_;
    QPushButton* copyRuleCommandsButton_;
    QPushButton* copyDebugInfoButton_;
    QPushButton* emailDiagnosticsButton_;
};

} // namespace korvel
