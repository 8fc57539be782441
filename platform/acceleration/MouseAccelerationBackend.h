#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// The parameters dictionary of the pointer service: each entry is a number, or empty when the entry
// holds something else (text, data, a nested dictionary).
using MouseAccelerationParameters = std::map<std::string, std::optional<std::int64_t>>;

// Where the system keeps the pointer acceleration: a pointer service with a parameters dictionary
// and settable integer properties, and a global preference. Main thread only.
class MouseAccelerationBackend {
public:
    // One look-up of the pointer service; released when destroyed.
    class SystemService {
    public:
        virtual ~SystemService() = default;

        // Absent when the service has no such property or it is not a dictionary with text keys.
        virtual std::optional<MouseAccelerationParameters> readParameters(const std::string& key) = 0;
        // Sets a property of the service itself; 0 on success, otherwise the system's error code.
        virtual std::int32_t setProperty(const std::string& key, std::int64_t value) = 0;
    };

    virtual ~MouseAccelerationBackend() = default;

    // Null when the system has no pointer service.
    virtual std::unique_ptr<SystemService> findSystemService() = 0;
    // Neither call reports a result: the preference only mirrors what the service holds.
    virtual void setPreference(const std::string& name, double value) = 0;
    virtual void synchronisePreferences() = 0;
};

} // namespace korvel
