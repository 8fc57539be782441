#include "Korvel/app/QtButtonEditSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

namespace korvel {

// A plain stand-in: the mapping's button and action, the refusal line, Save and Cancel.
struct QtButtonEditSheet::Parts {
    AppButtonMapping mapping;
    std::vector<ButtonInfo> compatibleTargets;
    std::function<void(const AppButtonMapping&)> onSave;
    QLabel* refusal = nullptr;
};

QtButtonEditSheet::QtButtonEditSheet(AppButtonMapping mapping, std::vector<ButtonInfo> compatibleTargets,
                                     std::function<void(const AppButtonMapping&)> onSave, QWidget* parent)
    : QDialog(parent),
      parts_(std::make_unique<Parts>(Parts{std::move(mapping), std::move(compatibleTargets), std::move(onSave)})) {
    setObjectName(QStringLiteral("buttonEditSheet"));
    setWindowTitle(QString::fromStdString(parts_->mapping.physicalButton));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(parts_->mapping.physicalButton));
    title->setObjectName(QStringLiteral("sheetTitle"));
    layout->addWidget(title);
    auto* action = new QLabel(QString::fromStdString(parts_->mapping.action.summary()));
    action->setObjectName(QStringLiteral("sheetAction"));
    layout->addWidget(action);
    parts_->refusal = new QLabel;
    parts_->refusal->setObjectName(QStringLiteral("sheetRefusal"));
    parts_->refusal->setWordWrap(true);
    parts_->refusal->setStyleSheet(QStringLiteral("color: red;"));
    parts_->refusal->hide();
    layout->addWidget(parts_->refusal);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this] {
        parts_->refusal->hide();
        if (parts_->onSave) parts_->onSave(parts_->mapping);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QtButtonEditSheet::~QtButtonEditSheet() = default;

void QtButtonEditSheet::showRefusal(const QString& message) {
    parts_->refusal->setText(message);
    parts_->refusal->show();
}

ButtonEditSheet& QtButtonEditSheet::model() { throw std::logic_error("this edit sheet has no model"); }

} // namespace korvel
