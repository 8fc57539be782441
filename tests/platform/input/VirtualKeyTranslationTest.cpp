#include "platform/input/VirtualKeyTranslation.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace korvel::virtual_key_translation_test {
namespace {

// Every key name's code is checked against evdev in the application's tests; these are the codes
// where the two numberings part ways, and codes no table produces.
TEST(VirtualKeyTranslationTest, TranslatesVirtualKeyCodesToEvdevKeys) {
    const struct {
        uint16_t virtualKeyCode;
        std::optional<uint16_t> expected;
    } cases[] = {
        {0, KEY_A},          {22, KEY_6},
        {23, KEY_5},         {36, KEY_ENTER},
        {42, KEY_BACKSLASH}, {50, KEY_GRAVE},
        {51, KEY_BACKSPACE}, {53, KEY_ESC},
        {55, KEY_LEFTMETA},  {56, KEY_LEFTSHIFT},
        {58, KEY_LEFTALT},   {59, KEY_LEFTCTRL},
        {103, KEY_F11},      {117, KEY_DELETE}, // forward delete
        {123, KEY_LEFT},     {126, KEY_UP},
        {10, std::nullopt},  // the ISO section key
        {52, std::nullopt},  // a gap of the layout
        {57, std::nullopt},  // caps lock
        {122, std::nullopt}, // F1: not in the key table
        {127, std::nullopt}, {0xFFFF, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.virtualKeyCode);
        EXPECT_EQ(VirtualKeyTranslation::evdevKeyCode(c.virtualKeyCode), c.expected);
    }
}

} // namespace
} // namespace korvel::virtual_key_translation_test
