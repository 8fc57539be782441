#pragma once

#include "Korvel/orchestrator/DeviceModelOfficialFeatureControlPlan.h"
#include "Korvel/orchestrator/DeviceModelOfficialFeatureParity.h"
#include "Korvel/shell/ReleaseChannel.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelServices/ButtonInfo.h"
#include "KorvelServices/DeviceInfo.h"
#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "KorvelServices/TelemetryReadDiagnostic.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"
#include "hid/HIDPermissions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class DeviceModel;

// What the support report reads of the running program and its host, gathered by the caller so the
// report itself reads nothing else (tests give fixed values).
struct SupportDiagnosticsHost {
    std::string appVersionText = "0.0.0";
    ReleaseChannel releaseChannel = ReleaseChannel::stable;
    std::string operatingSystemVersion;
    std::optional<std::string> bundleIdentifier;
    // The file-system path of the running program.
    std::string applicationPath;
    HIDPermissions::InputMonitoringState inputMonitoring = HIDPermissions::InputMonitoringState::unknown;
    AccessibilityPermissions::TrustState accessibility = AccessibilityPermissions::TrustState::denied;
    // The recipient of the issue mail; empty: a draft without one.
    std::string supportAddress;
};

// True when an error text is about the device-access permission ("input monitoring", "permission"
// or "not enabled", any case); false without a text.
bool isInputMonitoringPermissionError(const std::optional<std::string>& text);

namespace SupportDiagnostics {

// The short version, and " (build)" when the build has a non-empty number: "1.4.2 (57)".
// "0.0.0" for a missing version.
std::string appVersionText(const ObservabilityBundle& bundle);
// The same for this build's configuration.
std::string appVersionText();

// The model's device name, else the first runtime device's, else "Unknown Logitech Device".
std::string activeDeviceName(const DeviceModel& device, const std::vector<DeviceInfo>& devices);

// The build's support address (KORVEL_SUPPORT_ADDRESS; empty by default).
std::string supportAddress();
// The maker's home page (KORVEL_WEBSITE_URL), and its page on what diagnostics hold and send.
std::string websiteURL();
std::string privacyDiagnosticsURL();
// "mailto:" and the address: the bare draft.
std::string supportMailURL(std::string_view address);

// The distribution's name and the kernel: "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-13-amd64".
std::string operatingSystemVersion();

// The host as this process sees it, with the two permission states and the program's path the
// caller asked the system for.
SupportDiagnosticsHost currentHost(HIDPermissions::InputMonitoringState inputMonitoring,
                                   AccessibilityPermissions::TrustState accessibility, std::string applicationPath);

// Line feeds become " ↵ "; a value still longer than `limit` characters keeps its first
// limit − 18 and ends in "…[field truncated]", exactly `limit` long.
std::string clipField(std::string_view value, std::size_t limit);

// One line each; a section of an empty list is "- none".
std::string runtimeDeviceLine(const DeviceInfo& device);
std::string buttonControlLine(const ButtonInfo& control);
std::string parityItemLine(const KorvelFeatureParityItem& item);
std::string controlPlanLine(const KorvelFeatureControlItem& item);
std::string readDiagnosticLine(const TelemetryReadDiagnostic& read);
std::string telemetrySampleLine(const TelemetryDiagnosticSample& sample);
std::string wakeRecoveryEventLine(const WakeRecoveryLifecycleEvent& event);

std::string buttonControlsSection(const std::vector<ButtonInfo>& controls);
std::string parityBlockersSection(const std::vector<KorvelFeatureParityItem>& gaps);
std::string parityItemsSection(const std::vector<KorvelFeatureParityItem>& items);
std::string controlPlanSection(const std::vector<KorvelFeatureControlItem>& items);
// The last `limit` samples (all without a limit), in the model's order.
std::string telemetrySamplesSection(const std::vector<TelemetryDiagnosticSample>& samples,
                                    std::optional<int64_t> limit);
// The last 20 events.
std::string wakeRecoverySection(const std::vector<WakeRecoveryLifecycleEvent>& events);

// The application and device state as a Markdown list, one entry per line. `runtimeErrorOverride`,
// when given (even empty), is printed in place of the model's runtime error; `sampleLimit` keeps
// only the most recent telemetry samples.
std::string diagnosticsText(const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                            const std::optional<std::string>& runtimeErrorOverride, std::optional<int64_t> sampleLimit,
                            const SupportDiagnosticsHost& host);

// "- N older telemetry samples omitted" when a limit leaves samples out.
std::optional<std::string> olderSamplesNote(std::size_t count, std::optional<int64_t> limit);

// `text` within `limit` characters: its first two fifths and last three fifths of the room around
// `marker`, keeping `preservingSuffix` at the end when the text ends with it. When even the marker
// and that suffix do not fit, exactly those two (longer than the limit).
std::string fitToBudget(std::string_view text, int64_t limit, std::string_view marker,
                        const std::optional<std::string>& preservingSuffix);

// "mailto:" the address, "?subject=" and "&body=" with both values percent-encoded (everything but
// letters, digits and "-._~").
std::string mailtoComponents(std::string_view subject, std::string_view body, std::string_view address);

// The draft of `subject` and `body` within `limit` characters: the whole body when it fits, else
// the longest body (cut with a marker, `preservingSuffix` kept) that does, else the bare address.
std::string makeMailtoURL(std::string_view subject, std::string_view body, int64_t limit,
                          const std::optional<std::string>& preservingSuffix, std::string_view address);

// The bug report of the current device state as a mail draft URL to the host's support address.
std::string makeIssueReport(const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                            const std::optional<std::string>& runtimeErrorOverride, const SupportDiagnosticsHost& host);

} // namespace SupportDiagnostics

} // namespace korvel
