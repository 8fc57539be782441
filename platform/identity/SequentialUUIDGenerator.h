#pragma once

#include "platform/identity/UUIDGenerating.h"

#include <cstdint>

namespace korvel {

// Predictable identifiers for tests: 00000000-0000-0000-0000-000000000001, ...002, and so on.
class SequentialUUIDGenerator final : public UUIDGenerating {
public:
    explicit SequentialUUIDGenerator(uint64_t first = 1) : next_(first) {}
    UUID makeUUID() override;

private:
    uint64_t next_;
};

} // namespace korvel
