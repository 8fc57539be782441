/*
 * Splits UTF-8 text into user-perceived characters with ICU's character break iterator, keeping
 * the byte offset where each character starts plus the text's end. Any ICU failure while opening
 * the text or iterator switches to one boundary per code point instead. leading and trailing then
 * slice the held view at those offsets.
 */
#include "Korvel/shell/UserPerceivedText.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace korvel {

namespace {

// One code point per character: what the text falls back to should ICU refuse it.
std::vector<std::size_t> codePointBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Continuation bytes have the form 10xxxxxx; every other byte starts a code point, so "é"
        // as C3 A9 contributes only offset 0.
        if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) boundaries.push_back(index);
    }
    // The closing end offset makes count() the number of boundaries minus one; empty text gives
    // {0} and a count of 0.
    boundaries.push_back(text.size());
    return boundaries;
}

} // namespace

UserPerceivedText::UserPerceivedText(std::string_view text) : text_(text) {
    UErrorCode status = U_ZERO_ERROR;
    // Over UTF-8 the break iterator's indices are byte offsets into the text itself.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        U_SUCCESS(status) ? ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status) : nullptr, &ubrk_close);
    if (U_SUCCESS(status)) ubrk_setUText(iterator.get(), utext.get(), &status);
    if (U_FAILURE(status)) {
        boundaries_ = codePointBoundaries(text);
        return;
    }
    // ubrk_next reports only the boundaries after the current position, so the start offset 0 is
    // added by hand.
    boundaries_.push_back(0);
    for (int32_t next = ubrk_next(iterator.get()); next != UBRK_DONE; next = ubrk_next(iterator.get())) {
        boundaries_.push_back(static_cast<std::size_t>(next));
    }
    // Ensures the last entry is the text's end; for empty text the iterator is done at once and
    // {0} already ends at size 0.
    if (boundaries_.back() != text.size()) boundaries_.push_back(text.size());
}

std::string_view UserPerceivedText::leading(std::size_t characters) const {
    if (characters >= count()) return text_;
    // For "aéb" the boundaries are {0, 1, 3, 4}, so leading(2) cuts at byte 3 and gives "aé".
    return text_.substr(0, boundaries_[characters]);
}

std::string_view UserPerceivedText::trailing(std::size_t characters) const {
    if (characters >= count()) return text_;
    // For "aéb", trailing(1) starts at boundaries_[3 − 1] = 3 and gives "b".
    return text_.substr(boundaries_[count() - characters]);
}

} // namespace korvel
