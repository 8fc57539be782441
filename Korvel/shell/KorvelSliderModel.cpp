/*
 * Keeps a slider's value in a caller-owned binding and turns drags, arrow keys and assistive
 * writes into values written through the binding's setter. snapped and fraction map between values
 * and track positions, and layout uses fraction to place the fill, the thumb and the tick dots.
 * The drag flag only changes the thumb diameter between dragChanged and dragEnded.
 */
#include "Korvel/shell/KorvelSliderModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

namespace korvel {

KorvelSliderModel::KorvelSliderModel(Binding value, double lower, double upper, double step,
                                     std::vector<double> tickValues, std::string accessibilityLabel,
                                     std::function<std::string(double)> formatter)
    : value_(std::move(value)),
      lower_(lower),
      upper_(upper),
      step_(step),
      tickValues_(std::move(tickValues)),
      accessibilityLabel_(std::move(accessibilityLabel)),
      formatter_(std::move(formatter)) {}

double KorvelSliderModel::fraction(double value) const {
    const double range = upper_ - lower_;
    // The negated test also catches a NaN range. When upper is not above lower, it returns 0
    // instead of dividing by zero.
    if (!(range > 0)) return 0;
    return std::clamp((value - lower_) / range, 0.0, 1.0);
}

double KorvelSliderModel::snapped(double candidate) const {
    // Clamping comes before the step, so rounding always starts inside the range.
    double c = std::min(candidate, upper_);
    if (c < lower_) c = lower_;
    if (step_ > 0) {
        // std::round rounds halves away from zero.
        c = lower_ + std::round((c - lower_) / step_) * step_;
        // Rounding up can overshoot when the range is not a whole number of steps. With upper 1,
        // step 0.4 and candidate 1, 2.5 rounds to 3, giving 1.2, which this clamps back to 1.
        c = std::min(c, upper_);
        // Written as a negation so that, with a positive step, a NaN candidate also ends at lower.
        if (!(c >= lower_)) c = lower_;
    }
    return c;
}

void KorvelSliderModel::dragChanged(double x, double trackWidth) {
    isDragging_ = true;
    // A width of at least 1 keeps x / width finite for a zero or negative track width.
    const double width = std::max(trackWidth, 1.0);
    const double f = std::clamp(x / width, 0.0, 1.0);
    value_.set(snapped(lower_ + (upper_ - lower_) * f));
}

void KorvelSliderModel::dragEnded() { isDragging_ = false; }

// Without a positive step, a key moves a tenth of the range, for example 5 for 0...50.
double KorvelSliderModel::increment() const { return step_ > 0 ? step_ : (upper_ - lower_) / 10; }

bool KorvelSliderModel::keyPressed(Key key, bool isEnabled) {
    if (!isEnabled) return false;
    double direction = 0;
    switch (key) {
    case Key::left:
    case Key::down: direction = -1; break;
    case Key::right:
    case Key::up: direction = 1; break;
    case Key::other: return false;
    }
    const double current = value();
    // Key stops replace the step entirely, and their values are written without snapping.
    if (!keyStops_.empty()) {
        // The next listed value past the current one; none past the last.
        std::optional<double> next;
        if (direction > 0) {
            // upper_bound finds the first stop strictly above the current value, and lower_bound
            // followed by prev finds the last stop strictly below it. With stops {0, 50, 100}, a
            // current value of 60 goes right to 100 and left to 50. At either end nothing is
            // written, but the key still counts as handled.
            const auto above = std::upper_bound(keyStops_.begin(), keyStops_.end(), current);
            if (above != keyStops_.end()) next = *above;
        } else {
            const auto below = std::lower_bound(keyStops_.begin(), keyStops_.end(), current);
            if (below != keyStops_.begin()) next = *std::prev(below);
        }
        if (next && *next != current) value_.set(*next);
        return true;
    }
    const double candidate = snapped(current + direction * increment());
    if (candidate != current) value_.set(candidate);
    return true;
}

void KorvelSliderModel::setValueFromAssistiveTechnology(double candidate) { value_.set(snapped(candidate)); }

KorvelSliderModel::Layout KorvelSliderModel::layout(double offeredWidth) const {
    Layout result;
    result.trackWidth = std::max(offeredWidth, 1.0);
    const double w = result.trackWidth;
    const double f = fraction(value());
    result.filledWidth = f * w;
    result.thumbDiameter = isDragging_ ? draggingThumbDiameter : thumbDiameter;
    const double d = result.thumbDiameter;
    // Centres the thumb on the fill's end, then keeps it within the track. When the track is
    // narrower than the thumb, the min applies last: width 10 with diameter 16 gives -6.
    result.thumbX = std::min(std::max(f * w - d / 2, 0.0), w - d);
    result.tickX.reserve(tickValues_.size());
    // Each dot is centred on its value's position and is not clamped, so dots at the ends hang
    // half a dot outside the track.
    for (const double tick : tickValues_) result.tickX.push_back(w * fraction(tick) - tickDiameter / 2);
    return result;
}

} // namespace korvel
