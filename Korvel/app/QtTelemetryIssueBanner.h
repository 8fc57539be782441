#pragma once

#include "Korvel/PageEnvironment.h"

#include <QWidget>

#include <string>

namespace korvel {

// The card that explains a failed read of the mouse (the runtime error) and offers the action that
// helps, with the raw text and the support actions under "Details". Main thread only.
class QtTelemetryIssueBanner : public QWidget {
public:
    QtTelemetryIssueBanner(PageEnvironment environment, std::string message, QWidget* parent = nullptr);
    ~QtTelemetryIssueBanner() override;

    // A redraw of the host with the present runtime error; the details stay as they were.
    void setMessage(std::string message);

private:
    PageEnvironment environment_;
    std::string message_;
};

} // namespace korvel
