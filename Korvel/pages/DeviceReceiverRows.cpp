/*
 * Builds the ordered list of a receiver's targets and turns it into the rows of the target
 * switcher. `targetNodes` keeps the target nodes of a graph that holds a receiver. It sorts them
 * by slot index first, then the rest by composed name. `TargetSwitcherCard::rows` pairs each node
 * with a subtitle, a status control and a divider flag. The status is chosen in a fixed priority:
 * active, usable, features unread, no controls, offline.
 */
#include "Korvel/pages/DeviceReceiverRows.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/TextTrimming.h"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace korvel {
namespace {

using Role = ControlColor::Role;

// A slot that was never active carries only the features its model is expected to have, or none:
// whether it offers controls is not known yet.
bool receiverRowFeaturesWereRead(const DeviceGraphNode& node) {
    // Features count as read once any capability reports "available" or "unavailable" after
    // trimming and lowercasing; " Available\n" matches. Any other state, empty included, does not
    // count.
    return std::any_of(node.capabilities.begin(), node.capabilities.end(), [](const DeviceCapabilityInfo& capability) {
        std::string state = trimmedWhitespaceAndNewlines(capability.state);
        // Only ASCII A–Z are lowered, so the bytes of multibyte UTF-8 characters pass through
        // unchanged.
        std::transform(state.begin(), state.end(), state.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return state == "available" || state == "unavailable";
    });
}

// Names compare by code point after canonical composition, so a name typed with combining marks
// sorts beside its precomposed twin; UTF-8 byte order is code-point order.
std::string canonicalName(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    // If normalization cannot start or fails, the raw name becomes the sort key, so sorting still
    // goes ahead.
    if (U_FAILURE(status)) return name;
    const auto normalized = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string utf8;
    normalized.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::vector<DeviceGraphNode> ActiveDeviceCard::targetNodes(const std::optional<DeviceGraphResult>& graph) {
    if (!graph) return {};
    const bool hasReceiver = std::any_of(graph->nodes.begin(), graph->nodes.end(),
                                         [](const DeviceGraphNode& node) { return node.kind == "receiver"; });
    // A graph without a receiver yields no targets, even when it holds target nodes.
    if (!hasReceiver) return {};
    struct Keyed {
        DeviceGraphNode node;
        std::string sortName;
    };
    std::vector<Keyed> targets;
    for (const auto& node : graph->nodes) {
        if (node.kind == "target") targets.push_back({node, canonicalName(node.name)});
    }
    // Indexed targets sort by index, and any indexed one precedes every unindexed one; unindexed
    // ones sort by name. Slot 2, slot 1 and an unindexed "Ab" come out as slot 1, slot 2, "Ab".
    // The stable sort keeps graph order for equal keys.
    std::stable_sort(targets.begin(), targets.end(), [](const Keyed& a, const Keyed& b) {
        const auto& left = a.node.deviceIndex;
        const auto& right = b.node.deviceIndex;
        if (left && right) return *left < *right;
        if (left || right) return left.has_value();
        return a.sortName < b.sortName;
    });
    std::vector<DeviceGraphNode> nodes;
    nodes.reserve(targets.size());
    // The nodes are moved out of the local keyed list, which is dropped afterwards.
    for (auto& target : targets) nodes.push_back(std::move(target.node));
    return nodes;
}

std::vector<TargetSwitcherCard::Row> TargetSwitcherCard::rows() const {
    std::vector<Row> rows;
    rows.reserve(nodes.size());
    for (const auto& node : nodes) {
        // The divider is off for every row whose id equals the last node's id, not only for the
        // final row.
        rows.push_back({node, subtitle(node), statusControl(node, activeTargetID), node.id != nodes.back().id});
    }
    return rows;
}

std::string TargetSwitcherCard::subtitle(const DeviceGraphNode& node) {
    std::vector<std::string> parts;
    if (node.deviceIndex) parts.push_back(fmt::format("slot {}", *node.deviceIndex));
    if (node.productID) parts.push_back(fmt::format("0x{:04X}", *node.productID));
    if (parts.empty()) return "receiver target";
    // Slot 3 with product id 171 gives "slot 3 · 0x00AB".
    return fmt::format("{}", fmt::join(parts, " \u00B7 "));
}

TargetSwitcherCard::StatusControl TargetSwitcherCard::statusControl(const DeviceGraphNode& node,
                                                                    const std::optional<std::string>& activeTargetID) {
    // Active wins before connection is checked, so an active target shows "Active" even when
    // disconnected.
    if (activeTargetID && *activeTargetID == node.id) {
        return {StatusKind::active, DeviceStatusPill{"Active", {Role::green}}, {}};
    }
    // A usable target gets a button and no pill; its label carries the node's name.
    if (node.isConnected && DeviceModel::isSupportedAvailableTarget(node)) {
        return {StatusKind::use, std::nullopt, "Use " + node.name};
    }
    // Connected, not usable, and no capability was ever read: the controls are unknown rather than
    // absent.
    if (node.isConnected && !receiverRowFeaturesWereRead(node)) {
        return {StatusKind::controlsNotRead, DeviceStatusPill{"Controls not read yet", {Role::secondary}}, {}};
    }
    if (node.isConnected) return {StatusKind::noControls, DeviceStatusPill{"No controls", {Role::secondary}}, {}};
    return {StatusKind::offline, DeviceStatusPill{"Offline", {Role::secondary}}, {}};
}

} // namespace korvel
