#pragma once

#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/pages/AboutPaneView.h"
#include "Korvel/pages/PageEnvironment.h"

#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;

namespace korvel {

// The About page: draws `AboutPaneView::content()` (the header and the five action rows) and
// forwards the rows' clicks to the model. Showing the page again clears an earlier visit's copy
// feedback; hiding it cancels the pending reset.
class QtAboutPaneView : public MainWindowSectionPage {
public:
    QtAboutPaneView(PageEnvironment environment, QWidget* parent = nullptr, AboutPaneView::Build build = {});
    ~QtAboutPaneView() override;

    void sectionShown() override;

    const std::shared_ptr<AboutPaneView>& model() const { return model_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* betaBadge() const { return betaBadge_; }
    // In the order the model lists them.
    const std::vector<QAbstractButton*>& rowButtons() const { return rows_; }

    // Draws the model as it stands now.
    void render();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<AboutPaneView> model_;
    QLabel* version_;
    QLabel* betaBadge_;
    std::vector<QAbstractButton*> rows_;
    ChangeNotifier<AboutPaneView::Field>::Subscription observation_;
};

} // namespace korvel
