#pragma once

#include <stdexcept>

namespace korvel {

// The session cannot tell its active window (Wayland without X, no display, a refused
// connection); what() says why.
class ActiveWindowUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace korvel
