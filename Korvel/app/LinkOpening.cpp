#include "Korvel/app/LinkOpening.h"

#include "Korvel/shell/SettingControlPresentation.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace korvel {

std::function<void(const std::string& url)> openingLinksOrSaying(std::function<bool(const std::string& url)> open) {
    return [open = std::move(open)](const std::string& url) {
        if (!open(url)) showLinkOpenFailure(url, QApplication::activeWindow());
    };
}

QMessageBox* showLinkOpenFailure(const std::string& url, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(LinkOpenFailure::title),
                                QString::fromStdString(LinkOpenFailure::message(url)), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("linkOpenFailure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setModal(false);
    box->show();
    return box;
}

} // namespace korvel
