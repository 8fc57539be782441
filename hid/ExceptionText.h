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

} // namespace korvel
