#pragma once

#include "Korvel/profiles/AppProfile.h"
#include "KorvelServices/ButtonInfo.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

namespace korvel {

class ButtonEditSheet;

// The modal sheet that edits one button mapping's action. Save hands the edited mapping to
// `onSave` and leaves the sheet open: the presenter closes it (accept()) once the save went
// through, or shows the refusal. Cancel and Escape reject() without calling anything.
class QtButtonEditSheet : public QDialog {
public:
    QtButtonEditSheet(AppButtonMapping mapping, std::vector<ButtonInfo> compatibleTargets,
                      std::function<void(const AppButtonMapping&)> onSave, QWidget* parent = nullptr);
    ~QtButtonEditSheet() override;

    // Shows why the last save did not go through (red, above the buttons) until the next save.
    void showRefusal(const QString& message);

    ButtonEditSheet& model();

protected:
    // Fills the fields from the mapping each time the sheet is shown.
    void showEvent(QShowEvent* event) override;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace korvel
