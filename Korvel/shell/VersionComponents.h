#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel {

// A version text of exactly three dot-separated integers, each an optional "+" or "-" and one or
// more ASCII digits within the signed 64-bit range ("1.4.2", "+1.2.3"); anything else (two or four
// parts, an empty part, a suffix, a blank) is nothing.
std::optional<std::array<int64_t, 3>> parseVersionTriple(std::string_view text);

// True when `a` is the greater version: the first differing component decides; with an equal
// prefix the longer list is greater; equal lists give false.
bool versionComponentsExceed(std::span<const int64_t> a, std::span<const int64_t> b);

} // namespace korvel
