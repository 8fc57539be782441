/*
 * Turns the key and modifier names of a shortcut into virtual key codes and keyboard event
 * sequences. Key names go through a map built once from both key tables; modifier names are found
 * by scanning the modifier table. The display-name helpers build on those two lookups. `steps`
 * resolves the modifier names and then lays out presses, the key itself and releases, carrying
 * cumulative flags.
 */
#include "Korvel/profiles/KeyboardShortcutEvents.h"

#include "Korvel/profiles/TextTrimming.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvel::KeyboardShortcutEvents {

namespace {

// "delete" is the Apple name of the key that erases backwards: stored shortcuts rely on it posting
// Backspace.
constexpr std::array<std::pair<std::string_view, uint16_t>, 59> keyTable{{
    {"a", 0},       {"s", 1},      {"d", 2},       {"f", 3},       {"h", 4},    {"g", 5},     {"z", 6},
    {"x", 7},       {"c", 8},      {"v", 9},       {"b", 11},      {"q", 12},   {"w", 13},    {"e", 14},
    {"r", 15},      {"y", 16},     {"t", 17},      {"1", 18},      {"2", 19},   {"3", 20},    {"4", 21},
    {"6", 22},      {"5", 23},     {"=", 24},      {"9", 25},      {"7", 26},   {"-", 27},    {"8", 28},
    {"0", 29},      {"]", 30},     {"o", 31},      {"u", 32},      {"[", 33},   {"i", 34},    {"p", 35},
    {"return", 36}, {"enter", 36}, {"l", 37},      {"j", 38},      {"'", 39},   {"k", 40},    {";", 41},
    {"\\", 42},     {",", 43},     {"/", 44},      {"n", 45},      {"m", 46},   {".", 47},    {"tab", 48},
    {"space", 49},  {"`", 50},     {"delete", 51}, {"escape", 53}, {"esc", 53}, {"f11", 103}, {"left", 123},
    {"right", 124}, {"down", 125}, {"up", 126},
}};

// The Linux keyboard's names of the two erase keys: the one that erases forwards has no other.
constexpr std::array<std::pair<std::string_view, uint16_t>, 2> linuxKeyTable{{
    {"backspace", 51},
    {"forward delete", 117},
}};

// Each modifier pairs the key code that `steps` presses and releases with the flag that the press
// adds to later events.
constexpr Modifier command{55, EventFlags::command};
constexpr Modifier shift{56, EventFlags::shift};
constexpr Modifier option{58, EventFlags::option};
constexpr Modifier control{59, EventFlags::control};

// Several names share one Modifier value, so `modifierDisplayName`, which switches on the flag,
// gives every alias of a modifier the same name.
constexpr std::array<std::pair<std::string_view, Modifier>, 12> modifierTable{{
    {"cmd", command},
    {"command", command},
    {"\u2318", command},
    {"shift", shift},
    {"\u21E7", shift},
    {"opt", option},
    {"option", option},
    {"alt", option},
    {"\u2325", option},
    {"ctrl", control},
    {"control", control},
    {"\u2303", control},
}};

// Every name of both tables is ASCII or a sign without case, so only ASCII letters need folding.
std::string lowercased(std::string_view text) {
    std::string result(text);
    // Bytes of the multi-byte signs lie outside 'A'–'Z' and pass through untouched, so "⌘" still
    // matches its table entry.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// 123 to 126 are exactly the codes of "left", "right", "down" and "up" in the key table.
constexpr bool isArrowKey(uint16_t code) { return code >= 123 && code <= 126; }

// F1 to F12, home, page up, forward delete, end and page down.
constexpr bool isFunctionKey(uint16_t code) {
    // Of these 17 codes, only 103 and 117 have names in the tables. The others match only when
    // `steps` is given a code directly.
    constexpr std::array<uint16_t, 17> codes{96,  97,  98,  99,  100, 101, 103, 109, 111,
                                             115, 116, 117, 118, 119, 120, 121, 122};
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

// The lambda runs once, on first use, under C++ static-initialisation rules. `emplace` keeps the
// first entry for a name, so a name appearing twice would keep its key-table code. Two names for
// one code, as with "return" and "enter", are fine.
const std::unordered_map<std::string, uint16_t>& keyCodesByName() {
    static const auto table = [] {
        std::unordered_map<std::string, uint16_t> map;
        for (const auto& [name, code] : keyTable) map.emplace(name, code);
        for (const auto& [name, code] : linuxKeyTable) map.emplace(name, code);
        return map;
    }();
    return table;
}

std::optional<uint16_t> keyCode(std::string_view name) {
    const auto& table = keyCodesByName();
    // " Return\n" is trimmed to "Return", folded to "return" and found as 36; an unknown name
    // gives none.
    const auto found = table.find(lowercased(trimmedWhitespaceAndNewlines(name)));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::string keyDisplayName(std::string_view name) {
    // `keyCode("backspace")` is 51, the same code as "delete", so "delete", " Delete" and
    // "backspace" all read as "Backspace". An unknown name gives none on the left, which differs
    // from 51, so the name is returned exactly as given, untrimmed.
    if (keyCode(name) == keyCode("backspace")) return "Backspace";
    return std::string(name);
}

std::optional<Modifier> modifier(std::string_view name) {
    // Without trimming, " cmd" matches nothing.
    const auto folded = lowercased(name);
    for (const auto& [modifierName, value] : modifierTable) {
        if (folded == modifierName) return value;
    }
    return std::nullopt;
}

std::optional<std::string_view> modifierDisplayName(std::string_view name) {
    const auto resolved = modifier(name);
    if (!resolved) return std::nullopt;
    switch (resolved->flag) {
    case EventFlags::command: return "Super";
    case EventFlags::option: return "Alt";
    case EventFlags::control: return "Ctrl";
    case EventFlags::shift: return "Shift";
    // The modifier table holds only the four flags above, so this branch is not reached with the
    // current table.
    default: return std::nullopt;
    }
}

// With code 0 and names {"cmd", "shift"}, the steps are: 55 down with 0x100000, 56 down with
// 0x120000, then 0 down and up with 0x120000. Then come 56 up with 0x100000 and 55 up with 0.
// Giving {"cmd", "cmd"} presses 55 twice; the first release already clears the flag, so both
// releases carry 0.
std::vector<Step> steps(uint16_t keyCode, const std::vector<std::string>& modifierNames) {
    std::vector<Modifier> modifiers;
    for (const auto& name : modifierNames) {
        if (const auto resolved = modifier(name)) modifiers.push_back(*resolved);
    }

    std::vector<Step> result;
    uint64_t flags = 0;
    for (const auto& held : modifiers) {
        flags |= held.flag;
        result.push_back({held.keyCode, true, flags});
    }
    uint64_t keyFlags = flags;
    // The arrow and function flags go only on the key's own down and up events; the modifier
    // events keep the plain modifier flags.
    if (isArrowKey(keyCode)) keyFlags |= EventFlags::numericPad | EventFlags::secondaryFunction;
    if (isFunctionKey(keyCode)) keyFlags |= EventFlags::secondaryFunction;
    result.push_back({keyCode, true, keyFlags});
    result.push_back({keyCode, false, keyFlags});
    for (auto held = modifiers.rbegin(); held != modifiers.rend(); ++held) {
        flags &= ~held->flag;
        result.push_back({held->keyCode, false, flags});
    }
    return result;
}

} // namespace korvel::KeyboardShortcutEvents
