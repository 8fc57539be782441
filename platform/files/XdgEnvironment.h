#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel {

// The XDG base-directory rules shared by the folders we keep files in.
struct XdgEnvironment {
    static std::optional<std::string> value(const char* name) {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    // Only an absolute path counts; an empty or relative setting is as if unset.
    static bool isUsableDirectory(const std::optional<std::string>& value) {
        return value && !value->empty() && std::filesystem::path(*value).is_absolute();
    }
};

} // namespace korvel
