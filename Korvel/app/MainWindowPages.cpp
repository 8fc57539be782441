#include "Korvel/app/MainWindowPages.h"

#include "Korvel/app/QtAboutPaneView.h"
#include "Korvel/app/QtDeviceTabView.h"
#include "Korvel/app/QtMouseSettingsView.h"

#include <utility>

namespace korvel {

MainWindowSectionPageFactories mainWindowSectionPages(std::function<PageEnvironment()> environment) {
    MainWindowSectionPageFactories pages;
    pages[MainWindowSection::device] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtDeviceTabView(environment(), parent);
    };
    pages[MainWindowSection::tune] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtMouseSettingsView(environment(), parent);
    };
    pages[MainWindowSection::about] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtAboutPaneView(environment(), parent);
    };
    return pages;
}

} // namespace korvel
