#pragma once

#include "platform/files/ApplicationSupportLocating.h"

#include <optional>

namespace korvel {

// For tests: a given folder (created on use), or none at all to simulate a system without one.
class FixedApplicationSupportLocator final : public ApplicationSupportLocating {
public:
    explicit FixedApplicationSupportLocator(std::optional<std::filesystem::path> directory)
        : directory_(std::move(directory)) {}

    std::filesystem::path applicationSupportDirectory() const override;

private:
    std::optional<std::filesystem::path> directory_;
};

} // namespace korvel
