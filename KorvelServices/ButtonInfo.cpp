/*
 * Builds reprogrammable button records. A control's identity string comes from its fixed fields.
 * Its compatible targets come from its group mask tested against the group of every other control
 * in the same read. The record converts to and from JSON with every member except remappedTo
 * required. assigningCompatibleTargets runs compatibleTargets for each control over the whole list
 * and stores the result in a copy.
 */
#include "KorvelServices/ButtonInfo.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvel {

// The receiver is left unchanged; only the copy gets the new list.
ButtonInfo ButtonInfo::withCompatibleControlIds(std::vector<int64_t> ids) const {
    ButtonInfo copy = *this;
    copy.compatibleControlIds = std::move(ids);
    return copy;
}

std::string ButtonInfo::identitySignature() const {
    // The id is padded to at least four uppercase hex digits, so control id 82 gives "0052". The
    // name, group mask, compatible ids, remap target and diversion are not part of the signature.
    return fmt::format("{:04X}|tid:{}|pos:{}|group:{}|flags:{}|extra:{}", controlId, taskId, position, group, flags,
                       additionalFlags);
}

std::vector<int64_t> ButtonInfo::compatibleTargets(const ButtonInfo& control, const std::vector<ButtonInfo>& controls) {
    std::vector<int64_t> ids;
    // A control with no own group or no mask has no targets.
    if (control.group <= 0 || control.groupMask <= 0) return ids;
    // The cast happens only after the positive check, so the shift works on a non-negative value.
    const auto mask = static_cast<uint64_t>(control.groupMask);
    for (const auto& other : controls) {
        // The skip compares ids, so any entry sharing this control's id is left out.
        if (other.controlId == control.controlId) continue;
        // Groups past 64 have no bit in the mask; shifting by 64 or more would be undefined.
        if (other.group < 1 || other.group > 64) continue;
        // Bit group-1 stands for group n. With groupMask 5 (binary 101), controls in groups 1 and
        // 3 match, while group 2 gives (5>>1)&1 = 0 and is skipped.
        if ((mask >> (other.group - 1)) & 1u) ids.push_back(other.controlId);
    }
    // Sorting makes the result independent of list order; repeated ids stay repeated.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<ButtonInfo> ButtonInfo::assigningCompatibleTargets(const std::vector<ButtonInfo>& controls) {
    std::vector<ButtonInfo> assigned;
    assigned.reserve(controls.size());
    for (const auto& control : controls) {
        // Each control is checked against the full list, so the work grows with the square of the
        // list length.
        assigned.push_back(control.withCompatibleControlIds(compatibleTargets(control, controls)));
    }
    return assigned;
}

nlohmann::json ButtonInfo::toJSON() const {
    // Every member except remappedTo is always written.
    nlohmann::json json = {{"controlId", controlId},
                           {"name", name},
                           {"taskId", taskId},
                           {"flags", flags},
                           {"position", position},
                           {"group", group},
                           {"groupMask", groupMask},
                           {"additionalFlags", additionalFlags},
                           {"compatibleControlIds", compatibleControlIds},
                           {"isDiverted", isDiverted}};
    JSONWriter::setOptional(json, "remappedTo", remappedTo);
    return json;
}

ButtonInfo ButtonInfo::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // Values are read in member declaration order; flags and additionalFlags must fit in 16 bits.
    return {reader.requiredInt64("controlId"),
            reader.requiredString("name"),
            reader.requiredInt64("taskId"),
            reader.requiredUInt16("flags"),
            reader.requiredInt64("position"),
            reader.requiredInt64("group"),
            reader.requiredInt64("groupMask"),
            reader.requiredUInt16("additionalFlags"),
            reader.requiredList<int64_t>("compatibleControlIds", JSONReader::int64At),
            reader.optionalInt64("remappedTo"),
            reader.requiredBool("isDiverted")};
}

} // namespace korvel
