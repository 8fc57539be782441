#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/pages/ReceiverManagementMenu.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/DeviceGraphResult.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMessageBox;
class QPushButton;
class QTimer;
class QToolButton;

namespace korvel {

// The ellipsis menu beside a device reached through a receiver: open and close pairing, and
// unpair a slot after a confirmation. Main thread only.
class QtReceiverManagementMenu : public QWidget {
public:
    static constexpr int buttonSize = 24;

    // `nodes` are the receiver slots offered for removal, in the order shown.
    QtReceiverManagementMenu(PageEnvironment environment, std::vector<DeviceGraphNode> nodes,
                             QWidget* parent = nullptr);
    ~QtReceiverManagementMenu() override;

    // A redraw of the host: new slots, the menu's own state kept.
    void setNodes(std::vector<DeviceGraphNode> nodes);

    const ReceiverManagementMenu& model() const { return *model_; }
    // Parts reached by the tests.
    QToolButton* button() const { return button_; }
    QMenu* menu() const { return menu_; }
    // The confirmation while a slot waits for it, else null.
    QMessageBox* confirmationBox() const;

private:
    void render();
    void renderButton();
    void renderMenu();
    void renderConfirmation();
    void confirmationFinished(QMessageBox* box);

    PageEnvironment environment_;
    std::shared_ptr<ReceiverManagementMenu> model_;
    ChangeNotifier<ReceiverManagementMenu::Field>::Subscription observation_;
    QToolButton* button_;
    QMenu* menu_;
    QTimer* spinner_;
    int spinnerStep_ = 0;
    QPointer<QMessageBox> confirmationBox_;
    QPointer<QPushButton> confirmButton_;
};

} // namespace korvel
