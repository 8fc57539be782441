/*
 * Turns the properties of a top-level X11 window into the id its application is known by, trying
 * the GTK application id, then the WM_CLASS instance, then the file name of the process's
 * executable. Each candidate goes through the same trimming and strict UTF-8 check, and the first
 * one that survives wins. The /proc link reader and the Latin-1 converter supply the inputs that
 * resolve() expects as UTF-8 text.
 */
#include "platform/foreground/WindowApplicationID.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace korvel {

namespace {

// The kernel's mark on the link of an executable replaced or removed since the process started.
constexpr std::string_view windowIDDeletedSuffix = " (deleted)";

// Cuts the text at its first NUL, then strips ASCII blanks from both ends. For example, "
// firefox\n\0" gives "firefox", and a text of only blanks gives an empty view.
std::string_view windowIDTrimmed(std::string_view text) {
    // X11 text properties may carry their terminating NUL.
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A strict UTF-8 check. It rejects stray continuation bytes, lead bytes above 0xF7, sequences cut
// off by the end of the text, overlong forms, surrogates and code points above U+10FFFF.
bool windowIDIsUTF8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<uint8_t>(text[index]);
        std::size_t length = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A lead byte whose sequence would run past the end of the text fails rather than reading
        // beyond it.
        if (index + length > text.size()) return false;
        for (std::size_t offset = 1; offset < length; ++offset) {
            const auto next = static_cast<uint8_t>(text[index + offset]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // This holds the smallest code point each sequence length may encode, indexed by length;
        // entries 0 and 1 are never read. For example, C0 80 decodes to 0, which is below 0x80, so
        // the text is rejected as overlong.
        constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += length;
    }
    return true;
}

std::optional<std::string> windowIDCandidate(std::string_view text) {
    const auto trimmed = windowIDTrimmed(text);
    if (trimmed.empty() || !windowIDIsUTF8(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> WindowApplicationID::resolve(const Properties& properties) {
    if (properties.gtkApplicationID) {
        if (auto id = windowIDCandidate(*properties.gtkApplicationID)) return id;
    }
    if (properties.wmClass) {
        const std::string_view wmClass = *properties.wmClass;
        // Only the instance, up to the first NUL, is a candidate. A WM_CLASS without any NUL is
        // taken whole.
        if (auto id = windowIDCandidate(wmClass.substr(0, wmClass.find('\0')))) return id;
    }
    if (properties.executablePath) {
        std::string_view path = *properties.executablePath;
        // The kernel's suffix goes before the file name is taken. For example, "/usr/bin/foo
        // (deleted)" gives "foo".
        if (path.ends_with(windowIDDeletedSuffix)) path.remove_suffix(windowIDDeletedSuffix.size());
        const auto slash = path.rfind('/');
        // A path without a slash is used whole as the file name.
        if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
        if (auto id = windowIDCandidate(path)) return id;
    }
    return std::nullopt;
}

std::optional<std::string> WindowApplicationID::executablePath(pid_t pid, const std::filesystem::path& procRoot) {
    if (pid <= 0) return std::nullopt;
    std::error_code error;
    // The error_code overload reports a missing process or a refused read without throwing. An
    // empty target is treated the same way.
    auto target = std::filesystem::read_symlink(procRoot / std::to_string(pid) / "exe", error);
    if (error || target.empty()) return std::nullopt;
    return target.string();
}

// Each Latin-1 byte is its own code point, so bytes below 0x80 stay as they are and higher ones
// become two bytes. For example, 0xE9 becomes C3 A9, because 0xE9 >> 6 is 3 and 0xE9 & 0x3F is
// 0x29. The reserve is only a lower bound.
std::string WindowApplicationID::latin1ToUTF8(std::string_view text) {
    std::string converted;
    converted.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<uint8_t>(character);
        if (byte < 0x80) {
            converted.push_back(character);
        } else {
            converted.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            converted.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return converted;
}

} // namespace korvel
