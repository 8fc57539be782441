#pragma once

#include <cstdlib>

namespace korvel::testing {

// Every GSettings of a test program lives in memory, so no test reads or writes the desktop's own
// settings. GIO picks its default settings back-end once per process, so this is set before main;
// a test that makes a GSettings back-end names this flag, which makes sure it is set.
inline const bool memoryGSettingsSelected = ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0;

} // namespace korvel::testing
