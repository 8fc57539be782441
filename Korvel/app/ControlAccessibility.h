#pragma once

namespace korvel {

// Makes assistive technologies see the slider as a standard slider with its formatted value, and a
// value chip as a button whose value says whether it is selected. Safe to call more than once.
void installControlAccessibility();

} // namespace korvel
