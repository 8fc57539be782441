#include "Korvel/AppDelegate.h"

namespace korvel {

// Stub: the low-battery alert lands here.
void AppDelegate::presentLowBatteryNotificationIfNeeded() {}

} // namespace korvel
