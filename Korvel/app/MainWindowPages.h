#pragma once

#include "Korvel/PageEnvironment.h"
#include "Korvel/app/MainWindowSectionPage.h"

#include <functional>

namespace korvel {

// The pages the main window shows: Device, Tune and About. Each page takes the environment as
// `environment` gives it when the page is made (the window makes a page on the first selection of
// its section, after the application state exists).
MainWindowSectionPageFactories mainWindowSectionPages(std::function<PageEnvironment()> environment);

} // namespace korvel
