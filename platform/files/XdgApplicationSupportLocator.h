#pragma once

#include "platform/files/ApplicationSupportLocating.h"

#include <optional>
#include <string>

namespace korvel {

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
class XdgApplicationSupportLocator final : public ApplicationSupportLocating {
public:
    XdgApplicationSupportLocator(std::optional<std::string> xdgDataHome, std::optional<std::string> home);

    // Reads XDG_DATA_HOME and HOME from the process environment.
    static XdgApplicationSupportLocator fromEnvironment();

    std::filesystem::path applicationSupportDirectory() const override;

private:
    std::optional<std::string> xdgDataHome_;
    std::optional<std::string> home_;
};

} // namespace korvel
