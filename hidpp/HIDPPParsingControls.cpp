// HIDPPParsing: reprogrammable controls 0x1B04 and the control names.
#include "hidpp/HIDPPParsing.h"

#include "hidpp/detail/TextHelpers.h"

#include <map>

namespace korvel {

std::optional<int> HIDPPParsing::parseControlCount(std::span<const uint8_t> params) {
    if (params.empty()) return std::nullopt;
    // The count is the raw first byte, 0 to 255. A reply starting with 0 gives 0, not none.
    return params[0];
}

std::optional<HIDPPParsing::ControlInfo> HIDPPParsing::parseControlInfo(std::span<const uint8_t> p) {
    // Real devices reply cid[0..1], tid[2..3], flags[4] (one byte), position[5], group[6], gmask[7],
    // additional flags[8].
    if (p.size() < 9) return std::nullopt;
    ControlInfo info;
    // The control id is big-endian: p[0]=0x00 and p[1]=0x52 give 0x0052. An id of 0 is rejected
    // outright.
    info.cid = p[0] << 8 | p[1];
    if (info.cid == 0) return std::nullopt;
    info.tid = p[2] << 8 | p[3];
    // Only the single byte p[4] is taken although the field is 16 bits wide, so bits 8 to 15 are
    // always 0 here.
    info.flags = p[4];
    info.position = p[5];
    info.group = p[6];
    info.gmask = p[7];
    info.additionalFlags = p.size() > 8 ? p[8] : 0;
    return info;
}

std::optional<HIDPPParsing::ControlReporting> HIDPPParsing::parseControlReporting(std::span<const uint8_t> p) {
    if (p.size() < 5) return std::nullopt;
    const int controlID = p[0] << 8 | p[1];
    const int target = p[3] << 8 | p[4];
    ControlReporting reporting;
    reporting.diverted = (p[2] & 0x01) != 0;
    // Only bit 0 of p[2] is read for diversion. A target of 0, or one equal to the control's id,
    // leaves remappedTo empty: cid 0x00C3 with target 0x00C3 reads as not remapped.
    if (target != 0 && target != controlID) reporting.remappedTo = static_cast<uint16_t>(target);
    return reporting;
}

std::vector<uint8_t> HIDPPParsing::makeSetControlReportingParams(uint16_t controlID, std::optional<uint16_t> remapTo,
                                                                 bool divert) {
    // A remap of 0 means: leave it as it is. The control's own id clears a remap.
    const uint16_t target = remapTo.value_or(controlID);
    // Bit 1 is always set and bit 0 carries divert, so divert gives 0x03 and no divert gives 0x02.
    const auto flags = static_cast<uint8_t>(0x02 | (divert ? 0x01 : 0x00));
    // Control 0x00C3 with no remap and divert true gives {0x00, 0xC3, 0x03, 0x00, 0xC3}.
    return {static_cast<uint8_t>(controlID >> 8), static_cast<uint8_t>(controlID & 0xFF), flags,
            static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target & 0xFF)};
}

std::string HIDPPParsing::controlName(int controlID) {
    static const std::map<int, const char*> names = {
        {0x0050, "Left Click"},
        {0x0051, "Right Click"},
        {0x0052, "Middle Click"},
        {0x0053, "Back"},
        {0x0054, "Forward"},
        {0x0055, "Middle Button"},
        {0x0056, "Forward"},
        {0x005B, "Button 8"},
        {0x005D, "Button 9"},
        {0x00C3, "Gesture Button"},
        {0x00C4, "Mode Shift Button"},
        {0x00D0, "DPI Down"},
        {0x00D1, "DPI Up"},
        {0x00D7, "Virtual Gesture Button"},
        {0x00D8, "Cursor Long Press"},
        {0x00E0, "Volume Up"},
        {0x00E1, "Volume Down"},
        {0x00E2, "Mute"},
        {0x00E3, "Play/Pause"},
        {0x00E4, "Next Track"},
        {0x00E5, "Previous Track"},
        {0x01A0, "Actions Ring Button"},
    };
    if (auto it = names.find(controlID); it != names.end()) return it->second;
    // An unlisted id falls back to hex. Converting through unsigned first makes a negative id wrap
    // at unsigned's width: with a 32-bit unsigned, -1 is formatted from 0xFFFFFFFF.
    return "Button " + detail::hex04(static_cast<unsigned long>(static_cast<unsigned>(controlID)));
}

} // namespace korvel
