#pragma once

#include "Korvel/shell/MainWindowSection.h"

#include <QWidget>

#include <functional>
#include <map>

namespace korvel {

// The page of one main-window section, under the window's page title. The window makes each page
// on the first selection of its section and keeps it.
class MainWindowSectionPage : public QWidget {
public:
    using QWidget::QWidget;
    // Called each time the window shows this page.
    virtual void sectionShown() {}
};

// Makes a section's page as a child of `parent`.
using MainWindowSectionPageFactory = std::function<MainWindowSectionPage*(QWidget* parent)>;
// The pages that exist; a section without one shows a plain placeholder page.
using MainWindowSectionPageFactories = std::map<MainWindowSection, MainWindowSectionPageFactory>;

} // namespace korvel
