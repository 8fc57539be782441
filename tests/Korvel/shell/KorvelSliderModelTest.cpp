/*
 * Tests a slider model that reads and writes a caller's value through a get/set binding, and maps
 * bounds, a step, key presses, drags and a track width to values and geometry. `SliderBindingSpy`
 * supplies that binding and records every write. `makeSlider` builds a model with the given
 * bounds, step and ticks, the label "DPI", and a formatter that prints the value with no decimals.
 * The tests cover snapping, dragging, arrow keys with a step, with no step and with explicit key
 * stops, layout numbers, and the accessibility text and writes.
 */
#include "Korvel/shell/KorvelSliderModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace korvel::korvel_slider_model_test {
namespace {

using Key = KorvelSliderModel::Key;

// A caller's binding that keeps every write, so a test sees writes of an unchanged value too.
struct SliderBindingSpy {
    // The value the model reads; tests set it first to give the slider a starting position.
    double value = 0;
    std::vector<double> writes;

    // Both closures capture `this`, so the spy must outlive the slider. Each test declares the spy
    // first, so it is destroyed last.
    KorvelSliderModel::Binding binding() {
        return {[this] { return value; },
                [this](double v) {
                    value = v;
                    writes.push_back(v);
                }};
    }
};

KorvelSliderModel makeSlider(SliderBindingSpy& spy, double lower, double upper, double step,
                             std::vector<double> ticks = {}) {
    return KorvelSliderModel(spy.binding(), lower, upper, step, std::move(ticks), "DPI", [](double v) {
        // 32 bytes hold any whole number the tests format, plus " DPI"; `%.0f` rounds away the
        // fraction.
        char text[32];
        std::snprintf(text, sizeof text, "%.0f DPI", v);
        return std::string(text);
    });
}

TEST(KorvelSliderModelTest, SnapsCandidatesIntoBoundsAndOntoSteps) {
    const struct {
        const char* name;
        // Snapping clamps into [lower, upper] and moves to the nearest step. For example, 1625
        // lies halfway between 1600 and 1650, and a tie goes away from zero, to 1650. A step of
        // zero or less only clamps.
        double lower, upper, step, candidate, expected;
    } cases[] = {
        {"on a step", 200, 8000, 50, 1600, 1600},
        {"rounds down", 200, 8000, 50, 1624, 1600},
        {"half rounds away from zero", 200, 8000, 50, 1625, 1650},
        {"above upper", 200, 8000, 50, 8040, 8000},
        {"below lower", 200, 8000, 50, -5, 200},
        {"step not dividing the range stays inside", 0, 10, 3, 10, 9},
        {"step zero keeps the clamped value", 0, 3, 0, 1.234, 1.234},
        {"negative step keeps the clamped value", 0, 3, -1, 7, 3},
        {"lower equals upper", 5, 5, 1, 9, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliderBindingSpy spy;
        EXPECT_DOUBLE_EQ(makeSlider(spy, c.lower, c.upper, c.step).snapped(c.candidate), c.expected);
    }
}

TEST(KorvelSliderModelTest, DragWritesTheSnappedValueForTheLocationOnEveryChange) {
    const struct {
        const char* name;
        // A drag maps x across the width onto the range. With 200 to 8000, x = 1 of 100 is 1 % of
        // 7800, so 78 above 200 gives 278, which snaps to 300. With width 0 treated as 1, x = 0.5
        // is the middle of 0 to 10, giving 5.
        double lower, upper, step, x, width, expected;
    } cases[] = {
        {"1 % of the width snaps 278 to 300", 200, 8000, 50, 1, 100, 300},
        {"left of the track", 200, 8000, 50, -40, 100, 200},
        {"right of the track", 200, 8000, 50, 250, 100, 8000},
        {"unsnapped without a step", 0, 3, 0, 37, 100, 1.11},
        {"lower equals upper", 4, 4, 1, 60, 100, 4},
        {"zero width counts as 1", 0, 10, 0, 0.5, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliderBindingSpy spy;
        auto slider = makeSlider(spy, c.lower, c.upper, c.step);
        slider.dragChanged(c.x, c.width);
        // Exactly one write per `dragChanged` call.
        ASSERT_EQ(spy.writes.size(), 1u);
        EXPECT_NEAR(spy.writes[0], c.expected, 1e-9);
    }

    SliderBindingSpy spy;
    // Starts at the value the drag will produce, to show the write is not skipped when nothing
    // changes.
    spy.value = 300;
    auto slider = makeSlider(spy, 200, 8000, 50);
    slider.dragChanged(1, 100);
    slider.dragChanged(1, 100);
    EXPECT_EQ(spy.writes, (std::vector<double>{300, 300})) << "a drag writes even the current value";
    EXPECT_TRUE(slider.isDragging());
    // The thumb is drawn at 18 while dragging and back at 16 after `dragEnded`.
    EXPECT_EQ(slider.layout(100).thumbDiameter, 18);
    slider.dragEnded();
    EXPECT_FALSE(slider.isDragging());
    EXPECT_EQ(slider.layout(100).thumbDiameter, 16);
}

TEST(KorvelSliderModelTest, ArrowKeysStepAndWriteOnlyAChangedValue) {
    const struct {
        const char* name;
        double lower, upper, step, start;
        Key key;
        // Keys write only when the result differs from the current value. With step 50, 1610 right
        // goes to the next step, 1650, not 1660. With no step, a key moves a tenth of the range:
        // 0.3 of 0 to 3. Out-of-range values are pulled back to the nearest bound.
        std::optional<double> written; // none: nothing written
    } cases[] = {
        {"right steps up", 200, 8000, 50, 1600, Key::right, 1650},
        {"up steps up", 200, 8000, 50, 1600, Key::up, 1650},
        {"left steps down", 200, 8000, 50, 1600, Key::left, 1550},
        {"down steps down", 200, 8000, 50, 1600, Key::down, 1550},
        {"no overshoot at the upper bound", 200, 8000, 50, 7990, Key::right, 8000},
        {"at the upper bound writes nothing", 200, 8000, 50, 8000, Key::right, std::nullopt},
        {"off-step value lands on a step", 200, 8000, 50, 1610, Key::right, 1650},
        {"step zero moves a tenth of the range", 0, 3, 0, 1, Key::right, 1.3},
        {"step zero stops at the lower bound", 0, 3, 0, 0.1, Key::left, 0},
        {"step zero at the lower bound writes nothing", 0, 3, 0, 0, Key::left, std::nullopt},
        {"out of bounds above moves into the bounds", 200, 8000, 50, 9000, Key::right, 8000},
        {"out of bounds below moves into the bounds", 200, 8000, 50, 10, Key::left, 200},
        {"lower equals upper writes the bound", 5, 5, 1, 7, Key::right, 5},
        {"lower equals upper at the bound writes nothing", 5, 5, 1, 5, Key::left, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliderBindingSpy spy;
        spy.value = c.start;
        auto slider = makeSlider(spy, c.lower, c.upper, c.step);
        // An enabled slider reports an arrow key as handled even when it writes nothing.
        EXPECT_TRUE(slider.keyPressed(c.key, true));
        if (c.written) {
            ASSERT_EQ(spy.writes.size(), 1u);
            EXPECT_NEAR(spy.writes[0], *c.written, 1e-9);
        } else {
            EXPECT_TRUE(spy.writes.empty());
        }
    }
}

// A binding that snaps to sparse values: a step of 50 from 800 would snap back to 800.
TEST(KorvelSliderModelTest, KeyStopsMoveToTheNextListedValue) {
    // Between stops, a key goes to the nearest listed value in its direction; past the last or
    // before the first, it writes nothing.
    const std::vector<double> stops = {400, 800, 1600, 3200};
    const struct {
        const char* name;
        double start;
        Key key;
        std::optional<double> written;
    } cases[] = {
        {"right from a stop", 800, Key::right, 1600},       {"up from a stop", 800, Key::up, 1600},
        {"left from a stop", 800, Key::left, 400},          {"between stops, right", 1000, Key::right, 1600},
        {"between stops, left", 1000, Key::left, 800},      {"past the last", 3200, Key::right, std::nullopt},
        {"before the first", 400, Key::down, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliderBindingSpy spy;
        spy.value = c.start;
        auto slider = makeSlider(spy, 400, 3200, 50);
        slider.setKeyStops(stops);
        EXPECT_TRUE(slider.keyPressed(c.key, true));
        EXPECT_EQ(spy.writes, c.written ? std::vector<double>{*c.written} : std::vector<double>{});
    }
}

TEST(KorvelSliderModelTest, DisabledSliderAndOtherKeysAreNotHandled) {
    SliderBindingSpy spy;
    spy.value = 1600;
    auto slider = makeSlider(spy, 200, 8000, 50);
    // The second argument false makes the key unhandled, and `Key::other` is unhandled even when
    // enabled; neither writes.
    EXPECT_FALSE(slider.keyPressed(Key::right, false));
    EXPECT_FALSE(slider.keyPressed(Key::other, true));
    EXPECT_TRUE(spy.writes.empty());
}

TEST(KorvelSliderModelTest, StepZeroKeysReachBothBoundsWithoutOvershoot) {
    SliderBindingSpy spy;
    auto slider = makeSlider(spy, 0, 3, 0);
    // Fifteen steps of 0.3 would cross 3 many times over; the value must stop exactly at 3 and
    // later at 0, never past them.
    for (int i = 0; i < 15; ++i) slider.keyPressed(Key::right, true);
    EXPECT_EQ(spy.value, 3);
    EXPECT_NEAR(spy.writes.at(0), 0.3, 1e-12);
    for (int i = 0; i < 15; ++i) slider.keyPressed(Key::left, true);
    EXPECT_EQ(spy.value, 0);
    for (const double written : spy.writes) {
        EXPECT_GE(written, 0);
        EXPECT_LE(written, 3);
    }
}

TEST(KorvelSliderModelTest, LaysOutTheFilledPartTicksAndThumbWithinTheTrack) {
    const struct {
        const char* name;
        double lower, upper, value, width;
        // Expected numbers for the middle case: width 200 and value 50 of 0 to 100 fill 100, and
        // the 16-wide thumb starts at 100 − 8 = 92. Each tick sits 1.5 before its point. Near the
        // edges the thumb start is kept within 0 and 200 − 16 = 184. A track narrower than the
        // thumb gets 10 − 16 = −6, and width 0 counts as 1.
        KorvelSliderModel::Layout expected;
    } cases[] = {
        {"middle", 0, 100, 50, 200, {200, 100, 16, 92, {-1.5, 98.5, 198.5}}},
        {"thumb kept off the leading edge", 0, 100, 2, 200, {200, 4, 16, 0, {-1.5, 98.5, 198.5}}},
        {"thumb kept off the trailing edge", 0, 100, 99, 200, {200, 198, 16, 184, {-1.5, 98.5, 198.5}}},
        {"value above the bounds drawn at the end", 0, 100, 500, 200, {200, 200, 16, 184, {-1.5, 98.5, 198.5}}},
        {"value below the bounds drawn at the start", 0, 100, -5, 200, {200, 0, 16, 0, {-1.5, 98.5, 198.5}}},
        {"lower equals upper", 7, 7, 7, 200, {200, 0, 16, 0, {-1.5, -1.5, -1.5}}},
        {"track narrower than the thumb", 0, 100, 50, 10, {10, 5, 16, -6, {-1.5, 3.5, 8.5}}},
        {"no width counts as 1", 0, 100, 100, 0, {1, 1, 16, -15, {-1.5, -1, -0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliderBindingSpy spy;
        spy.value = c.value;
        // Ticks at lower, middle and upper; a step of 1 leaves these values unsnapped.
        const auto slider = makeSlider(spy, c.lower, c.upper, 1, {c.lower, (c.lower + c.upper) / 2, c.upper});
        EXPECT_EQ(slider.layout(c.width), c.expected);
    }
}

TEST(KorvelSliderModelTest, SpeaksTheFormattedValueAndSnapsAssistiveWrites) {
    SliderBindingSpy spy;
    spy.value = 1600;
    auto slider = makeSlider(spy, 200, 8000, 50);
    EXPECT_EQ(slider.accessibilityLabel(), "DPI");
    EXPECT_EQ(slider.valueText(), "1600 DPI");
    // Assistive writes are clamped and snapped like the others: 9999 becomes 8000, and 1234 goes
    // to the nearer step, 1250.
    slider.setValueFromAssistiveTechnology(9999);
    EXPECT_EQ(slider.valueText(), "8000 DPI");
    slider.setValueFromAssistiveTechnology(1234);
    EXPECT_EQ(slider.valueText(), "1250 DPI");
}

} // namespace
} // namespace korvel::korvel_slider_model_test
