#pragma once

#include "platform/defaults/UserDefaultsValue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvel {

// The user's preferences: typed values under text keys, kept across launches. Main thread only,
// apart from `flush`.
class UserDefaultsStoring {
public:
    virtual ~UserDefaultsStoring() = default;

    // The value as it was stored, of the kind it was stored with; none when the key is absent.
    virtual std::optional<UserDefaultsValue> value(const std::string& key) const = 0;
    // Stores and keeps the value; a store that cannot keep it logs why and still answers it to
    // later reads of this run.
    virtual void set(const std::string& key, UserDefaultsValue value) = 0;
    virtual void remove(const std::string& key) = 0;
    // True while `key` reads as absent only because what was stored could not be read (the
    // store's file, or the key's entry in it, did not decode) and the key was not set or removed
    // since: its absence then says nothing about what the user stored.
    virtual bool isUnreadable(const std::string& key) const {
        (void)key;
        return false;
    }
    // Where stored data that could not be read was moved to keep it (it is never overwritten),
    // from the first change after it was found until the user dismisses it, across launches.
    virtual std::optional<std::filesystem::path> setAsideFile() const { return std::nullopt; }
    // The user has seen where the unreadable data went: forget the place, and read absent keys
    // as never stored from now on.
    virtual void dismissSetAsideFile() {}
    // Called on the main thread whenever setAsideFile() changes; one observer.
    virtual void setSetAsideFileObserver(std::function<void()> observer) { (void)observer; }
    // Called after each write of the store's file that fails (true), and after the first one that
    // succeeds again (false). It may be called on a thread of the store's own: the observer hops
    // to its own thread. None stops the calls; once this returns, the previous observer is not
    // called again.
    virtual void setWriteOutcomeObserver(std::function<void(bool failed)> observer) { (void)observer; }
    // Waits until every change made so far is in the store's file, or until `deadline`; true
    // when nothing is left to write and the last write did not fail. Needs no event loop, so it
    // also serves just before the process ends.
    virtual bool flush(std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        return true;
    }
    // At quit: `flush`, and a last write that failed is tried once more, all until `deadline`,
    // with the outcome logged. Nothing of the store waits past `deadline` afterwards, its end
    // included.
    virtual bool finishWrites(std::chrono::steady_clock::time_point deadline) { return flush(deadline); }
};

} // namespace korvel
