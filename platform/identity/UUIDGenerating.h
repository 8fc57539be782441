#pragma once

#include "platform/identity/UUID.h"

namespace korvel {

// Makes new identifiers.
class UUIDGenerating {
public:
    virtual ~UUIDGenerating() = default;
    virtual UUID makeUUID() = 0;
};

} // namespace korvel
