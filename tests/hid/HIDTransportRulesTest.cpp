/*
 * Table tests for the transport rules that need no device. They cover how a report is framed for a
 * transport, which replies match a pending request by their header bytes, and how results with or
 * without an errno become error texts and IOReturn kinds. They also cover how a device reference
 * derives its identity and properties. PropertyDevice serves only the properties in a map and
 * refuses every I/O call, so HIDDeviceRef can be checked without opening anything.
 */
#include "hid/HIDDeviceRef.h"
#include "hid/HIDError.h"
#include "hid/HIDReportFraming.h"
#include "hid/HIDReportResponsePolicy.h"
#include "hid/HIDTransport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>

namespace korvel::hid_transport_rules_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a report of count zero bytes, to be patched byte by byte.
Bytes zeros(std::size_t count) { return Bytes(count, 0); }

TEST(HIDReportFramingTest, ShapesReportsForTheTransport) {
    Bytes longRequest = zeros(20);
    longRequest[0] = 0x11;
    Bytes tooLong = zeros(21);
    tooLong[0] = 0x11;
    // A 7-byte short request with report id 0x10. shortAsLong holds the same bytes padded with
    // zeros to 20, with the id rewritten to 0x11, which is what long-only framing must produce
    // from it.
    const Bytes shortRequest = {0x10, 0x01, 0x81, 0x02, 0x0A, 0x0B, 0x0C};
    Bytes shortAsLong = zeros(20);
    std::copy(shortRequest.begin(), shortRequest.end(), shortAsLong.begin());
    shortAsLong[0] = 0x11;
    // Under shortAndLong a report passes unchanged, even at 21 bytes or with id 0x20. Under
    // longOnly a 20-byte long report passes, a short one is widened, and a 21-byte report or any
    // other id gives nullopt. An empty report gives nullopt under both.
    const struct {
        const char* name;
        HIDReportFraming framing;
        Bytes report;
        std::optional<Bytes> expected;
    } cases[] = {
        {"empty, receiver", HIDReportFraming::shortAndLong, {}, std::nullopt},
        {"empty, Bluetooth", HIDReportFraming::longOnly, {}, std::nullopt},
        {"21 bytes, receiver", HIDReportFraming::shortAndLong, tooLong, tooLong},
        {"report id 0x20, receiver", HIDReportFraming::shortAndLong, {0x20, 0x01}, Bytes{0x20, 0x01}},
        {"21 bytes, Bluetooth", HIDReportFraming::longOnly, tooLong, std::nullopt},
        {"long, Bluetooth", HIDReportFraming::longOnly, longRequest, longRequest},
        {"short, Bluetooth", HIDReportFraming::longOnly, shortRequest, shortAsLong},
        {"report id 0x20, Bluetooth", HIDReportFraming::longOnly, {0x20, 0x01}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HIDReportFramingRules::frame(c.framing, c.report), c.expected);
    }
    // accepts filters incoming report ids. Long-only takes 0x11 and rejects the short 0x10, while
    // shortAndLong accepts any id, even 0x42.
    EXPECT_TRUE(HIDReportFramingRules::accepts(HIDReportFraming::longOnly, 0x11));
    EXPECT_FALSE(HIDReportFramingRules::accepts(HIDReportFraming::longOnly, 0x10));
    EXPECT_TRUE(HIDReportFramingRules::accepts(HIDReportFraming::shortAndLong, 0x42));
    // The transport name is compared exactly. Only the exact string selects longOnly, while a
    // lowercased name or no transport at all falls back to shortAndLong.
    EXPECT_EQ(HIDReportFramingRules::forTransport("Bluetooth Low Energy"), HIDReportFraming::longOnly);
    EXPECT_EQ(HIDReportFramingRules::forTransport("bluetooth low energy"), HIDReportFraming::shortAndLong);
    EXPECT_EQ(HIDReportFramingRules::forTransport(std::nullopt), HIDReportFraming::shortAndLong);
}

TEST(HIDReportResponsePolicyTest, MatchesRepliesByHeader) {
    // The short request is id 0x10 to index 0x01 with sub-id 0x81. longToFF and longTo01 differ
    // only in index and carry software id 1 in the low nibble of byte 3.
    const Bytes shortRequest = {0x10, 0x01, 0x81, 0x02, 0x00, 0x00, 0x00};
    const Bytes longToFF = {0x11, 0xFF, 0x02, 0x11, 0x00};
    const Bytes longTo01 = {0x11, 0x01, 0x02, 0x11, 0x00};
    // A reply matches on device index (or its bitwise inverse, so 0x01 and 0xFE) and on the header
    // bytes, and a short request may be answered long. An error reply needs at least six bytes:
    // the five-byte 1.0 and 2.0 errors fail and the six-byte ones pass. A long reply must keep the
    // software id, so 0x12 does not answer 0x11. A 1.0 error answers a long request only with
    // acceptHIDPP10 set, and even then not for index 0xFF.
    const struct {
        const char* name;
        std::optional<Bytes> request;
        Bytes reply;
        bool acceptHIDPP10;
        bool expected;
    } cases[] = {
        {"short, same index", shortRequest, {0x10, 0x01, 0x81, 0x02, 0x05}, false, true},
        {"short, inverted index", shortRequest, {0x10, 0xFE, 0x81, 0x02, 0x05}, false, true},
        {"short answered long", shortRequest, {0x11, 0x01, 0x81, 0x02, 0x05}, false, true},
        {"short, 1.0 error of 5 bytes", shortRequest, {0x10, 0x01, 0x8F, 0x81, 0x02}, false, false},
        {"short, 1.0 error of 6 bytes", shortRequest, {0x10, 0x01, 0x8F, 0x81, 0x02, 0x03}, false, true},
        {"long to 0xFF, reply from 0x00", longToFF, {0x11, 0x00, 0x02, 0x11}, false, false},
        {"long, 2.0 error of 5 bytes", longTo01, {0x11, 0x01, 0xFF, 0x02, 0x11}, false, false},
        {"long, 2.0 error of 6 bytes", longTo01, {0x11, 0x01, 0xFF, 0x02, 0x11, 0x05}, false, true},
        {"long, other software id", longTo01, {0x11, 0x01, 0x02, 0x12}, false, false},
        {"long, 1.0 error without the flag", longTo01, {0x10, 0x01, 0x8F, 0x02, 0x11, 0x09}, false, false},
        {"long, 1.0 error with the flag", longTo01, {0x10, 0x01, 0x8F, 0x02, 0x11, 0x09}, true, true},
        {"long, 1.0 error from index 0xFF", longToFF, {0x10, 0xFF, 0x8F, 0x02, 0x11, 0x09}, true, false},
        // A long register write to the receiver is acknowledged or refused in a short report.
        {"long register write, short acknowledgement",
         Bytes{0x11, 0xFF, 0x82, 0xC1, 0x03, 0x02},
         {0x10, 0xFF, 0x82, 0xC1, 0x00, 0x00, 0x00},
         false,
         true},
        {"long register write, 1.0 error",
         Bytes{0x11, 0xFF, 0x82, 0xC1, 0x03, 0x02},
         {0x10, 0xFF, 0x8F, 0x82, 0xC1, 0x03},
         false,
         true},
        {"long register write, other register",
         Bytes{0x11, 0xFF, 0x82, 0xC1, 0x03, 0x02},
         {0x10, 0xFF, 0x82, 0xC0, 0x00, 0x00, 0x00},
         false,
         false},
        {"3-byte reply", shortRequest, {0x10, 0x01, 0x81}, false, false},
        {"3-byte request", Bytes{0x10, 0x01, 0x81}, {0x10, 0x01, 0x81, 0x02}, false, false},
        {"no request", std::nullopt, {0x10, 0x01, 0x81, 0x02}, false, false},
        {"other request report id", Bytes{0x20, 0x01, 0x81, 0x02}, {0x20, 0x01, 0x81, 0x02}, false, false},
    };
    // The last rows never match: a reply or request under four bytes, no request at all, or a
    // request id other than 0x10 or 0x11, even when the reply repeats it byte for byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HIDReportResponsePolicy::matches(c.request, c.reply, c.acceptHIDPP10), c.expected);
    }
}

// A failed call on a node reads as the system named its errno, with the node's path; the kind
// callers test on (a permission refusal above all) follows the errno.
TEST(HIDErrorTest, TextsNameTheErrnoAsItWasAndTheNode) {
    // The reason names the errno the way the system words it, with the symbolic name in
    // parentheses. The kind follows the errno. EPERM and EACCES mean not permitted, and ENOENT,
    // ENXIO and ENODEV mean no device. EINVAL means bad argument, and anything else, including
    // 4095 shown as "error 4095", is the generic error.
    const struct {
        int error;
        const char* reason;
        IOReturn kind;
    } cases[] = {
        {EBUSY, "device or resource busy (EBUSY)", kIOReturnError},
        {EAGAIN, "resource temporarily unavailable (EAGAIN)", kIOReturnError},
        {ETIMEDOUT, "connection timed out (ETIMEDOUT)", kIOReturnError},
        {EPIPE, "broken pipe (EPIPE)", kIOReturnError},
        {EIO, "input/output error (EIO)", kIOReturnError},
        {EPERM, "operation not permitted (EPERM)", kIOReturnNotPermitted},
        {EACCES, "permission denied (EACCES)", kIOReturnNotPermitted},
        {ENOENT, "no such file or directory (ENOENT)", kIOReturnNoDevice},
        {ENXIO, "no such device or address (ENXIO)", kIOReturnNoDevice},
        {ENODEV, "no such device (ENODEV)", kIOReturnNoDevice},
        {EINVAL, "invalid argument (EINVAL)", kIOReturnBadArgument},
        {4095, "error 4095", kIOReturnError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // ofErrno keeps both the errno and the node path. Both openFailed and reportSendFailed put
        // the path after their phrase, then a colon, the reason and a period.
        const auto result = IOResult::ofErrno(c.error, "/dev/hidraw3");
        const auto open = HIDError::openFailed(result);
        EXPECT_EQ(std::string(open.what()),
                  std::string("Failed to open the device's hidraw node /dev/hidraw3: ") + c.reason + ".");
        EXPECT_EQ(open.ioReturn(), c.kind);
        // systemError hands back the raw errno, so callers can test more than the coarse kind.
        EXPECT_EQ(open.systemError(), c.error);
        EXPECT_EQ(std::string(HIDError::reportSendFailed(result).what()),
                  std::string("Failed to write a HID report to the device's hidraw node /dev/hidraw3: ") + c.reason +
                      ".");
    }
}

// Results without an errno (the simulated devices) and the errors of the transport itself.
TEST(HIDErrorTest, TextsOfResultsWithoutAnErrno) {
    // Without an errno no path is shown. A known IOReturn reads as a matching errno reason: not
    // permitted as EACCES, no device as ENODEV, not open as EBADF. An unknown code such as -5
    // reads "error -5". The transport's own errors carry fixed texts.
    const struct {
        HIDError error;
        const char* text;
    } cases[] = {
        {HIDError::openFailed(kIOReturnNotPermitted),
         "Failed to open the device's hidraw node: permission denied (EACCES)."},
        {HIDError::reportSendFailed(kIOReturnNoDevice),
         "Failed to write a HID report to the device's hidraw node: no such device (ENODEV)."},
        {HIDError::reportSendFailed(kIOReturnNotOpen),
         "Failed to write a HID report to the device's hidraw node: bad file descriptor (EBADF)."},
        {HIDError::reportSendFailed(-5), "Failed to write a HID report to the device's hidraw node: error -5."},
        {HIDError::timeout(), "Timed out waiting for a HID response from the device."},
        {HIDError::alreadyResumed(), "A HID request was started while another request was still pending."},
        {HIDError::circuitOpen(), "HID communication is temporarily paused after repeated timeouts."},
        {HIDError::closed(), "The HID device was disconnected while Korvel was waiting for a response."},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.text);
}

// A device object with just the properties a test gives it.
class PropertyDevice final : public HIDSystemDevice {
public:
    explicit PropertyDevice(std::map<std::string, HIDPropertyValue> properties) : properties_(std::move(properties)) {}
    // Looks the key up by exact string, and an absent key gives nullopt rather than a default
    // value.
    std::optional<HIDPropertyValue> property(std::string_view key) const override {
        auto found = properties_.find(std::string(key));
        if (found == properties_.end()) return std::nullopt;
        return found->second;
    }
    // Every I/O call returns unsupported and scheduling does nothing, so only property reads work
    // on this device.
    IOResult open() override { return kIOReturnUnsupported; }
    IOReturn close() override { return kIOReturnUnsupported; }
    IOResult setOutputReport(std::span<const uint8_t>) override { return kIOReturnUnsupported; }
    void registerInputReportCallback(std::size_t, InputReportCallback) override {}
    void schedule(HIDRunLoop&) override {}
    void unschedule(HIDRunLoop&) override {}

private:
    std::map<std::string, HIDPropertyValue> properties_;
};

// Each call wraps a new PropertyDevice object, so two results never share an identity.
HIDDeviceRef deviceWith(std::map<std::string, HIDPropertyValue> properties) {
    return HIDDeviceRef(std::make_shared<PropertyDevice>(std::move(properties)));
}

TEST(HIDDeviceRefTest, StableIdentityHashesTheSerialElseUsesTheLocation) {
    // The expected serial identity is "serial-" followed by 16 uppercase hex digits of fnv1a over
    // the trimmed serial.
    const std::string serialHash = fmt::format("serial-{:016X}", HIDDeviceRef::fnv1a("4A2B9C01"));
    // stableIdentity trims white space before hashing, so a padded serial hashes the same, and a
    // location is ignored while a serial exists. An all-white-space serial falls back to the
    // location as "location-" plus 16 hex digits, so 0x1A2B gives 0000000000001A2B. A numeric
    // serial is not text, and with no location it gives nullopt, as does an empty map.
    const struct {
        const char* name;
        std::map<std::string, HIDPropertyValue> properties;
        std::optional<std::string> expected;
    } cases[] = {
        {"serial", {{"SerialNumber", std::string("4A2B9C01")}}, serialHash},
        {"serial with white space",
         {{"SerialNumber", std::string(" \t4A2B9C01\n")}, {"LocationID", int64_t{7}}},
         serialHash},
        {"white-space serial, location",
         {{"SerialNumber", std::string("  \n")}, {"LocationID", int64_t{0x1A2B}}},
         "location-0000000000001A2B"},
        {"numeric serial is no text", {{"SerialNumber", int64_t{5}}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceWith(c.properties).stableIdentity(), c.expected);
    }
    // Two fixed values pin fnv1a, so any change to it, which would change each serial-based
    // identity, fails here.
    EXPECT_EQ(HIDDeviceRef::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(HIDDeviceRef::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(HIDDeviceRefTest, IdentityNamesTheObjectAndPropertiesAreRead) {
    const auto device = std::make_shared<PropertyDevice>(std::map<std::string, HIDPropertyValue>{
        {"ProductID", int64_t{0xC52B}},
        {"PrimaryUsagePage", int64_t{0xFF00}},
        {"Transport", std::string("USB")},
        {"DeviceUsagePairs", std::vector<HIDUsageDictionary>{{{"DeviceUsagePage", 0xFF00}, {"DeviceUsage", 1}},
                                                             {{"DeviceUsagePage", 0xFF00}},
                                                             {{"DeviceUsagePage", 0xFF00}, {"DeviceUsage", 2}}}}});
    // Two refs to one device object compare equal and hash alike. The identity is "hid:" plus 16
    // hex digits of the object's hashValue, 20 characters in all.
    const HIDDeviceRef first(device), second(device);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<HIDDeviceRef>{}(first), std::hash<HIDDeviceRef>{}(second));
    EXPECT_EQ(first.identity(), fmt::format("hid:{:016X}", device->hashValue()));
    EXPECT_EQ(first.identity().size(), 20u);
    EXPECT_NE(first, deviceWith({}));

    // A missing integer property reads as 0. primaryUsage needs both page and usage. A usage
    // dictionary without DeviceUsage is skipped, so three dictionaries yield two pairs in their
    // given order.
    const auto properties = first.properties();
    EXPECT_EQ(properties.vendorID, 0) << "missing vendor reads as 0";
    EXPECT_EQ(properties.productID, 0xC52B);
    EXPECT_EQ(properties.transport, "USB");
    EXPECT_FALSE(properties.primaryUsage.has_value()) << "a page without a usage is no primary usage";
    EXPECT_EQ(properties.usagePairs, (std::vector<HIDUsagePair>{{0xFF00, 1}, {0xFF00, 2}}));
}

} // namespace
} // namespace korvel::hid_transport_rules_test
