#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/HIDPPParsing.h"

namespace korvel {

namespace button_operations {

constexpr uint16_t featureID = HIDPPConstants::reprogrammableControlsFeatureID;
constexpr uint8_t getCount = 0;
constexpr uint8_t getCidInfo = 1;
constexpr uint8_t getCidReporting = 2;

HIDReport request(const DeviceOperationContext& context, uint8_t featureIndex, uint8_t function,
                  std::vector<uint8_t> params = {}) {
    return FAPRequest::build(context.deviceIndex, featureIndex, function, 1, params);
}

// The params of a reply of the addressed device that is no error reply.
std::optional<std::vector<uint8_t>> usableParams(const HIDReport& reply, uint8_t deviceIndex) {
    const auto response = FAPResponse::parse(reply, deviceIndex);
    if (!response || response->isError) return std::nullopt;
    return response->params;
}

void throwHIDPP10Error(const HIDReport& reply, uint8_t deviceIndex) {
    if (const auto error = HIDPP10ErrorResponse::parse(reply, deviceIndex)) throw *error;
}

} // namespace button_operations

const Logger& DeviceRuntime::buttonsLogger() {
    static const Logger logger{"com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+Buttons"};
    return logger;
}

asio::awaitable<std::optional<std::vector<ButtonInfo>>>
DeviceRuntime::readButtonControlInfos(DeviceOperationContext context, uint8_t featureIndex) {
    using namespace button_operations;
    auto countRequest = request(context, featureIndex, getCount);
    const auto countReply = co_await context.handle->sendReport(std::move(countRequest));
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    const auto countParams = usableParams(countReply, context.deviceIndex);
    const auto count = countParams ? HIDPPParsing::parseControlCount(*countParams) : std::nullopt;
    if (!count || *count == 0) {
        buttonsLogger().error("Failed to read button control count");
        co_return std::nullopt;
    }
    co_await checkCancellation();
    buttonsLogger().info("Device has {} button controls", *count);

    std::vector<ButtonInfo> controls;
    for (int index = 0; index < *count; ++index) {
        auto infoRequest = request(context, featureIndex, getCidInfo, {static_cast<uint8_t>(index)});
        const auto infoReply = co_await context.handle->sendReport(std::move(infoRequest));
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
        throwHIDPP10Error(infoReply, context.deviceIndex);
        const auto infoParams = usableParams(infoReply, context.deviceIndex);
        const auto info = infoParams ? HIDPPParsing::parseControlInfo(*infoParams) : std::nullopt;
        if (!info) continue;

        co_await checkCancellation();
        const auto controlID = static_cast<uint16_t>(info->cid);
        auto reportingRequest = request(context, featureIndex, getCidReporting,
                                        {static_cast<uint8_t>(controlID >> 8), static_cast<uint8_t>(controlID & 0xFF)});
        const auto reportingReply = co_await context.handle->sendReport(std::move(reportingRequest));
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
        throwHIDPP10Error(reportingReply, context.deviceIndex);
        const auto reportingParams = usableParams(reportingReply, context.deviceIndex);
        const auto reporting = reportingParams ? HIDPPParsing::parseControlReporting(*reportingParams) : std::nullopt;

        co_await checkCancellation();
        ButtonInfo control;
        control.controlId = info->cid;
        control.name = HIDPPParsing::controlName(info->cid);
        control.taskId = info->tid;
        control.flags = info->flags;
        control.position = info->position;
        control.group = info->group;
        control.groupMask = info->gmask;
        control.additionalFlags = info->additionalFlags;
        if (reporting) {
            if (reporting->remappedTo) control.remappedTo = *reporting->remappedTo;
            control.isDiverted = reporting->diverted;
        }
        controls.push_back(std::move(control));
    }
    co_await checkCancellation();
    co_return ButtonInfo::assigningCompatibleTargets(controls);
}

asio::awaitable<std::vector<ButtonInfo>> DeviceRuntime::readButtonControls(DeviceOperationContext context) {
    const auto found = context.featureIndexCache.find(button_operations::featureID);
    if (found == context.featureIndexCache.end()) throw DeviceError::featureNotFound(button_operations::featureID);
    const uint8_t featureIndex = found->second;
    auto controls = co_await readButtonControlInfos(context, featureIndex);
    if (!controls) throw DeviceError::unexpectedResponse();
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    co_return std::move(*controls);
}

} // namespace korvel
