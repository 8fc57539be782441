#pragma once

#include "Korvel/pages/ProfileEditorSheet.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvel {

// The profile editor as a window-modal dialog over its model: name, bound application (typed, or
// picked from the running applications), the DPI button with its chooser popup, the polling-rate
// picker, and Cancel / save. Return saves while saving is enabled; Escape, the window's close
// button and "Cancel" all go to the model's cancel. The dialog never closes itself after a save:
// its presenter does. Main thread only.
class QtProfileEditorSheet : public QDialog {
public:
    static constexpr int sheetWidth = 420;
    static constexpr int sheetMargin = 20;
    static constexpr int sheetSpacing = 16;
    static constexpr int chooserWidth = 320;
    static constexpr int chooserMaximumHeight = 300;
    static constexpr int chooserMargin = 16;
    static constexpr int chooserColumnWidth = 88;
    static constexpr int chooserGap = 8;

    QtProfileEditorSheet(std::unique_ptr<ProfileEditorSheet> model, QWidget* parent = nullptr);
    ~QtProfileEditorSheet() override;

    ProfileEditorSheet& model() const { return *model_; }

    // Parts reached by the tests.
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* boundAppField() const { return boundAppField_; }
    QToolButton* runningApplicationsButton() const { return runningButton_; }
    QPushButton* dpiButton() const { return dpiButton_; }
    QComboBox* pollingRatePicker() const { return pollingPicker_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The chooser while it is shown, else null.
    QFrame* dpiChooser() const;

    // Draws the model as it stands now.
    void render();

    void reject() override;

private:
    void renderRunningApplications();
    void renderChooser();
    void openChooser();
    void closeChooser();

    std::unique_ptr<ProfileEditorSheet> model_;
    ChangeNotifier<ProfileEditorSheet::Field>::Subscription observation_;
    QLabel* title_;
    QLineEdit* nameField_;
    QLineEdit* boundAppField_;
    QToolButton* runningButton_;
    QPushButton* dpiButton_;
    QLabel* dpiText_;
    QLabel* dpiNotice_;
    QComboBox* pollingPicker_;
    QLabel* pollingNotice_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
    QPointer<QFrame> chooser_;
    std::vector<int64_t> shownPollingRates_;
};

} // namespace korvel
