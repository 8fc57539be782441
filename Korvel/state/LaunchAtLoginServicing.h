#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace korvel {

// The system's registration of the application as a program started at login.
class LaunchAtLoginServicing {
public:
    // The failure's text; none when the change was made.
    using ChangeDone = std::function<void(std::optional<std::string> failure)>;

    virtual ~LaunchAtLoginServicing() = default;

    // The raw status of the registration (see launchAtLoginStatusFromRaw).
    virtual int64_t status() = 0;
    // Registers the application; throws the system's error on failure. (`register` is a keyword.)
    virtual void registerLoginItem() = 0;
    // Removes the registration; throws the system's error on failure.
    virtual void unregisterLoginItem() = 0;
    // Opens the place where the user manages the programs started at login.
    virtual void openSystemSettingsLoginItems() = 0;

    // Registers (`enabled`) or removes the registration and hands `done` the outcome. A service
    // whose changes wait for the disk makes them off the caller's thread and calls `done` later
    // on the caller's executor; by default the change is made, and `done` called, in the call.
    virtual void change(bool enabled, ChangeDone done) {
        std::optional<std::string> failure;
        try {
            if (enabled) {
                registerLoginItem();
            } else {
                unregisterLoginItem();
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done(std::move(failure));
    }
    // Waits until every change asked for so far is made or has failed, or until `deadline`; true
    // when none is left. Needs no event loop, so it also serves at quit.
    virtual bool flush(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return true;
    }
};

} // namespace korvel
