#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/AppShellHosting.h"
#include "platform/defaults/UserDefaultsStoring.h"

namespace korvel {

void AppDelegate::openSettings() {
    // The window reads its section from here when it is made or shown.
    standardDefaults_->set(mainWindowSelectionKey, std::string("general"));
    showMainWindow(MainWindowOpenSource::menuBar);
}

} // namespace korvel
