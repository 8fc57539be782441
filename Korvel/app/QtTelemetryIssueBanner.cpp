#include "Korvel/app/QtTelemetryIssueBanner.h"

#include <utility>

namespace korvel {

QtTelemetryIssueBanner::QtTelemetryIssueBanner(PageEnvironment environment, std::string message, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      message_(std::move(message)) {}

QtTelemetryIssueBanner::~QtTelemetryIssueBanner() = default;

void QtTelemetryIssueBanner::setMessage(std::string message) { message_ = std::move(message); }

} // namespace korvel
