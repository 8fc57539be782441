#pragma once

#include <string>
#include <utility>

namespace korvel {

// The apply status of one setting, shown beside its control. `unsupported` and `failed` carry the
// message; two statuses are equal when their case and message are.
struct SettingApplyStatus {
    enum class Kind {
        unsupported,
        failed,
        idle,
        applying,
        confirmed,
    };

    Kind kind = Kind::idle;
    std::string message; // unsupported and failed only

    static SettingApplyStatus unsupported(std::string message) { return {Kind::unsupported, std::move(message)}; }
    static SettingApplyStatus failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static SettingApplyStatus idle() { return {Kind::idle, {}}; }
    static SettingApplyStatus applying() { return {Kind::applying, {}}; }
    static SettingApplyStatus confirmed() { return {Kind::confirmed, {}}; }

    bool operator==(const SettingApplyStatus&) const = default;
};

} // namespace korvel
