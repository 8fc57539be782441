/*
 * Tracks one gesture session per held control. begin opens a session, handleMotion adds each
 * pointer delta to every unfired session and reports those that cross the threshold along a clear
 * axis, and end closes a session with one last decision, logging a notice when no direction
 * results. resolveDirection holds the rule both paths share, and the fired flag keeps a session
 * from reporting twice.
 */
#include "Korvel/profiles/ButtonGestureRecognizer.h"

#include <cmath>
#include <limits>

namespace korvel {

namespace {

// Toward zero, as the log shows whole points; safe for any double.
int64_t truncated(double value) {
    // Casting NaN, or a value at or beyond about ±9.2e18, to int64_t would be undefined behaviour,
    // so NaN maps to 0 and large values, infinities included, map to the int64 limits.
    if (std::isnan(value)) return 0;
    constexpr double limit = 9.2e18;
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    if (value <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

ButtonGestureRecognizer::ButtonGestureRecognizer(double threshold)
    : threshold_(threshold),
      logger_("com.velkarin.korvel", "ButtonActions") {}

void ButtonGestureRecognizer::begin(int64_t controlId) { sessions_[controlId] = Session{}; }

bool ButtonGestureRecognizer::hasFired(int64_t controlId) const {
    const auto found = sessions_.find(controlId);
    return found != sessions_.end() && found->second.fired;
}

std::vector<ButtonGestureRecognizer::Result> ButtonGestureRecognizer::handleMotion(double deltaX, double deltaY) {
    std::vector<Result> results;
    // The map keeps its ids in ascending order.
    for (auto& [controlId, session] : sessions_) {
        // A fired session stops adding travel and waits for end or cancel.
        if (session.fired) continue;
        session.deltaX += deltaX;
        session.deltaY += deltaY;
        // With a threshold of 20, deltas (12,3) and then (10,2) sum to (22,5): 22 reaches 20 and
        // is at least 1.35 times 5, so the session fires right with distance 22.
        const auto decision = resolveDirection(session.deltaX, session.deltaY);
        if (!decision.direction) continue;
        results.push_back(Result{controlId, *decision.direction, decision.distance});
        session.fired = true;
    }
    return results;
}

void ButtonGestureRecognizer::cancel(int64_t controlId) { sessions_.erase(controlId); }

std::optional<ButtonGestureRecognizer::Result> ButtonGestureRecognizer::end(int64_t controlId) {
    const auto found = sessions_.find(controlId);
    if (found == sessions_.end()) return std::nullopt;
    // The session is copied before erase, because found points into the map and is invalid once
    // its entry is erased.
    const Session session = found->second;
    sessions_.erase(found);
    // A session that has already fired returns nothing here, so its gesture is reported only once,
    // from handleMotion.
    if (session.fired) return std::nullopt;

    const auto decision = resolveDirection(session.deltaX, session.deltaY);
    if (decision.direction) return Result{controlId, *decision.direction, decision.distance};
    if (decision.tooDiagonal) {
        logger_.notice("Gesture moved {},{}, too diagonal to pick a direction", truncated(session.deltaX),
                       truncated(session.deltaY));
    } else {
        logger_.notice("Gesture moved {},{}, under the {} point threshold", truncated(session.deltaX),
                       truncated(session.deltaY), truncated(threshold_));
    }
    return std::nullopt;
}

void ButtonGestureRecognizer::reset() { sessions_.clear(); }

ButtonGestureRecognizer::Decision ButtonGestureRecognizer::resolveDirection(double x, double y) const {
    const double ax = std::abs(x);
    const double ay = std::abs(y);
    // The distance is the larger axis, not the diagonal length, so (15,15) counts as 15.
    const double distance = ax <= ay ? ay : ax;
    if (distance < threshold_) return Decision{std::nullopt, distance, false};
    // The x axis is tested first, so left and right win whenever both tests could pass.
    if (ax >= ay * axisRatio_)
        return Decision{x < 0 ? GestureDirection::left : GestureDirection::right, distance, false};
    // y grows downward, so negative travel is up.
    if (ay >= ax * axisRatio_) return Decision{y < 0 ? GestureDirection::up : GestureDirection::down, distance, false};
    // Travel (30,25) passes a threshold of 20, but 30 is under 33.75 and 25 is under 40.5, so it
    // is too diagonal.
    return Decision{std::nullopt, distance, true};
}

} // namespace korvel
