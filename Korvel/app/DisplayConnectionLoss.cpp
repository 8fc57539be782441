#include "Korvel/app/DisplayConnectionLoss.h"

#include <array>

namespace korvel {

bool isDisplayConnectionLoss(std::string_view qtMessage) {
    // xcb: "The X11 connection broke (error N). Did the X11 server die?"; Wayland: "The Wayland
    // connection broke. Did the Wayland compositor die?" or, for other errors, "The Wayland
    // connection experienced a fatal error: …".
    constexpr std::array sayings{
        std::string_view("The X11 connection broke"),
        std::string_view("The Wayland connection broke"),
        std::string_view("The Wayland connection experienced a fatal error"),
    };
    for (const auto saying : sayings) {
        if (qtMessage.find(saying) != std::string_view::npos) return true;
    }
    return false;
}

} // namespace korvel
