#pragma once

#include "platform/defaults/UserDefaultsStoring.h"

#include <cstddef>
#include <map>

namespace korvel {

// Preferences held only in memory, for tests: every write is counted.
class InMemoryUserDefaults final : public UserDefaultsStoring {
public:
    std::optional<UserDefaultsValue> value(const std::string& key) const override {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void set(const std::string& key, UserDefaultsValue value) override {
        ++writeCount;
        values[key] = std::move(value);
        reportWrite();
    }
    void remove(const std::string& key) override {
        ++writeCount;
        values.erase(key);
        reportWrite();
    }
    std::optional<std::filesystem::path> setAsideFile() const override { return keptFile; }
    void dismissSetAsideFile() override {
        keptFile.reset();
        if (keptFileObserver) keptFileObserver();
    }
    void setSetAsideFileObserver(std::function<void()> observer) override { keptFileObserver = std::move(observer); }
    void setWriteOutcomeObserver(std::function<void(bool failed)> observer) override {
        writeOutcomeObserver = std::move(observer);
    }

    std::map<std::string, UserDefaultsValue> values;
    std::size_t writeCount = 0;
    // Where unreadable data was kept, as a file-backed store reports it.
    std::optional<std::filesystem::path> keptFile;
    std::function<void()> keptFileObserver;
    // While set, every write "fails" as a file store's would: the values change, the observer hears of it.
    bool failWrites = false;
    std::function<void(bool)> writeOutcomeObserver;

private:
    void reportWrite() {
        if (!failWrites && !lastWriteFailed_) return;
        lastWriteFailed_ = failWrites;
        if (writeOutcomeObserver) writeOutcomeObserver(failWrites);
    }
    bool lastWriteFailed_ = false;
};

} // namespace korvel
