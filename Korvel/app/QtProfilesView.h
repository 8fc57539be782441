#pragma once

#include "Korvel/app/DeferredRender.h"
#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/pages/ProfilesView.h"

#include <QPointer>

#include <memory>
#include <optional>

class QMessageBox;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace korvel {

class QtProfileEditorSheet;

// The Profiles page: draws `ProfilesView::content()`, forwards the row controls to the model and
// presents the editor sheets and the delete confirmation while the model's state asks for them.
// It redraws once per event-loop turn after a change, and not while one of its menus is open.
class QtProfilesView : public MainWindowSectionPage {
public:
    QtProfilesView(PageEnvironment environment, QWidget* parent = nullptr);
    ~QtProfilesView() override;

    void sectionShown() override;

    const std::shared_ptr<ProfilesView>& model() const { return model_; }
    // Draws the model as it stands now.
    void render();

    // Parts reached by the tests.
    QToolButton* addButton() const { return addButton_; }
    // The sheets and the alert while they are shown, else null.
    QtProfileEditorSheet* newProfileSheet() const;
    QtProfileEditorSheet* editProfileSheet() const;
    QMessageBox* deleteConfirmation() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void renderList(const ProfilesView::Content& content);
    QWidget* makeRow(const ProfilesView::Row& row);
    void renderSheets();
    void renderConfirmation();

    std::shared_ptr<ProfilesView> model_;
    ProfilesView::Observation observation_;
    ChangeNotifier<ProfilesView::Field>::Subscription stateObservation_;
    QScrollArea* scroll_;
    QToolButton* addButton_ = nullptr;
    std::optional<ProfilesView::Content> drawnContent_;
    bool listStale_ = false;
    DeferredRender deferredRender_{this, [this] { render(); }};
    QPointer<QtProfileEditorSheet> newSheet_;
    QPointer<QtProfileEditorSheet> editSheet_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QPushButton> confirmButton_;
};

} // namespace korvel
