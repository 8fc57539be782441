/*
 * Builds the notice shown in place of a control that cannot work, and the windows that explain how
 * to grant device access. The view turns the message into a CapabilityUnavailableNotice and lays
 * out a small symbol and caption text in one row. Below that row it may add an enable button that
 * runs the caller's requestAccess and then openSettings actions. showUdevRuleWindow builds a
 * dialog from UdevRuleWindowContent: explanatory text, a read-only command box sized to its
 * contents, and Copy and Close buttons. The two public functions differ only in which content they
 * pass to it.
 */
#include "Korvel/app/CapabilityUnavailableView.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/shell/SettingControlPresentation.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace korvel {

CapabilityUnavailableView::CapabilityUnavailableView(const std::string& message, InputMonitoringActions actions,
                                                     QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel),
      text_(new QLabel) {
    // The notice decides everything shown below: the symbol and its colour, the text, and whether
    // the enable button exists.
    const auto notice = CapabilityUnavailableNotice::of(message);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(7);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    icon_->setObjectName(QStringLiteral("capabilityIcon"));
    const QFont captionFont = controlFont(font(), ControlTextStyle::caption, QFont::Normal);
    // The icon is one caption line tall, so it matches the height of the text beside it.
    const int iconSize = QFontMetrics(captionFont).height();
    icon_->setPixmap(controlSymbolPixmap(notice.symbol, resolvedControlColor(notice.symbolColor, palette()), iconSize,
                                         devicePixelRatioF()));
    icon_->setAccessibleName(QString()); // decorative
    icon_->setProperty("symbolName", QString::fromStdString(notice.symbol));
    line->addWidget(icon_, 0, Qt::AlignVCenter);

    text_->setObjectName(QStringLiteral("capabilityText"));
    text_->setText(QString::fromStdString(notice.text));
    text_->setFont(captionFont);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Caps the label at two caption lines; longer text is cut off rather than making the row
    // taller.
    text_->setMaximumHeight(2 * QFontMetrics(captionFont).lineSpacing());
    // Gives the text the palette's placeholder colour, the same role that resolvedControlColor
    // uses for a secondary colour.
    text_->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(text_, 1);
    column->addLayout(line);

    if (notice.showsEnableButton) {
        // Created only when the notice asks for it, so button_ stays null otherwise, as
        // enableButton() reports.
        button_ = new QPushButton(
            controlSymbolIcon(CapabilityUnavailableNotice::enableButtonSymbol, palette().color(QPalette::ButtonText)),
            QString::fromUtf8(CapabilityUnavailableNotice::enableButtonTitle));
        button_->setObjectName(QStringLiteral("enableInputMonitoringButton"));
        button_->setDefault(true); // the prominent look
        button_->setFont(captionFont);
        // The actions are moved into the lambda because it outlives the constructor. Each action
        // runs only if it is set, and access is always requested before the settings are opened.
        connect(button_, &QPushButton::clicked, this, [actions = std::move(actions)] {
            if (actions.requestAccess) actions.requestAccess();
            if (actions.openSettings) actions.openSettings();
        });
        column->addWidget(button_, 0, Qt::AlignLeft);
    }
}

namespace {

// The widest the commands are shown before their lines wrap, in characters.
constexpr int commandColumns = 96;

// Shows the window at once and returns it. Because the dialog deletes itself when closed, the
// returned pointer is only valid until the user closes it.
QDialog* showUdevRuleWindow(const UdevRuleWindowContent& content, QWidget* parent) {
    auto* window = new QDialog(parent);
    window->setObjectName(QStringLiteral("udevRuleWindow"));
    window->setWindowTitle(QString::fromStdString(content.title));
    // Not modal and freed on close, so the user can keep it open beside the page and several can
    // exist at once.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    auto* column = new QVBoxLayout(window);
    column->setSpacing(10);

    auto* text = new QLabel(QString::fromStdString(content.text), window);
    text->setObjectName(QStringLiteral("udevRuleText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);

    auto* commands = new QPlainTextEdit(QString::fromStdString(content.commands), window);
    commands->setObjectName(QStringLiteral("udevRuleCommands"));
    commands->setReadOnly(true);
    // The rule's longest line is wider than a window should be: lines wrap on screen (at the
    // blanks between a rule's keys) and stay whole in what Copy and a selection copy.
    commands->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    commands->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    commands->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(commands->font());
    const QStringList lines = QString::fromStdString(content.commands).split(QLatin1Char('\n'));
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // The box is as wide as the widest line but no wider than commandColumns 'M' widths. For
    // example, with 'M' 8 px wide and a 1000 px line, min(1000, 768) gives 768.
    const int textWidth = std::min(widest, metrics.horizontalAdvance(QLatin1Char('M')) * commandColumns);
    // A wrapped line may take a row more than its width needs: it breaks at a blank.
    int rows = 0;
    for (const auto& line : lines) {
        const int needed = metrics.horizontalAdvance(line);
        // A line that fits takes one row; a longer one takes needed / textWidth + 2 rows. For
        // example, 1700 / 768 = 2, which gives 4 rows where 3 would hold the width alone. The
        // division only happens when a line is wider than textWidth, so textWidth is then
        // positive.
        rows += needed <= textWidth ? 1 : needed / textWidth + 2;
    }
    // Frame and document margin on both sides; the minimum size below adds 4 more pixels of slack.
    const int margins = 2 * (commands->frameWidth() + static_cast<int>(commands->document()->documentMargin()));
    commands->setMinimumSize(textWidth + margins + 4, metrics.lineSpacing() * rows + margins + 4);
    commands->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    commands->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(commands, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
    auto* copy =
        buttons->addButton(QString::fromUtf8(UdevRuleWindowContent::copyButtonTitle), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("udevRuleCopyButton"));
    // The clipboard gets the whole plain text, not what is selected. The window is the
    // connection's context, so the connection ends with the window.
    QObject::connect(copy, &QPushButton::clicked, window,
                     [commands] { QGuiApplication::clipboard()->setText(commands->toPlainText()); });
    // Close has the reject role, so rejected closes the window, which then deletes itself.
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
    column->addWidget(buttons);
    window->show();
    return window;
}

} // namespace

// Both entry points only pick the content; showUdevRuleWindow does all the building and showing.
QDialog* showInputMonitoringSettings(QWidget* parent) {
    return showUdevRuleWindow(UdevRuleWindowContent::deviceAccess(), parent);
}

QDialog* showInputAccessSettings(QWidget* parent) {
    return showUdevRuleWindow(UdevRuleWindowContent::inputAccess(), parent);
}

} // namespace korvel
