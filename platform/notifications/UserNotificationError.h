#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

// A notification could not be handed to the desktop; what() says why.
class UserNotificationError : public std::runtime_error {
public:
    explicit UserNotificationError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace korvel
