// Round trips: requests built with HIDPPKit, answered by the simulated devices, replies parsed with
// HIDPPKit. Expectations come from the simulated device's state and profile.
#include "concurrency/VirtualClock.h"
#include "hidpp/Battery.h"
#include "hidpp/BoltPairing.h"
#include "hidpp/DPI.h"
#include "hidpp/DeviceName.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"
#include "hidpp/FeatureSet.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPP10Register.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"
#include "hidpp/ReceiverPairingParser.h"
#include "hidpp/WheelMode.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::hidpp_sim_round_trip_test {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::SimulatedMouse;
using sim::SimulatedMouseProfile;
using sim::SimulatedMouseState;
using sim::SimulatedReceiver;
using Family = SimulatedReceiver::Family;

// A mouse reached directly (Bluetooth) answers HID++ 2.0 at index 0xFF.
constexpr uint8_t directIndex = 0xFF;
// This is the receiver's own index for HID++ 1.0 register requests. It has the same value as
// directIndex but is used for a different kind of request.
constexpr uint8_t receiverIndex = 0xFF;
// These are HID++ 2.0 error codes that the simulated mouse returns. invalidArgument is for values
// it refuses; outOfRange is for a table entry past the end.
constexpr uint8_t invalidArgument = 0x02;
constexpr uint8_t outOfRange = 0x03;

// A host talking to one simulated mouse: each request gets exactly one synchronous reply.
class MouseClient {
public:
    // Each client owns one simulated mouse built from the profile, and every request goes to that
    // mouse at directIndex.
    explicit MouseClient(SimulatedMouseProfile profile = SimulatedMouseProfile::makeDefault())
        : mouse(std::make_shared<SimulatedMouse>(std::move(profile))) {}

    // The parsed reply, checked to answer the request as a client matches replies (feature index,
    // function, software id); an empty error reply when nothing usable came back.
    FAPResponse send(const Bytes& request) {
        const auto replies = mouse->answer(request, directIndex);
        // The mouse answers inside the call, so a non-zero delay would mean the reply timing
        // changed.
        EXPECT_EQ(replies.delay, Duration::zero());
        // Zero or several replies count as a failure. Returning the unanswered error lets the
        // caller's later checks fail instead of reading a reply that is not there.
        if (replies.reports.size() != 1) {
            ADD_FAILURE() << "expected one reply, got " << replies.reports.size();
            return unanswered();
        }
        // Parsing with directIndex rejects a reply that names any other device index.
        auto response = FAPResponse::parse(replies.reports.front(), directIndex);
        if (!response) {
            ADD_FAILURE() << "the reply does not parse";
            return unanswered();
        }
        // In an error reply, parse puts the failed feature index into the function and software id
        // nibbles, and the failed function byte into params[0]. Joining the nibbles again must
        // give request[2].
        if (response->isError) {
            // [0xFF, feature index, function byte, code]: the failed request's header comes back.
            EXPECT_EQ(response->functionID << 4 | response->softwareID, request[2]);
            EXPECT_EQ(response->params.at(0), request[3]);
        } else {
            // In a success reply, the feature index and the joined function and software id
            // nibbles must echo bytes 2 and 3 of the request.
            EXPECT_EQ(response->featureIndex, request[2]);
            EXPECT_EQ(response->functionID << 4 | response->softwareID, request[3]);
        }
        return *response;
    }

    // Parameters of a reply that must succeed.
    Bytes successParams(const Bytes& request) {
        const auto response = send(request);
        // A missing code prints as 0.
        EXPECT_FALSE(response.isError) << "error code " << int(response.errorCode.value_or(0));
        // An error gives empty bytes. The callers' size assertions, such as
        // ASSERT_FALSE(count.empty()), then catch it.
        return response.successParams().value_or(Bytes{});
    }

    // What a real client does first: the root feature's getFeature.
    std::optional<uint8_t> findFeature(uint16_t featureID) {
        // parseFeatureIndex returns nothing for index 0 and for an error reply, so an absent
        // feature comes back as nullopt.
        return FeatureIndexHelper::parseFeatureIndex(
            send(FeatureIndexHelper::makeGetFeatureRequest(directIndex, featureID)));
    }

    // state() returns a copy by value, so the tests read it again after each request to see what
    // that request changed.
    SimulatedMouseState state() const { return mouse->state(); }
    const SimulatedMouseProfile& profile() const { return mouse->profile(); }

    // The mouse is public so tests can call setState, setOnline and requestCount on it directly.
    std::shared_ptr<SimulatedMouse> mouse;

private:
    // The result has isError set and no errorCode. A comparison of errorCode against any code
    // therefore fails, and successParams gives nothing.
    static FAPResponse unanswered() {
        FAPResponse response;
        response.isError = true;
        return response;
    }
};

// The argument is a plain function pointer. Captureless lambdas convert to it, and each call edits
// a fresh default profile.
SimulatedMouseProfile profileWith(void (*change)(SimulatedMouseProfile&)) {
    auto profile = SimulatedMouseProfile::makeDefault();
    change(profile);
    return profile;
}

TEST(HIDPPSimRoundTripTest, RootMapsEveryFeatureIDToItsIndex) {
    // 40 features put 0x8061 at index 40, past the range of a nibble.
    MouseClient client(SimulatedMouseProfile::makeDefault().withFeatureCount(40).withFeature(0x8061));
    const auto& features = client.profile().features;
    ASSERT_EQ(features.size(), 41u);
    // Entry 0 is ROOT. Its lookup returns index 0, which reads as absent, as the first absent case
    // shows.
    for (size_t index = 1; index < features.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(client.findFeature(features[index].id), std::optional<uint8_t>(static_cast<uint8_t>(index)));
    }

    const struct {
        const char* name;
        uint16_t featureID;
    } absent[] = {
        {"root itself answers index 0", 0x0000},
        {"battery status 0x1000 is not in the table", 0x1000},
        {"mouse pointer 0x2200 is not in the table", 0x2200},
    };
    for (const auto& c : absent) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.findFeature(c.featureID), std::nullopt);
    }
}

// Ping is function 1 of feature index 0. The reply starts with the protocol major and minor
// version, then echoes the third parameter byte (0x5A).
TEST(HIDPPSimRoundTripTest, RootPingEchoesItsByteAfterTheProtocolVersion) {
    MouseClient client;
    const auto params = client.successParams(FAPRequest::build(directIndex, 0x00, 1, 1, {0x00, 0x00, 0x5A}));
    ASSERT_GE(params.size(), 3u);
    EXPECT_EQ(params[0], client.profile().protocolMajor);
    EXPECT_EQ(params[1], client.profile().protocolMinor);
    EXPECT_EQ(params[2], 0x5A);
}

TEST(HIDPPSimRoundTripTest, FeatureSetListsTheWholeTable) {
    // Setting the type byte of entry 3 to 0x40 checks that the type travels through the
    // feature-set reply.
    MouseClient client(profileWith([](SimulatedMouseProfile& p) { p.features[3].type = 0x40; })); // hidden
    const auto index = client.findFeature(0x0001);
    ASSERT_TRUE(index);
    const auto& features = client.profile().features;

    // The count leaves ROOT out; entry i is feature index i.
    const auto count = client.successParams(DPI::makeGetSensorCountRequest(directIndex, *index));
    ASSERT_FALSE(count.empty());
    // For example, a table of 41 entries reports a count of 40.
    EXPECT_EQ(count[0], features.size() - 1);

    for (size_t entry = 0; entry < features.size(); ++entry) {
        SCOPED_TRACE(entry);
        const auto parsed = FeatureSet::parseFeatureEntry(
            client.send(DeviceName::makeGetNameChunkRequest(directIndex, *index, static_cast<uint8_t>(entry))));
        EXPECT_EQ(parsed, (FeatureSetEntry{features[entry].id, features[entry].type}));
    }

    // Asking for entry number features.size() must give outOfRange, and parseFeatureEntry returns
    // nothing for that error.
    const auto pastTheEnd =
        client.send(DeviceName::makeGetNameChunkRequest(directIndex, *index, static_cast<uint8_t>(features.size())));
    EXPECT_EQ(pastTheEnd.errorCode, outOfRange);
    EXPECT_EQ(FeatureSet::parseFeatureEntry(pastTheEnd), std::nullopt);
}

// The names are 4, 16, 22 and 33 characters long, so they take 1, 1, 2 and 3 chunk requests at 16
// characters per chunk.
TEST(HIDPPSimRoundTripTest, DeviceNameIsReadInChunksUntilTheWholeName) {
    const struct {
        const char* name;
        std::string deviceName;
    } cases[] = {
        {"short", "M720"},
        {"exactly one chunk", "PRO X SUPERLIGHT"},
        {"two chunks", "G502 X PLUS LIGHTSPEED"},
        {"three chunks", "MX Master 3S for Business Edition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = SimulatedMouseProfile::makeDefault();
        profile.name = c.deviceName;
        MouseClient client(profile);
        const auto index = client.findFeature(0x0005);
        ASSERT_TRUE(index);

        // The length comes back from the request shaped by the sensor-count builder, sent to the
        // name feature's index.
        const auto length =
            DeviceName::parseNameLength(client.send(DPI::makeGetSensorCountRequest(directIndex, *index)));
        ASSERT_EQ(length, std::optional<uint8_t>(static_cast<uint8_t>(c.deviceName.size())));
        std::string name;
        // Each request passes the offset already read. The guard stops the loop after 32 requests
        // in case the name never completes, and an empty chunk ends it early.
        for (int guard = 0; name.size() < *length && guard < 32; ++guard) {
            const auto chunk = DeviceName::parseNameChunk(client.send(DeviceName::makeGetNameChunkRequest(
                                                              directIndex, *index, static_cast<uint8_t>(name.size()))),
                                                          *length - static_cast<int>(name.size()));
            ASSERT_TRUE(chunk);
            if (chunk->empty()) break;
            name += *chunk;
        }
        EXPECT_EQ(name, client.profile().name);
        // getFeature, the length, then one request per 16 characters.
        EXPECT_EQ(client.mouse->requestCount(), 2 + (c.deviceName.size() + 15) / 16);
    }
}

// The raw status byte maps to: 0 discharging, 1 charging, 2 slowRecharge, 3 charged, 4
// invalidBattery. A byte of 5 or more gives no status at all.
TEST(HIDPPSimRoundTripTest, BatteryStatusReportsTheMouseState) {
    const struct {
        const char* name;
        uint8_t percent;
        uint8_t status;
        std::optional<Battery::Status> expected;
    } cases[] = {
        {"discharging", 80, 0, Battery::Status{80, BatteryStatus::discharging}},
        {"charging when nearly empty", 4, 1, Battery::Status{4, BatteryStatus::charging}},
        {"empty", 0, 0, Battery::Status{0, BatteryStatus::discharging}},
        {"charged", 100, 3, Battery::Status{100, BatteryStatus::charged}},
        {"charging slowly", 50, 2, Battery::Status{50, BatteryStatus::slowRecharge}},
        {"charging error", 50, 4, Battery::Status{50, BatteryStatus::invalidBattery}},
        {"status beyond the table", 50, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MouseClient client;
        auto state = client.state();
        state.batteryPercent = c.percent;
        state.batteryStatus = c.status;
        // The state is set before any request, so the battery reply reflects the new percent and
        // status.
        client.mouse->setState(state);
        const auto index = client.findFeature(0x1004);
        ASSERT_TRUE(index);
        EXPECT_EQ(Battery::parseStatus(client.send(Battery::makeGetStatusRequest(directIndex, *index))), c.expected);
    }
}

// The list includes both ends and reaches `to` only when the distance is a whole number of steps:
// 200 to 950 by 50 gives 16 values.
std::vector<int> dpiSteps(int from, int to, int step) {
    std::vector<int> values;
    for (int dpi = from; dpi <= to; dpi += step) values.push_back(dpi);
    return values;
}

TEST(HIDPPSimRoundTripTest, AdjustableDPIListsTheRangeAndReadsBackEverySetting) {
    std::vector<int> twoRanges = dpiSteps(200, 950, 50);
    // The second range adds (32200 - 1000) / 400 + 1 = 79 values, from 1000 to 32200.
    for (const int dpi : dpiSteps(1000, 32200, 400)) twoRanges.push_back(dpi);
    const struct {
        const char* name;
        SimulatedMouseProfile profile;
        std::vector<int> expected;
    } cases[] = {
        {"default sensor, 200 to 8000 by 50", SimulatedMouseProfile::makeDefault(), dpiSteps(200, 8000, 50)},
        {"wide sensor, 100 to 25600 by 50", profileWith([](SimulatedMouseProfile& p) {
             p.dpiMinimum = 100;
             p.dpiMaximum = 25600;
             p.dpiDefault = 800;
         }),
         dpiSteps(100, 25600, 50)},
        {"coarse sensor, 400 to 4000 by 200", profileWith([](SimulatedMouseProfile& p) {
             p.dpiMinimum = 400;
             p.dpiMaximum = 4000;
             p.dpiStep = 200;
             p.dpiDefault = 1600;
         }),
         dpiSteps(400, 4000, 200)},
        {"two ranges up to 32200, the second by 400", profileWith([](SimulatedMouseProfile& p) {
             // The expected list reads each 0xE-prefixed word as the step for the range between
             // its neighbours, where 0x032 is 50 and 0x190 is 400. The first range stops at 950
             // because 1000 opens the second.
             p.dpiListWords = {200, 0xE032, 1000, 0xE190, 32200};
             p.dpiDefault = 1000;
         }),
         twoRanges},
        {"explicit values",
         profileWith([](SimulatedMouseProfile& p) {
             p.dpiListWords = {2600, 2650, 2700};
             p.dpiDefault = 2600;
         }),
         {2600, 2650, 2700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MouseClient client(c.profile);
        const auto& profile = client.profile();
        const auto index = client.findFeature(0x2201);
        ASSERT_TRUE(index);

        // The first byte of the count reply must equal the profile's sensor count.
        const auto count = client.successParams(DPI::makeGetSensorCountRequest(directIndex, *index));
        ASSERT_FALSE(count.empty());
        EXPECT_EQ(count[0], profile.dpiSensorCount);

        const auto list =
            DPI::parseSensorDPIList(client.send(DPI::makeGetSensorDPIListRequest(directIndex, *index, 0)));
        // The whole list for sensor 0 must match value for value before every entry is set.
        ASSERT_EQ(list, c.expected);

        // A read returns the current DPI from the state together with the profile's default.
        const auto get = DPI::makeGetSensorDPIRequest(directIndex, *index, 0);
        EXPECT_EQ(DPI::parseSensorDPI(client.send(get)),
                  (HIDPPParsing::SensorDPI{client.state().dpi, profile.dpiDefault}));
        // Each listed value must be accepted, stored in the state and read back. The builder
        // returns an optional, and it must produce a request for every listed value.
        for (const int dpi : list) {
            SCOPED_TRACE(dpi);
            const auto set = DPI::makeSetSensorDPIRequest(directIndex, *index, 0, dpi);
            ASSERT_TRUE(set);
            EXPECT_FALSE(client.send(*set).isError);
            EXPECT_EQ(client.state().dpi, dpi);
            EXPECT_EQ(DPI::parseSensorDPI(client.send(get)),
                      (HIDPPParsing::SensorDPI{client.state().dpi, profile.dpiDefault}));
        }
    }
}

// On the default 200 to 8000 by 50 sensor, 1625 lies 1425 above the minimum, which is 28.5 steps.
// 150 is below the minimum and 8050 is above the maximum.
TEST(HIDPPSimRoundTripTest, AdjustableDPIRejectsValuesOffTheSensorRange) {
    const struct {
        const char* name;
        int dpi;
    } cases[] = {
        {"off the step", 1625},
        {"below the minimum", 150},
        {"above the maximum", 8050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MouseClient client;
        const auto before = client.state().dpi;
        const auto index = client.findFeature(0x2201);
        ASSERT_TRUE(index);
        // The builder still makes these requests. The mouse is the one that refuses them, and it
        // leaves the DPI unchanged.
        const auto set = DPI::makeSetSensorDPIRequest(directIndex, *index, 0, c.dpi);
        ASSERT_TRUE(set);
        EXPECT_EQ(client.send(*set).errorCode, invalidArgument);
        EXPECT_EQ(client.state().dpi, before);
        EXPECT_EQ(DPI::parseSensorDPI(client.send(DPI::makeGetSensorDPIRequest(directIndex, *index, 0))),
                  (HIDPPParsing::SensorDPI{before, client.profile().dpiDefault}));
    }
}

// Every case runs from both starting states on a fresh mouse, so no case depends on the one before
// it.
TEST(HIDPPSimRoundTripTest, SmartShiftSetsEachModeAndReadsItBack) {
    using Shift = SimulatedMouseState::SmartShift;
    const struct {
        const char* name;
        Shift start;
    } starts[] = {
        {"from free spin", Shift{1, 10, 10}},
        {"from ratchet", Shift{2, 10, 10}},
    };
    const struct {
        const char* name;
        SmartShiftMode mode;
        std::optional<int> threshold;
        Shift after;
        SmartShiftState read;
    } cases[] = {
        {"free spin keeps the threshold", SmartShiftMode::freeSpin, std::nullopt, Shift{1, 10, 10},
         SmartShiftState{SmartShiftMode::freeSpin, std::nullopt}},
        {"smart shift at 30", SmartShiftMode::smartShift, 30, Shift{2, 30, 10},
         SmartShiftState{SmartShiftMode::smartShift, 30}},
        {"smart shift without a threshold", SmartShiftMode::smartShift, std::nullopt, Shift{2, 20, 10},
         SmartShiftState{SmartShiftMode::smartShift, 20}},
        {"smart shift above 49 is clamped", SmartShiftMode::smartShift, 80, Shift{2, 49, 10},
         SmartShiftState{SmartShiftMode::smartShift, 49}},
        {"ratcheted", SmartShiftMode::ratcheted, std::nullopt, Shift{2, 0xFF, 10},
         SmartShiftState{SmartShiftMode::ratcheted, 50}},
    };
    for (const auto& start : starts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(start.name) + ", " + c.name);
            MouseClient client;
            auto state = client.state();
            state.smartShift = start.start;
            client.mouse->setState(state);
            const auto index = client.findFeature(0x2110);
            ASSERT_TRUE(index);

            const auto set = client.send(WheelMode::makeSetSmartShiftRequest(directIndex, *index, c.mode, c.threshold));
            EXPECT_FALSE(set.isError);
            EXPECT_EQ(client.state().smartShift, c.after);
            // The read is sent with the report-rate-list builder only for its request shape,
            // addressed to the wheel feature's index.
            EXPECT_EQ(WheelMode::parseSmartShiftState(
                          client.send(PollingRate::makeGetReportRateListRequest(directIndex, *index))),
                      c.read);
        }
    }
}

// In the mode byte, bit 0 gives the first field, bit 1 the second and bit 2 the third, so 0x06
// reads as {false, true, true}.
TEST(HIDPPSimRoundTripTest, HiResWheelModeIsReadAndWritten) {
    const struct {
        const char* name;
        uint8_t modeByte;
        HiResWheelState expected;
    } cases[] = {
        {"everything off", 0x00, {false, false, false}},      {"target only", 0x01, {true, false, false}},
        {"high resolution only", 0x02, {false, true, false}}, {"inverted high resolution", 0x06, {false, true, true}},
        {"everything on", 0x07, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MouseClient client;
        const auto index = client.findFeature(0x2121);
        ASSERT_TRUE(index);

        auto state = client.state();
        state.hiResWheelMode = c.modeByte;
        client.mouse->setState(state);
        const auto get = PollingRate::makeGetReportRateRequest(directIndex, *index);
        EXPECT_EQ(WheelMode::parseHiResWheelState(client.send(get)), c.expected);

        // XOR with 0x07 flips all three bits, so the SET has to change each one. For example, 0x02
        // becomes 0x05, and the SET must bring it back to 0x02.
        state.hiResWheelMode = c.modeByte ^ 0x07;
        client.mouse->setState(state);
        EXPECT_FALSE(client.send(WheelMode::makeSetHiResWheelModeRequest(directIndex, *index, c.expected)).isError);
        EXPECT_EQ(client.state().hiResWheelMode, c.modeByte);
        EXPECT_EQ(WheelMode::parseHiResWheelState(client.send(get)), c.expected);
    }
}

// This builds function 2 with software id 1 and the control id high byte first, so 0x00C3 becomes
// 0x00, 0xC3.
Bytes getControlReportingRequest(uint8_t featureIndex, uint16_t cid) {
    return FAPRequest::build(directIndex, featureIndex, 2, 1,
                             {static_cast<uint8_t>(cid >> 8), static_cast<uint8_t>(cid & 0xFF)});
}

// Every control starts undiverted and without a remap. The reply for one index past the control
// list must be outOfRange.
TEST(HIDPPSimRoundTripTest, ReprogControlsDescribesEveryControl) {
    MouseClient client;
    const auto index = client.findFeature(0x1B04);
    ASSERT_TRUE(index);
    const auto& controls = client.profile().controls;

    EXPECT_EQ(
        HIDPPParsing::parseControlCount(client.successParams(DPI::makeGetSensorCountRequest(directIndex, *index))),
        std::optional<int>(static_cast<int>(controls.size())));
    for (size_t i = 0; i < controls.size(); ++i) {
        const auto& c = controls[i];
        SCOPED_TRACE(HIDPPParsing::controlName(c.cid));
        const auto info = HIDPPParsing::parseControlInfo(
            client.successParams(DeviceName::makeGetNameChunkRequest(directIndex, *index, static_cast<uint8_t>(i))));
        EXPECT_EQ(info, (HIDPPParsing::ControlInfo{c.cid, c.tid, c.flags, c.position, c.group, c.groupMask,
                                                   c.additionalFlags}));
        EXPECT_EQ(HIDPPParsing::parseControlReporting(client.successParams(getControlReportingRequest(*index, c.cid))),
                  (HIDPPParsing::ControlReporting{false, std::nullopt}));
    }
    EXPECT_EQ(
        client.send(DeviceName::makeGetNameChunkRequest(directIndex, *index, static_cast<uint8_t>(controls.size())))
            .errorCode,
        outOfRange);
}

// The state carries over from step to step. A refused step must leave the reporting state exactly
// as the step before left it.
TEST(HIDPPSimRoundTripTest, ReprogControlsDivertsRemapsAndClears) {
    using Reporting = SimulatedMouseState::ControlReporting;
    // Steps run in order on one mouse. Back, forward, middle click and the gesture button may be
    // remapped to groups 1 and 2; left and right click are neither divertable nor remappable.
    const struct {
        const char* name;
        uint16_t cid;
        std::optional<uint16_t> remapTo;
        bool divert;
        std::optional<uint8_t> error;
        Reporting after;
    } steps[] = {
        {"divert back", 0x0053, std::nullopt, true, std::nullopt, {true, false, 0x0000}},
        {"remap back to forward", 0x0053, 0x0056, true, std::nullopt, {true, false, 0x0056}},
        {"remap back to middle click, undiverted", 0x0053, 0x0052, false, std::nullopt, {false, false, 0x0052}},
        {"remap back to the gesture button (group 3)", 0x0053, 0x00C3, false, invalidArgument, {false, false, 0x0052}},
        {"divert without a target clears the remap", 0x0053, std::nullopt, true, std::nullopt, {true, false, 0x0000}},
        {"remap the gesture button to back", 0x00C3, 0x0053, true, std::nullopt, {true, false, 0x0053}},
        {"clear back", 0x0053, std::nullopt, false, std::nullopt, {false, false, 0x0000}},
        {"clear the gesture button", 0x00C3, std::nullopt, false, std::nullopt, {false, false, 0x0000}},
        {"divert left click", 0x0050, std::nullopt, true, invalidArgument, {false, false, 0x0000}},
        {"remap left click to right click", 0x0050, 0x0051, false, invalidArgument, {false, false, 0x0000}},
    };
    MouseClient client;
    const auto index = client.findFeature(0x1B04);
    ASSERT_TRUE(index);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto set = client.send(
            FAPRequest::build(directIndex, *index, 3, 1,
                              HIDPPParsing::makeSetControlReportingParams(step.cid, step.remapTo, step.divert)));
        // errorCode is nothing on success, so the steps that succeed expect nullopt.
        EXPECT_EQ(set.errorCode, step.error);
        const auto state = client.state().controls.at(step.cid);
        EXPECT_EQ(state, step.after);
        // A remap target of 0 means no remap and reads back as nullopt.
        const auto expected = HIDPPParsing::ControlReporting{
            state.diverted, state.remapTarget == 0 ? std::nullopt : std::optional<uint16_t>(state.remapTarget)};
        EXPECT_EQ(
            HIDPPParsing::parseControlReporting(client.successParams(getControlReportingRequest(*index, step.cid))),
            expected);
    }
}

// Decoding 0x8B gives bits 0, 1, 3 and 7, that is 1, 2, 4 and 8 ms, which are 1000, 500, 250 and
// 125 Hz.
TEST(HIDPPSimRoundTripTest, ReportRateListsGetsAndSetsTheInterval) {
    const struct {
        const char* name;
        uint8_t intervalList; // bit n: n + 1 ms
        PollingRate::RateList expected;
    } cases[] = {
        {"1, 2, 4 and 8 ms", 0x8B, {0x8B, {1000, 500, 250, 125}}},
        {"1 and 2 ms", 0x03, {0x03, {1000, 500}}},
        {"4 ms only", 0x08, {0x08, {250}}},
        {"8 ms only", 0x80, {0x80, {125}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = SimulatedMouseProfile::makeDefault();
        profile.reportIntervalList = c.intervalList;
        MouseClient client(profile);
        const auto index = client.findFeature(0x8060);
        ASSERT_TRUE(index);

        const auto list = PollingRate::parseReportRateList(
            client.send(PollingRate::makeGetReportRateListRequest(directIndex, *index)));
        ASSERT_EQ(list, c.expected);
        const auto get = PollingRate::makeGetReportRateRequest(directIndex, *index);
        // The rate read back is 1000 divided by the stored interval, so 4 ms gives 250 Hz.
        EXPECT_EQ(PollingRate::parseReportRateHz(client.send(get), list->mask),
                  1000 / client.state().reportIntervalMilliseconds);

        // The builder returns nothing for a rate missing from the mask, and that rate is skipped.
        // With 0x03 only 1000 and 500 Hz are sent.
        for (const int hz : {1000, 500, 250, 125}) {
            SCOPED_TRACE(hz);
            const auto set = PollingRate::makeSetReportRateRequest(directIndex, *index, hz, list->mask);
            const bool listed = std::ranges::find(c.expected.rates, hz) != c.expected.rates.end();
            ASSERT_EQ(set.has_value(), listed);
            if (!set) continue;
            EXPECT_FALSE(client.send(*set).isError);
            EXPECT_EQ(client.state().reportIntervalMilliseconds, 1000 / hz);
            EXPECT_EQ(PollingRate::parseReportRateHz(client.send(get), list->mask),
                      1000 / client.state().reportIntervalMilliseconds);
        }
    }
}

// Mask bit n stands for ratesByIndex[n], so 0x0048, with bits 3 and 6, gives 1000 and 8000 Hz.
TEST(HIDPPSimRoundTripTest, ExtendedReportRateListsGetsAndSetsTheRateIndex) {
    // Rate index n is the n-th of these.
    constexpr int ratesByIndex[] = {125, 250, 500, 1000, 2000, 4000, 8000};
    const struct {
        const char* name;
        uint16_t mask;
        PollingRate::RateList expected;
    } cases[] = {
        {"125 to 1000 Hz", 0x000F, {0x0F, {125, 250, 500, 1000}}},
        {"every rate", 0x007F, {0x7F, {125, 250, 500, 1000, 2000, 4000, 8000}}},
        {"1000 and 8000 Hz", 0x0048, {0x48, {1000, 8000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = SimulatedMouseProfile::makeDefault().withFeature(0x8061);
        profile.extendedReportRateMask = c.mask;
        MouseClient client(profile);
        const auto index = client.findFeature(0x8061);
        ASSERT_TRUE(index);

        const auto list = PollingRate::parseExtendedReportRateList(
            client.send(PollingRate::makeGetExtendedReportRateListRequest(directIndex, *index)));
        // The parsed mask keeps only the low byte, so 0x0048 is expected as 0x48.
        ASSERT_EQ(list, c.expected);
        const auto get = PollingRate::makeGetExtendedReportRateRequest(directIndex, *index);
        EXPECT_EQ(PollingRate::parseExtendedReportRateHz(client.send(get), list->mask),
                  ratesByIndex[client.state().extendedReportRateIndex]);

        for (size_t rateIndex = 0; rateIndex < std::size(ratesByIndex); ++rateIndex) {
            const int hz = ratesByIndex[rateIndex];
            SCOPED_TRACE(hz);
            const auto set = PollingRate::makeSetExtendedReportRateRequest(directIndex, *index, hz, list->mask);
            const bool listed = std::ranges::find(c.expected.rates, hz) != c.expected.rates.end();
            ASSERT_EQ(set.has_value(), listed);
            if (!set) continue;
            EXPECT_FALSE(client.send(*set).isError);
            // The stored rate index must be the rate's position in ratesByIndex.
            EXPECT_EQ(client.state().extendedReportRateIndex, rateIndex);
            EXPECT_EQ(PollingRate::parseExtendedReportRateHz(client.send(get), list->mask),
                      ratesByIndex[client.state().extendedReportRateIndex]);
        }
    }
}

// The raw state mode is 1 for onboard and 2 for host. Setting host twice checks that repeating the
// current mode is still acknowledged.
TEST(HIDPPSimRoundTripTest, OnboardProfilesModeIsSetAndReadBack) {
    MouseClient client;
    const auto index = client.findFeature(0x8100);
    ASSERT_TRUE(index);
    const auto get = OnboardProfiles::makeGetModeRequest(directIndex, *index);
    EXPECT_EQ(OnboardProfiles::parseMode(client.send(get)), onboardProfileModeFromRawValue(client.state().onboardMode));

    const struct {
        const char* name;
        OnboardProfileMode mode;
        uint8_t stateMode;
    } steps[] = {
        {"host", OnboardProfileMode::host, 2},
        {"host again", OnboardProfileMode::host, 2},
        {"back to onboard", OnboardProfileMode::onboard, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_FALSE(client.send(OnboardProfiles::makeSetModeRequest(directIndex, *index, step.mode)).isError);
        EXPECT_EQ(client.state().onboardMode, step.stateMode);
        EXPECT_EQ(OnboardProfiles::parseMode(client.send(get)), step.mode);
    }
}

// A receiver plugged into a bus, with the host's input-report handler collecting what it sends.
// Zero latency: replies arrive inside the write.
class ReceiverClient {
public:
    // The handler is installed before the receiver is plugged in. Reports sent while the client is
    // being set up are therefore collected too.
    explicit ReceiverClient(Family family) : receiver(SimulatedReceiver::make(clock, family)) {
        receiver->setInputReportHandler([this](Bytes report) { reports_.push_back(std::move(report)); });
        bus.plug(receiver);
    }
    // The destructor body runs before any member is destroyed. The handler, which writes into
    // reports_, is removed while reports_ still exists.
    ~ReceiverClient() { receiver->setInputReportHandler(nullptr); }

    std::vector<Bytes> exchange(const Bytes& request) {
        // Clearing first means only reports caused by this write are returned. Because replies
        // arrive inside the write, they are all present when it returns.
        reports_.clear();
        EXPECT_TRUE(receiver->writeOutputReport(request));
        return std::exchange(reports_, {});
    }

    // What the receiver sent on its own since the last exchange.
    std::vector<Bytes> take() { return std::exchange(reports_, {}); }

    // Any count other than one is recorded as a failure and empty bytes are returned, so the test
    // can go on.
    Bytes exchangeOne(const Bytes& request) {
        auto replies = exchange(request);
        if (replies.size() != 1) {
            ADD_FAILURE() << "expected one reply, got " << replies.size();
            return {};
        }
        return replies.front();
    }

    // A GET of the receiver-information register, parsed.
    std::optional<HIDPP10Register::Response> readInfo(std::initializer_list<uint8_t> params) {
        return HIDPP10Register::parseGetResponse(
            exchangeOne(HIDPP10Register::makeGetRequest(HIDPP10Register::receiverInfo, receiverIndex, params)),
            receiverIndex, HIDPP10Register::receiverInfo);
    }

    // The clock is declared before the receiver, so it is already constructed when the receiver's
    // initializer passes it to make().
    VirtualClock clock;
    sim::SimulatedHIDBus bus;
    std::shared_ptr<SimulatedReceiver> receiver;

private:
    std::vector<Bytes> reports_;
};

// An M720-like second mouse: 14-character name, no report interval in its pairing record.
std::shared_ptr<SimulatedMouse> secondMouse() {
    auto profile = SimulatedMouseProfile::makeDefault();
    profile.name = "M720 Triathlon";
    profile.wirelessProductID = 0x405E;
    profile.serial = {0x0A, 0x0B, 0x0C, 0x0D};
    // An interval of 0 makes the expected pairing record carry no interval at all (nullopt).
    profile.pairingReportIntervalMilliseconds = 0;
    return std::make_shared<SimulatedMouse>(profile);
}

// These sub-registers are addressed by base plus slot minus one, so slot 2 uses base + 1. Three
// reads, for pairing, serial and name, are combined into one record.
TEST(HIDPPSimRoundTripTest, ReadsUnifyingPairingRecords) {
    using Sub = HIDPP10Register::ReceiverInfoSubRegister;
    ReceiverClient client(Family::unifying);
    client.receiver->pair(2, SimulatedMouse::makeDefault());
    client.receiver->pair(5, secondMouse());

    const struct {
        const char* name;
        uint8_t slot;
        ReceiverPairingInfo expected;
    } cases[] = {
        {"default mouse", 2, {2, 0xB034, "MX Master 3S", 2, "12AB00FF", 8}},
        {"mouse without an interval", 5, {5, 0x405E, "M720 Triathlon", 2, "0A0B0C0D", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto offset = static_cast<uint8_t>(c.slot - 1);
        const auto pairing = client.readInfo({static_cast<uint8_t>(Sub::pairingInfo + offset)});
        const auto serial = client.readInfo({static_cast<uint8_t>(Sub::extendedPairingInfo + offset)});
        const auto name = client.readInfo({static_cast<uint8_t>(Sub::deviceName + offset)});
        ASSERT_TRUE(pairing && serial && name);
        ASSERT_FALSE(pairing->isError() || serial->isError() || name->isError());
        const auto info = ReceiverPairingParser::parsePairingInfo(
            pairing->payload, c.slot, ReceiverPairingParser::parseDeviceName(name->payload),
            ReceiverPairingParser::parseSerialNumber(serial->payload));
        EXPECT_EQ(info, c.expected);
    }

    // Slot 3 is empty.
    const auto empty = client.readInfo({static_cast<uint8_t>(Sub::pairingInfo + 2)});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->errorCode, 0x02);
}

// These sub-registers are addressed by base plus the slot itself, not slot minus one. The second
// name parameter, 0x01, asks for the first name part.
TEST(HIDPPSimRoundTripTest, ReadsBoltPairingRecords) {
    using Sub = HIDPP10Register::ReceiverInfoSubRegister;
    ReceiverClient client(Family::bolt);
    client.receiver->pair(2, SimulatedMouse::makeDefault());
    client.receiver->pair(5, secondMouse());

    const struct {
        const char* name;
        uint8_t slot;
        ReceiverPairingInfo expected;
    } cases[] = {
        {"default mouse", 2, {2, 0xB034, "MX Master 3S", 2, "12AB00FF", std::nullopt}},
        // Only the first name part (13 characters) is read.
        {"long name", 5, {5, 0x405E, "M720 Triathlo", 2, "0A0B0C0D", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = client.readInfo({static_cast<uint8_t>(Sub::boltDeviceName + c.slot), 0x01});
        const auto pairing = client.readInfo({static_cast<uint8_t>(Sub::boltPairingInfo + c.slot)});
        ASSERT_TRUE(pairing && name);
        ASSERT_FALSE(pairing->isError() || name->isError());
        EXPECT_EQ(ReceiverPairingParser::parseExtendedPairingInfo(
                      pairing->payload, c.slot, ReceiverPairingParser::parseBoltDeviceName(name->payload)),
                  c.expected);
    }

    const auto empty = client.readInfo({static_cast<uint8_t>(Sub::boltPairingInfo + 3)});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->errorCode, 0x02);
}

// For devicePairing SETs, the first parameter 0x01 opens the lock, 0x02 closes it, and 0x03
// followed by a slot unpairs that slot.
TEST(HIDPPSimRoundTripTest, PairingLockOpensClosesAndUnpairs) {
    {
        ReceiverClient client(Family::unifying);
        client.receiver->pair(2, SimulatedMouse::makeDefault());

        const auto set = [&](std::initializer_list<uint8_t> params) {
            const auto replies =
                client.exchange(HIDPP10Register::makeSetRequest(HIDPP10Register::devicePairing, receiverIndex, params));
            // The lambda returns nothing when no reply came back, which fails the ASSERT_TRUE that
            // follows.
            if (replies.empty()) return std::optional<HIDPP10Register::Response>();
            return HIDPP10Register::parseSetResponse(replies.front(), receiverIndex, HIDPP10Register::devicePairing);
        };

        const auto open = set({0x01, 0x00, 0x00});
        ASSERT_TRUE(open);
        EXPECT_FALSE(open->isError());
        EXPECT_TRUE(client.receiver->isPairingLockOpen());

        const auto close = set({0x02});
        ASSERT_TRUE(close);
        EXPECT_FALSE(close->isError());
        EXPECT_FALSE(client.receiver->isPairingLockOpen());

        const auto unpair = set({0x03, 0x02});
        ASSERT_TRUE(unpair);
        EXPECT_FALSE(unpair->isError());
        EXPECT_EQ(client.receiver->pairingRecord(2), std::nullopt);

        // Unpairing slot 4, where nothing is paired, fails with unknownDevice. The same reply also
        // parses as a HID++ 1.0 error meaning no device paired.
        const auto replies = client.exchange(
            HIDPP10Register::makeSetRequest(HIDPP10Register::devicePairing, receiverIndex, {0x03, 0x04}));
        ASSERT_EQ(replies.size(), 1u);
        const auto emptySlot =
            HIDPP10Register::parseSetResponse(replies.front(), receiverIndex, HIDPP10Register::devicePairing);
        ASSERT_TRUE(emptySlot);
        EXPECT_EQ(emptySlot->errorCode, HIDPP10ErrorResponse::Code::unknownDevice);
        const auto error = HIDPP10ErrorResponse::parse(replies.front(), receiverIndex);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isNoDevicePaired());
    }
}

// A Bolt receiver refuses 0xB2 and pairs through discovery, a pair request and the passkey.
TEST(HIDPPSimRoundTripTest, BoltReceiverDiscoversPairsAndUnpairsThroughItsOwnRegisters) {
    // Family::bolt refuses the devicePairing register with invalidAddress.
    ReceiverClient client(Family::bolt);
    const auto b2 = HIDPP10Register::makeSetRequest(HIDPP10Register::devicePairing, receiverIndex, {0x01, 0x00, 0x1E});
    const auto refused = HIDPP10ErrorResponse::parse(client.exchangeOne(b2), receiverIndex);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCode, HIDPP10ErrorResponse::Code::invalidAddress);

    auto profile = SimulatedMouseProfile::makeDefault();
    profile.wirelessProductID = 0x4082;
    // The passkey and the offered mouse must be set up before discovery starts, or the discovery
    // reports would not include the device.
    client.receiver->setPasskey("000613");
    client.receiver->offerForPairing(std::make_shared<SimulatedMouse>(profile));
    const auto discovery = client.exchange(BoltPairing::makeStartDiscoveryRequest(30));
    // Discovery returns four reports: the acknowledgement, a status saying discovery is on, and
    // two device parts that share one counter. Kind, address and authentication come from part 0;
    // the name comes from part 1.
    ASSERT_EQ(discovery.size(), 4u);
    EXPECT_TRUE(HIDPP10Register::parseSetResponse(discovery[0], receiverIndex, BoltPairing::discoveryRegister));
    EXPECT_EQ(BoltPairing::parseDiscoveryStatus(discovery[1]), (BoltPairing::DiscoveryStatus{true, 0}));
    const auto part0 = BoltPairing::parseDeviceDiscovery(discovery[2]);
    const auto part1 = BoltPairing::parseDeviceDiscovery(discovery[3]);
    ASSERT_TRUE(part0 && part1);
    EXPECT_EQ(part0->counter, part1->counter);
    EXPECT_EQ(part1->name, "MX Master 3S");
    const BoltPairing::DiscoveredDevice device{part0->counter, part0->kind, part0->address, part0->authentication,
                                               part1->name};
    EXPECT_EQ(device.kind, 2);
    // The mouse does not take the passkey by typing, so it is entered later as a sequence of
    // clicks.
    EXPECT_FALSE(device.entersPasskeyByTyping());

    const auto pairing = client.exchange(BoltPairing::makePairRequest(device));
    // The pair request returns four reports: the acknowledgement, a status saying discovery has
    // stopped, a lock-open status, and the passkey request.
    ASSERT_EQ(pairing.size(), 4u);
    const auto ack = HIDPP10Register::parseSetResponse(pairing[0], receiverIndex, BoltPairing::pairingRegister);
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->isError());
    EXPECT_EQ(BoltPairing::parseDiscoveryStatus(pairing[1]), (BoltPairing::DiscoveryStatus{false, 0}));
    EXPECT_EQ(BoltPairing::parsePairingStatus(pairing[2])->kind, BoltPairing::PairingStatus::Kind::lockOpen);
    const auto passkey = BoltPairing::parsePasskeyRequest(pairing[3]);
    ASSERT_EQ(passkey, "000613");

    const auto clicks = BoltPairing::passkeyClicks(*passkey);
    ASSERT_TRUE(clicks);
    // passkeyClicks gives the click sequence for the passkey. The outcome is not sent as a reply
    // to a request, so take() collects it.
    EXPECT_TRUE(client.receiver->enterPasskeyClicks(std::vector<bool>(clicks->begin(), clicks->end())));
    const auto outcome = client.take();
    ASSERT_FALSE(outcome.empty());
    EXPECT_EQ(BoltPairing::parsePairingStatus(outcome[0]),
              (BoltPairing::PairingStatus{BoltPairing::PairingStatus::Kind::paired, 1, 0}));
    // The paired status names slot 1, and the new record at slot 1 must carry the product id of
    // the offered profile.
    EXPECT_EQ(client.receiver->pairingRecord(1)->wirelessProductID, 0x4082);

    const auto unpairReplies = client.exchange(BoltPairing::makeUnpairRequest(1));
    ASSERT_FALSE(unpairReplies.empty());
    const auto unpaired =
        HIDPP10Register::parseSetResponse(unpairReplies.front(), receiverIndex, BoltPairing::pairingRegister);
    ASSERT_TRUE(unpaired);
    EXPECT_FALSE(unpaired->isError());
    EXPECT_EQ(client.receiver->pairingRecord(1), std::nullopt);
}

TEST(HIDPPSimRoundTripTest, ConnectionStateCountsAndAnnouncesPairedDevices) {
    ReceiverClient client(Family::unifying);
    // Connections are reported only once the host asks for them (wireless and software present).
    client.exchange(
        HIDPP10Register::makeSetRequest(HIDPP10Register::notificationFlags, receiverIndex, {0x00, 0x09, 0x00}));
    client.receiver->pair(2, SimulatedMouse::makeDefault());
    auto offline = secondMouse();
    offline->setOnline(false);
    client.receiver->pair(5, offline);

    const auto state = HIDPP10Register::parseGetResponse(
        client.exchangeOne(HIDPP10Register::makeGetRequest(HIDPP10Register::connectionState, receiverIndex)),
        receiverIndex, HIDPP10Register::connectionState);
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->isError());
    ASSERT_GE(state->payload.size(), 2u);
    // The mouse in slot 5 is offline, so only one of the two paired devices counts as connected.
    EXPECT_EQ(state->payload[1], 1); // one device connected

    // Bit 1 asks for every paired device to be announced again.
    const auto replies =
        client.exchange(HIDPP10Register::makeSetRequest(HIDPP10Register::connectionState, receiverIndex, {0x02}));
    // The reports are the acknowledgement followed by one announcement for each paired device, in
    // slot order 2 then 5, including the offline one.
    ASSERT_EQ(replies.size(), 3u);
    const auto ack = HIDPP10Register::parseSetResponse(replies[0], receiverIndex, HIDPP10Register::connectionState);
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->isError());
    // [0x10, slot, 0x41, protocol, kind | 0x40 when the link is down, product id low, high].
    EXPECT_EQ(replies[1], (Bytes{0x10, 0x02, 0x41, 0x04, 0x02, 0x34, 0xB0}));
    // Kind 0x02 OR 0x40 gives 0x42, marking the link as down. The product id goes out low byte
    // first, so 0x405E becomes 0x5E, 0x40.
    EXPECT_EQ(replies[2], (Bytes{0x10, 0x05, 0x41, 0x04, 0x42, 0x5E, 0x40}));
}

// Both families must forward HID++ 2.0 to the mouse paired in slot 2 and answer for slots 3 and 4
// themselves.
TEST(HIDPPSimRoundTripTest, ReceiverForwardsHIDPP20AndAnswersEmptyOrUnreachableSlots) {
    for (const auto family : {Family::unifying, Family::bolt}) {
        SCOPED_TRACE(family == Family::bolt ? "bolt" : "unifying");
        ReceiverClient client(family);
        const auto mouse = SimulatedMouse::makeDefault();
        client.receiver->pair(2, mouse);
        auto offline = secondMouse();
        offline->setOnline(false);
        client.receiver->pair(4, offline);

        // The paired mouse answers at its slot.
        const auto feature = FAPResponse::parseCheckingHIDPP10Error(
            client.exchangeOne(FeatureIndexHelper::makeGetFeatureRequest(2, 0x1004)), 2);
        ASSERT_TRUE(feature);
        const auto index = FeatureIndexHelper::parseFeatureIndex(*feature);
        // The index found through the receiver must equal the index the mouse's profile gives for
        // the feature.
        ASSERT_EQ(index, mouse->profile().featureIndex(0x1004));
        const auto battery =
            FAPResponse::parseCheckingHIDPP10Error(client.exchangeOne(Battery::makeGetStatusRequest(2, *index)), 2);
        ASSERT_TRUE(battery);
        EXPECT_EQ(Battery::parseStatus(*battery),
                  (Battery::Status{mouse->state().batteryPercent, BatteryStatus::discharging}));

        const struct {
            const char* name;
            uint8_t slot;
            uint8_t code;
            bool noDevicePaired;
            bool unreachable;
        } cases[] = {
            {"empty slot", 3, HIDPP10ErrorResponse::Code::unknownDevice, true, false},
            {"mouse switched off", 4, HIDPP10ErrorResponse::Code::resourceError, false, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto reply = client.exchangeOne(FeatureIndexHelper::makeGetFeatureRequest(c.slot, 0x1004));
            const auto error = HIDPP10ErrorResponse::parse(reply, c.slot);
            ASSERT_TRUE(error);
            // The failed request's feature index and function byte come back as sub id and address.
            EXPECT_EQ(error->deviceIndex, c.slot);
            // getFeature goes to feature index 0x00 with function byte 0x01, so those are the
            // values that come back.
            EXPECT_EQ(error->requestSubID, 0x00);
            EXPECT_EQ(error->requestAddress, 0x01);
            EXPECT_EQ(error->errorCode, c.code);
            EXPECT_EQ(error->isNoDevicePaired(), c.noDevicePaired);
            EXPECT_EQ(error->isDeviceUnreachable(), c.unreachable);
            // The same reply is a HID++ 1.0 error for the addressed slot, so the checking parse
            // throws rather than returning nothing.
            EXPECT_THROW(FAPResponse::parseCheckingHIDPP10Error(reply, c.slot), HIDPP10ErrorResponse);
        }
    }
}

} // namespace
} // namespace korvel::hidpp_sim_round_trip_test
