/*
 * Wraps a link-opening function so that a failure shows a warning box that is not modal.
 * desktopLinkOpener builds that function around a shared XdgURLOpener and gives it the same
 * failure message to report later failures.
 */
#include "Korvel/app/LinkOpening.h"

#include "Korvel/shell/SettingControlPresentation.h"
#include "platform/urls/XdgURLOpener.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>
#include <utility>

namespace korvel {

namespace {

// The box's parent is whichever window is active when the failure is reported.
void sayLinkNotOpened(const std::string& url) { showLinkOpenFailure(url, QApplication::activeWindow()); }

} // namespace

std::function<void(const std::string& url)> openingLinksOrSaying(std::function<bool(const std::string& url)> open) {
    return [open = std::move(open)](const std::string& url) {
        if (!open(url)) sayLinkNotOpened(url);
    };
}

std::function<void(const std::string& url)> desktopLinkOpener(asio::any_io_executor executor, std::string program) {
    // The returned function holds the opener through a shared_ptr, so the opener lives as long as
    // any copy of that function.
    const auto opener = std::make_shared<XdgURLOpener>(std::move(executor), &sayLinkNotOpened, std::move(program));
    return openingLinksOrSaying([opener](const std::string& url) { return opener->open(url); });
}

QMessageBox* showLinkOpenFailure(const std::string& url, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(LinkOpenFailure::title),
                                QString::fromStdString(LinkOpenFailure::message(url)), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("linkOpenFailure"));
    // The box deletes itself when closed, so the caller does not have to keep or free the returned
    // pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setModal(false);
    box->show();
    return box;
}

} // namespace korvel
