#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvel {

// The text a user sees for a caught error: its what(), or `fallback` for an error that is not a
// std::exception (or for none).
inline std::string exceptionText(const std::exception_ptr& error, std::string_view fallback) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return std::string(fallback);
}

// Whether `error` holds an E for which `matches` is true.
template <typename E, typename Predicate>
bool exceptionMatches(const std::exception_ptr& error, Predicate matches) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E& caught) {
        return matches(caught);
    } catch (...) {
    }
    return false;
}

template <typename E>
bool exceptionIs(const std::exception_ptr& error) {
    return exceptionMatches<E>(error, [](const E&) { return true; });
}

} // namespace korvel
