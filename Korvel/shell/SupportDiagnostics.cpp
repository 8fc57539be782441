/*
 * Builds the plain-text diagnostics and the mailto link for a support request about the connected
 * device. Small helpers write one line per device, button control, feature item, telemetry sample
 * or wake-recovery event. They turn control characters in device names into spaces and clip
 * free-text fields to a character limit. diagnosticsText() joins these into one report with a line
 * per host and device fact. makeIssueReport() wraps that report in a bug-report template, trims it
 * to character budgets with fitToBudget(), then passes it to makeMailtoURL(), which shortens the
 * body further until the percent-encoded URL fits a byte limit.
 */
#include "Korvel/shell/SupportDiagnostics.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/UserPerceivedText.h"
#include "platform/identity/ISO8601Date.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>

namespace korvel {

namespace {

constexpr std::string_view supportUnknownDeviceName = "Unknown Logitech Device";
constexpr std::string_view supportFieldTruncatedMarker = "\u2026[field truncated]";
// Character length of the marker above: the ellipsis plus the 17 characters in brackets.
// clipField() subtracts it from the limit so the clipped field ends exactly at the limit.
constexpr std::size_t supportFieldTruncatedMarkerLength = 18;
constexpr std::string_view supportLineFeedArrow = " \u21B5 ";
// Only the last this many wake-recovery events in stored order are listed.
constexpr std::size_t supportWakeEventsListed = 20;

// The issue report lists at most this many telemetry samples, taken from the end of the stored
// list.
constexpr int64_t supportReportSampleLimit = 20;
// Budgets in user-perceived characters for the diagnostics block and for the whole body; the
// mailto budget below is in bytes of the encoded URL.
constexpr int64_t supportDiagnosticsBudget = 12'000;
constexpr int64_t supportBodyBudget = 16'000;
constexpr int64_t supportMailURLBudget = 48'000;
constexpr std::string_view supportDiagnosticsMarker = "\n- diagnostics truncated to fit email budget -\n";
constexpr std::string_view supportBodyMarker = "\n- report truncated to fit email budget -\n";
constexpr std::string_view supportMailURLMarker = "\n- report truncated after percent-encoding -\n";

// Values are cast to 32 bits and zero-padded to at least four hex digits, so 5 gives "0x0005" and
// -1 prints its 32-bit pattern "0xFFFFFFFF".
std::string supportHex4(int64_t value) { return fmt::format("0x{:04X}", static_cast<uint32_t>(value)); }
std::string supportHex2(int64_t value) { return fmt::format("0x{:02X}", static_cast<uint32_t>(value)); }
std::string_view supportBoolText(bool value) { return value ? "true" : "false"; }

// Joins each item's line with the separator, placing no separator before the first. An empty range
// gives an empty string.
template <typename Items, typename Line>
std::string supportJoined(const Items& items, Line line, std::string_view separator = "\n") {
    std::string text;
    bool first = true;
    for (const auto& item : items) {
        if (!first) text += separator;
        text += line(item);
        first = false;
    }
    return text;
}

template <typename Items, typename Line>
std::string supportSection(const Items& items, Line line) {
    // A section with no items reads "- none" instead of an empty block.
    return items.empty() ? std::string("- none") : supportJoined(items, line);
}

// A name read from a device goes into a list of one entry per line: its control characters (and
// the Unicode line and paragraph separators) become spaces. Line feeds stay when the field is
// clipped, which shows them as arrows.
std::string supportWithoutControls(std::string_view name, bool keepLineFeeds) {
    std::string text;
    text.reserve(name.size());
    for (std::size_t index = 0; index < name.size(); ++index) {
        const auto byte = static_cast<unsigned char>(name[index]);
        // Peeks ahead without reading past the end. A byte beyond the end reads as 0, which
        // matches none of the sequences below.
        const auto next = [&](std::size_t offset) {
            return index + offset < name.size() ? static_cast<unsigned char>(name[index + offset]) : 0;
        };
        // Checked before the control test, because a line feed is itself below 0x20.
        if (byte == '\n' && keepLineFeeds) {
            text += '\n';
        } else if (byte < 0x20 || byte == 0x7F) {
            text += ' ';
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            text += ' '; // U+0080 to U+009F
            index += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            text += ' '; // U+2028, U+2029
            index += 2;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

std::string supportLineName(std::string_view name) { return supportWithoutControls(name, false); }

// Line feeds survive the cleaning, so clipField() turns each one into a visible arrow instead of a
// plain space.
std::string supportClippedName(std::string_view name, std::size_t limit) {
    return SupportDiagnostics::clipField(supportWithoutControls(name, true), limit);
}

bool isSupportURLUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each byte outside the unreserved set and the `keep` characters becomes %XX in upper-case hex. A
// space becomes %20, and a two-byte UTF-8 character becomes two escapes.
std::string supportPercentEncoded(std::string_view text, std::string_view keep = {}) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (isSupportURLUnreserved(c) || keep.find(character) != std::string_view::npos) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

// The final return covers a value outside the listed enumerators.
std::string supportInputMonitoringText(HIDPermissions::InputMonitoringState state) {
    switch (state) {
    case HIDPermissions::InputMonitoringState::granted: return "granted";
    case HIDPermissions::InputMonitoringState::denied: return "not enabled";
    case HIDPermissions::InputMonitoringState::unknown: return "unknown";
    }
    return "unknown";
}

// Any quality other than the two named ones reads as "Unavailable".
std::string supportQualityText(const std::string& quality) {
    if (quality == TelemetryDiagnosticSample::stable) return "Stable";
    if (quality == TelemetryDiagnosticSample::degraded) return "Degraded";
    return "Unavailable";
}

template <typename Number>
std::string supportNumberOr(const std::optional<Number>& value, std::string_view unit, std::string_view absent) {
    return value ? fmt::format("{}{}", *value, unit) : std::string(absent);
}

// Appends the capability state and the operations only when present, with operations joined by
// "+". It always ends with the feature's official source text.
std::string supportCapabilityParts(const std::optional<std::string>& capabilityState,
                                   const std::vector<DeviceCapabilityOperation>& operations,
                                   KorvelFeatureParity feature) {
    std::string text;
    if (capabilityState) text += ", capability=" + *capabilityState;
    if (!operations.empty()) {
        text +=
            ", ops=" + supportJoined(
                           operations, [](DeviceCapabilityOperation operation) { return rawValue(operation); }, "+");
    }
    return text + ", source=" + officialSourcesText(feature);
}

std::optional<std::string> supportOSReleaseName() {
    // The first file with a non-empty PRETTY_NAME wins. A file that cannot be opened yields no
    // lines, and the search moves on to the next path.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            // 12 is the length of "PRETTY_NAME=". Quotes are stripped only when the same quote
            // mark opens and closes the value.
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}

struct SupportReportTexts {
    std::string_view description;
    std::string_view actualBehavior;
};

SupportReportTexts supportReportTexts(const std::string& quality) {
    if (quality == TelemetryDiagnosticSample::stable) {
        return {"Korvel is receiving stable telemetry from the connected Logitech device. Describe the unexpected "
                "behavior.",
                "Telemetry is stable. Describe what Korvel displayed or did incorrectly."};
    }
    if (quality == TelemetryDiagnosticSample::degraded) {
        return {"Korvel is receiving partial telemetry from the connected Logitech device. Describe what is missing "
                "or incorrect.",
                "Korvel reports some telemetry or settings as unavailable."};
    }
    return {"Korvel cannot read verified telemetry or settings from the connected Logitech device.",
            "Korvel reports telemetry/settings as unavailable."};
}

} // namespace

// A missing text is never a permission error.
bool isInputMonitoringPermissionError(const std::optional<std::string>& text) {
    return text && isInputMonitoringIssue(*text);
}

namespace SupportDiagnostics {

std::string appVersionText(const ObservabilityBundle& bundle) {
    const auto shortVersion = bundle.find(ObservabilityBundleKey::shortVersion);
    // A missing short version reads as "0.0.0". A non-empty build number is appended in
    // parentheses, so version 1.2 with build 45 gives "1.2 (45)".
    const std::string version = shortVersion == bundle.end() ? "0.0.0" : shortVersion->second;
    const auto build = bundle.find(ObservabilityBundleKey::version);
    if (build == bundle.end() || build->second.empty()) return version;
    return version + " (" + build->second + ")";
}

std::string appVersionText() { return appVersionText(mainObservabilityBundle()); }

std::string activeDeviceName(const DeviceModel& device, const std::vector<DeviceInfo>& devices) {
    // The model's non-empty name wins, then the first runtime device's non-empty name, then a
    // fixed placeholder.
    if (device.deviceName() && !device.deviceName()->empty()) return *device.deviceName();
    if (!devices.empty() && !devices.front().name.empty()) return devices.front().name;
    return std::string(supportUnknownDeviceName);
}

std::string supportAddress() { return KORVEL_SUPPORT_ADDRESS; }

std::string websiteURL() { return KORVEL_WEBSITE_URL; }

std::string privacyDiagnosticsURL() { return websiteURL() + "/faq#privacy-diagnostics"; }

// Keeps @ and + unescaped in the address part.
std::string supportMailURL(std::string_view address) { return "mailto:" + supportPercentEncoded(address, "@+"); }

std::string operatingSystemVersion() {
    // Gives the os-release name, then "; ", then the kernel name and release from uname. It reads
    // "unknown" only when both are missing.
    std::string text = supportOSReleaseName().value_or("");
    utsname system{};
    if (uname(&system) == 0) {
        if (!text.empty()) text += "; ";
        text += std::string(system.sysname) + " " + system.release;
    }
    return text.empty() ? std::string("unknown") : text;
}

SupportDiagnosticsHost currentHost(HIDPermissions::InputMonitoringState inputMonitoring,
                                   AccessibilityPermissions::TrustState accessibility, std::string applicationPath) {
    return SupportDiagnosticsHost{
        .appVersionText = appVersionText(),
        .releaseChannel = currentReleaseChannel(),
        .operatingSystemVersion = operatingSystemVersion(),
        .bundleIdentifier = mainBundleIdentifier(),
        .applicationPath = std::move(applicationPath),
        .inputMonitoring = inputMonitoring,
        .accessibility = accessibility,
        .supportAddress = supportAddress(),
    };
}

// Each line feed is first replaced by a spaced arrow, so the field stays on one line. The limit
// counts characters after that replacement.
std::string clipField(std::string_view value, std::size_t limit) {
    std::string text;
    text.reserve(value.size());
    for (const char character : value) {
        if (character == '\n') {
            text += supportLineFeedArrow;
        } else {
            text += character;
        }
    }
    const UserPerceivedText characters(text);
    if (characters.count() <= limit) return text;
    // Over the limit, the kept prefix plus the 18-character marker fills the limit exactly: a
    // 130-character field with limit 120 keeps 102 characters and adds the marker. A limit of 18
    // or less keeps only the marker.
    const std::size_t kept = limit > supportFieldTruncatedMarkerLength ? limit - supportFieldTruncatedMarkerLength : 0;
    return std::string(characters.leading(kept)) + std::string(supportFieldTruncatedMarker);
}

std::string runtimeDeviceLine(const DeviceInfo& device) {
    return "- " + supportLineName(device.name) + " (PID " + supportHex4(device.productID) + ", " +
           supportLineName(device.connectionType) + ", connected=" + std::string(supportBoolText(device.isConnected)) +
           ")";
}

std::string buttonControlLine(const ButtonInfo& control) {
    // Compatible control ids are listed in hex and comma-separated, or as "none".
    const std::string targets = control.compatibleControlIds.empty()
                                    ? std::string("none")
                                    : supportJoined(control.compatibleControlIds, supportHex4, ", ");
    // Only the name comes from the device as text, so only it is cleaned and clipped to 120
    // characters. The numbers print in hex or decimal.
    return "- " + supportClippedName(control.name, 120) + ": CID=" + supportHex4(control.controlId) +
           ", TID=" + supportHex4(control.taskId) + ", flags=" + supportHex4(control.flags) +
           ", pos=" + std::to_string(control.position) + ", group=" + std::to_string(control.group) +
           ", mask=" + supportHex2(control.groupMask) + ", additionalFlags=" + supportHex4(control.additionalFlags) +
           ", targets=[" + targets +
           "], remappedTo=" + (control.remappedTo ? supportHex4(*control.remappedTo) : std::string("none")) +
           ", diverted=" + std::string(supportBoolText(control.isDiverted));
}

std::string parityItemLine(const KorvelFeatureParityItem& item) {
    return "- " + std::string(title(item.feature)) + ": " + std::string(rawValue(item.status)) +
           supportCapabilityParts(item.capabilityState, item.capabilityOperations, item.feature);
}

std::string controlPlanLine(const KorvelFeatureControlItem& item) {
    return "- " + std::string(title(item.feature)) + ": " + std::string(rawValue(item.availability)) +
           ", parity=" + std::string(rawValue(item.status)) +
           supportCapabilityParts(item.capabilityState, item.capabilityOperations, item.feature);
}

std::string readDiagnosticLine(const TelemetryReadDiagnostic& read) {
    // Each text field has its own limit. A feature id with no known index prints "?" after the
    // slash.
    std::string line = clipField(read.label, 80);
    if (read.featureID) {
        line += " " + clipField(*read.featureID, 40) + "/" +
                (read.featureIndex ? std::to_string(*read.featureIndex) : std::string("?"));
    }
    line +=
        std::string(":") + (read.valueRead ? "ok" : "miss") + " " + fmt::format("{:.1f}ms", read.durationMilliseconds);
    if (read.failureDescription) line += " failure=" + clipField(*read.failureDescription, 160);
    if (read.errorClass) line += " error=" + clipField(*read.errorClass, 120);
    return line;
}

std::string telemetrySampleLine(const TelemetryDiagnosticSample& sample) {
    const std::string features = sample.featureIndices.empty()
                                     ? std::string("none")
                                     : supportJoined(
                                           sample.featureIndices,
                                           [](const TelemetryFeatureIndex& row) {
                                               return clipField(row.featureID, 40) + "=" + std::to_string(row.index);
                                           },
                                           ", ");
    const std::string failures = sample.partialFailures.empty()
                                     ? std::string("none")
                                     : supportJoined(sample.partialFailures, std::identity(), "; ");
    const std::string reads = sample.readDiagnostics.empty()
                                  ? std::string("none")
                                  : supportJoined(sample.readDiagnostics, readDiagnosticLine, " | ");
    // Each list is clipped as a whole after joining, so a long list ends in the truncation marker
    // inside its brackets.
    const std::vector<std::string> fields = {
        "quality=" + sample.quality,
        "device=" + (sample.deviceName ? supportClippedName(*sample.deviceName, 120) : std::string("unknown")),
        "pid=" + (sample.productID ? supportHex4(*sample.productID) : std::string("unknown")),
        "transport=" + clipField(sample.transport.value_or("unknown"), 80),
        "battery=" + supportNumberOr(sample.batteryPercent, "%", "unavailable"),
        "dpi=" + supportNumberOr(sample.currentDPI, "", "unavailable"),
        "polling=" + supportNumberOr(sample.pollingRateHz, " Hz", "unavailable"),
        "features=[" + clipField(features, 400) + "]",
        "failures=[" + clipField(failures, 600) + "]",
        "reads=[" + clipField(reads, 800) + "]",
        "error=" + clipField(sample.errorClass.value_or("none"), 120),
    };
    return "- " + ISO8601Date::format(sample.capturedAt) + ": " + supportJoined(fields, std::identity(), ", ");
}

std::string wakeRecoveryEventLine(const WakeRecoveryLifecycleEvent& event) {
    std::vector<std::string> parts = {"kind=" + std::string(WakeRecoveryLifecycleEvent::kindText(event.kind)),
                                      "generation=" + std::to_string(event.generation)};
    // add() drops any field whose value is absent, so each line names only the recorded parts
    // after kind and generation.
    const auto add = [&parts](std::string_view name, const std::optional<std::string>& value) {
        if (value) parts.push_back(std::string(name) + *value);
    };
    const auto hexOf = [](const std::optional<uint16_t>& id) -> std::optional<std::string> {
        return id ? std::optional(supportHex4(*id)) : std::nullopt;
    };
    const auto decimalOf = [](const auto& number) -> std::optional<std::string> {
        return number ? std::optional(std::to_string(*number)) : std::nullopt;
    };
    const auto clippedOf = [](const std::optional<std::string>& text, std::size_t limit) -> std::optional<std::string> {
        return text ? std::optional(clipField(*text, limit)) : std::nullopt;
    };
    add("elapsedMs=", decimalOf(event.elapsedMilliseconds));
    add("prevTarget=", hexOf(event.previousTargetProductID));
    add("prevReceiver=", hexOf(event.previousReceiverProductID));
    add("prevSlot=", decimalOf(event.previousSlot));
    if (!event.matchedReceiverProductIDs.empty()) {
        parts.push_back("matchedReceivers=" + supportJoined(event.matchedReceiverProductIDs, supportHex4, "+"));
    }
    add("adoptedTarget=", hexOf(event.adoptedTargetProductID));
    add("adoptedSlot=", decimalOf(event.adoptedSlot));
    add("quality=", event.telemetryQuality);
    add("transportHash=", clippedOf(event.transportIdentityHash, 32));
    add("stage=", clippedOf(event.stage, 80));
    add("error=", clippedOf(event.errorClass, 120));
    add("matchedCount=", decimalOf(event.matchedDeviceCount));
    return "- " + ISO8601Date::format(event.capturedAt) + ": " + supportJoined(parts, std::identity(), ", ");
}

std::string buttonControlsSection(const std::vector<ButtonInfo>& controls) {
    return supportSection(controls, buttonControlLine);
}

std::string parityBlockersSection(const std::vector<KorvelFeatureParityItem>& gaps) {
    return supportSection(gaps, [](const KorvelFeatureParityItem& item) {
        return "- " + std::string(title(item.feature)) + ": " + std::string(rawValue(item.status));
    });
}

std::string parityItemsSection(const std::vector<KorvelFeatureParityItem>& items) {
    return supportSection(items, parityItemLine);
}

std::string controlPlanSection(const std::vector<KorvelFeatureControlItem>& items) {
    return supportSection(items, controlPlanLine);
}

std::string telemetrySamplesSection(const std::vector<TelemetryDiagnosticSample>& samples,
                                    std::optional<int64_t> limit) {
    if (samples.empty()) return "- none";
    auto first = samples.begin();
    if (limit && *limit < static_cast<int64_t>(samples.size())) {
        // Keeps the last `limit` samples: with 25 samples and a limit of 20, the first 5 are
        // skipped. A negative limit keeps none. With no limit, or a limit at least the sample
        // count, all samples are listed.
        first = samples.end() - std::max<int64_t>(*limit, 0);
    }
    return supportJoined(std::vector(first, samples.end()), telemetrySampleLine);
}

std::string wakeRecoverySection(const std::vector<WakeRecoveryLifecycleEvent>& events) {
    // Takes the last 20 events in stored order, or all of them when there are fewer.
    const auto listed = std::min(events.size(), supportWakeEventsListed);
    return supportSection(std::vector(events.end() - static_cast<std::ptrdiff_t>(listed), events.end()),
                          wakeRecoveryEventLine);
}

std::string diagnosticsText(const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                            const std::optional<std::string>& runtimeErrorOverride, std::optional<int64_t> sampleLimit,
                            const SupportDiagnosticsHost& host) {
    const auto parityItems = officialFeatureParityItems(device);
    const KorvelFeatureParitySummary summary(parityItems);
    const auto pollingRates = device.validPollingRates();
    const auto dpiValues = device.validDPIValues();

    // An override replaces the model's runtime error, even when the model has one.
    std::string runtimeError = runtimeErrorOverride ? *runtimeErrorOverride : device.runtimeError().value_or("none");
    const std::string dpiCapabilities = dpiValues.empty()
                                            ? std::string("none")
                                            : supportJoined(
                                                  dpiValues, [](int64_t dpi) { return std::to_string(dpi); }, ", ");
    const std::string pollingCapabilities =
        pollingRates.empty() ? std::string("none")
                             : supportJoined(
                                   pollingRates, [](int64_t rate) { return std::to_string(rate) + " Hz"; }, ", ");
    // With no runtime devices, this single line stands in for the list.
    const std::string runtimeDevices =
        devices.empty() ? std::string("- Runtime devices: none") : supportJoined(devices, runtimeDeviceLine);

    // One entry per fact, in report order. Section entries put their list on the lines that follow
    // their heading.
    const std::vector<std::string> lines = {
        "- Korvel version: " + host.appVersionText,
        "- Release channel: " + std::string(host.releaseChannel == ReleaseChannel::beta ? "beta" : "stable"),
        "- OS version: " + host.operatingSystemVersion,
        "- Application ID: " + host.bundleIdentifier.value_or("unknown"),
        "- Program: " + host.applicationPath,
        "- Device access (hidraw nodes): " + supportInputMonitoringText(host.inputMonitoring),
        "- Input access (button actions): " +
            std::string(host.accessibility == AccessibilityPermissions::TrustState::granted ? "granted"
                                                                                            : "not enabled"),
        "- Active device: " + supportLineName(activeDeviceName(device, devices)),
        "- Runtime error: " + runtimeError,
        "- Connected: " + std::string(supportBoolText(device.isConnected())),
        "- Telemetry quality: " + supportQualityText(device.telemetryQuality()),
        "- Telemetry diagnostics retained: " + std::to_string(device.telemetryDiagnostics().size()),
        "- Wake recovery events retained: " + std::to_string(device.wakeRecoveryEvents().size()),
        "- Battery: " + supportNumberOr(device.batteryPercent(), "%", "unavailable"),
        "- DPI readback: " + supportNumberOr(device.dpiValue(), " DPI", "unavailable"),
        "- Polling readback: " + supportNumberOr(device.pollingRateHz(), " Hz", "unavailable"),
        "- DPI capabilities: " + dpiCapabilities,
        "- Polling capabilities: " + pollingCapabilities,
        "- Button controls: " + std::to_string(device.buttonControls().size()),
        "- Button control diagnostics:\n" + buttonControlsSection(device.buttonControls()),
        "- Host profiles: " + std::to_string(device.runtimeProfiles().size()) +
            ", active=" + device.activeRuntimeProfileName().value_or("none"),
        "- Runtime devices:\n" + runtimeDevices,
        fmt::format("- Official feature parity summary: {}/{} ready, partial={}, unavailable={}, planned={}",
                    summary.readyCount, summary.totalCount, summary.partialCount, summary.unavailableCount,
                    summary.plannedCount),
        "- Official feature blockers:\n" + parityBlockersSection(officialFeatureParityGaps(device)),
        "- Official feature parity:\n" + parityItemsSection(parityItems),
        "- Official feature control plan:\n" + controlPlanSection(officialFeatureControlPlan(device)),
        "- Telemetry diagnostics:\n" + telemetrySamplesSection(device.telemetryDiagnostics(), sampleLimit),
        "- Wake recovery diagnostics:\n" + wakeRecoverySection(device.wakeRecoveryEvents()),
    };
    return supportJoined(lines, std::identity());
}

std::optional<std::string> olderSamplesNote(std::size_t count, std::optional<int64_t> limit) {
    if (!limit) return std::nullopt;
    const auto total = static_cast<int64_t>(count);
    // Clamping the limit to 0..count makes the note count exactly the skipped samples: 25 samples
    // with a limit of 20 give "- 5 older telemetry samples omitted". No note is made when nothing
    // is skipped.
    const int64_t kept = std::clamp<int64_t>(*limit, 0, total);
    if (total <= kept) return std::nullopt;
    return "- " + std::to_string(total - kept) + " older telemetry samples omitted";
}

std::string fitToBudget(std::string_view text, int64_t limit, std::string_view marker,
                        const std::optional<std::string>& preservingSuffix) {
    // A negative limit counts as 0.
    const auto budget = static_cast<std::size_t>(std::max<int64_t>(limit, 0));
    if (UserPerceivedText::countOf(text) <= budget) return std::string(text);
    // The suffix is kept whole only when the text really ends with it. It is then left out of the
    // part that gets cut.
    const std::string_view tail = preservingSuffix && text.ends_with(*preservingSuffix)
                                      ? std::string_view(*preservingSuffix)
                                      : std::string_view();
    const std::size_t reserved = UserPerceivedText::countOf(marker) + UserPerceivedText::countOf(tail);
    // When the budget cannot hold the marker and the suffix, those two are returned alone, even
    // though they exceed the budget.
    if (budget < reserved) return std::string(marker) + std::string(tail);
    const UserPerceivedText remaining(text.substr(0, text.size() - tail.size()));
    const std::size_t room = budget - reserved;
    // Two fifths of the room go to the start and the rest to the end. With a budget of 1000 and
    // 100 reserved characters, the result is 360 leading characters, the marker, 540 trailing
    // characters and the suffix.
    const std::size_t head = room * 2 / 5;
    std::string fitted(remaining.leading(head));
    fitted += marker;
    fitted += remaining.trailing(room - head);
    fitted += tail;
    return fitted;
}

std::string mailtoComponents(std::string_view subject, std::string_view body, std::string_view address) {
    return supportMailURL(address) + "?subject=" + supportPercentEncoded(subject) +
           "&body=" + supportPercentEncoded(body);
}

std::string makeMailtoURL(std::string_view subject, std::string_view body, int64_t limit,
                          const std::optional<std::string>& preservingSuffix, std::string_view address) {
    // Percent-encoded URLs are ASCII: their characters are their bytes.
    const auto fits = [limit](const std::string& url) { return static_cast<int64_t>(url.size()) <= limit; };
    std::string url = mailtoComponents(subject, body, address);
    // The whole body fits, so nothing is shortened.
    if (fits(url)) return url;

    // If no shortened body fits, the bare address URL is returned with no subject or body.
    std::string result = supportMailURL(address);
    const auto bodyLength = static_cast<int64_t>(UserPerceivedText::countOf(body));
    int64_t low = 0;
    // Binary search over the body's character budget for the longest fitToBudget() result whose
    // encoded URL still fits. Only lengths below the full body are tried, since the full body has
    // already failed.
    int64_t high = std::max<int64_t>(bodyLength - 1, 0);
    while (low <= high) {
        const int64_t length = low + (high - low) / 2;
        const std::string candidate = length >= bodyLength
                                          ? std::string(body)
                                          : fitToBudget(body, length, supportMailURLMarker, preservingSuffix);
        url = mailtoComponents(subject, candidate, address);
        // A fitting URL is kept and a longer budget is tried next; a URL that does not fit makes
        // the search try a shorter one.
        if (fits(url)) {
            result = std::move(url);
            low = length + 1;
        } else {
            high = length - 1;
        }
    }
    return result;
}

std::string makeIssueReport(const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                            const std::optional<std::string>& runtimeErrorOverride,
                            const SupportDiagnosticsHost& host) {
    // The subject names the active device, cleaned and clipped to 120 characters.
    const std::string title = "[Bug] Device telemetry: " + supportClippedName(activeDeviceName(device, devices), 120);
    // A note exists only when more than the 20 listed samples are retained.
    const auto note = olderSamplesNote(device.telemetryDiagnostics().size(), supportReportSampleLimit);

    std::string diagnostics = diagnosticsText(device, devices, runtimeErrorOverride, supportReportSampleLimit, host);
    // The diagnostics are first trimmed on their own to 12,000 characters, which leaves room for
    // the surrounding template within the 16,000-character body budget.
    if (UserPerceivedText::countOf(diagnostics) > static_cast<std::size_t>(supportDiagnosticsBudget)) {
        diagnostics = fitToBudget(diagnostics, supportDiagnosticsBudget, supportDiagnosticsMarker, std::nullopt);
    }
    const auto texts = supportReportTexts(device.telemetryQuality());
    const std::vector<std::string_view> lines = {
        "## Description",
        texts.description,
        "",
        "## Diagnostics",
        diagnostics,
        "",
        "## Steps to Reproduce",
        "",
        "1.",
        "2.",
        "3.",
        "",
        "## Expected Behavior",
        "",
        "Korvel should show verified device settings and only expose controls supported by this mouse.",
        "",
        "## Actual Behavior",
        "",
        texts.actualBehavior,
        "",
        "## Screenshots",
        "",
        "Drag screenshots here if available.",
    };
    // Lines are joined with line feeds, and the body ends with one. The note, when present,
    // follows after a blank line.
    std::string body = supportJoined(lines, [](std::string_view line) { return std::string(line); }) + "\n";
    if (note) body += "\n" + *note;

    // The note is passed as the suffix to keep, both here and in the URL fit, so the
    // omitted-samples count stays at the end even when the middle is cut.
    const std::string fittedBody = fitToBudget(body, supportBodyBudget, supportBodyMarker, note);
    return makeMailtoURL(title, fittedBody, supportMailURLBudget, note, host.supportAddress);
}

} // namespace SupportDiagnostics

} // namespace korvel
