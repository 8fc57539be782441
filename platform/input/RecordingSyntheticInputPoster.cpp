#include "platform/input/RecordingSyntheticInputPoster.h"

#include <algorithm>

namespace korvel {

bool RecordingSyntheticInputPoster::postKey(uint16_t code, bool down) {
    if (std::find(refusedCodes_.begin(), refusedCodes_.end(), code) != refusedCodes_.end()) return false;
    events_.push_back({code, down});
    return true;
}

} // namespace korvel
