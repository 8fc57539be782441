/*
 * Tests KorvelSlider by driving it through Qt's event system: key clicks, mouse press, move and
 * release events, enabling and disabling, and its accessibility interface. The fixture gives the
 * slider a getter that reads `value` and a setter that stores into `value` and appends to
 * `writes`. Each test therefore checks exactly which values the slider wrote back, and in what
 * order. Tests that run several cases reset both fields first, so every case starts from its own
 * value.
 */
#include "Korvel/app/KorvelSlider.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::korvel_slider_test {
namespace {

// A DPI slider, 200 to 8000 in steps of 50, 200 wide, in a window of its own; every write kept.
class KorvelSliderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(12, 12, 12, 12);
        // The getter and setter let the slider read the current value back from the test, so a
        // write is visible on the next read. Every setter call is also recorded in `writes`.
        slider = new KorvelSlider({[this] { return value; },
                                   [this](double v) {
                                       value = v;
                                       writes.push_back(v);
                                   }},
                                  200, 8000, 50, {200, 1600, 3200, 8000}, "Pointer speed",
                                  [](double v) { return std::to_string(static_cast<int>(v)) + " DPI"; });
        // A fixed 200-pixel width makes the track exactly 200 wide, as checked below. The drag
        // test needs this, because it turns x positions into values: each pixel is 7800 / 200 = 39
        // units.
        slider->setFixedWidth(200);
        layout->addWidget(slider);
        // 224 is the 200-pixel slider plus the 12-pixel left and right margins set above.
        window.resize(224, window.sizeHint().height());
        window.show();
        // Activating the layout applies the geometry now, so `trackRect()` already has its final
        // width when it is checked.
        layout->activate();
        ASSERT_EQ(slider->trackRect().width(), 200);
    }

    void sendMouse(QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF local(x, 12);
        // Qt puts the button that changed in the `button` argument and the buttons still held in
        // `buttons`. A release therefore passes `LeftButton` with `NoButton` held.
        QMouseEvent event(type, local, slider->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    }

    double value = 1600;
    std::vector<double> writes;
    QWidget window;
    KorvelSlider* slider = nullptr;
};

// At 7990 one step up would give 8040, but the value is clamped to 8000. At 200, a step down is
// already at the minimum, so nothing is written at all.
TEST_F(KorvelSliderTest, ArrowKeysStepTheValueAndStopAtTheBounds) {
    const struct {
        const char* name;
        double start;
        Qt::Key key;
        std::vector<double> writes;
    } cases[] = {
        {"right", 1600, Qt::Key_Right, {1650}},
        {"up", 1600, Qt::Key_Up, {1650}},
        {"left", 1600, Qt::Key_Left, {1550}},
        {"down", 1600, Qt::Key_Down, {1550}},
        {"no overshoot past the upper bound", 7990, Qt::Key_Right, {8000}},
        {"nothing written at the bound", 200, Qt::Key_Left, {}},
        {"other keys write nothing", 1600, Qt::Key_A, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The getter returns `value`, so setting it here is what puts the slider at this case's
        // starting point.
        value = c.start;
        writes.clear();
        QTest::keyClick(slider, c.key);
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(KorvelSliderTest, TakesFocusAndKeysOnlyWhileEnabled) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    slider->setFocus();
    EXPECT_TRUE(slider->hasFocus());
    EXPECT_TRUE(testing::saveScreenshot(window, "slider-focused"));

    // Disabling takes focus away and sets the focus policy to `NoFocus`. Re-enabling puts back
    // `StrongFocus`.
    slider->setEnabled(false);
    EXPECT_FALSE(slider->hasFocus());
    EXPECT_EQ(slider->focusPolicy(), Qt::NoFocus);
    slider->setFocus();
    EXPECT_FALSE(slider->hasFocus());
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(testing::saveScreenshot(window, "slider-disabled"));

    slider->setEnabled(true);
    EXPECT_EQ(slider->focusPolicy(), Qt::StrongFocus);
}

TEST_F(KorvelSliderTest, DragWritesSnappedValuesAndLeavingTheTrackGivesTheBounds) {
    // x=2 gives 200 + 0.01 × 7800 = 278, which snaps to the nearest step of 50: 300.
    sendMouse(QEvent::MouseButtonPress, 2, Qt::LeftButton); // 1 % of 200: 278, snapped
    EXPECT_TRUE(slider->model().isDragging());
    // x=-30 lies left of the track and clamps to 200; x=260 lies right of it and clamps to 8000.
    // x=100 is the middle: 200 + 3900 = 4100.
    sendMouse(QEvent::MouseMove, -30, Qt::LeftButton);
    sendMouse(QEvent::MouseMove, 260, Qt::LeftButton);
    sendMouse(QEvent::MouseMove, 100, Qt::LeftButton);
    EXPECT_TRUE(testing::saveScreenshot(window, "slider-dragging"));
    sendMouse(QEvent::MouseButtonRelease, 100, Qt::NoButton);
    EXPECT_FALSE(slider->model().isDragging());
    EXPECT_EQ(writes, (std::vector<double>{300, 200, 8000, 4100}));
}

TEST_F(KorvelSliderTest, AssistiveTechnologiesSeeAStandardSliderWithTheFormattedValue) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Pointer speed");
    EXPECT_EQ(accessible->text(QAccessible::Value), "1600 DPI");

    QAccessibleValueInterface* values = accessible->valueInterface();
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->minimumValue().toDouble(), 200);
    EXPECT_EQ(values->maximumValue().toDouble(), 8000);
    EXPECT_EQ(values->minimumStepSize().toDouble(), 50);
    // 1234 lies between 1200 and 1250 and is nearer to 1250, so 1250 is the one value written. The
    // value text is then read through the getter.
    values->setCurrentValue(1234.0);
    EXPECT_EQ(writes, (std::vector<double>{1250}));
    EXPECT_EQ(accessible->text(QAccessible::Value), "1250 DPI");

    QTest::keyClick(slider, Qt::Key_Right);
    // `currentValue` comes from the fixture's `value`, so the key step from 1250 to 1300 shows up
    // here.
    EXPECT_EQ(values->currentValue().toDouble(), 1300);
    EXPECT_EQ(accessible->text(QAccessible::Value), "1300 DPI");
    EXPECT_TRUE(testing::saveScreenshot(window, "slider"));
}

} // namespace
} // namespace korvel::korvel_slider_test
