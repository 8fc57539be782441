/*
 * Drives ResolveDeviceNameUseCase against scripted replies: it reads the name's length, then
 * fetches 16 bytes at a time at offsets 0, 16, 32 and on until the length is covered or a chunk
 * holds a zero byte. Each case lists its request and reply pairs in order, and the test checks
 * both the result and that exactly those requests went out. A failed, error or mismatched reply, a
 * byte of 0x80 or above, or a name empty after trimming spaces and line breaks gives nullopt,
 * dropping chunks already read. The last test checks that the scripted handle fails a test on a
 * request nothing answers.
 */
#include "features/ResolveDeviceNameUseCase.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string_view>

namespace korvel::resolve_device_name_use_case_test {
namespace {

using namespace korvel::testing;
using Reply = std::variant<HIDReport, std::exception_ptr>;

// The device at index 2 has its name feature at index 5.
const HIDReport getLength = longReport({0x11, 0x02, 0x05, 0x01});
// Function 0x11 with the offset of the first byte wanted: getChunk(16) asks for bytes 16 to 31.
HIDReport getChunk(uint8_t charIndex) { return longReport({0x11, 0x02, 0x05, 0x11, charIndex}); }
// The length sits in byte 4, after the echoed header.
HIDReport lengthReply(uint8_t length) { return longReport({0x11, 0x02, 0x05, 0x01, length}); }
// A chunk reply: up to 16 name bytes, zero padded.
HIDReport chunkReply(std::string_view bytes) {
    // The header repeats the request's four bytes and the name starts at byte 4, so a 20-byte
    // report holds 16 name bytes; a shorter string leaves zeros.
    HIDReport report = longReport({0x11, 0x02, 0x05, 0x11});
    std::copy(bytes.begin(), bytes.end(), report.begin() + 4);
    return report;
}
// Error form of a chunk reply: 0xFF, then the feature index and function.
const HIDReport errorReply = longReport({0x11, 0x02, 0xFF, 0x05, 0x11, 0x05});
Reply timeout() { return std::make_exception_ptr(HIDError::timeout()); }

// A request the use case must send, paired with the scripted answer to it.
struct Exchange {
    HIDReport request;
    Reply reply;
};

TEST(ResolveDeviceNameUseCaseTest, ReadsTheLengthThenChunksOfSixteen) {
    const struct {
        const char* name;
        std::vector<Exchange> exchanges;
        // Length 40 example: the chunks at 0 and 16 are full, the one at 32 gives 12 bytes of
        // which 8 are kept, 40 in all.
        std::optional<std::string> expected;
    } cases[] = {
        {"length 0", {{getLength, lengthReply(0)}}, std::nullopt},
        {"length 20: chunks at 0 and 16",
         {{getLength, lengthReply(20)},
          {getChunk(0), chunkReply("Logitech MX Mast")},
          {getChunk(16), chunkReply("er 3")}},
         "Logitech MX Master 3"},
        {"length 16: one chunk",
         {{getLength, lengthReply(16)}, {getChunk(0), chunkReply("Logitech G Pro X")}},
         "Logitech G Pro X"},
        {"length 40: chunks at 0, 16, 32",
         {{getLength, lengthReply(40)},
          {getChunk(0), chunkReply("0123456789abcdef")},
          {getChunk(16), chunkReply("ghijklmnopqrstuv")},
          {getChunk(32), chunkReply("wxyzABCDEFGH")}},
         "0123456789abcdefghijklmnopqrstuvwxyzABCD"},
        {"length 30, zero byte after 10",
         {{getLength, lengthReply(30)}, {getChunk(0), chunkReply("Pebble M35")}},
         "Pebble M35"},
        {"empty second chunk ends the name",
         {{getLength, lengthReply(30)}, {getChunk(0), chunkReply("MX Anywhere 3 fo")}, {getChunk(16), chunkReply("")}},
         "MX Anywhere 3 fo"},
        {"blank name", {{getLength, lengthReply(4)}, {getChunk(0), chunkReply("    ")}}, std::nullopt},
        {"empty name", {{getLength, lengthReply(4)}, {getChunk(0), chunkReply("")}}, std::nullopt},
        {"spaces and line breaks trimmed, inner space kept",
         {{getLength, lengthReply(12)}, {getChunk(0), chunkReply(" \nM720 Tri\r ")}},
         "M720 Tri"},
        {"time-out on the second chunk drops the first",
         {{getLength, lengthReply(20)}, {getChunk(0), chunkReply("Logitech MX Mast")}, {getChunk(16), timeout()}},
         std::nullopt},
        {"error reply to a chunk",
         {{getLength, lengthReply(20)}, {getChunk(0), chunkReply("Logitech MX Mast")}, {getChunk(16), errorReply}},
         std::nullopt},
        {"byte 0x80 or above", {{getLength, lengthReply(4)}, {getChunk(0), chunkReply("M\xC3\xA9X")}}, std::nullopt},
        {"chunk from another index",
         {{getLength, lengthReply(4)}, {getChunk(0), longReport({0x11, 0x03, 0x05, 0x11, 'M', 'X'})}},
         std::nullopt},
        {"length error reply", {{getLength, longReport({0x11, 0x02, 0xFF, 0x05, 0x01, 0x05})}}, std::nullopt},
        {"length from another index", {{getLength, longReport({0x11, 0x01, 0x05, 0x01, 0x04})}}, std::nullopt},
        {"length as a short report", {{getLength, HIDReport{0x10, 0x02, 0x8F, 0x05, 0x01, 0x09, 0x00}}}, std::nullopt},
        {"length time-out", {{getLength, timeout()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        // The script holds only the listed replies, so any extra request fails the test as
        // unscripted and shows in the sentReports comparison.
        std::vector<HIDReport> expectedRequests;
        for (const auto& exchange : c.exchanges) {
            expectedRequests.push_back(exchange.request);
            if (auto* report = std::get_if<HIDReport>(&exchange.reply)) {
                handle.reply(*report);
            } else {
                handle.fail(std::get<std::exception_ptr>(exchange.reply));
            }
        }
        // Device index 2 and feature index 5 match the headers above.
        EXPECT_EQ(runToEnd(ResolveDeviceNameUseCase{}.execute(handle, 2, 5)), c.expected);
        EXPECT_EQ(handle.sentReports(), expectedRequests);
        for (const auto& request : handle.requests()) {
            EXPECT_EQ(request.timeout, std::nullopt) << "the handle's default time-out applies";
        }
    }
}

TEST(ResolveDeviceNameUseCaseTest, LengthOfTwoHundredFiftyFiveReadsSixteenChunks) {
    ScriptedHIDDeviceHandle handle;
    // Byte 3 tells the length request (0x01) from a chunk request; each chunk is 16 copies of one
    // letter picked by offset / 16, 'a' at 0 up to 'p' at 240.
    handle.respondWith([](const HIDReport& request) {
        if (request[3] == 0x01) return lengthReply(255);
        return chunkReply(std::string(16, static_cast<char>('a' + request[4] / 16)));
    });
    const auto name = runToEnd(ResolveDeviceNameUseCase{}.execute(handle, 2, 5));
    ASSERT_TRUE(name);
    // 255 = 15 * 16 + 15: sixteen chunks, the last cut to 15 bytes, so the name still ends in 'p'.
    EXPECT_EQ(name->size(), 255u);
    EXPECT_EQ(name->back(), 'p');
    // One length request plus sixteen chunk requests.
    ASSERT_EQ(handle.requests().size(), 17u);
    EXPECT_EQ(handle.requests().back().report, getChunk(240));
}

// EXPECT_NONFATAL_FAILURE passes only if the run adds a nonfatal failure whose message contains
// the given text; describe writes each byte as two hex digits separated by spaces.
TEST(ScriptedHIDDeviceHandleTest, AnUnscriptedRequestFailsTheTest) {
    ScriptedHIDDeviceHandle handle;
    handle.reply(lengthReply(3));
    // The length is scripted, the chunk is not: its request must not pass as a time-out.
    EXPECT_NONFATAL_FAILURE(runToEnd(ResolveDeviceNameUseCase{}.execute(handle, 2, 5)),
                            "unscripted request 11 02 05 11 00");
}

} // namespace
} // namespace korvel::resolve_device_name_use_case_test
