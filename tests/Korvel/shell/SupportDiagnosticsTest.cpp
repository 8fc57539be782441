/*
 * Checks the support report text and the mailto link built from it by comparing generated strings
 * with exact expectations. SupportDiagnostics::diagnosticsText turns a DeviceModel, a list of
 * runtime devices, an optional runtime-error override, an optional sample limit and a
 * SupportDiagnosticsHost into "- label: value" lines, and the smaller line and section builders it
 * uses are tested one by one. makeIssueReport wraps that text with a subject and template
 * paragraphs and clips the diagnostics and the body to character budgets with fitToBudget.
 * makeMailtoURL then percent-encodes the result and shortens it again to a URL length. The helpers
 * at the top build a fixed host, samples and a fully filled mouse model, and decode query items
 * out of the URL so the tests compare plain text; lengths are in user-perceived characters, not
 * bytes.
 */
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/shell/UserPerceivedText.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "platform/identity/ISO8601Date.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvel::support_diagnostics_test {
namespace {

using namespace std::chrono_literals;
using Kind = WakeRecoveryLifecycleEvent::Kind;
using InputMonitoringState = HIDPermissions::InputMonitoringState;
using TrustState = AccessibilityPermissions::TrustState;

// Dereferences the parse result without a check, so every caller passes a well-formed ISO 8601
// timestamp; the tests rely on it to place samples and events at exact seconds.
std::chrono::system_clock::time_point supportTime(std::string_view text) { return *ISO8601Date::parse(text); }

// Fixed host facts so the report's first lines are exact. The input-monitoring state feeds the
// "Device access (hidraw nodes)" line and the accessibility state feeds the "Input access (button
// actions)" line, so granted and denied here read as "granted" and "not enabled" in the expected
// text.
SupportDiagnosticsHost supportHost() {
    SupportDiagnosticsHost host;
    host.appVersionText = "0.1.0 (57)";
    host.releaseChannel = ReleaseChannel::beta;
    host.operatingSystemVersion = "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-13-amd64";
    host.bundleIdentifier = "com.velkarin.korvel";
    host.applicationPath = "/usr/bin/korvel";
    host.inputMonitoring = InputMonitoringState::granted;
    host.accessibility = TrustState::denied;
    host.supportAddress = "help@example.org";
    return host;
}

// A sample with only its capture time and quality set; every other field stays empty, which the
// sample line prints as "unknown", "unavailable" or "[none]".
TelemetryDiagnosticSample supportSample(std::string_view capturedAt, std::string quality = "stable") {
    TelemetryDiagnosticSample sample;
    sample.capturedAt = supportTime(capturedAt);
    sample.quality = std::move(quality);
    return sample;
}

// A Bolt mouse whose name has a line feed in it, with controls, profiles, samples and wake events.
void fillSupportMouse(DeviceModel& model) {
    model.setIsConnected(true);
    // The line feed in this name is printed two ways: as a plain space in the "Active device" and
    // "Runtime devices" header lines, and as " ↵ " inside the telemetry sample line and the report
    // subject.
    model.setDeviceName("MX Master\n3S");
    model.setRuntimeError("Receiver busy");
    model.setTelemetryQuality("degraded");
    model.setBatteryPercent(80);
    model.setDpiValue(1600);
    // Both lists are set in the order opposite to the one the expected text shows (DPI ascending,
    // Hz descending), so a report that kept insertion order would fail.
    model.setSupportedDPIValues({1600, 800});
    model.setSupportedPollingRates({500, 1000});

    // Control lines print identifiers, task and flags as four-digit hex and the group mask as
    // two-digit hex; compatibleControlIds become the "targets" list. This control leaves
    // remappedTo and isDiverted at their defaults, which print as "none" and "false".
    ButtonInfo middle;
    middle.controlId = 0x52;
    middle.name = "Middle button";
    middle.taskId = 0x38;
    middle.flags = 0x31;
    middle.position = 3;
    middle.group = 1;
    middle.groupMask = 0x03;
    middle.compatibleControlIds = {0x53, 0x56};
    // This control sets no group, mask or compatible controls, so its line shows group=0,
    // mask=0x00 and targets=[none]; the carriage return in its name turns into a single space in
    // the printed name.
    ButtonInfo back;
    back.controlId = 0x53;
    back.name = "Back\rbutton";
    back.taskId = 0x3A;
    back.flags = 0x0131;
    back.position = 4;
    back.additionalFlags = 0x0002;
    back.remappedTo = 0x56;
    back.isDiverted = true;
    model.setButtonControls({middle, back});
    // Only the second profile has its flag set, and the expected "Host profiles" line counts both
    // and names that one as active.
    model.setRuntimeProfiles({{"Games", false, {}, 1000}, {"Default", true, {}, 500}});
    // A single capability record; its state and its read and write operations reappear as
    // "capability=available, ops=read+write" on the parity and control-plan lines of the two
    // features the report ties to it.
    model.setActiveDeviceCapabilities({{"0x2201",
                                        "adjustableDPI",
                                        "available",
                                        7,
                                        {DeviceCapabilityOperation::read, DeviceCapabilityOperation::write}}});

    // The newer of the two samples carries every field. Its quality differs from the model's,
    // showing that the sample line prints the sample's own quality, lowercase, while the header
    // line uses the model's, capitalized.
    auto full = supportSample("2026-03-01T09:15:00Z", "degraded");
    full.deviceName = "MX Master\n3S";
    full.productID = 0xB034;
    full.transport = "bolt";
    full.featureIndices = {{"0x0001", 1}, {"0x2201", 7}};
    full.batteryPercent = 80;
    full.currentDPI = 1600;
    full.defaultDPI = 1000;
    full.partialFailures = {"polling rate unreadable", "battery stale"};
    // Reads print as "name feature/index:ok|miss duration"; a missing index prints as "?" and a
    // missing feature drops the "feature/index" part. Durations are rounded to one decimal (12.34
    // to 12.3, 0.04 to 0.0), and failure and error text are appended only when present.
    full.readDiagnostics = {
        {"battery", "0x1004", 4, true, 12.34, std::nullopt, std::nullopt},
        {"polling", "0x8060", std::nullopt, false, 3, "timed out", "HIDPPError.timeout"},
        {"name", std::nullopt, std::nullopt, true, 0.04, std::nullopt, std::nullopt},
    };
    // Only the error class reaches the sample line; errorMessage is set to text the expected
    // report does not contain, which proves it is left out.
    full.errorClass = "HIDPPError.timeout";
    full.errorMessage = "not in the text";
    // The older sample is captured a fraction of a second earlier; its printed timestamp drops the
    // fraction rather than rounding it, so it shows one whole second less than the full sample.
    // Both samples count toward "retained: 2".
    model.setTelemetryDiagnostics({supportSample("2026-03-01T09:14:59.900Z", "unavailable"), full});

    // The started event sets only kind, time and generation, so its line stops after generation.
    // The completed event fills every optional part, which prints in a fixed order; matched
    // receivers are joined with '+', and product ids print as four-digit hex.
    WakeRecoveryLifecycleEvent started;
    started.kind = Kind::started;
    started.capturedAt = supportTime("2026-03-01T09:16:00Z");
    started.generation = 3;
    WakeRecoveryLifecycleEvent completed;
    completed.kind = Kind::completed;
    completed.capturedAt = supportTime("2026-03-01T09:16:02Z");
    completed.generation = 3;
    completed.elapsedMilliseconds = 1850;
    completed.previousTargetProductID = 0xB034;
    completed.previousReceiverProductID = 0xC548;
    completed.previousSlot = 1;
    completed.matchedReceiverProductIDs = {0xC548, 0xC52B};
    completed.adoptedTargetProductID = 0xB034;
    completed.adoptedSlot = 2;
    completed.telemetryQuality = "stable";
    completed.transportIdentityHash = "0123456789ABCDEF";
    completed.stage = "adopted";
    completed.errorClass = "none yet";
    completed.matchedDeviceCount = 1;
    model.setWakeRecoveryEvents({started, completed});
}

// The first device has a receiver identifier and the second has none. The tab and the DEL
// character in the second name each become one space in the "Runtime devices" line.
const std::vector<DeviceInfo> supportDevices = {
    {"receiver-1", "MX Master\n3S", 0xB034, "unifyingReceiver", true},
    {std::nullopt, "Keys\tTo\x7FGo", 0x4090, "bluetooth", false},
};

// The value of one query item of a mailto URL, percent-decoded.
std::optional<std::string> supportQueryValue(const std::string& url, const std::string& name) {
    // Everything after the first '?' is the query; a URL without one has no items to find.
    const auto query = url.find('?');
    if (query == std::string::npos) return std::nullopt;
    std::size_t start = query + 1;
    while (start <= url.size()) {
        // A missing '&' gives npos, which min turns into the end of the URL, so the last item is
        // read too. The loop condition lets start equal the size when the URL ends in '&', which
        // yields an empty item that matches no name.
        const auto end = std::min(url.find('&', start), url.size());
        const std::string item = url.substr(start, end - start);
        // The item must begin with the name followed by '=', so a name never matches an item whose
        // key only starts with it.
        if (item.starts_with(name + "=")) {
            std::string decoded;
            for (std::size_t index = name.size() + 1; index < item.size(); ++index) {
                // Each "%XY" becomes one byte read as base-16 digits, and the two digits are then
                // skipped; for example "a%26b" decodes to "a&b". Multi-byte characters come back
                // as their UTF-8 bytes in order, and '+' is kept as '+'.
                if (item[index] == '%' && index + 2 < item.size() + 1) {
                    decoded += static_cast<char>(std::stoi(item.substr(index + 1, 2), nullptr, 16));
                    index += 2;
                } else {
                    decoded += item[index];
                }
            }
            // The first matching item is returned, so any later item with the same name is
            // ignored.
            return decoded;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Counts user-perceived characters, so a letter followed by a combining accent is one character,
// not three bytes or two code points.
std::size_t supportLength(std::string_view text) { return UserPerceivedText::countOf(text); }

// With no override and no sample limit, diagnosticsText lists every retained sample. The whole
// report is compared at once, so any change of label, order or format fails here.
TEST(SupportDiagnosticsTest, DiagnosticsTextOfAMouseWithEverything) {
    DeviceModel model;
    fillSupportMouse(model);
    const std::string text =
        SupportDiagnostics::diagnosticsText(model, supportDevices, std::nullopt, std::nullopt, supportHost());
    // The report ends without a final line feed. "Polling readback" stays unavailable because the
    // model gets supported rates but no current rate. The blockers section repeats, with title and
    // status only, every parity item that is not ready, in parity order, and the summary counts 6
    // ready of 19.
    const std::string expected =
        "- Korvel version: 0.1.0 (57)\n"
        "- Release channel: beta\n"
        "- OS version: Debian GNU/Linux 12 (bookworm); Linux 6.1.0-13-amd64\n"
        "- Application ID: com.velkarin.korvel\n"
        "- Program: /usr/bin/korvel\n"
        "- Device access (hidraw nodes): granted\n"
        "- Input access (button actions): not enabled\n"
        "- Active device: MX Master 3S\n"
        "- Runtime error: Receiver busy\n"
        "- Connected: true\n"
        "- Telemetry quality: Degraded\n"
        "- Telemetry diagnostics retained: 2\n"
        "- Wake recovery events retained: 2\n"
        "- Battery: 80%\n"
        "- DPI readback: 1600 DPI\n"
        "- Polling readback: unavailable\n"
        "- DPI capabilities: 800, 1600\n"
        "- Polling capabilities: 1000 Hz, 500 Hz\n"
        "- Button controls: 2\n"
        "- Button control diagnostics:\n"
        "- Middle button: CID=0x0052, TID=0x0038, flags=0x0031, pos=3, group=1, mask=0x03, additionalFlags=0x0000, "
        "targets=[0x0053, 0x0056], remappedTo=none, diverted=false\n"
        "- Back button: CID=0x0053, TID=0x003A, flags=0x0131, pos=4, group=0, mask=0x00, additionalFlags=0x0002, "
        "targets=[none], remappedTo=0x0056, diverted=true\n"
        "- Host profiles: 2, active=Default\n"
        "- Runtime devices:\n"
        "- MX Master 3S (PID 0xB034, unifyingReceiver, connected=true)\n"
        "- Keys To Go (PID 0x4090, bluetooth, connected=false)\n"
        "- Official feature parity summary: 6/19 ready, partial=7, unavailable=0, planned=6\n"
        "- Official feature blockers:\n"
        "- Pointer acceleration: partial\n"
        "- Report rate: partial\n"
        "- Scroll tuning: partial\n"
        "- Wheel modes: partial\n"
        "- Action overlay: partial\n"
        "- Haptics: planned\n"
        "- Lighting effects: partial\n"
        "- Automation actions: partial\n"
        "- Device switching: planned\n"
        "- Receiver pairing: planned\n"
        "- Onboard memory: planned\n"
        "- Firmware updates: planned\n"
        "- Cross-computer control: planned\n"
        "- Official feature parity:\n"
        "- Device identity: ready, source=Logi Options+ + Logitech G HUB\n"
        "- Battery: ready, source=Logi Options+ + Logitech G HUB\n"
        "- DPI sensitivity: ready, capability=available, ops=read+write, source=Logitech G HUB\n"
        "- Pointer acceleration: partial, source=Logi Options+\n"
        "- Report rate: partial, source=Logitech G HUB\n"
        "- Scroll tuning: partial, source=Logi Options+\n"
        "- Wheel modes: partial, source=Logi Options+\n"
        "- Button remapping: ready, source=Logi Options+\n"
        "- Gesture actions: ready, source=Logi Options+\n"
        "- Action overlay: partial, source=Logi Options+\n"
        "- Haptics: planned, source=Logi Options+\n"
        "- Lighting effects: partial, capability=available, ops=read+write, source=Logitech G HUB\n"
        "- App profiles: ready, source=Logi Options+\n"
        "- Automation actions: partial, source=Logi Options+\n"
        "- Device switching: planned, source=Logi Options+\n"
        "- Receiver pairing: planned, source=Logi Bolt\n"
        "- Onboard memory: planned, source=Logitech G HUB\n"
        "- Firmware updates: planned, source=Logi Options+ + Logitech G HUB\n"
        "- Cross-computer control: planned, source=Logi Options+\n"
        "- Official feature control plan:\n"
        "- Device identity: inspectable, parity=ready, source=Logi Options+ + Logitech G HUB\n"
        "- Battery: inspectable, parity=ready, source=Logi Options+ + Logitech G HUB\n"
        "- DPI sensitivity: configurable, parity=ready, capability=available, ops=read+write, source=Logitech G HUB\n"
        "- Pointer acceleration: blocked, parity=partial, source=Logi Options+\n"
        "- Report rate: blocked, parity=partial, source=Logitech G HUB\n"
        "- Scroll tuning: blocked, parity=partial, source=Logi Options+\n"
        "- Wheel modes: blocked, parity=partial, source=Logi Options+\n"
        "- Button remapping: configurable, parity=ready, source=Logi Options+\n"
        "- Gesture actions: configurable, parity=ready, source=Logi Options+\n"
        "- Action overlay: planned, parity=partial, source=Logi Options+\n"
        "- Haptics: planned, parity=planned, source=Logi Options+\n"
        "- Lighting effects: inspectable, parity=partial, capability=available, ops=read+write, source=Logitech G HUB\n"
        "- App profiles: configurable, parity=ready, source=Logi Options+\n"
        "- Automation actions: configurable, parity=partial, source=Logi Options+\n"
        "- Device switching: planned, parity=planned, source=Logi Options+\n"
        "- Receiver pairing: planned, parity=planned, source=Logi Bolt\n"
        "- Onboard memory: planned, parity=planned, source=Logitech G HUB\n"
        "- Firmware updates: planned, parity=planned, source=Logi Options+ + Logitech G HUB\n"
        "- Cross-computer control: planned, parity=planned, source=Logi Options+\n"
        "- Telemetry diagnostics:\n"
        "- 2026-03-01T09:14:59Z: quality=unavailable, device=unknown, pid=unknown, transport=unknown, "
        "battery=unavailable, dpi=unavailable, polling=unavailable, features=[none], failures=[none], reads=[none], "
        "error=none\n"
        "- 2026-03-01T09:15:00Z: quality=degraded, device=MX Master \u21B5 3S, pid=0xB034, transport=bolt, "
        "battery=80%, dpi=1600, polling=unavailable, features=[0x0001=1, 0x2201=7], failures=[polling rate unreadable; "
        "battery stale], reads=[battery 0x1004/4:ok 12.3ms | polling 0x8060/?:miss 3.0ms failure=timed out "
        "error=HIDPPError.timeout | name:ok 0.0ms], error=HIDPPError.timeout\n"
        "- Wake recovery diagnostics:\n"
        "- 2026-03-01T09:16:00Z: kind=started, generation=3\n"
        "- 2026-03-01T09:16:02Z: kind=completed, generation=3, elapsedMs=1850, prevTarget=0xB034, prevReceiver=0xC548, "
        "prevSlot=1, matchedReceivers=0xC548+0xC52B, adoptedTarget=0xB034, adoptedSlot=2, quality=stable, "
        "transportHash=0123456789ABCDEF, stage=adopted, error=none yet, matchedCount=1";
    EXPECT_EQ(text, expected);
}

TEST(SupportDiagnosticsTest, ListsOfAnEmptyModel) {
    DeviceModel model;
    // An explicitly empty quality takes the same path as any unknown one.
    model.setTelemetryQuality("");
    const std::string text = SupportDiagnostics::diagnosticsText(model, {}, std::nullopt, std::nullopt, supportHost());
    // An empty quality prints as "Unavailable", a missing name as the fallback device name and a
    // missing error as "none". Each empty list prints as a "- none" line, but the runtime devices
    // section repeats its own label followed by "none".
    for (const char* expected : {
             "\n- Active device: Unknown Logitech Device\n",
             "\n- Runtime error: none\n",
             "\n- Telemetry quality: Unavailable\n",
             "\n- Battery: unavailable\n- DPI readback: unavailable\n- Polling readback: unavailable\n"
             "- DPI capabilities: none\n- Polling capabilities: none\n- Button controls: 0\n"
             "- Button control diagnostics:\n- none\n- Host profiles: 0, active=none\n"
             "- Runtime devices:\n- Runtime devices: none\n",
             "\n- Telemetry diagnostics:\n- none\n- Wake recovery diagnostics:\n- none",
         }) {
        // Each expected piece starts with a line feed, so it must begin a line rather than just
        // appear inside one.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
    }
    // Even with every list empty, the report still ends at the wake recovery section with no
    // trailing line feed.
    EXPECT_TRUE(text.ends_with("- Wake recovery diagnostics:\n- none"));
}

// An override, even an empty one, replaces the model's error. Only the exact lowercase qualities
// get their capitalized names, so "Stable" prints as "Unavailable". An unknown input-monitoring
// state prints "unknown".
TEST(SupportDiagnosticsTest, RuntimeErrorQualityAndPermissionLines) {
    const struct {
        const char* name;
        std::optional<std::string> modelError;
        std::optional<std::string> override;
        std::string quality;
        InputMonitoringState inputMonitoring;
        TrustState accessibility;
        ReleaseChannel channel;
        std::vector<std::string> expectedLines;
    } cases[] = {
        {"the model's error",
         "Receiver busy",
         std::nullopt,
         "stable",
         InputMonitoringState::denied,
         TrustState::granted,
         ReleaseChannel::stable,
         {"- Runtime error: Receiver busy", "- Telemetry quality: Stable",
          "- Device access (hidraw nodes): not enabled", "- Input access (button actions): granted",
          "- Release channel: stable"}},
        {"an empty override hides the model's error",
         "Receiver busy",
         "",
         "degraded",
         InputMonitoringState::unknown,
         TrustState::denied,
         ReleaseChannel::beta,
         {"- Runtime error: ", "- Telemetry quality: Degraded", "- Device access (hidraw nodes): unknown",
          "- Input access (button actions): not enabled", "- Release channel: beta"}},
        {"the banner's text",
         std::nullopt,
         "Device access is not enabled",
         "Stable",
         InputMonitoringState::granted,
         TrustState::granted,
         ReleaseChannel::stable,
         {"- Runtime error: Device access is not enabled", "- Telemetry quality: Unavailable"}},
    };
    for (const auto& c : cases) {
        DeviceModel model;
        model.setRuntimeError(c.modelError);
        model.setTelemetryQuality(c.quality);
        auto host = supportHost();
        host.inputMonitoring = c.inputMonitoring;
        host.accessibility = c.accessibility;
        host.releaseChannel = c.channel;
        // Line feeds around the report let its first and last lines match the whole-line search as
        // well.
        const std::string text =
            "\n" + SupportDiagnostics::diagnosticsText(model, {}, c.override, std::nullopt, host) + "\n";
        for (const auto& line : c.expectedLines) {
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << c.name << ": " << line;
        }
    }
}

// Twenty-five samples one second apart, each tagged with its position as its DPI, so the listed
// DPIs show which samples a limit keeps.
TEST(SupportDiagnosticsTest, SampleLimitKeepsTheMostRecentAndCountsAll) {
    DeviceModel model;
    std::vector<TelemetryDiagnosticSample> samples;
    for (int index = 1; index <= 25; ++index) {
        auto sample = supportSample("2026-03-01T09:00:00Z");
        sample.capturedAt += std::chrono::seconds(index);
        sample.currentDPI = index;
        samples.push_back(sample);
    }
    model.setTelemetryDiagnostics(samples);
    const auto listedDPIs = [&model](std::optional<int64_t> limit) {
        const std::string section = SupportDiagnostics::telemetrySamplesSection(model.telemetryDiagnostics(), limit);
        std::vector<int> dpis;
        // Collects each number after "dpi="; stoi stops at the following comma, and searching
        // again from at + 1 moves past the match just read.
        for (std::size_t at = section.find("dpi="); at != std::string::npos; at = section.find("dpi=", at + 1)) {
            dpis.push_back(std::stoi(section.substr(at + 4)));
        }
        return dpis;
    };
    const auto range = [](int first, int last) {
        std::vector<int> values;
        for (int value = first; value <= last; ++value) values.push_back(value);
        return values;
    };
    // A limit keeps the most recent samples, so 20 of 25 drops positions 1 to 5. No limit, or one
    // at or above the count, keeps all of them.
    EXPECT_EQ(listedDPIs(20), range(6, 25));
    EXPECT_EQ(listedDPIs(std::nullopt), range(1, 25));
    EXPECT_EQ(listedDPIs(25), range(1, 25));
    EXPECT_EQ(listedDPIs(99), range(1, 25));
    EXPECT_EQ(listedDPIs(1), range(25, 25));
    // A limit of zero or below gives an empty section, while an empty list gives "- none" whatever
    // the limit.
    EXPECT_EQ(SupportDiagnostics::telemetrySamplesSection(model.telemetryDiagnostics(), 0), "");
    EXPECT_EQ(SupportDiagnostics::telemetrySamplesSection(model.telemetryDiagnostics(), -3), "");
    EXPECT_EQ(SupportDiagnostics::telemetrySamplesSection({}, 20), "- none");

    // The retained count covers all 25 samples, while the section under it starts with the sixth.
    const std::string text = SupportDiagnostics::diagnosticsText(model, {}, std::nullopt, 20, supportHost());
    EXPECT_NE(text.find("\n- Telemetry diagnostics retained: 25\n"), std::string::npos);
    EXPECT_NE(text.find("\n- Telemetry diagnostics:\n- 2026-03-01T09:00:06Z: "), std::string::npos);
}

TEST(SupportDiagnosticsTest, WakeRecoveryListsTheLastTwentyAndOnlyPresentParts) {
    WakeRecoveryLifecycleEvent bare;
    bare.kind = Kind::failed;
    bare.capturedAt = supportTime("2026-03-01T09:16:00Z");
    bare.generation = 9;
    EXPECT_EQ(SupportDiagnostics::wakeRecoveryEventLine(bare), "- 2026-03-01T09:16:00Z: kind=failed, generation=9");

    // Stage is clipped at 80 characters and the transport hash at 32. Each keeps the limit minus
    // 18 characters, since the marker "…[field truncated]" is 18 characters long: 81 stage
    // characters leave 62, and 33 hash characters leave 14. The hash prints before the stage.
    bare.stage = std::string(81, 's');
    bare.transportIdentityHash = std::string(33, 'h');
    EXPECT_EQ(SupportDiagnostics::wakeRecoveryEventLine(bare),
              "- 2026-03-01T09:16:00Z: kind=failed, generation=9, transportHash=" + std::string(14, 'h') +
                  "\u2026[field truncated], stage=" + std::string(62, 's') + "\u2026[field truncated]");

    // Twenty-three events with generations 1 to 23 and no optional parts.
    std::vector<WakeRecoveryLifecycleEvent> events;
    for (int generation = 1; generation <= 23; ++generation) {
        auto event = bare;
        event.stage.reset();
        event.transportIdentityHash.reset();
        event.generation = generation;
        events.push_back(event);
    }
    const std::string section = SupportDiagnostics::wakeRecoverySection(events);
    // The section keeps the last 20 events, generations 4 to 23, joined by line feeds with none
    // after the last, hence 19.
    EXPECT_TRUE(section.starts_with("- 2026-03-01T09:16:00Z: kind=failed, generation=4\n")) << section;
    EXPECT_TRUE(section.ends_with("generation=23")) << section;
    EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 19);
}

// clipField counts user-perceived characters and shows a line feed as " ↵ ", which itself counts
// as three characters.
TEST(SupportDiagnosticsTest, ClipFieldCountsCharactersAndShowsLineFeeds) {
    // A letter plus a combining accent: one character made of two code points.
    const std::string accent = "e\u0301";
    const struct {
        const char* name;
        std::string value;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"within the limit", "bolt", 80, "bolt"},
        {"exactly the limit", std::string(80, 'x'), 80, std::string(80, 'x')},
        {"one over", std::string(81, 'x'), 80, std::string(62, 'x') + "\u2026[field truncated]"},
        {"a device name of 130", std::string(130, 'n'), 120, std::string(102, 'n') + "\u2026[field truncated]"},
        {"line feeds become arrows", "MX\nMaster", 120, "MX \u21B5 Master"},
        {"the arrows count", "abc\ndef", 8, "\u2026[field truncated]"},
        {"accented letters are single characters", std::string(20, 'x') + accent + accent, 22,
         std::string(20, 'x') + accent + accent},
        {"never cut inside a character", std::string(2, 'x') + accent + std::string(20, 'y'), 21,
         "xx" + accent + "\u2026[field truncated]"},
        {"a limit below the marker's length", "too long for this", 10, "\u2026[field truncated]"},
    };
    // Over the limit, the limit minus 18 characters are kept before the marker, so 81 becomes 62,
    // and 130 against a limit of 120 becomes 102. "abc\ndef" is nine characters once the arrow is
    // in, which is over 8, and 8 minus 18 leaves no room, so only the marker remains, as with the
    // limit of 10. In the accent case, 23 characters against 21 keep three: "xx" and the whole
    // accented letter.
    for (const auto& c : cases) {
        const std::string clipped = SupportDiagnostics::clipField(c.value, c.limit);
        EXPECT_EQ(clipped, c.expected) << c.name;
        // Below 18 the marker alone is longer than the limit, so the exact-length check holds only
        // from 18 up.
        if (supportLength(c.value) > c.limit && c.limit >= 18) {
            EXPECT_EQ(supportLength(clipped), c.limit) << c.name;
        }
    }
}

// In header lines every control or line-separator character, line feeds included, becomes one
// space: the line feed, carriage return, escape, NEL and U+2028 give the spaces in "Evil Name  [2J
// end".
TEST(SupportDiagnosticsTest, DeviceSuppliedNamesStayOnTheirLine) {
    DeviceModel model;
    model.setDeviceName("Evil\nName\r\x1B[2J\u0085\u2028end");
    const std::vector<DeviceInfo> devices = {{std::nullopt, "Two\r\nLines", 0x4082, "bluetooth", true}};
    const std::string text =
        SupportDiagnostics::diagnosticsText(model, devices, std::nullopt, std::nullopt, supportHost());
    EXPECT_NE(text.find("\n- Active device: Evil Name  [2J  end\n"), std::string::npos) << text;
    // The CR LF pair in a runtime device name becomes two spaces.
    EXPECT_NE(text.find("\n- Runtime devices:\n- Two  Lines (PID 0x4082, bluetooth, connected=true)\n"),
              std::string::npos)
        << text;
    // No carriage return or line separator is left anywhere in the report.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
    EXPECT_EQ(text.find("\u2028"), std::string::npos);

    // In field lines a line feed becomes " ↵ " while other control characters, here a carriage
    // return and a bell, become single spaces; that yields "Thumb  ↵ wheel " before the colon.
    ButtonInfo control;
    control.name = "Thumb\r\nwheel\x07";
    EXPECT_TRUE(SupportDiagnostics::buttonControlLine(control).starts_with("- Thumb  \u21B5 wheel : CID="));

    auto sample = supportSample("2026-03-01T09:15:00Z");
    // The sample line follows the same rule: the line feed becomes an arrow and the tab a space.
    sample.deviceName = "A\nB\tC";
    EXPECT_NE(SupportDiagnostics::telemetrySampleLine(sample).find(", device=A \u21B5 B C, "), std::string::npos);
}

// The detail text never prints, and capability state and operations print only when set, with
// operations joined by '+'. The expected source comes from officialSourcesText itself, so these
// checks hold whatever that function returns.
TEST(SupportDiagnosticsTest, FeatureLinesPrintOptionalPartsOnlyWhenPresent) {
    KorvelFeatureParityItem plain;
    plain.feature = KorvelFeatureParity::receiverPairing;
    plain.status = KorvelFeatureParityStatus::unavailable;
    plain.detail = "not in the text";
    const std::string source = officialSourcesText(KorvelFeatureParity::receiverPairing);
    const std::string titleText(title(KorvelFeatureParity::receiverPairing));
    EXPECT_EQ(SupportDiagnostics::parityItemLine(plain), "- " + titleText + ": unavailable, source=" + source);

    auto detailed = plain;
    detailed.capabilityState = "expected";
    detailed.capabilityOperations = {DeviceCapabilityOperation::probe, DeviceCapabilityOperation::write};
    EXPECT_EQ(SupportDiagnostics::parityItemLine(detailed),
              "- " + titleText + ": unavailable, capability=expected, ops=probe+write, source=" + source);

    KorvelFeatureControlItem control;
    control.feature = KorvelFeatureParity::receiverPairing;
    control.status = KorvelFeatureParityStatus::partial;
    control.availability = KorvelFeatureControlAvailability::inspectable;
    EXPECT_EQ(SupportDiagnostics::controlPlanLine(control),
              "- " + titleText + ": inspectable, parity=partial, source=" + source);
    // Operations print even when no capability state is set.
    control.capabilityOperations = {DeviceCapabilityOperation::events};
    EXPECT_EQ(SupportDiagnostics::controlPlanLine(control),
              "- " + titleText + ": inspectable, parity=partial, ops=events, source=" + source);

    // Blockers show only title and status, one per line, and an empty list gives "- none".
    EXPECT_EQ(SupportDiagnostics::parityBlockersSection({}), "- none");
    EXPECT_EQ(SupportDiagnostics::parityBlockersSection({plain, detailed}),
              "- " + titleText + ": unavailable\n- " + titleText + ": unavailable");
}

// A missing short version becomes "0.0.0", and the build is added in parentheses only when it is
// present and non-empty.
TEST(SupportDiagnosticsTest, AppVersionText) {
    const struct {
        const char* name;
        ObservabilityBundle bundle;
        std::string expected;
    } cases[] = {
        {"no keys", {}, "0.0.0"},
        {"version and build", {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "57"}}, "1.4.2 (57)"},
        {"build without a version", {{"CFBundleVersion", "57"}}, "0.0.0 (57)"},
        {"an empty build", {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", ""}}, "1.4.2"},
        {"no build", {{"CFBundleShortVersionString", "1.4.2"}}, "1.4.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(SupportDiagnostics::appVersionText(c.bundle), c.expected) << c.name;
}

// The model's name wins when it is non-empty. Otherwise only the first runtime device's name is
// tried, so an empty first name gives the fallback even when a later device has a name.
TEST(SupportDiagnosticsTest, ActiveDeviceName) {
    const struct {
        const char* name;
        std::optional<std::string> modelName;
        std::vector<std::string> runtimeNames;
        std::string expected;
    } cases[] = {
        {"the model's name first", "MX Master 3S", {"Other"}, "MX Master 3S"},
        {"an empty model name falls through", "", {"MX Anywhere 3"}, "MX Anywhere 3"},
        {"no model name", std::nullopt, {"MX Anywhere 3", "Other"}, "MX Anywhere 3"},
        {"an empty first runtime name", std::nullopt, {"", "Other"}, "Unknown Logitech Device"},
        {"nothing", std::nullopt, {}, "Unknown Logitech Device"},
    };
    for (const auto& c : cases) {
        DeviceModel model;
        model.setDeviceName(c.modelName);
        std::vector<DeviceInfo> devices;
        for (const auto& name : c.runtimeNames) devices.push_back({std::nullopt, name, 0x4082, "bluetooth", true});
        EXPECT_EQ(SupportDiagnostics::activeDeviceName(model, devices), c.expected) << c.name;
    }
}

// Only the exact message from RuntimeErrorMessages counts. Related wording, a different letter
// case, other messages, and empty or absent text do not.
TEST(SupportDiagnosticsTest, InputMonitoringPermissionErrors) {
    const struct {
        std::optional<std::string> text;
        bool expected;
    } cases[] = {
        {RuntimeErrorMessages::inputMonitoringNotEnabled(), true},
        {"Permission denied", false},
        {"Korvel needs INPUT Monitoring", false},
        {RuntimeErrorMessages::noDeviceConnected, false},
        {"Operation not permitted", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInputMonitoringPermissionError(c.text), c.expected) << c.text.value_or("(none)");
}

// The note names count minus limit when the count is over a positive limit. No limit means nothing
// is omitted, a limit of zero or below omits every sample, and an empty list never gets a note.
TEST(SupportDiagnosticsTest, OlderSamplesNote) {
    const struct {
        std::size_t count;
        std::optional<int64_t> limit;
        std::optional<std::string> expected;
    } cases[] = {
        {26, 20, "- 6 older telemetry samples omitted"},
        {20, 20, std::nullopt},
        {3, 20, std::nullopt},
        {26, std::nullopt, std::nullopt},
        {4, 0, "- 4 older telemetry samples omitted"},
        {4, -2, "- 4 older telemetry samples omitted"},
        {0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SupportDiagnostics::olderSamplesNote(c.count, c.limit), c.expected) << c.count;
    }
}

// Text within the limit stays whole. Otherwise room = limit − marker − suffix; two fifths of the
// room, rounded down, lead and the rest trail, and a suffix the text ends with is put back last.
// For 20 digits, limit 15 and a 5-character marker, room is 10: 4 lead and 6 trail. With "NOTE" as
// suffix, room is 6: 2 lead and 4 trail from before the suffix.
TEST(SupportDiagnosticsTest, FitToBudget) {
    const std::string marker = "[cut]";
    const std::string digits = "0123456789abcdefghij"; // 20
    const struct {
        const char* name;
        std::string text;
        int64_t limit;
        std::optional<std::string> suffix;
        std::string expected;
    } cases[] = {
        {"within the limit", digits, 20, std::nullopt, digits},
        {"two fifths before the marker", digits, 15, std::nullopt, "0123[cut]efghij"},
        {"the suffix stays at the end", digits + "NOTE", 15, "NOTE", "01[cut]ghijNOTE"},
        {"a suffix the text does not end with is not kept", digits, 15, "NOTE", "0123[cut]efghij"},
        {"no room: the marker and the suffix", digits + "NOTE", 8, "NOTE", "[cut]NOTE"},
        {"a negative limit", digits, -5, std::nullopt, "[cut]"},
        {"an empty text", "", 0, std::nullopt, ""},
    };
    // When the room is negative, only the marker and a kept suffix remain, and a negative limit
    // without a suffix gives the marker alone. An empty text fits a zero limit unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(SupportDiagnostics::fitToBudget(c.text, c.limit, marker, c.suffix), c.expected) << c.name;
    }

    // Characters, not bytes: every accented letter is one.
    const std::string accented = "\u00e9e\u0301\u00e9e\u0301\u00e9e\u0301\u00e9e\u0301\u00e9e\u0301"; // 10
    // Ten characters against a limit of 9 with a one-character marker leave room 8: three lead and
    // five trail, each accented letter kept whole.
    EXPECT_EQ(SupportDiagnostics::fitToBudget(accented, 9, "|", std::nullopt),
              "\u00e9e\u0301\u00e9|e\u0301\u00e9e\u0301\u00e9e\u0301");
}

TEST(SupportDiagnosticsTest, BodyBudgetKeepsTheNoteAfterTheMarker) {
    const std::string note = "- 6 older telemetry samples omitted";
    const std::string body = std::string(20'000, 'b') + "\n" + note;
    const std::string marker = "\n- report truncated to fit email budget -\n";
    // The note is both the body's last line and the suffix, as the report itself uses it.
    const std::string fitted = SupportDiagnostics::fitToBudget(body, 16'000, marker, note);
    EXPECT_EQ(fitted.size(), 16'000u);
    // Room is 16,000 − 42 − 35 = 15,923, so 6,369 characters lead and 9,554 trail. The last
    // trailing character is the line feed before the note, which is why one 'b' fewer trails.
    const std::size_t room = 16'000 - marker.size() - note.size();
    EXPECT_EQ(fitted,
              std::string(room * 2 / 5, 'b') + marker + std::string(room - room * 2 / 5 - 1, 'b') + "\n" + note);
}

// The fixed template text that follows the diagnostics in every report body, up to the
// actual-behavior paragraph.
const std::string supportReportTail =
    "\n\n## Steps to Reproduce\n\n1.\n2.\n3.\n\n## Expected Behavior\n\nKorvel should show verified device settings "
    "and only expose controls supported by this mouse.\n\n## Actual Behavior\n\n";

// Samples one second apart with the default quality.
std::vector<TelemetryDiagnosticSample> supportSamples(int count) {
    std::vector<TelemetryDiagnosticSample> samples;
    for (int index = 0; index < count; ++index) {
        auto sample = supportSample("2026-03-01T09:00:00Z");
        sample.capturedAt += std::chrono::seconds(index);
        samples.push_back(sample);
    }
    return samples;
}

// The diagnostics as the body of a report carries them.
std::string supportBodyDiagnostics(const std::string& body) {
    // The diagnostics sit between the "## Diagnostics" heading and the blank line before "## Steps
    // to Reproduce"; callers pass a full report body, which has both.
    const std::string start = "\n## Diagnostics\n";
    const auto from = body.find(start) + start.size();
    return body.substr(from, body.find("\n\n## Steps to Reproduce") - from);
}

// With the quality set to stable and nothing over budget, the body is the description, the
// diagnostics listed with a limit of 20, the template tail and the stable paragraphs, and no
// truncation marker appears.
TEST(SupportDiagnosticsTest, IssueReportThatFitsCarriesTheWholeBody) {
    DeviceModel model;
    fillSupportMouse(model);
    model.setTelemetryQuality("stable");
    const auto host = supportHost();
    const std::string url = SupportDiagnostics::makeIssueReport(model, supportDevices, std::nullopt, host);

    // Spaces encode as %20 and brackets and colons are escaped; the line feed in the device name
    // appears as the UTF-8 bytes of the arrow.
    EXPECT_TRUE(url.starts_with("mailto:help@example.org?subject=%5BBug%5D%20Device%20telemetry%3A%20MX%20Master%20"
                                "%E2%86%B5%20"
                                "3S&body=%23%23%20Description%0AKorvel%20is%20"))
        << url;
    EXPECT_EQ(supportQueryValue(url, "subject"), "[Bug] Device telemetry: MX Master \u21B5 3S");
    const std::string expectedBody =
        "## Description\nKorvel is receiving stable telemetry from the connected Logitech device. Describe the "
        "unexpected behavior.\n\n## Diagnostics\n" +
        SupportDiagnostics::diagnosticsText(model, supportDevices, std::nullopt, 20, host) + supportReportTail +
        "Telemetry is stable. Describe what Korvel displayed or did incorrectly.\n\n## Screenshots\n\nDrag "
        "screenshots here if available.\n";
    EXPECT_EQ(supportQueryValue(url, "body"), expectedBody);
    EXPECT_EQ(url.find("truncated"), std::string::npos);
}

// Only the exact strings "stable" and "degraded" choose their own paragraphs. Any other quality,
// including other letter cases and an empty one, gets the unavailable wording in both the
// description and the actual-behavior paragraph.
TEST(SupportDiagnosticsTest, IssueReportParagraphsFollowTheExactQuality) {
    const std::string stable = "Korvel is receiving stable telemetry from the connected Logitech device. Describe the "
                               "unexpected behavior.";
    const std::string degraded = "Korvel is receiving partial telemetry from the connected Logitech device. Describe "
                                 "what is missing or incorrect.";
    const std::string other = "Korvel cannot read verified telemetry or settings from the connected Logitech device.";
    const struct {
        std::string quality;
        std::string description;
        std::string actual;
    } cases[] = {
        {"stable", stable, "Telemetry is stable. Describe what Korvel displayed or did incorrectly."},
        {"degraded", degraded, "Korvel reports some telemetry or settings as unavailable."},
        {"unavailable", other, "Korvel reports telemetry/settings as unavailable."},
        {"Stable", other, "Korvel reports telemetry/settings as unavailable."},
        {"DEGRADED", other, "Korvel reports telemetry/settings as unavailable."},
        {"", other, "Korvel reports telemetry/settings as unavailable."},
    };
    for (const auto& c : cases) {
        DeviceModel model;
        model.setTelemetryQuality(c.quality);
        const auto body =
            supportQueryValue(SupportDiagnostics::makeIssueReport(model, {}, std::nullopt, supportHost()), "body");
        ASSERT_TRUE(body) << c.quality;
        EXPECT_TRUE(body->starts_with("## Description\n" + c.description + "\n\n## Diagnostics\n")) << c.quality;
        EXPECT_TRUE(body->ends_with("\n\n## Actual Behavior\n\n" + c.actual +
                                    "\n\n## Screenshots\n\nDrag screenshots here if available.\n"))
            << c.quality;
    }
}

// With more than 20 samples, the omitted-samples note follows the screenshots line after a blank
// line; with 20 or fewer, nothing is added.
TEST(SupportDiagnosticsTest, IssueReportNotesOmittedSamples) {
    const struct {
        int samples;
        std::string ending;
    } cases[] = {
        {26, "Drag screenshots here if available.\n\n- 6 older telemetry samples omitted"},
        {21, "Drag screenshots here if available.\n\n- 1 older telemetry samples omitted"},
        {20, "Drag screenshots here if available.\n"},
        {0, "Drag screenshots here if available.\n"},
    };
    for (const auto& c : cases) {
        DeviceModel model;
        model.setTelemetryDiagnostics(supportSamples(c.samples));
        const auto body =
            supportQueryValue(SupportDiagnostics::makeIssueReport(model, {}, std::nullopt, supportHost()), "body");
        ASSERT_TRUE(body);
        EXPECT_TRUE(body->ends_with(c.ending)) << c.samples;
        const std::string diagnostics = supportBodyDiagnostics(*body);
        EXPECT_NE(diagnostics.find("- Telemetry diagnostics retained: " + std::to_string(c.samples) + "\n"),
                  std::string::npos);
        // Each listed sample line carries one 'Z' from its timestamp and no other line in this
        // report has one, so counting 'Z' gives the number of samples listed.
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), 'Z'), std::min(c.samples, 20)) << c.samples;
    }
}

// base is the diagnostics length with an empty override, so an override of length − base
// characters makes the diagnostics exactly length characters long.
TEST(SupportDiagnosticsTest, IssueReportDiagnosticsBudget) {
    DeviceModel model;
    fillSupportMouse(model);
    const auto host = supportHost();
    const std::size_t base = supportLength(SupportDiagnostics::diagnosticsText(model, supportDevices, "", 20, host));
    const auto reportDiagnostics = [&](std::size_t length) {
        const std::string override(length - base, 'x');
        const auto url = SupportDiagnostics::makeIssueReport(model, supportDevices, override, host);
        return std::pair(supportBodyDiagnostics(*supportQueryValue(url, "body")),
                         SupportDiagnostics::diagnosticsText(model, supportDevices, override, 20, host));
    };

    // At 12,000 characters the diagnostics fit, and the body carries them unchanged.
    const auto [whole, full] = reportDiagnostics(12'000);
    EXPECT_EQ(whole, full);

    // One more character forces a cut back to 12,000: the 47-character marker leaves room 11,953,
    // so 4,781 characters lead and 7,172 trail.
    const auto [shortened, longer] = reportDiagnostics(12'001);
    const std::string marker = "\n- diagnostics truncated to fit email budget -\n";
    const UserPerceivedText characters(longer);
    EXPECT_EQ(shortened, std::string(characters.leading(4'781)) + marker + std::string(characters.trailing(7'172)));
    EXPECT_EQ(supportLength(shortened), 12'000u);
}

// Each of the 12,000 characters is three UTF-8 bytes, so it takes nine URL characters, and the
// encoded body cannot fit in 48,000 even after the character budgets.
TEST(SupportDiagnosticsTest, IssueReportOverTheURLBudgetShrinksTheBodyAndKeepsTheNote) {
    DeviceModel model;
    model.setTelemetryDiagnostics(supportSamples(26));
    std::string override;
    for (int index = 0; index < 12'000; ++index) override += "\u6F22"; // nine characters once encoded
    const std::string url = SupportDiagnostics::makeIssueReport(model, {}, override, supportHost());

    // The URL is cut after encoding to just under 48,000, with its own marker instead of the
    // email-budget one, and the omitted-samples note still ends the body.
    EXPECT_LE(url.size(), 48'000u);
    EXPECT_GT(url.size(), 47'000u);
    const auto body = supportQueryValue(url, "body");
    ASSERT_TRUE(body);
    EXPECT_LT(supportLength(*body), 16'000u);
    EXPECT_NE(body->find("\n- report truncated after percent-encoding -\n"), std::string::npos);
    EXPECT_EQ(body->find("report truncated to fit email budget"), std::string::npos);
    EXPECT_TRUE(body->ends_with("\n- 6 older telemetry samples omitted")) << body->substr(body->size() - 200);
    // With no device name, the subject uses the fallback name.
    EXPECT_EQ(supportQueryValue(url, "subject"), "[Bug] Device telemetry: Unknown Logitech Device");
}

TEST(SupportDiagnosticsTest, MailtoSearchFindsTheLongestBodyThatFits) {
    std::string body;
    // 4,000 repeats of a four-character group (accented letter, space, line feed, x) plus the
    // note, so the encoded body is far longer than 20,000 characters.
    for (int index = 0; index < 4'000; ++index) body += "\u00e9 \nx";
    const std::string note = "- 2 older telemetry samples omitted";
    body += note;
    const std::string marker = "\n- report truncated after percent-encoding -\n";
    const std::string address = "help+korvel@example.org";
    const std::string subject = "[Bug] Device telemetry: a&b=c";

    // The '&' and '=' in the subject are escaped so they cannot split the query, and the '+' in
    // the address is kept as it is.
    const std::string url = SupportDiagnostics::makeMailtoURL(subject, body, 20'000, note, address);
    EXPECT_TRUE(
        url.starts_with("mailto:help+korvel@example.org?subject=%5BBug%5D%20Device%20telemetry%3A%20a%26b%3Dc&body="))
        << url.substr(0, 120);
    EXPECT_LE(url.size(), 20'000u);
    const auto fitted = supportQueryValue(url, "body");
    ASSERT_TRUE(fitted);
    // The body found equals fitToBudget at its own length, with the encoding marker and the note.
    // Together with the next check, which shows that one character more pushes the URL past the
    // limit, this shows the search finds the longest body that fits.
    const auto length = static_cast<int64_t>(supportLength(*fitted));
    EXPECT_EQ(*fitted, SupportDiagnostics::fitToBudget(body, length, marker, note));
    EXPECT_TRUE(fitted->ends_with(note));
    // One more character would not fit.
    EXPECT_GT(SupportDiagnostics::mailtoComponents(
                  subject, SupportDiagnostics::fitToBudget(body, length + 1, marker, note), address)
                  .size(),
              20'000u);

    // A body that fits is kept whole.
    EXPECT_EQ(SupportDiagnostics::makeMailtoURL(subject, "short body", 20'000, note, address),
              SupportDiagnostics::mailtoComponents(subject, "short body", address));
}

// When the subject alone leaves no room under the limit, the result is the bare address, and with
// an empty address that is just "mailto:".
TEST(SupportDiagnosticsTest, MailtoFallsBackToTheBareAddress) {
    const std::string subject(47'990, 's');
    EXPECT_EQ(SupportDiagnostics::makeMailtoURL(subject, "hello", 48'000, std::nullopt, "help@example.org"),
              "mailto:help@example.org");
    EXPECT_EQ(SupportDiagnostics::makeMailtoURL(subject, "", 48'000, std::nullopt, ""), "mailto:");
    EXPECT_EQ(SupportDiagnostics::supportMailURL("help@example.org"), "mailto:help@example.org");
}

// The subject clips the device name to 120 characters, keeping 102 whole accented letters and the
// marker, then percent-encodes it as UTF-8.
TEST(SupportDiagnosticsTest, IssueReportSubjectIsTheClippedDeviceNameEncoded) {
    const struct {
        const char* name;
        std::string deviceName;
        std::string encodedSubject;
    } cases[] = {
        {"reserved characters", "a&b=c?d#e", "%5BBug%5D%20Device%20telemetry%3A%20a%26b%3Dc%3Fd%23e"},
        {"a long name counts characters and never splits one",
         [] {
             std::string name;
             for (int index = 0; index < 130; ++index) name += "\u00e9";
             return name;
         }(),
         [] {
             std::string encoded = "%5BBug%5D%20Device%20telemetry%3A%20";
             for (int index = 0; index < 102; ++index) encoded += "%C3%A9";
             return encoded + "%E2%80%A6%5Bfield%20truncated%5D";
         }()},
    };
    for (const auto& c : cases) {
        DeviceModel model;
        model.setDeviceName(c.deviceName);
        auto host = supportHost();
        // An empty support address leaves "mailto:" directly followed by the query.
        host.supportAddress = "";
        const std::string url = SupportDiagnostics::makeIssueReport(model, {}, std::nullopt, host);
        EXPECT_TRUE(url.starts_with("mailto:?subject=" + c.encodedSubject + "&body=")) << c.name;
    }
}

// currentHost takes the permission states and the program path as given and fills in the rest from
// the running build and system.
TEST(SupportDiagnosticsTest, CurrentHostIsThisBuildOnThisSystem) {
    const auto host =
        SupportDiagnostics::currentHost(InputMonitoringState::denied, TrustState::granted, "/opt/korvel/bin/korvel");
    // The version is whatever mainObservabilityBundle holds, passed through appVersionText, so
    // this check holds for any build.
    EXPECT_EQ(host.appVersionText, SupportDiagnostics::appVersionText(mainObservabilityBundle()));
    EXPECT_EQ(host.bundleIdentifier, mainBundleIdentifier());
    EXPECT_EQ(host.applicationPath, "/opt/korvel/bin/korvel");
    EXPECT_EQ(host.inputMonitoring, InputMonitoringState::denied);
    EXPECT_EQ(host.accessibility, TrustState::granted);
    EXPECT_EQ(host.supportAddress, SupportDiagnostics::supportAddress());
    // The kernel's name and release, after the distribution's name when os-release gives one.
    EXPECT_NE(host.operatingSystemVersion.find("Linux "), std::string::npos) << host.operatingSystemVersion;
    // The OS text stays a single line, so it cannot break the report's line layout.
    EXPECT_EQ(host.operatingSystemVersion.find('\n'), std::string::npos);
}

} // namespace
} // namespace korvel::support_diagnostics_test
