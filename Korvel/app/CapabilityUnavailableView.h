#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QDialog;
class QLabel;
class QPushButton;

namespace korvel {

// Shown in place of a control that cannot work yet. A permission message becomes a fixed sentence
// and an "Enable Input Monitoring" button that asks for device access, then shows where it is
// granted. The notice stays until the page decides the control is available.
class CapabilityUnavailableView : public QWidget {
public:
    struct InputMonitoringActions {
        std::function<void()> requestAccess; // result unused: the page learns it from the device layer
        std::function<void()> openSettings;
    };

    CapabilityUnavailableView(const std::string& message, InputMonitoringActions actions, QWidget* parent = nullptr);

    QLabel* iconLabel() const { return icon_; }
    QLabel* textLabel() const { return text_; }
    QPushButton* enableButton() const { return button_; } // none unless a permission issue

private:
    QLabel* icon_;
    QLabel* text_;
    QPushButton* button_ = nullptr;
};

// The default `openSettings`: a window, not modal, saying what the udev rule opens, with the
// commands that install it and a button that copies them.
QDialog* showInputMonitoringSettings(QWidget* parent);
// The same for synthetic input (/dev/uinput), with the same commands.
QDialog* showInputAccessSettings(QWidget* parent);

} // namespace korvel
