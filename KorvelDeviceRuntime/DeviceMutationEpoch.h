#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace korvel {

// A mirror of one runtime counter that any thread may read without a hop to the runtime. Only
// the runtime writes it, right after advancing the counter it mirrors.
class DeviceMutationEpoch {
public:
    static std::shared_ptr<DeviceMutationEpoch> make() { return std::make_shared<DeviceMutationEpoch>(); }

    int64_t value() const {
        std::lock_guard guard(lock_);
        return value_;
    }

    void setValue(int64_t value) {
        std::lock_guard guard(lock_);
        value_ = value;
    }

private:
    mutable std::mutex lock_;
    int64_t value_ = 0;
};

} // namespace korvel
