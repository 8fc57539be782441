#pragma once

#include <string>

namespace korvel {

// Opens a URL with the desktop's default application for its scheme.
class URLOpening {
public:
    virtual ~URLOpening() = default;

    // Hands the URL to the desktop and returns at once, never waiting for the application. False
    // when the URL could not be handed over.
    virtual bool open(const std::string& url) = 0;
};

} // namespace korvel
