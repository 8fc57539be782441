#pragma once

#include <mutex>

namespace korvel {

// One channel's consent. The outside clients read it from threads of their own (their filters),
// so the flag is only touched under its lock. Created off.
class ConsentGate {
public:
    bool isEnabled() const;
    void setEnabled(bool enabled);

private:
    mutable std::mutex lock_;
    bool enabled_ = false;
};

} // namespace korvel
