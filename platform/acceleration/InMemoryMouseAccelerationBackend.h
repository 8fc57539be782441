#pragma once

#include "platform/acceleration/MouseAccelerationBackend.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// A pointer service in memory, for tests. Whatever property is read gives the one parameters
// dictionary; a successful property write shows in it, as the system's pointer service does. Every call is kept, in
// order, in `calls()`: "find", "find: none", "read <key>", "set <key> <value>", "set <key> <value>: <code>",
// "preference <name> <value>", "synchronise", "release".
class InMemoryMouseAccelerationBackend final : public MouseAccelerationBackend {
public:
    InMemoryMouseAccelerationBackend();
    ~InMemoryMouseAccelerationBackend() override;

    void setServicePresent(bool present);
    // The service disappears after `count` more successful look-ups.
    void removeServiceAfterLookups(int count);
    void setParameters(std::optional<MouseAccelerationParameters> parameters);
    // Every later write of `key` returns `code`; 0 lets them succeed again.
    void failWrites(const std::string& key, std::int32_t code);

    const std::optional<MouseAccelerationParameters>& parameters() const;
    const std::vector<std::string>& calls() const;
    void clearCalls();
    // Looked-up services not yet released.
    int liveServiceCount() const;

    std::unique_ptr<SystemService> findSystemService() override;
    void setPreference(const std::string& name, double value) override;
    void synchronisePreferences() override;

private:
    struct State {
        bool present = true;
        std::optional<int> lookupsLeft;
        std::optional<MouseAccelerationParameters> parameters;
        std::map<std::string, std::int32_t> failures;
        std::vector<std::string> calls;
        int liveServices = 0;
    };
    class Service;

    std::shared_ptr<State> state_;
};

} // namespace korvel
