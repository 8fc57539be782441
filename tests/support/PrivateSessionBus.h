#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace korvel::testing {

// A dbus-daemon of our own, with a configuration that starts no services on demand, so nothing of
// the machine's desktop answers on it. Killed and reaped in the destructor.
class PrivateSessionBus {
public:
    // None when dbus-daemon is not installed; throws when it is but does not come up within 10 s.
    static std::unique_ptr<PrivateSessionBus> start();
    ~PrivateSessionBus();

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    PrivateSessionBus(std::string folder, pid_t pid, std::string address)
        : folder_(std::move(folder)),
          pid_(pid),
          address_(std::move(address)) {}

    std::string folder_;
    pid_t pid_;
    std::string address_;
};

} // namespace korvel::testing
