#pragma once

// Test helpers that write expected bytes by hand (never through the builders under test).

#include "hidpp/FAPResponse.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace korvel::testing {

using Bytes = std::vector<uint8_t>;

// The given bytes followed by zeros up to `length`.
inline Bytes padded(std::initializer_list<uint8_t> head, size_t length = 20) {
    Bytes bytes(head);
    bytes.resize(length, 0);
    return bytes;
}

// A successful FAPResponse carrying the given parameters (fields set directly).
inline FAPResponse reply(Bytes params, uint8_t deviceIndex = 0xFF, uint8_t featureIndex = 0x05) {
    FAPResponse response;
    response.deviceIndex = deviceIndex;
    response.featureIndex = featureIndex;
    response.functionID = 0;
    response.softwareID = 1;
    response.params = std::move(params);
    return response;
}

// An error FAPResponse (feature index 0xFF) whose parameters would otherwise parse.
inline FAPResponse errorReply(Bytes params, uint8_t errorCode = 0x02) {
    FAPResponse response = reply(std::move(params), 0xFF, 0xFF);
    response.isError = true;
    response.errorCode = errorCode;
    return response;
}

} // namespace korvel::testing
