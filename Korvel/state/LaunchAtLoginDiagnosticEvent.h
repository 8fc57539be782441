/*
 * Holds one launch-at-login diagnostic step as a variant of five alternatives. Every alternative
 * has defaulted equality, so two events compare equal only when they hold the same alternative
 * with equal fields.
 */
#pragma once

#include "Korvel/state/LaunchAtLoginStatus.h"

#include <string>
#include <variant>

namespace korvel {

// The steps the launch-at-login model reports.
struct LaunchAtLoginDiagnosticEvent {
    struct InitialStatus {
        LaunchAtLoginStatus status;
        bool operator==(const InitialStatus&) const = default;
    };
    struct RefreshedStatus {
        LaunchAtLoginStatus status;
        bool operator==(const RefreshedStatus&) const = default;
    };
    struct SetRequested {
        bool enabled;
        bool operator==(const SetRequested&) const = default;
    };
    struct SetCompleted {
        LaunchAtLoginStatus status;
        bool operator==(const SetCompleted&) const = default;
    };
    // status is the one read after the failure, and errorDescription is the service's failure
    // text.
    struct SetFailed {
        std::string operation; // "enable" or "disable"
        LaunchAtLoginStatus status;
        std::string errorDescription;
        bool operator==(const SetFailed&) const = default;
    };

    // Exactly one alternative is held. A default-constructed event holds InitialStatus.
    std::variant<InitialStatus, RefreshedStatus, SetRequested, SetCompleted, SetFailed> value;

    bool operator==(const LaunchAtLoginDiagnosticEvent&) const = default;
};

} // namespace korvel
