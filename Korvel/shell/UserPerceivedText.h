#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvel {

// UTF-8 text seen as user-perceived characters (extended grapheme clusters, through ICU): an "e"
// with a combining accent, a flag or a family emoji each count as one. The support report's length
// limits count these, never bytes. Keeps a view of the text: the text must outlive it.
class UserPerceivedText {
public:
    explicit UserPerceivedText(std::string_view text);

    std::size_t count() const { return boundaries_.size() - 1; }
    // The first (last) `characters` characters, all when there are fewer.
    std::string_view leading(std::size_t characters) const;
    std::string_view trailing(std::size_t characters) const;

    static std::size_t countOf(std::string_view text) { return UserPerceivedText(text).count(); }

private:
    std::string_view text_;
    // Byte offsets of the character starts, then the text's end.
    std::vector<std::size_t> boundaries_;
};

} // namespace korvel
