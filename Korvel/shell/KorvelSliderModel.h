#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvel {

// The rules of the shared slider: snapping, drag and arrow-key writes, and the geometry of the
// track. The value lives with the caller (its binding); every accepted drag change or key goes
// straight through the setter, so a caller that writes to a device debounces there.
class KorvelSliderModel {
public:
    struct Binding {
        std::function<double()> get;
        std::function<void(double)> set;
    };

    enum class Key { left, right, up, down, other };

    struct Layout {
        double trackWidth = 1;  // W: at least 1
        double filledWidth = 0; // of the accent part
        double thumbDiameter = 16;
        double thumbX = 0;         // left edge of the thumb; negative when the track is narrower
        std::vector<double> tickX; // left edge of each 3-wide tick dot, in the caller's order

        bool operator==(const Layout&) const = default;
    };

    static constexpr double trackHeight = 24;
    static constexpr double railHeight = 6;
    static constexpr double railCornerRadius = 3;
    static constexpr double tickDiameter = 3;
    static constexpr double thumbDiameter = 16;
    static constexpr double draggingThumbDiameter = 18;

    KorvelSliderModel(Binding value, double lower, double upper, double step, std::vector<double> tickValues,
                      std::string accessibilityLabel, std::function<std::string(double)> formatter);

    double value() const { return value_.get(); }
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    double step() const { return step_; }
    const std::vector<double>& tickValues() const { return tickValues_; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    // Shown under the track and spoken as the accessibility value.
    std::string valueText() const { return formatter_(value()); }

    // Position of a value along the track, 0...1; 0 everywhere when the range is empty.
    double fraction(double value) const;
    // A candidate clamped into the bounds and, with a positive step, onto the nearest step.
    double snapped(double candidate) const;

    // A drag at `x` in the track's coordinates over a track `trackWidth` wide: always writes.
    void dragChanged(double x, double trackWidth);
    void dragEnded();
    bool isDragging() const { return isDragging_; }

    // An arrow key; false (not handled, nothing written) when disabled or not an arrow. Writes only
    // a value that differs from the current one.
    bool keyPressed(Key key, bool isEnabled);
    // The values an arrow key moves between, ascending, in place of the step: for a caller whose
    // binding snaps to sparse values, where a step would snap back to where it started.
    void setKeyStops(std::vector<double> stops) { keyStops_ = std::move(stops); }
    const std::vector<double>& keyStops() const { return keyStops_; }

    // Writes an assistive technology's value, snapped like any other write.
    void setValueFromAssistiveTechnology(double candidate);
    // The step an assistive technology takes: the key increment.
    double increment() const;

    Layout layout(double offeredWidth) const;

private:
    Binding value_;
    double lower_;
    double upper_;
    double step_;
    std::vector<double> tickValues_;
    std::vector<double> keyStops_;
    std::string accessibilityLabel_;
    std::function<std::string(double)> formatter_;
    bool isDragging_ = false;
};

} // namespace korvel
