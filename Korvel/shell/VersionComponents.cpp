/*
 * Parses version text into three signed 64-bit components and compares component lists.
 * parseVersionTriple splits the text at each dot and hands every piece to the component parser,
 * which accepts only an optional sign and ASCII digits.
 */
#include "Korvel/shell/VersionComponents.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace korvel {

namespace {

std::optional<int64_t> parseVersionComponent(std::string_view piece) {
    // from_chars reads a "-" but no "+"; the digits are checked here so that it sees nothing else.
    std::string digits;
    std::string_view rest = piece;
    // A leading "+" is dropped because from_chars rejects it; a "-" is kept for from_chars to
    // read.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        if (rest.front() == '-') digits.push_back('-');
        rest.remove_prefix(1);
    }
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    digits.append(rest);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value past the 64-bit range, such as "9223372036854775808", fails here with
    // result_out_of_range.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::array<int64_t, 3>> parseVersionTriple(std::string_view text) {
    std::array<int64_t, 3> components{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // The last piece runs to the end, so a trailing dot leaves an empty piece, which the
        // component parser rejects.
        const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == components.size()) return std::nullopt;
        const auto value = parseVersionComponent(piece);
        if (!value) return std::nullopt;
        components[count++] = *value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Fewer pieces, as in "1.2", also give nothing.
    if (count != components.size()) return std::nullopt;
    return components;
}

bool versionComponentsExceed(std::span<const int64_t> a, std::span<const int64_t> b) {
    const auto common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // For example, [1, 10] against [1, 9] is decided at the second component: true.
        if (a[i] != b[i]) return a[i] > b[i];
    }
    // An equal prefix leaves length to decide: [1, 2, 0] exceeds [1, 2].
    return a.size() > b.size();
}

} // namespace korvel
