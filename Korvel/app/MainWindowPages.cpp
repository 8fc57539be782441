/*
 * Builds the main window's map of page factories, one entry for each of six sections. Each entry
 * calls `environment` again at the moment its page is made, then creates the view with the given
 * parent.
 */
#include "Korvel/app/MainWindowPages.h"

#include "Korvel/app/QtAboutPaneView.h"
#include "Korvel/app/QtButtonMappingView.h"
#include "Korvel/app/QtDeviceTabView.h"
#include "Korvel/app/QtGeneralPreferencesView.h"
#include "Korvel/app/QtMouseSettingsView.h"
#include "Korvel/app/QtProfilesView.h"

#include <utility>

namespace korvel {

MainWindowSectionPageFactories mainWindowSectionPages(std::function<PageEnvironment()> environment) {
    MainWindowSectionPageFactories pages;
    // Each lambda holds its own copy of `environment`, so the map keeps working after this
    // function returns. The raw pointer goes to the window, and the widget's lifetime is left to
    // the parent passed in.
    pages[MainWindowSection::device] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtDeviceTabView(environment(), parent);
    };
    pages[MainWindowSection::tune] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtMouseSettingsView(environment(), parent);
    };
    pages[MainWindowSection::buttons] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtButtonMappingView(environment(), parent);
    };
    pages[MainWindowSection::general] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtGeneralPreferencesView(environment(), parent);
    };
    pages[MainWindowSection::profiles] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtProfilesView(environment(), parent);
    };
    pages[MainWindowSection::about] = [environment](QWidget* parent) -> MainWindowSectionPage* {
        return new QtAboutPaneView(environment(), parent);
    };
    return pages;
}

} // namespace korvel
