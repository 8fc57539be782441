/*
 * Reads the name a device reports about itself through the given feature index. readNameLength
 * sends function 0 and accepts only a length of at least 1. execute then asks for chunks starting
 * at the running offset until the length is covered; a short or empty chunk ends the name early,
 * and the result is trimmed. Every send goes through request, so any failed step returns none
 * rather than part of a name.
 */
#include "features/ResolveDeviceNameUseCase.h"

#include "hidpp/DeviceName.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"

namespace korvel {

namespace {

// Function 0 of the feature asks for the name's length; the chunk requests are built by DeviceName
// itself.
constexpr uint8_t getNameLengthFunction = 0;
constexpr uint8_t nameSoftwareID = 1;

// The reply as a long report of the addressed device (error replies included); none when the
// send failed or anything else came back.
asio::awaitable<std::optional<FAPResponse>> request(HIDDeviceHandle& handle, HIDReport report, uint8_t deviceIndex) {
    // Default-constructed so the try block can assign it; the co_await cannot sit in the
    // declaration and still have its exception caught.
    HIDReport reply;
    try {
        reply = co_await handle.sendReport(std::move(report));
    } catch (...) {
        // Any exception from the send, whatever its type, becomes none.
        co_return std::nullopt;
    }
    // parse also returns none for a reply from a device index other than the one addressed.
    co_return FAPResponse::parse(reply, deviceIndex);
}

// For example, "  MX  " has first 2 and last 3, giving substr(2, 2) == "MX"; an all-blank or empty
// text gives the empty string.
std::string trimmed(const std::string& text) {
    constexpr const char* blank = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}

} // namespace

asio::awaitable<std::optional<int>>
ResolveDeviceNameUseCase::readNameLength(HIDDeviceHandle& handle, uint8_t deviceIndex, uint8_t featureIndex) const {
    auto report = FAPRequest::build(deviceIndex, featureIndex, getNameLengthFunction, nameSoftwareID);
    const auto response = co_await request(handle, std::move(report), deviceIndex);
    if (!response) co_return std::nullopt;
    const auto length = DeviceName::parseNameLength(*response);
    // A length of zero is refused here, so execute never starts the chunk loop with nothing to
    // read.
    if (!length || *length < 1) co_return std::nullopt;
    co_return static_cast<int>(*length);
}

asio::awaitable<std::optional<std::string>>
ResolveDeviceNameUseCase::execute(HIDDeviceHandle& handle, uint8_t deviceIndex, uint8_t featureIndex) const {
    const auto length = co_await readNameLength(handle, deviceIndex, featureIndex);
    if (!length) co_return std::nullopt;
    std::string name;
    int read = 0;
    while (read < *length) {
        auto report = DeviceName::makeGetNameChunkRequest(deviceIndex, featureIndex, static_cast<uint8_t>(read));
        const auto response = co_await request(handle, std::move(report), deviceIndex);
        if (!response) co_return std::nullopt;
        // The parser is given the bytes still expected, the reported length minus what has been
        // read so far.
        const auto chunk = DeviceName::parseNameChunk(*response, *length - read);
        if (!chunk) co_return std::nullopt;
        // An empty chunk would never advance `read`, so the loop must stop here.
        if (chunk->empty()) break;
        name += *chunk;
        // A chunk shorter than a full one means the name ended early (at a zero byte).
        if (chunk->size() < static_cast<std::size_t>(DeviceName::maxChunkLength)) break;
        // For example, with a length of 20 the first chunk gives 16 bytes and read becomes 16. The
        // next request starts at offset 16 with 4 bytes expected, and that 4-byte chunk ends the
        // loop at the short-chunk check.
        read += static_cast<int>(chunk->size());
    }
    auto result = trimmed(name);
    // A name made only of blanks counts as unreadable.
    if (result.empty()) co_return std::nullopt;
    co_return result;
}

} // namespace korvel
