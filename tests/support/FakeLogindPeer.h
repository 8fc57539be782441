#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace korvel::testing {

// A connection to a private bus that sends PrepareForSleep the way logind does (it owns
// org.freedesktop.login1), or, without the name, the way any other program could. Every send
// returns once the bus has routed the signal, so signals of different peers arrive in the order
// they were sent.
class FakeLogindPeer {
public:
    struct Signal {
        std::string path = "/org/freedesktop/login1";
        std::string interface = "org.freedesktop.login1.Manager";
        std::string member = "PrepareForSleep";
        // Empty: a broadcast, as logind sends it.
        std::string destination;
        // "b" as logind sends it, or "s" for the same value as text.
        std::string signature = "b";
    };

    // Throws when it cannot connect or own the name.
    FakeLogindPeer(const std::string& busAddress, bool ownsLogindName);
    ~FakeLogindPeer();

    FakeLogindPeer(const FakeLogindPeer&) = delete;
    FakeLogindPeer& operator=(const FakeLogindPeer&) = delete;

    // logind's own signal: true before sleep, false after the resume.
    void prepareForSleep(bool start);
    void send(const Signal& signal, bool start);

    std::string uniqueName() const;
    // The unique names of every connection on the bus, this one included.
    std::vector<std::string> connectedUniqueNames();

private:
    sd_bus* bus_ = nullptr;
};

} // namespace korvel::testing
