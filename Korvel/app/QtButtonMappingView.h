#pragma once

#include "Korvel/app/DeferredRender.h"
#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/app/QtButtonEditSheet.h"
#include "Korvel/pages/ButtonMappingView.h"
#include "Korvel/pages/PageEnvironment.h"

#include <QPointer>

#include <memory>
#include <optional>

class QScrollArea;

namespace korvel {

// The Buttons page: draws `ButtonMappingView::content()` and forwards the user's clicks to the
// model. It redraws once per event-loop turn after a change of what the model reads, and presents
// the edit sheet for the mapping the model holds, closing it once a save went through.
class QtButtonMappingView : public MainWindowSectionPage {
public:
    QtButtonMappingView(PageEnvironment environment, QWidget* parent = nullptr);
    ~QtButtonMappingView() override;

    void sectionShown() override;

    const std::shared_ptr<ButtonMappingView>& model() const { return model_; }
    // The open edit sheet, if any.
    QtButtonEditSheet* editSheet() const { return sheet_.data(); }
    // Draws the model as it stands now.
    void render();

private:
    void rebuild(const ButtonMappingView::Content& content);

    QWidget* makeNotice(const ButtonMappingView::Notice& notice);
    QWidget* makeButtonsCard(const ButtonMappingView::Content& content);
    QWidget* makeOverviewStrip(const ButtonMappingView::Content& content);
    QWidget* makeControlList(const ButtonMappingView::Content& content);
    QWidget* makeRow(const ButtonMappingView::Row& row);
    QWidget* makeGesturesCard(const ButtonMappingView::Content& content);

    void presentEditSheet(const ButtonInfo& control, const std::optional<AppButtonMapping>& mapping);
    void saveFromSheet(const AppButtonMapping& mapping);

    std::shared_ptr<ButtonMappingView> model_;
    QScrollArea* scroll_;
    // What the page shows; a redraw with the same content does nothing.
    std::optional<ButtonMappingView::Content> drawn_;
    DeferredRender deferredRender_{this, [this] { render(); }};
    QPointer<QtButtonEditSheet> sheet_;
    ButtonMappingView::Observation observation_;
};

} // namespace korvel
