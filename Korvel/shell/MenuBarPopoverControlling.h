#pragma once

namespace korvel {

// The status item's popover as the status item drives it. Main thread only.
class MenuBarPopoverControlling {
public:
    virtual ~MenuBarPopoverControlling() = default;

    virtual bool isShown() const = 0;
    virtual void toggle() = 0;
    virtual void close() = 0;
};

} // namespace korvel
