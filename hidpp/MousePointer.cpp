/*
 * Reads the pointer DPI from a reply, giving none on an error reply before any parsing.
 */
#include "hidpp/MousePointer.h"

#include "hidpp/HIDPPParsing.h"

namespace korvel {

std::optional<int> MousePointer::parseMousePointerDPI(const FAPResponse& response) {
    if (response.isError) return std::nullopt;
    return HIDPPParsing::parseMousePointerDPI(response.params);
}

} // namespace korvel
