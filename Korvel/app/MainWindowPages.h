#pragma once

#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/pages/PageEnvironment.h"

#include <functional>

namespace korvel {

// The pages the main window shows, one per section. Each page takes the environment as
// `environment` gives it when the page is made (the window makes a page on the first selection of
// its section, after the application state exists).
MainWindowSectionPageFactories mainWindowSectionPages(std::function<PageEnvironment()> environment);

} // namespace korvel
