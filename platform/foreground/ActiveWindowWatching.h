#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvel {

// The desktop's active window, told by the application it belongs to. Used on the one thread of
// the executor its implementation was made with.
class ActiveWindowWatching {
public:
    // The application of the active window: no id when no window is active or its application
    // cannot be named.
    struct Application {
        std::optional<std::string> id;
        bool operator==(const Application&) const = default;
    };
    using ChangeHandler = std::function<void(const Application& application)>;

    virtual ~ActiveWindowWatching() = default;

    // Asks the desktop now. None while it cannot say: no active window is announced at all (no
    // window manager says which), which is not the same as announcing that none is active, or the
    // window announced is already gone. A change to such a state is not told either.
    virtual std::optional<Application> activeApplication() = 0;
    // From now until stopWatching(), calls `onChange` on the executor, never from within this
    // call, each time the active window passes to an application other than the one last told
    // (by activeApplication() or a change). Watching again only replaces the handler.
    virtual void startWatching(ChangeHandler onChange) = 0;
    // No handler runs after it returns; harmless when not watching.
    virtual void stopWatching() = 0;
};

} // namespace korvel
