#pragma once

#include "Korvel/profiles/ButtonAction.h"

namespace korvel {

// The one entry through which the application state runs a button action. Main thread only.
class ButtonActionDispatching {
public:
    virtual ~ButtonActionDispatching() = default;

    // Performs or starts the action and returns at once; never waits for a sequence.
    virtual void dispatch(const ButtonAction& action) = 0;
    // Asks every running sequence to stop and returns at once.
    virtual void cancelAll() = 0;
};

} // namespace korvel
