#pragma once

#include "KorvelServices/SavedButtonMapping.h"
#include "KorvelServices/SensorDPI.h"
#include "platform/identity/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// One stored set of device settings. Its JSON form reads files of every earlier layout; dates
// are ISO 8601 texts in UTC with whole seconds.
class DeviceProfile {
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr int64_t currentSchemaVersion = 3;

    DeviceProfile(UUID id, std::string name, std::string deviceIdentifier, std::vector<SensorDPI> dpiSettings,
                  int64_t pollingRateHz, bool writesPollingRate, std::vector<SavedButtonMapping> buttonMappings,
                  bool isActive, Date createdAt, Date updatedAt);

    int64_t schemaVersion() const { return schemaVersion_; }
    const UUID& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& deviceIdentifier() const { return deviceIdentifier_; }
    const std::vector<SensorDPI>& dpiSettings() const { return dpiSettings_; }
    int64_t pollingRateHz() const { return pollingRateHz_; }
    bool writesPollingRate() const { return writesPollingRate_; }
    const std::vector<SavedButtonMapping>& buttonMappings() const { return buttonMappings_; }
    bool isActive() const { return isActive_; }
    Date createdAt() const { return createdAt_; }
    Date updatedAt() const { return updatedAt_; }

    void setName(std::string name) { name_ = std::move(name); }
    void setDeviceIdentifier(std::string identifier) { deviceIdentifier_ = std::move(identifier); }
    void setDpiSettings(std::vector<SensorDPI> settings) { dpiSettings_ = std::move(settings); }
    void setPollingRateHz(int64_t hertz) { pollingRateHz_ = hertz; }
    void setWritesPollingRate(bool writes) { writesPollingRate_ = writes; }
    void setButtonMappings(std::vector<SavedButtonMapping> mappings) { buttonMappings_ = std::move(mappings); }
    void setIsActive(bool active) { isActive_ = active; }
    void setCreatedAt(Date date) { createdAt_ = date; }
    void setUpdatedAt(Date date) { updatedAt_ = date; }

    bool operator==(const DeviceProfile&) const = default;

    // All eleven keys; dates lose any sub-second part.
    nlohmann::json toJSON() const;
    // Missing or null optional keys take their defaults (missing dates: the current time in whole
    // seconds); a wrong type, a date the clock cannot hold or a schema version above the current
    // one fails. Throws JSONDecodingError; `path` names the value in it.
    static DeviceProfile fromJSON(const nlohmann::json& json, const std::string& path = "");

private:
    int64_t schemaVersion_ = currentSchemaVersion;
    UUID id_;
    std::string name_;
    std::string deviceIdentifier_;
    std::vector<SensorDPI> dpiSettings_;
    int64_t pollingRateHz_ = 1000;
    bool writesPollingRate_ = true;
    std::vector<SavedButtonMapping> buttonMappings_;
    bool isActive_ = false;
    Date createdAt_;
    Date updatedAt_;
};

} // namespace korvel
