#pragma once

#include "Korvel/profiles/GestureDistance.h"
#include "platform/log/Logger.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace korvel {

// Decides the direction of a gesture: one session per held control sums the pointer travel and
// fires once, as soon as the travel reaches the threshold clearly along one axis. Main thread only.
class ButtonGestureRecognizer {
public:
    struct Result {
        int64_t controlId = 0;
        GestureDirection direction = GestureDirection::up;
        // The larger of the absolute x and y travel when the direction was decided.
        double distance = 0;
        bool operator==(const Result&) const = default;
    };

    // The owner sets the threshold of the user's gesture distance before every begin.
    explicit ButtonGestureRecognizer(double threshold = korvel::threshold(GestureDistance::medium));

    // The travel that completes a gesture; one value for every open session.
    double threshold() const { return threshold_; }
    void setThreshold(double threshold) { threshold_ = threshold; }
    // How many times longer the dominant axis must be than the other.
    double axisRatio() const { return axisRatio_; }

    // A fresh session for the control; an open one of the same control is dropped with its travel.
    void begin(int64_t controlId);
    bool hasFired(int64_t controlId) const;
    // Adds the delta to every open session that has not fired; the sessions that fire on it, in
    // ascending control-id order.
    std::vector<Result> handleMotion(double deltaX, double deltaY);
    void cancel(int64_t controlId);
    // Closes the session; an unfired one is decided once more with the current threshold.
    std::optional<Result> end(int64_t controlId);
    void reset();

private:
    // Travel summed since the press: x grows to the right, y downward.
    struct Session {
        double deltaX = 0;
        double deltaY = 0;
        bool fired = false;
    };
    struct Decision {
        std::optional<GestureDirection> direction;
        double distance = 0;
        bool tooDiagonal = false;
    };

    Decision resolveDirection(double x, double y) const;

    std::map<int64_t, Session> sessions_;
    double threshold_;
    const double axisRatio_ = 1.35;
    Logger logger_;
};

} // namespace korvel
