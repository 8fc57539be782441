#pragma once

#include "platform/identity/UUIDGenerating.h"

namespace korvel {

// Random (version 4) identifiers from libuuid.
class LibuuidUUIDGenerator final : public UUIDGenerating {
public:
    UUID makeUUID() override;
};

} // namespace korvel
