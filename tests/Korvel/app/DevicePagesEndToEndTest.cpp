// The Device and Tune pages as a user drives them, over the real application state, orchestrator
// and runtime and a simulated Unifying receiver with two mice: controls are found by what they
// read and clicked, and the simulator confirms what reached the mouse or the receiver.
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include "Korvel/app/QtMouseSettingsView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvel::device_pages_end_to_end_test {
namespace {

// The visible widget of type W under `root` for which `matches` holds.
template <typename W, typename Match>
W* visibleWidget(QWidget& root, Match matches) {
    for (auto* widget : root.findChildren<W*>()) {
        if (widget->isVisible() && matches(*widget)) return widget;
    }
    return nullptr;
}

QAbstractButton* buttonReading(QWidget& root, const QString& text) {
    return visibleWidget<QAbstractButton>(root, [&](const QAbstractButton& button) { return button.text() == text; });
}

bool showsLabel(QWidget& root, const QString& text) {
    return visibleWidget<QLabel>(root, [&](const QLabel& label) { return label.text() == text; }) != nullptr;
}

class DevicePagesEndToEndTest : public testing::SimulatedPagesFixture {
protected:
    ~DevicePagesEndToEndTest() override {
        // The pages go before the application state they hold.
        page.reset();
        runPending();
    }

    template <typename Page>
    Page& show() {
        auto made = std::make_unique<Page>(environment(), nullptr);
        auto& shown = *made;
        shown.resize(680, 820);
        shown.show();
        page = std::move(made);
        runPending();
        return shown;
    }

    std::unique_ptr<QWidget> page;
};

TEST_F(DevicePagesEndToEndTest, TheTunePageSetsTheMousesDPIReportRateAndWheelWithItsControls) {
    startWithDeviceReady();
    auto& tune = show<QtMouseSettingsView>();
    auto& mouse = *mouseInSlot(activeSlot());
    ASSERT_TRUE(runUntil([&] { return buttonReading(tune, "1600") && buttonReading(tune, "500 Hz"); }))
        << "the DPI chip and the report-rate segment show";
    ASSERT_EQ(mouse.state().dpi, 1000);

    buttonReading(tune, "1600")->click();
    ASSERT_TRUE(runUntil([&] { return mouse.state().dpi == 1600; })) << "the chip's DPI reached the mouse";
    EXPECT_TRUE(runUntil([&] { return showsLabel(tune, "1600 DPI"); })) << "the card shows the read-back";

    buttonReading(tune, "500 Hz")->click();
    ASSERT_TRUE(runUntil([&] { return mouse.state().reportIntervalMilliseconds == 2; }))
        << "500 Hz is a 2 ms report interval on the mouse";
    EXPECT_TRUE(runUntil([&] { return showsLabel(tune, "500 Hz"); }));
    EXPECT_TRUE(buttonReading(tune, "500 Hz")->isChecked());

    ASSERT_NE(buttonReading(tune, "Free spin"), nullptr);
    buttonReading(tune, "Free spin")->click();
    EXPECT_TRUE(runUntil([&] { return mouse.state().smartShift.wheelMode == 1; })) << "free spin reached the wheel";

    EXPECT_EQ(mouseInSlot(activeSlot() == 1 ? 2 : 1)->state().dpi, 1000) << "the other mouse is left alone";
    EXPECT_TRUE(testing::saveScreenshot(tune, "device-pages-tune"));
}

} // namespace
} // namespace korvel::device_pages_end_to_end_test
