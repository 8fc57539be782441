/*
 * Builds report-rate requests and turns replies into rate lists or current rates for features
 * 0x8060 and 0x8061. All byte decoding and hz-to-parameter lookups are delegated to HIDPPParsing.
 * A set request is built only when the hz maps to a table row whose bit is set in the supported
 * mask. Callers therefore read the rate list first and pass its mask to the set and current-rate
 * calls. An error reply short-circuits to none before any parsing.
 */
#include "hidpp/PollingRate.h"

#include "hidpp/FAPRequest.h"
#include "hidpp/HIDPPParsing.h"

namespace korvel {

std::vector<uint8_t> PollingRate::makeGetReportRateListRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 0, 1);
}

std::vector<uint8_t> PollingRate::makeGetReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    // This request has the same bytes as makeGetExtendedReportRateListRequest; only the feature
    // index the caller passes tells the two apart.
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1);
}

std::optional<std::vector<uint8_t>> PollingRate::makeSetReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                                          int hz, uint16_t supportedMask,
                                                                          bool legacyEncoding) {
    // legacyEncoding picks between the interval in ms and the row's legacy place. Both reject the
    // same rates, so none here means the hz is unsupported under either encoding.
    const auto parameter = legacyEncoding ? HIDPPParsing::legacyReportRateParameter(hz, supportedMask)
                                          : HIDPPParsing::reportIntervalParameter(hz, supportedMask);
    if (!parameter) return std::nullopt;
    return FAPRequest::build(deviceIndex, featureIndex, 2, 1, {*parameter});
}

std::vector<uint8_t> PollingRate::makeGetExtendedReportRateListRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1);
}

std::vector<uint8_t> PollingRate::makeGetExtendedReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 2, 1);
}

std::optional<std::vector<uint8_t>> PollingRate::makeSetExtendedReportRateRequest(uint8_t deviceIndex,
                                                                                  uint8_t featureIndex, int hz,
                                                                                  uint16_t supportedMask) {
    const auto index = HIDPPParsing::extendedReportRateIndex(hz, supportedMask);
    if (!index) return std::nullopt;
    return FAPRequest::build(deviceIndex, featureIndex, 3, 1, {*index});
}

std::optional<PollingRate::RateList> PollingRate::parseReportRateList(const FAPResponse& response) {
    return parseReportRateList(response.params, response.isError);
}

std::optional<PollingRate::RateList> PollingRate::parseReportRateList(std::span<const uint8_t> params, bool isError) {
    if (isError) return std::nullopt;
    RateList list;
    list.mask = HIDPPParsing::parseReportRateMask(params);
    list.rates = HIDPPParsing::reportRateList(list.mask);
    // A mask with no matching row, such as 0, gives none rather than an empty list, so a returned
    // list always holds at least one rate.
    if (list.rates.empty()) return std::nullopt;
    return list;
}

std::optional<int> PollingRate::parseReportRateHz(const FAPResponse& response, uint16_t supportedMask) {
    // The mask matters only for the interval-0 case of the current-rate reply.
    if (response.isError) return std::nullopt;
    return HIDPPParsing::parseReportRateHz(response.params, supportedMask);
}

std::optional<PollingRate::RateList> PollingRate::parseExtendedReportRateList(const FAPResponse& response) {
    return parseExtendedReportRateList(response.params, response.isError);
}

std::optional<PollingRate::RateList> PollingRate::parseExtendedReportRateList(std::span<const uint8_t> params,
                                                                              bool isError) {
    if (isError) return std::nullopt;
    RateList list;
    list.mask = HIDPPParsing::parseExtendedReportRateMask(params);
    // Mask bits that match no ExtendedReportRate row add nothing. If no bit matches, the result is
    // none.
    list.rates = HIDPPParsing::extendedReportRates(list.mask);
    if (list.rates.empty()) return std::nullopt;
    return list;
}

std::optional<int> PollingRate::parseExtendedReportRateHz(const FAPResponse& response, uint16_t supportedMask) {
    if (response.isError) return std::nullopt;
    return HIDPPParsing::parseExtendedReportRateHz(response.params, supportedMask);
}

} // namespace korvel
