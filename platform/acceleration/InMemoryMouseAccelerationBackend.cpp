/*
 * Stands in for a system pointer service in tests. It keeps all configuration, the parameters
 * dictionary and a call log in one State, shared through shared_ptr by the backend and every
 * Service it hands out. Services therefore see later setParameters and failWrites calls, log into
 * the same list, and count themselves in liveServices from construction to destruction.
 */
#include "platform/acceleration/InMemoryMouseAccelerationBackend.h"

#include <fmt/format.h>

#include <utility>

namespace korvel {

class InMemoryMouseAccelerationBackend::Service final : public SystemService {
public:
    explicit Service(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->liveServices; }
    ~Service() override {
        --state_->liveServices;
        // Logged on destruction, so a test can see when its service was released.
        state_->calls.push_back("release");
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    std::optional<MouseAccelerationParameters> readParameters(const std::string& key) override {
        state_->calls.push_back("read " + key);
        // The key is only logged, and every key reads the same dictionary.
        return state_->parameters;
    }

    std::int32_t setProperty(const std::string& key, std::int64_t value) override {
        const auto failure = state_->failures.find(key);
        if (failure != state_->failures.end()) {
            // A failing write logs its code and leaves the dictionary unchanged.
            state_->calls.push_back(fmt::format("set {} {}: {}", key, value, failure->second));
            return failure->second;
        }
        state_->calls.push_back(fmt::format("set {} {}", key, value));
        // With no dictionary set, a successful write changes nothing that parameters() can show.
        if (state_->parameters) (*state_->parameters)[key] = value;
        return 0;
    }

private:
    std::shared_ptr<State> state_;
};

InMemoryMouseAccelerationBackend::InMemoryMouseAccelerationBackend() : state_(std::make_shared<State>()) {}

InMemoryMouseAccelerationBackend::~InMemoryMouseAccelerationBackend() = default;

void InMemoryMouseAccelerationBackend::setServicePresent(bool present) {
    state_->present = present;
    // Cancels any countdown started by removeServiceAfterLookups.
    state_->lookupsLeft.reset();
}

void InMemoryMouseAccelerationBackend::removeServiceAfterLookups(int count) { state_->lookupsLeft = count; }

void InMemoryMouseAccelerationBackend::setParameters(std::optional<MouseAccelerationParameters> parameters) {
    state_->parameters = std::move(parameters);
}

void InMemoryMouseAccelerationBackend::failWrites(const std::string& key, std::int32_t code) {
    // Code 0 removes the entry, so the failure map never holds 0.
    if (code == 0) {
        state_->failures.erase(key);
    } else {
        state_->failures[key] = code;
    }
}

const std::optional<MouseAccelerationParameters>& InMemoryMouseAccelerationBackend::parameters() const {
    return state_->parameters;
}

const std::vector<std::string>& InMemoryMouseAccelerationBackend::calls() const { return state_->calls; }

void InMemoryMouseAccelerationBackend::clearCalls() { state_->calls.clear(); }

int InMemoryMouseAccelerationBackend::liveServiceCount() const { return state_->liveServices; }

std::unique_ptr<MouseAccelerationBackend::SystemService> InMemoryMouseAccelerationBackend::findSystemService() {
    // Example: after removeServiceAfterLookups(2), two finds succeed and count down to 0. The
    // third marks the service absent and returns none, and it stays absent until
    // setServicePresent.
    if (state_->lookupsLeft && *state_->lookupsLeft <= 0) state_->present = false;
    if (!state_->present) {
        state_->calls.push_back("find: none");
        return nullptr;
    }
    if (state_->lookupsLeft) --*state_->lookupsLeft;
    state_->calls.push_back("find");
    return std::make_unique<Service>(state_);
}

void InMemoryMouseAccelerationBackend::setPreference(const std::string& name, double value) {
    // The value is logged in fmt's shortest form, so 1.5 shows as 1.5 and 2.0 as 2.
    state_->calls.push_back(fmt::format("preference {} {}", name, value));
}

void InMemoryMouseAccelerationBackend::synchronisePreferences() { state_->calls.push_back("synchronise"); }

} // namespace korvel
