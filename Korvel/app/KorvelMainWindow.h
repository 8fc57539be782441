#pragma once

#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/shell/MainWindowModel.h"

#include <QMainWindow>

#include <map>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace korvel {

struct KorvelMainWindowOptions {
    // The desktop's reduced-motion preference: the refresh arrow does not spin.
    bool reduceMotion = false;
};

// The main window's view: a sidebar of the sections (grouped under "Mouse" and "App", with the
// monitoring footer) and the selected section's page under its title, with the refresh button in
// the toolbar. It reads the model and forwards the user's choices to it.
class KorvelMainWindow : public QMainWindow {
public:
    using Options = KorvelMainWindowOptions;

    KorvelMainWindow(std::shared_ptr<MainWindowModel> model, MainWindowSectionPageFactories pages = {},
                     Options options = {}, QWidget* parent = nullptr);
    ~KorvelMainWindow() override;

    MainWindowModel& model() const { return *model_; }
    // Shows what the preferences hold now. Each show of the window does it; the host calls it when
    // it brings an already visible window to the front, as the status menu's settings command
    // writes "general" first.
    void reloadSelection();
    // The desktop's reduced-motion preference changed.
    void setReduceMotion(bool reduceMotion);

    // For tests and the host.
    QListWidget* sectionList() const { return sectionList_; }
    QToolButton* refreshButton() const { return refreshButton_; }
    bool showsRefreshButton() const;
    bool isRefreshArrowSpinning() const;
    // The page of the selected section.
    QWidget* currentPage() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeStatusFooter();
    QWidget* makeDetail();
    void showSelection();
    void showRuntimeState();
    void updateRefreshIcon();
    MainWindowSectionPage* pageFor(MainWindowSection section);

    std::shared_ptr<MainWindowModel> model_;
    MainWindowSectionPageFactories factories_;
    Options options_;
    ChangeNotifier<MainWindowModel::Field>::Subscription subscription_;
    bool isShowingSelection_ = false;
    qreal refreshArrowRotation_ = 0;

    QListWidget* sectionList_ = nullptr;
    QLabel* pageTitle_ = nullptr;
    QStackedWidget* pageStack_ = nullptr;
    std::map<MainWindowSection, MainWindowSectionPage*> pages_;
    QToolButton* refreshButton_ = nullptr;
    QAction* refreshAction_ = nullptr;
    QVariantAnimation* refreshSpin_ = nullptr;
    QWidget* statusFooter_ = nullptr;
    QLabel* monitoringDot_ = nullptr;
    QLabel* monitoringText_ = nullptr;
    QLabel* versionText_ = nullptr;
    QLabel* betaBadge_ = nullptr;
};

} // namespace korvel
