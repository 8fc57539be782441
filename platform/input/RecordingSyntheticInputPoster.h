#pragma once

#include "platform/input/SyntheticInputPosting.h"

#include <cstdint>
#include <vector>

namespace korvel {

// Keeps every event it is asked to post, for tests.
class RecordingSyntheticInputPoster final : public SyntheticInputPosting {
public:
    struct Event {
        uint16_t code;
        bool down;
        bool operator==(const Event&) const = default;
    };

    bool isTrusted() const override { return trusted_; }
    bool postKey(uint16_t code, bool down) override;

    void setTrusted(bool trusted) { trusted_ = trusted; }
    // Events of this code are refused (not recorded, false returned).
    void refuseCode(uint16_t code) { refusedCodes_.push_back(code); }

    const std::vector<Event>& events() const { return events_; }
    void clear() { events_.clear(); }

private:
    bool trusted_ = true;
    std::vector<uint16_t> refusedCodes_;
    std::vector<Event> events_;
};

} // namespace korvel
