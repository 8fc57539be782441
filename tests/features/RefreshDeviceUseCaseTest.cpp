/*
 * Unit-tests RefreshDeviceUseCase against ScriptedHIDDeviceHandle, whose answers come from
 * FakeDevice, keyed by each request's feature index, at 30 ms of VirtualClock time each.
 * Outcomes::run installs a copy of the fake on the handle and runs execute to completion with the
 * chosen features, DPI list, rate mask and pairing interval. readFeatures then gives the order of
 * the reads sent. Case tables cover how each read outcome is recorded, which errors end the
 * refresh at once, what is thrown when nothing usable was read, DPI checks and the polling-rate
 * fallback. A backwards clock and a cancellation between reads come last.
 */
#include "features/RefreshDeviceUseCase.h"
#include "concurrency/CancellationError.h"
#include "concurrency/VirtualClock.h"
#include "features/TelemetryRefreshError.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::refresh_device_use_case_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;

// Every request and reply carries this index in byte 1; a reply with any other index is judged
// unusable.
constexpr uint8_t deviceIndex = 2;
// Feature indexes of the fake device.
constexpr uint8_t battery = 3, sensorDPI = 4, pointer = 5, reportRate = 6, extendedRate = 7;
// Tests pass subsets of this map to leave features undiscovered; a feature absent from the map is
// never requested.
const std::map<uint16_t, uint8_t> allFeatures = {
    {0x1004, battery}, {0x2201, sensorDPI}, {0x2200, pointer}, {0x8060, reportRate}, {0x8061, extendedRate}};

using Outcome = std::variant<HIDReport, std::exception_ptr>;

// Builds a 20-byte report: 0x11, device index, feature index, function byte, then the params from
// byte 4, so at most 16 params fit.
Outcome reply(uint8_t featureIndex, uint8_t functionByte, std::initializer_list<uint8_t> params,
              uint8_t index = deviceIndex) {
    HIDReport report(20, 0);
    report[0] = 0x11;
    report[1] = index;
    report[2] = featureIndex;
    report[3] = functionByte;
    std::copy(params.begin(), params.end(), report.begin() + 4);
    return report;
}
// Percent goes in byte 4 and status in byte 6, with byte 5 zero.
Outcome batteryReply(uint8_t percent, uint8_t status) { return reply(battery, 0x11, {percent, 0x00, status}); }
// Current and default DPI go big-endian into bytes 5-6 and 7-8 after a zero byte, so 1600 becomes
// 0x06, 0x40.
Outcome sensorReply(int current, int defaultDPI) {
    return reply(sensorDPI, 0x21,
                 {0x00, static_cast<uint8_t>(current >> 8), static_cast<uint8_t>(current),
                  static_cast<uint8_t>(defaultDPI >> 8), static_cast<uint8_t>(defaultDPI)});
}
Outcome pointerReply(int dpi) {
    // The pointer DPI goes big-endian into bytes 4-5; pointerReply(0) is judged unusable in the
    // DPI table.
    return reply(pointer, 0x01, {static_cast<uint8_t>(dpi >> 8), static_cast<uint8_t>(dpi), 0x00});
}
// One byte of interval in milliseconds; in the tests below 1 gives 1000 Hz, 2 gives 500 Hz and 8
// gives 125 Hz.
Outcome intervalReply(uint8_t milliseconds) { return reply(reportRate, 0x11, {milliseconds}); }
// A rate index; in the tests below 2 gives 500 Hz, 3 gives 1000 Hz and 6 gives 8000 Hz.
Outcome extendedReply(uint8_t rateIndex) { return reply(extendedRate, 0x21, {rateIndex}); }
// HID++ 2.0 error reply: [0x11, index, 0xFF, feature index, function byte, code].
Outcome errorReply(uint8_t featureIndex, uint8_t functionByte) {
    // The fixed error code 0x05 only has to make the reply unusable; the tests never check which
    // code it is.
    return reply(0xFF, featureIndex, {functionByte, 0x05});
}
// Stored as an exception so FakeDevice rethrows it, as a handle whose wait ran out would throw.
Outcome timedOut() { return std::make_exception_ptr(HIDError::timeout()); }
Outcome hidpp10Error(uint8_t code) {
    // A thrown HID++ 1.0 error for deviceIndex; the middle two values stay fixed and only the code
    // varies.
    return std::make_exception_ptr(HIDPP10ErrorResponse(deviceIndex, 0x81, 0x00, code));
}
// The receiver's short error as the transport delivers it: [0x10, index, 0x8F, sub id, address, code].
Outcome shortError(uint8_t index, uint8_t code) { return HIDReport{0x10, index, 0x8F, battery, 0x11, code, 0x00}; }

// Answers by feature index; a feature without an answer times out. Each answer takes 30 ms.
struct FakeDevice {
    // One outcome per feature index: a stored exception_ptr is rethrown, a stored report is
    // returned.
    std::map<uint8_t, Outcome> answers;
    // Null leaves time alone; Outcomes::run points it at its clock, so each diagnostic's duration
    // reads 30 ms.
    VirtualClock* clock = nullptr;

    HIDReport operator()(const HIDReport& request) const {
        // Time passes before the lookup, so a time-out or an error also costs 30 ms.
        if (clock) clock->advance(30ms);
        // Byte 2 of a request is its feature index.
        const auto found = answers.find(request[2]);
        if (found == answers.end()) throw HIDError::timeout();
        if (auto* error = std::get_if<std::exception_ptr>(&found->second)) std::rethrow_exception(*error);
        return std::get<HIDReport>(found->second);
    }
};

// Holds the scripted handle and the clock that run and readFeatures share; one Outcomes per case
// keeps requests from piling up across cases.
struct Outcomes {
    ScriptedHIDDeviceHandle handle;
    VirtualClock clock;

    DeviceSnapshot run(FakeDevice device, std::map<uint16_t, uint8_t> features = allFeatures,
                       std::vector<int> dpiList = {}, uint16_t mask = 0,
                       std::optional<int> pairingInterval = std::nullopt) {
        // device is a copy, so pointing it at this clock leaves the caller's FakeDevice untouched.
        device.clock = &clock;
        handle.respondWith(device);
        // runToEnd drives the coroutine to its snapshot or lets its error escape to the caller;
        // the defaults give mask 0 and no pairing interval.
        return runToEnd(RefreshDeviceUseCase{}.execute(handle, deviceIndex, std::move(features), std::move(dpiList),
                                                       mask, pairingInterval, clock));
    }

    // The feature index of every request, in order.
    std::vector<uint8_t> readFeatures() const {
        std::vector<uint8_t> indexes;
        for (const auto& request : handle.requests()) indexes.push_back(request.report[2]);
        return indexes;
    }
};

std::vector<std::string> labels(const DeviceSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& diagnostic : snapshot.readDiagnostics) result.push_back(diagnostic.label);
    return result;
}

// Returns the caught Error. Any other std::exception is reported and rethrown, and no exception at
// all fails the test and throws logic_error, since there is nothing to return.
template <typename Error>
Error thrownBy(std::function<void()> body) {
    try {
        body();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

TEST(RefreshDeviceUseCaseTest, FullRefreshSendsTheProtocolRequestsWithTheDefaultTimeout) {
    Outcomes o;
    FakeDevice device{
        {{battery, batteryReply(55, 1)}, {sensorDPI, sensorReply(1600, 1000)}, {extendedRate, extendedReply(3)}}};
    // Only battery, sensor DPI and extended rate answer; the pointer and the standard rate stay
    // unread because the empty DPI list accepts 1600 and the extended read succeeded.
    const auto snapshot = o.run(device);

    // Percent, status, current DPI, default DPI, rate, partial failures, diagnostics: status 1 is
    // charging, rate index 3 under mask 0 is 1000 Hz, and each read lasts the fake's 30 ms.
    const DeviceSnapshot expected{
        55,
        BatteryStatus::charging,
        1600,
        1000,
        1000,
        {},
        {
            {"battery", 0x1004, battery, true, 30.0, std::nullopt, std::nullopt},
            {"DPI", 0x2201, sensorDPI, true, 30.0, std::nullopt, std::nullopt},
            {"extended polling rate", 0x8061, extendedRate, true, 30.0, std::nullopt, std::nullopt},
        },
    };
    EXPECT_EQ(snapshot, expected);
    // Battery get status (function 1), sensor 0 get DPI (function 2), extended get rate (function 2).
    EXPECT_EQ(o.handle.sentReports(), (std::vector<HIDReport>{
                                          {0x11, 2, battery, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                          {0x11, 2, sensorDPI, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                          {0x11, 2, extendedRate, 0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                      }));
    for (const auto& request : o.handle.requests()) EXPECT_EQ(request.timeout, std::nullopt) << "handle's default";
}

// Time-outs and HID++ 1.0 errors get an error class and a specific text, whether thrown or
// delivered as a short 0x8F report for this index; every other bad reply is merely unusable.
TEST(RefreshDeviceUseCaseTest, EachReadOutcomeIsJudgedAndRecorded) {
    const struct {
        const char* name;
        Outcome answer;
        std::optional<std::string> failure;
        std::optional<std::string> errorClass;
    } cases[] = {
        {"usable", batteryReply(80, 3), std::nullopt, std::nullopt},
        {"HID++ 2.0 error reply", errorReply(battery, 0x11), "battery returned no usable telemetry", std::nullopt},
        {"reply of another device index", reply(battery, 0x11, {80, 0, 3}, 3), "battery returned no usable telemetry",
         std::nullopt},
        {"percent above 100", batteryReply(101, 0), "battery returned no usable telemetry", std::nullopt},
        {"unknown status", batteryReply(50, 7), "battery returned no usable telemetry", std::nullopt},
        {"short report that is no error", HIDReport{0x10, 2, 0x81, 0x00, 0, 0, 0},
         "battery returned no usable telemetry", std::nullopt},
        {"HID++ 1.0 error of another index", shortError(3, 0x09), "battery returned no usable telemetry", std::nullopt},
        {"time-out", timedOut(), "battery timed out", "HIDError.timeout"},
        {"HID++ 1.0 error 9", hidpp10Error(9), "battery failed: receiver reported HID++ 1.0 error 0x09",
         "HIDPP10ErrorResponse.0x09"},
        {"HID++ 1.0 error delivered as a report", shortError(deviceIndex, 0x0B),
         "battery failed: receiver reported HID++ 1.0 error 0x0B", "HIDPP10ErrorResponse.0x0B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcomes o;
        // A working standard rate read keeps the refresh alive whatever the battery did.
        const auto snapshot = o.run(FakeDevice{{{battery, c.answer}, {reportRate, intervalReply(1)}}},
                                    {{0x1004, battery}, {0x8060, reportRate}});
        // Two diagnostics, battery then standard polling rate, whatever the battery outcome was.
        ASSERT_EQ(snapshot.readDiagnostics.size(), 2u);
        const auto& diagnostic = snapshot.readDiagnostics[0];
        // valueRead is true exactly when the case expects no failure, and the snapshot keeps
        // percent and status only then.
        EXPECT_EQ(diagnostic.valueRead, !c.failure);
        EXPECT_EQ(diagnostic.failureDescription, c.failure);
        EXPECT_EQ(diagnostic.errorClass, c.errorClass);
        EXPECT_EQ(diagnostic.featureID, 0x1004);
        EXPECT_EQ(diagnostic.featureIndex, battery);
        EXPECT_EQ(snapshot.batteryPercent.has_value(), !c.failure);
        EXPECT_EQ(snapshot.batteryStatus.has_value(), !c.failure);
        EXPECT_EQ(snapshot.partialFailures,
                  c.failure ? std::vector<std::string>{*c.failure} : std::vector<std::string>{});
        EXPECT_EQ(snapshot.pollingRateHz, 1000);
    }
}

TEST(RefreshDeviceUseCaseTest, UntoleratedErrorsEndTheRefreshAtOnce) {
    const struct {
        const char* name;
        Outcome answer;
        std::string expected;
    } cases[] = {
        {"circuit open", std::make_exception_ptr(HIDError::circuitOpen()), HIDError::circuitOpen().what()},
        {"closed", std::make_exception_ptr(HIDError::closed()), HIDError::closed().what()},
        {"send failed", std::make_exception_ptr(HIDError::reportSendFailed(-536870212)),
         HIDError::reportSendFailed(-536870212).what()},
        {"already resumed", std::make_exception_ptr(HIDError::alreadyResumed()), HIDError::alreadyResumed().what()},
        {"cancelled", std::make_exception_ptr(CancellationError()), CancellationError().what()},
        {"any other error", std::make_exception_ptr(std::runtime_error("boom")), "boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcomes o;
        // Battery and DPI succeed; the pointer read (DPI outside the list) meets the error.
        FakeDevice device{{{battery, batteryReply(55, 1)}, {sensorDPI, sensorReply(1700, 1000)}, {pointer, c.answer}}};
        std::string thrown;
        try {
            // The list {1600} rejects the sensor's 1700, which is what makes the refresh read the
            // pointer feature.
            o.run(device, allFeatures, {1600});
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.expected);
        // allFeatures still holds both rate features, so stopping after the pointer shows the
        // error ended the refresh before them.
        EXPECT_EQ(o.readFeatures(), (std::vector<uint8_t>{battery, sensorDPI, pointer})) << "no read after it";
    }
    Outcomes o;
    // Here the error hits the very first read, and the caller gets the HIDError itself with its
    // code, not a summary.
    FakeDevice device{{{battery, std::make_exception_ptr(HIDError::circuitOpen())}}};
    const auto error = thrownBy<HIDError>([&] { o.run(device); });
    EXPECT_EQ(error.code(), HIDError::Code::circuitOpen);
}

TEST(RefreshDeviceUseCaseTest, VerdictWhenNothingUsableWasRead) {
    // Only the battery is read and it times out: the time-out, not the summary error.
    {
        Outcomes o;
        const auto error = thrownBy<HIDError>([&] { o.run(FakeDevice{}, {{0x1004, battery}}); });
        EXPECT_EQ(error.code(), HIDError::Code::timeout);
    }
    // The first tolerated error in read order wins, here the DPI read's.
    {
        Outcomes o;
        FakeDevice device{{{battery, errorReply(battery, 0x11)}, {sensorDPI, hidpp10Error(0x04)}}};
        const auto error = thrownBy<HIDPP10ErrorResponse>([&] {
            // Battery gets an unusable reply, DPI a thrown HID++ 1.0 error, and the unanswered
            // standard rate times out, which also rules out the pairing interval 8; of the two
            // errors kept, the DPI one came first.
            o.run(device, {{0x1004, battery}, {0x2201, sensorDPI}, {0x8060, reportRate}}, {}, 0, 8);
        });
        EXPECT_EQ(error.errorCode, 0x04);
        EXPECT_EQ(o.readFeatures(), (std::vector<uint8_t>{battery, sensorDPI, reportRate}));
    }
    // No read kept an error: the summary error lists every failure.
    {
        Outcomes o;
        FakeDevice device{{{battery, errorReply(battery, 0x11)},
                           {sensorDPI, errorReply(sensorDPI, 0x21)},
                           {reportRate, intervalReply(0)}}};
        const auto error = thrownBy<TelemetryRefreshError>([&] {
            // Mask 0x80 allows only 125 Hz, so interval 0 is unusable too, and all three reads
            // fail without an error being kept.
            o.run(device, {{0x1004, battery}, {0x2201, sensorDPI}, {0x8060, reportRate}}, {}, 0x80);
        });
        EXPECT_EQ(std::string(error.what()),
                  "No usable telemetry was read from the device: battery returned no usable telemetry; DPI returned "
                  "no usable telemetry; standard polling rate returned no usable telemetry");
        EXPECT_EQ(error.errorDescription(), error.what());
        EXPECT_EQ(error.failures().size(), 3u);
    }
    // With no failures the message ends in a period instead of a colon and a list.
    EXPECT_STREQ(TelemetryRefreshError({}).what(), "No usable telemetry was read from the device.");
    // A device without any of the features: an empty snapshot, not an error.
    {
        Outcomes o;
        // A default DeviceSnapshot: every value unset and no diagnostics.
        EXPECT_EQ(o.run(FakeDevice{}, {}), DeviceSnapshot{});
        EXPECT_TRUE(o.handle.requests().empty());
    }
}

TEST(RefreshDeviceUseCaseTest, SensorDPIIsCheckedAgainstTheDiscoveredList) {
    const std::map<uint16_t, uint8_t> withoutPointer = {{0x2201, sensorDPI}};
    const std::map<uint16_t, uint8_t> pointerOnly = {{0x2200, pointer}};
    const std::map<uint16_t, uint8_t> both = {{0x2201, sensorDPI}, {0x2200, pointer}};
    // An empty list accepts any value. A current DPI outside the list brings a pointer read when
    // that feature exists, and an in-list pointer value replaces it; otherwise the sensor's values
    // are kept with a failure each. A default outside the list is reported but kept, and with only
    // the pointer feature its value serves as both current and default.
    const struct {
        const char* name;
        std::map<uint16_t, uint8_t> features;
        std::vector<int> dpiList;
        std::map<uint8_t, Outcome> answers;
        std::optional<int> current;
        std::optional<int> defaultDPI;
        std::vector<std::string> failures;
        bool pointerRead;
    } cases[] = {
        {"empty list: taken as read", both, {}, {{sensorDPI, sensorReply(1600, 1000)}}, 1600, 1000, {}, false},
        {"current in the list, default not",
         both,
         {800, 1600},
         {{sensorDPI, sensorReply(1600, 1000)}},
         1600,
         1000,
         {"default DPI 1000 not present in discovered DPI list"},
         false},
        {"current outside, pointer inside",
         both,
         {800, 1000, 1600},
         {{sensorDPI, sensorReply(1700, 1000)}, {pointer, pointerReply(1600)}},
         1600,
         1000,
         {"DPI 1700 not present in discovered DPI list"},
         true},
        {"both outside, pointer inside",
         both,
         {800, 1600},
         {{sensorDPI, sensorReply(1700, 1200)}, {pointer, pointerReply(1600)}},
         1600,
         1200,
         {"DPI 1700 not present in discovered DPI list", "default DPI 1200 not present in discovered DPI list"},
         true},
        {"current outside, no pointer feature",
         withoutPointer,
         {1000, 1600},
         {{sensorDPI, sensorReply(1700, 1000)}},
         1700,
         1000,
         {"DPI 1700 not present in discovered DPI list"},
         false},
        {"pointer outside too",
         both,
         {1000, 1600},
         {{sensorDPI, sensorReply(1700, 1000)}, {pointer, pointerReply(3200)}},
         1700,
         1000,
         {"DPI 1700 not present in discovered DPI list", "mouse pointer DPI 3200 not present in discovered DPI list"},
         true},
        {"pointer unusable",
         both,
         {1600},
         {{sensorDPI, sensorReply(1700, 1700)}, {pointer, errorReply(pointer, 0x01)}},
         1700,
         1700,
         {"DPI 1700 not present in discovered DPI list", "mouse pointer DPI returned no usable telemetry"},
         true},
        {"only the pointer feature", pointerOnly, {800, 1600}, {{pointer, pointerReply(1600)}}, 1600, 1600, {}, true},
        {"sensor timed out, pointer used",
         both,
         {1600},
         {{pointer, pointerReply(1600)}},
         1600,
         1600,
         {"DPI timed out"},
         true},
        {"nothing usable",
         both,
         {1600},
         {{sensorDPI, errorReply(sensorDPI, 0x21)}, {pointer, pointerReply(0)}},
         std::nullopt,
         std::nullopt,
         {"DPI returned no usable telemetry", "mouse pointer DPI returned no usable telemetry"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcomes o;
        auto features = c.features;
        features[0x8060] = reportRate; // one usable read keeps the refresh from failing
        auto answers = c.answers;
        // Interval 8 gives a usable 125 Hz, and the rate read comes after every DPI read.
        answers[reportRate] = intervalReply(8);
        const auto snapshot = o.run(FakeDevice{answers}, features, c.dpiList);
        EXPECT_EQ(snapshot.currentDPI, c.current);
        EXPECT_EQ(snapshot.defaultDPI, c.defaultDPI);
        EXPECT_EQ(snapshot.partialFailures, c.failures);
        const auto read = o.readFeatures();
        // The pointer is read at most once, and only in the cases that expect it.
        EXPECT_EQ(std::count(read.begin(), read.end(), pointer), c.pointerRead ? 1 : 0);
        EXPECT_EQ(read.back(), reportRate);
    }
}

TEST(RefreshDeviceUseCaseTest, PollingRateFallsBackFromExtendedToStandardToPairingRecord) {
    const std::map<uint16_t, uint8_t> bothRates = {{0x1004, battery}, {0x8061, extendedRate}, {0x8060, reportRate}};
    const std::map<uint16_t, uint8_t> extendedOnly = {{0x1004, battery}, {0x8061, extendedRate}};
    const std::map<uint16_t, uint8_t> standardOnly = {{0x1004, battery}, {0x8060, reportRate}};
    const std::map<uint16_t, uint8_t> neither = {{0x1004, battery}};
    const std::string extendedUnusable = "extended polling rate returned no usable telemetry";
    const std::string standardUnusable = "standard polling rate returned no usable telemetry";
    // The extended rate comes first, then the standard rate only if the extended reply is unusable
    // or that feature is absent, then the pairing interval. A time-out or a HID++ 1.0 error stops
    // the chain, and each mask is judged with its own feature's meaning.
    const struct {
        const char* name;
        std::map<uint16_t, uint8_t> features;
        uint16_t mask;
        std::optional<int> pairingInterval;
        std::map<uint8_t, Outcome> answers;
        std::optional<int> rate;
        std::vector<std::string> labels; // after "battery"
        std::vector<std::string> failures;
    } cases[] = {
        {"extended rate", bothRates, 0x0F, 8, {{extendedRate, extendedReply(2)}}, 500, {"extended polling rate"}, {}},
        {"extended unusable, standard read",
         bothRates,
         0x0F,
         8,
         {{extendedRate, errorReply(extendedRate, 0x21)}, {reportRate, intervalReply(1)}},
         1000,
         {"extended polling rate", "standard polling rate"},
         {extendedUnusable}},
        {"extended timed out: no fallback",
         bothRates,
         0x0F,
         8,
         {{reportRate, intervalReply(1)}},
         std::nullopt,
         {"extended polling rate"},
         {"extended polling rate timed out"}},
        {"extended HID++ 1.0 error: no fallback",
         extendedOnly,
         0x0F,
         8,
         {{extendedRate, hidpp10Error(0x09)}},
         std::nullopt,
         {"extended polling rate"},
         {"extended polling rate failed: receiver reported HID++ 1.0 error 0x09"}},
        {"extended unusable, pairing record",
         extendedOnly,
         0x0F,
         8,
         {{extendedRate, errorReply(extendedRate, 0x21)}},
         125,
         {"extended polling rate", "receiver pairing polling interval"},
         {extendedUnusable}},
        {"both unusable, pairing record",
         bothRates,
         0x0F,
         4,
         {{extendedRate, errorReply(extendedRate, 0x21)}, {reportRate, errorReply(reportRate, 0x11)}},
         250,
         {"extended polling rate", "standard polling rate", "receiver pairing polling interval"},
         {standardUnusable, extendedUnusable}},
        {"standard timed out: no pairing record",
         standardOnly,
         0x8B,
         8,
         {},
         std::nullopt,
         {"standard polling rate"},
         {"standard polling rate timed out"}},
        {"no rate feature, 1 ms", neither, 0, 1, {}, 1000, {"receiver pairing polling interval"}, {}},
        {"no rate feature, 2 ms", neither, 0, 2, {}, 500, {"receiver pairing polling interval"}, {}},
        {"no rate feature, 3 ms", neither, 0, 3, {}, std::nullopt, {}, {}},
        {"no rate feature, 16 ms", neither, 0, 16, {}, std::nullopt, {}, {}},
        {"no rate feature, 0 ms", neither, 0, 0, {}, std::nullopt, {}, {}},
        {"no rate feature, no record", neither, 0, std::nullopt, {}, std::nullopt, {}, {}},
        {"mask 0 accepts every extended rate",
         extendedOnly,
         0,
         std::nullopt,
         {{extendedRate, extendedReply(6)}},
         8000,
         {"extended polling rate"},
         {}},
        {"extended rate outside its mask",
         extendedOnly,
         0x0F,
         std::nullopt,
         {{extendedRate, extendedReply(6)}},
         std::nullopt,
         {"extended polling rate"},
         {extendedUnusable}},
        // The mask belongs to 0x8061 here: 0x08 allows only 1000 Hz there. Read with 0x8060's
        // meaning it would deny 1000 Hz (bit 0) to the standard read.
        {"0x8061 mask is not used for 0x8060",
         bothRates,
         0x08,
         std::nullopt,
         {{extendedRate, extendedReply(0)}, {reportRate, intervalReply(0)}},
         1000,
         {"extended polling rate", "standard polling rate"},
         {extendedUnusable}},
        {"0x8060 mask, 125 Hz only (bit 7): interval 0 is not 1000 Hz",
         standardOnly,
         0x80,
         std::nullopt,
         {{reportRate, intervalReply(0)}},
         std::nullopt,
         {"standard polling rate"},
         {standardUnusable}},
        {"0x8060 mask with bit 0: interval 0 is 1000 Hz",
         standardOnly,
         0x01,
         std::nullopt,
         {{reportRate, intervalReply(0)}},
         1000,
         {"standard polling rate"},
         {}},
        {"0x8060 interval 2 ms",
         standardOnly,
         0x8B,
         std::nullopt,
         {{reportRate, intervalReply(2)}},
         500,
         {"standard polling rate"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcomes o;
        auto answers = c.answers;
        // A usable battery read in every case keeps the refresh from throwing, so only the rate
        // outcome differs.
        answers[battery] = batteryReply(40, 0);
        const auto snapshot = o.run(FakeDevice{answers}, c.features, {}, c.mask, c.pairingInterval);
        // Pairing intervals 1, 2, 4 and 8 give 1000, 500, 250 and 125 Hz; 0, 3 and 16 give no rate
        // and no diagnostic.
        EXPECT_EQ(snapshot.pollingRateHz, c.rate);
        auto expectedLabels = c.labels;
        expectedLabels.insert(expectedLabels.begin(), "battery");
        EXPECT_EQ(labels(snapshot), expectedLabels);
        EXPECT_EQ(snapshot.partialFailures, c.failures);
        // One battery request plus one per rate read; the pairing interval costs no exchange, so
        // "both unusable" sends 3.
        EXPECT_EQ(o.handle.requests().size(), 1 + std::count_if(c.labels.begin(), c.labels.end(), [](const auto& l) {
                                                  return l != "receiver pairing polling interval";
                                              }));
    }
}

TEST(RefreshDeviceUseCaseTest, PairingIntervalAloneGivesTheRateWithoutAnExchange) {
    Outcomes o;
    // Interval 8 gives 125 Hz; its diagnostic has no feature ID or index and lasts 0 ms, since
    // nothing is sent.
    const auto snapshot = o.run(FakeDevice{}, {}, {}, 0, 8);
    DeviceSnapshot expected;
    expected.pollingRateHz = 125;
    expected.readDiagnostics = {
        {"receiver pairing polling interval", std::nullopt, std::nullopt, true, 0, std::nullopt, std::nullopt}};
    EXPECT_EQ(snapshot, expected);
    EXPECT_TRUE(o.handle.requests().empty());
}

// A clock that steps back by a second on every reading.
class BackwardsClock final : public Clock {
public:
    // Each call subtracts a second before returning, so every reading is earlier than the one
    // before it.
    Instant now() const override { return current_ -= 1s; }
    // Throws so that the test fails if the refresh schedules a timer on this clock.
    TimerToken schedule(Instant, std::function<void()>) override { throw std::logic_error("no timers here"); }

private:
    // Starts an hour past Instant{}, leaving room for 3600 readings before reaching it.
    mutable Instant current_ = Instant{} + 1h;
};

TEST(RefreshDeviceUseCaseTest, ClockSteppingBackGivesZeroDuration) {
    ScriptedHIDDeviceHandle handle;
    // One battery reply; no other feature is in the map passed below.
    handle.reply(std::get<HIDReport>(batteryReply(60, 0)));
    BackwardsClock clock;
    const auto snapshot =
        runToEnd(RefreshDeviceUseCase{}.execute(handle, deviceIndex, {{0x1004, battery}}, {}, 0, std::nullopt, clock));
    ASSERT_EQ(snapshot.readDiagnostics.size(), 1u);
    // The readings around the read come out 1 s apart in reverse, a negative duration that is
    // reported as 0 ms.
    EXPECT_EQ(snapshot.readDiagnostics[0].durationMilliseconds, 0.0);
}

TEST(RefreshDeviceUseCaseTest, CancellationBetweenReadsEndsTheRefresh) {
    // Cancelled from the battery answer, the cancellation lands while the DPI read is on its way:
    // that reply still arrives, no further read is sent and the caller gets the cancellation error.
    asio::io_context io;
    ScriptedHIDDeviceHandle handle;
    VirtualClock clock;
    Task<DeviceSnapshot> task;
    const FakeDevice device{{{battery, batteryReply(55, 1)}, {sensorDPI, sensorReply(1600, 1000)}}};
    handle.respondWith([&](const HIDReport& request) {
        if (request[2] == battery) task.cancel();
        return device(request);
    });
    task = spawnTask(io.get_executor(),
                     RefreshDeviceUseCase{}.execute(handle, deviceIndex, allFeatures, {}, 0, std::nullopt, clock));
    // Runs the refresh until no work is left.
    io.run();
    bool cancelled = false;
    // A second coroutine awaits the finished task's value, which rethrows the stored
    // CancellationError.
    spawnTask(io.get_executor(), [](Task<DeviceSnapshot> t, bool& out) -> asio::awaitable<void> {
        try {
            co_await t.value();
        } catch (const CancellationError&) {
            out = true;
        }
    }(task, cancelled));
    // asio requires restart after run has returned before run can be called again.
    io.restart();
    io.run();
    EXPECT_TRUE(cancelled);
    // Battery and DPI only; allFeatures would otherwise have led on to the pointer or rate reads.
    ASSERT_EQ(handle.requests().size(), 2u);
    EXPECT_EQ(handle.requests()[1].report[2], sensorDPI);
}

} // namespace
} // namespace korvel::refresh_device_use_case_test
