#include "KorvelServices/ButtonInfo.h"

#include "KorvelServices/RecordJSON.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvel {

using namespace recordjson;

ButtonInfo ButtonInfo::withCompatibleControlIds(std::vector<int64_t> ids) const {
    ButtonInfo copy = *this;
    copy.compatibleControlIds = std::move(ids);
    return copy;
}

std::string ButtonInfo::identitySignature() const {
    return fmt::format("{:04X}|tid:{}|pos:{}|group:{}|flags:{}|extra:{}", controlId, taskId, position, group, flags,
                       additionalFlags);
}

std::vector<int64_t> ButtonInfo::compatibleTargets(const ButtonInfo& control, const std::vector<ButtonInfo>& controls) {
    std::vector<int64_t> ids;
    if (control.group <= 0 || control.groupMask <= 0) return ids;
    const auto mask = static_cast<uint64_t>(control.groupMask);
    for (const auto& other : controls) {
        if (other.controlId == control.controlId) continue;
        // Groups past 64 have no bit in the mask; shifting by 64 or more would be undefined.
        if (other.group < 1 || other.group > 64) continue;
        if ((mask >> (other.group - 1)) & 1u) ids.push_back(other.controlId);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<ButtonInfo> ButtonInfo::assigningCompatibleTargets(const std::vector<ButtonInfo>& controls) {
    std::vector<ButtonInfo> assigned;
    assigned.reserve(controls.size());
    for (const auto& control : controls) {
        assigned.push_back(control.withCompatibleControlIds(compatibleTargets(control, controls)));
    }
    return assigned;
}

nlohmann::json ButtonInfo::toJSON() const {
    Json json = {{"controlId", controlId},
                 {"name", name},
                 {"taskId", taskId},
                 {"flags", flags},
                 {"position", position},
                 {"group", group},
                 {"groupMask", groupMask},
                 {"additionalFlags", additionalFlags},
                 {"compatibleControlIds", compatibleControlIds},
                 {"isDiverted", isDiverted}};
    setOptional(json, "remappedTo", remappedTo);
    return json;
}

ButtonInfo ButtonInfo::fromJSON(const nlohmann::json& json) {
    requireObject(json, "ButtonInfo");
    return {requireInteger(json, "controlId"),
            requireString(json, "name"),
            requireInteger(json, "taskId"),
            requireUInt16(json, "flags"),
            requireInteger(json, "position"),
            requireInteger(json, "group"),
            requireInteger(json, "groupMask"),
            requireUInt16(json, "additionalFlags"),
            readList<int64_t>(requireArray(json, "compatibleControlIds"), "compatibleControlIds", integerValue),
            optionalInteger(json, "remappedTo"),
            requireBool(json, "isDiverted")};
}

} // namespace korvel
