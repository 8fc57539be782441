#pragma once

#include "Korvel/app/GlassCard.h"
#include "Korvel/pages/DeviceTabCards.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <string>

class QLabel;

namespace korvel {

// The Device page's symbols (mouse, battery levels, scope, waveform), from the desktop theme where
// it has one, else drawn; the shared controls' symbols otherwise.
QPixmap deviceCardSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio);

// A coloured dot and a short word in capitals; spoken as the word is given.
class QtDeviceStatusPill : public QWidget {
public:
    explicit QtDeviceStatusPill(DeviceStatusPill pill, QWidget* parent = nullptr);

    const DeviceStatusPill& pill() const { return pill_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeviceStatusPill pill_;
};

// One line of setup state on the card surface.
class QtSetupSummaryStrip : public GlassCard {
public:
    explicit QtSetupSummaryStrip(const SetupSummaryStrip& strip, QWidget* parent = nullptr);
};

// The battery tile's level bar: a track and a fill of the tint.
class QtBatteryLevelBar : public QWidget {
public:
    explicit QtBatteryLevelBar(BatteryLevelBar bar, QWidget* parent = nullptr);

    const BatteryLevelBar& bar() const { return bar_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BatteryLevelBar bar_;
};

class QtBatteryMetricCard : public GlassCard {
public:
    explicit QtBatteryMetricCard(const BatteryMetricCard& card, QWidget* parent = nullptr);
};

class QtDeviceMetricCard : public GlassCard {
public:
    explicit QtDeviceMetricCard(const DeviceMetricCard& card, QWidget* parent = nullptr);
};

// The active mouse's card as the model reads now. The receiver menu and the issue banner are the
// page's (they keep their state across redraws): it places them where the card shows them.
class QtActiveDeviceCard : public QWidget {
public:
    // `receiverMenu` and `banner` may be null when the card shows none.
    QtActiveDeviceCard(const ActiveDeviceCard& card, QWidget* receiverMenu, QWidget* banner, QWidget* parent = nullptr);
};

// The page's content when no mouse is known, with a manual refresh.
class QtEmptyDeviceCard : public QWidget {
public:
    explicit QtEmptyDeviceCard(EmptyDeviceCard card, QWidget* parent = nullptr);

private:
    EmptyDeviceCard card_;
};

// One further device in a single row.
class QtSecondaryDeviceCard : public GlassCard {
public:
    explicit QtSecondaryDeviceCard(const SecondaryDeviceCard& card, QWidget* parent = nullptr);
};

// The shared text looks of the Device page's cards.
QLabel* deviceCardLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent = nullptr);
// A line about the receiver's pairing (its passkey instruction, how it ended), shown whole: the
// user follows it click by click.
QLabel* pairingLine(const std::string& text, const char* objectName, const QFont& base);
// The rounded title-3 font of the cards' names and values.
QFont deviceCardTitleFont(const QFont& base);

} // namespace korvel
