/*
 * Tests the tables and sequencing behind posting keyboard shortcuts. Key names map to virtual key
 * codes, and VirtualKeyTranslation turns those codes into Linux evdev keys. Modifier names map to
 * a key code and a flag bit, and steps builds the press-and-release sequence for a key with its
 * modifiers. Key names are trimmed and case-folded before lookup, while modifier names are only
 * folded. Display names give the Linux keyboard's wording for the erase keys and the modifiers.
 */
#include "Korvel/profiles/KeyboardShortcutEvents.h"
#include "platform/input/VirtualKeyTranslation.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvel::keyboard_shortcut_events_test {
namespace {

using KeyboardShortcutEvents::Modifier;
using KeyboardShortcutEvents::Step;

// Every row of the key table, with the evdev key it is posted as.
TEST(KeyboardShortcutEventsTest, EveryKeyNameHasItsVirtualKeyCodeAndEvdevKey) {
    const struct {
        const char* name;
        uint16_t keyCode;
        uint16_t evdevCode;
    } table[] = {
        {"a", 0, KEY_A},           {"s", 1, KEY_S},           {"d", 2, KEY_D},           {"f", 3, KEY_F},
        {"h", 4, KEY_H},           {"g", 5, KEY_G},           {"z", 6, KEY_Z},           {"x", 7, KEY_X},
        {"c", 8, KEY_C},           {"v", 9, KEY_V},           {"b", 11, KEY_B},          {"q", 12, KEY_Q},
        {"w", 13, KEY_W},          {"e", 14, KEY_E},          {"r", 15, KEY_R},          {"y", 16, KEY_Y},
        {"t", 17, KEY_T},          {"1", 18, KEY_1},          {"2", 19, KEY_2},          {"3", 20, KEY_3},
        {"4", 21, KEY_4},          {"6", 22, KEY_6},          {"5", 23, KEY_5},          {"=", 24, KEY_EQUAL},
        {"9", 25, KEY_9},          {"7", 26, KEY_7},          {"-", 27, KEY_MINUS},      {"8", 28, KEY_8},
        {"0", 29, KEY_0},          {"]", 30, KEY_RIGHTBRACE}, {"o", 31, KEY_O},          {"u", 32, KEY_U},
        {"[", 33, KEY_LEFTBRACE},  {"i", 34, KEY_I},          {"p", 35, KEY_P},          {"return", 36, KEY_ENTER},
        {"enter", 36, KEY_ENTER},  {"l", 37, KEY_L},          {"j", 38, KEY_J},          {"'", 39, KEY_APOSTROPHE},
        {"k", 40, KEY_K},          {";", 41, KEY_SEMICOLON},  {"\\", 42, KEY_BACKSLASH}, {",", 43, KEY_COMMA},
        {"/", 44, KEY_SLASH},      {"n", 45, KEY_N},          {"m", 46, KEY_M},          {".", 47, KEY_DOT},
        {"tab", 48, KEY_TAB},      {"space", 49, KEY_SPACE},  {"`", 50, KEY_GRAVE},      {"delete", 51, KEY_BACKSPACE},
        {"escape", 53, KEY_ESC},   {"esc", 53, KEY_ESC},      {"f11", 103, KEY_F11},     {"left", 123, KEY_LEFT},
        {"right", 124, KEY_RIGHT}, {"down", 125, KEY_DOWN},   {"up", 126, KEY_UP},
    };
    // The Linux keyboard's names of the two erase keys.
    const std::remove_cvref_t<decltype(table[0])> linuxNames[] = {{"backspace", 51, KEY_BACKSPACE},
                                                                  {"forward delete", 117, KEY_DELETE}};
    // The map's size equals the combined row count, 59 plus 2, and the row names are all distinct.
    // So the map holds exactly these names and none that goes untested.
    EXPECT_EQ(KeyboardShortcutEvents::keyCodesByName().size(), std::size(table) + std::size(linuxNames));
    const auto check = [](const auto& row) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KeyboardShortcutEvents::keyCode(row.name), row.keyCode);
        // Both hops are checked for each row: name to virtual code, then virtual code to evdev
        // key. For example, delete goes to 51 and then to KEY_BACKSPACE.
        EXPECT_EQ(VirtualKeyTranslation::evdevKeyCode(row.keyCode), row.evdevCode);
    };
    for (const auto& row : table) check(row);
    for (const auto& row : linuxNames) check(row);
}

TEST(KeyboardShortcutEventsTest, KeyNamesAreTrimmedAndFoldedBeforeTheLookup) {
    const struct {
        const char* name;
        std::optional<uint16_t> expected;
    } cases[] = {
        {" Return\n", 36},         {"\tENTER ", 36},      {"F11", 103},       {"Esc", 53},           {"K", 40},
        {"\u00A0space\u2029", 49}, {"f1", std::nullopt}, // the only function key is f11
        {"home", std::nullopt},    {"cmd", std::nullopt}, {"", std::nullopt}, {"r e", std::nullopt},
    };
    // Trimming removes Unicode whitespace such as the no-break space and the paragraph separator,
    // but not inner spaces, so "r e" finds nothing. Folding makes F11, Esc and K match their
    // lowercase rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyboardShortcutEvents::keyCode(c.name), c.expected);
    }
}

// A stored "delete" keeps posting Backspace and is shown by that name; forward delete has a name
// of its own. Other names are shown as stored.
TEST(KeyboardShortcutEventsTest, TheEraseKeysNamesCodesAndShownNames) {
    // keyDisplayName trims and folds only to recognise the Backspace names. Any other name,
    // including forward delete, comes back exactly as stored, surrounding spaces and all.
    const struct {
        const char* name;
        std::optional<uint16_t> code;
        std::string shown;
    } cases[] = {
        {"delete", 51, "Backspace"},
        {" Delete ", 51, "Backspace"},
        {"BackSpace", 51, "Backspace"},
        {" Forward Delete ", 117, " Forward Delete "},
        {"forwarddelete", std::nullopt, "forwarddelete"},
        {"c", 8, "c"},
        {"f1", std::nullopt, "f1"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyboardShortcutEvents::keyCode(c.name), c.code);
        EXPECT_EQ(KeyboardShortcutEvents::keyDisplayName(c.name), c.shown);
    }
}

// The stored names resolve to the Apple-layout modifiers; the user reads the Linux keyboard's name.
TEST(KeyboardShortcutEventsTest, ModifierNamesAreFoldedButNotTrimmedAndShownAsLinuxNames) {
    // Each modifier carries its own key code and a flag bit. The four bits are distinct, so steps
    // can OR them together and clear them one at a time.
    const Modifier command{55, 0x100000}, shift{56, 0x20000}, option{58, 0x80000}, control{59, 0x40000};
    const struct {
        const char* name;
        std::optional<Modifier> expected;
        std::optional<std::string_view> shown;
    } cases[] = {
        {"cmd", command, "Super"},
        {"COMMAND", command, "Super"},
        {"Cmd", command, "Super"},
        {"\u2318", command, "Super"},
        {"shift", shift, "Shift"},
        {"\u21E7", shift, "Shift"},
        {"opt", option, "Alt"},
        {"Option", option, "Alt"},
        {"ALT", option, "Alt"},
        {"\u2325", option, "Alt"},
        {"ctrl", control, "Ctrl"},
        {"Control", control, "Ctrl"},
        {"\u2303", control, "Ctrl"},
        {" cmd", std::nullopt, std::nullopt},
        {"cmd ", std::nullopt, std::nullopt},
        {"super", std::nullopt, std::nullopt},
        {"fn", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"commands", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lookup accepts the words and the symbol forms in any case, but no surrounding space. The
        // shown name super is not accepted, and commands shows there is no prefix matching.
        EXPECT_EQ(KeyboardShortcutEvents::modifier(c.name), c.expected);
        // A name that resolves to no modifier also has no display name.
        EXPECT_EQ(KeyboardShortcutEvents::modifierDisplayName(c.name), c.shown);
    }
}

TEST(KeyboardShortcutEventsTest, StepsPressModifiersInOrderAndReleaseThemInReverse) {
    // Worked row: cmd goes down with 0x100000, then shift goes down with 0x120000, the union of
    // both bits. The key goes down and up with the full set. Releases run in reverse, shift then
    // cmd, and each release's flags already lack the modifier being released, ending at 0.
    const struct {
        const char* name;
        uint16_t keyCode;
        std::vector<std::string> modifiers;
        std::vector<Step> expected;
    } cases[] = {
        {"command shift 5",
         23,
         {"cmd", "shift"},
         {{55, true, 0x100000},
          {56, true, 0x120000},
          {23, true, 0x120000},
          {23, false, 0x120000},
          {56, false, 0x100000},
          {55, false, 0}}},
        {"control left arrow",
         123,
         {"ctrl"},
         {{59, true, 0x40000}, {123, true, 0xA40000}, {123, false, 0xA40000}, {59, false, 0}}},
        {"no modifiers", 0, {}, {{0, true, 0}, {0, false, 0}}},
        {"an arrow alone", 126, {}, {{126, true, 0xA00000}, {126, false, 0xA00000}}},
        {"F11 alone", 103, {}, {{103, true, 0x800000}, {103, false, 0x800000}}},
        {"home (no key name, but a function code)", 115, {}, {{115, true, 0x800000}, {115, false, 0x800000}}},
        {"a repeated modifier",
         8,
         {"cmd", "cmd"},
         {{55, true, 0x100000},
          {55, true, 0x100000},
          {8, true, 0x100000},
          {8, false, 0x100000},
          {55, false, 0},
          {55, false, 0}}},
        {"unknown modifiers are left out",
         8,
         {"hyper", " alt", "option"},
         {{58, true, 0x80000}, {8, true, 0x80000}, {8, false, 0x80000}, {58, false, 0}}},
    };
    // Codes 123 to 126 add 0xA00000, and 103 and 115 add 0x800000, to the key's own steps only;
    // modifier steps never carry these bits. A repeated modifier sets the same bit twice, so both
    // of its releases carry 0. Names that do not resolve, including " alt" with its leading space,
    // add no steps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyboardShortcutEvents::steps(c.keyCode, c.modifiers), c.expected);
    }
}

} // namespace
} // namespace korvel::keyboard_shortcut_events_test
