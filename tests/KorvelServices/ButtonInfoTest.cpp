/*
 * Tests how ButtonInfo derives each control's compatible remap targets from groups and group
 * masks, copies itself with a new target list, builds its identity signature, and decodes JSON
 * either alone or inside ButtonsResult. The target cases run whole control lists through
 * assigningCompatibleTargets and read one control's result back by id. The JSON cases start from
 * one written button and change one key each.
 */
#include "KorvelServices/ButtonInfo.h"
#include "KorvelServices/ButtonsResult.h"
#include "KorvelServices/JSONDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::button_info_test {
namespace {

using nlohmann::json;

// Only id, group and mask vary and every other field is fixed, so the cases differ only in what
// the target rule reads.
ButtonInfo control(int64_t id, int64_t group, int64_t groupMask) {
    return {id, "Button", 0, 0, 0, group, groupMask, 0, {}, std::nullopt, false};
}

// A missing id records a failure and returns an empty list, so the case still reaches its
// comparison.
std::vector<int64_t> targetsOf(int64_t id, const std::vector<ButtonInfo>& assigned) {
    for (const auto& button : assigned) {
        if (button.controlId == id) return button.compatibleControlIds;
    }
    ADD_FAILURE() << "no control " << id;
    return {};
}

// The cases show the rule: a control lists another when bit (group - 1) of its own mask is set and
// the other's group is 1 to 63. For example, A's mask 0b10 sets bit 1, which matches B's group 2.
// A zero or negative own group or mask yields nothing. Results leave out the control's own id even
// when that id is repeated, and they are sorted ascending.
TEST(ButtonInfoTest, CompatibleTargetsFollowGroupsAndMasks) {
    const struct {
        const char* name;
        std::vector<ButtonInfo> controls;
        int64_t of;
        std::vector<int64_t> expected;
    } cases[] = {
        {"A sees B", {control(0xA, 1, 0b10), control(0xB, 2, 0b01), control(0xC, 0, 0b11)}, 0xA, {0xB}},
        {"B sees A", {control(0xA, 1, 0b10), control(0xB, 2, 0b01), control(0xC, 0, 0b11)}, 0xB, {0xA}},
        {"own group 0 sees nothing", {control(0xA, 1, 0b10), control(0xB, 2, 0b01), control(0xC, 0, 0b11)}, 0xC, {}},
        {"never itself", {control(0x52, 3, 0b100), control(0x53, 3, 0)}, 0x52, {0x53}},
        {"sorted ascending", {control(0x10, 1, 0b1), control(0xC3, 1, 0), control(0x53, 1, 0)}, 0x10, {0x53, 0xC3}},
        {"mask 0 sees nothing", {control(0x10, 1, 0), control(0x11, 1, 0b1)}, 0x10, {}},
        {"negative group sees nothing", {control(0x10, -1, 0b1), control(0x11, 1, 0b1)}, 0x10, {}},
        {"group 63 through bit 62", {control(0x10, 1, int64_t{1} << 62), control(0x11, 63, 0)}, 0x10, {0x11}},
        // Bit 63 makes the signed mask negative, which the rule treats as no mask at all.
        {"mask with bit 63", {control(0x10, 1, INT64_MIN), control(0x11, 64, 0)}, 0x10, {}},
        {"groups past 64 never match",
         {control(0x10, 1, INT64_MAX), control(0x11, 65, 0), control(0x12, 200, 0)},
         0x10,
         {}},
        {"group 0 and negative groups are not targets",
         {control(0x10, 1, INT64_MAX), control(0x11, 0, 0), control(0x12, -3, 0), control(0x13, 2, 0)},
         0x10,
         {0x13}},
        {"duplicate control id skipped", {control(0x10, 1, 0b1), control(0x10, 1, 0b1)}, 0x10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetsOf(c.of, ButtonInfo::assigningCompatibleTargets(c.controls)), c.expected);
    }
}

// The expected value is a copy with only that list changed, so equality proves that remappedTo,
// isDiverted and every other field are carried over.
TEST(ButtonInfoTest, WithCompatibleControlIdsChangesOnlyThatList) {
    const ButtonInfo original{0x52, "Middle Button", 56, 0x0031, 3, 2, 0b11, 0x0004, {0x53}, 0x53, true};
    auto expected = original;
    expected.compatibleControlIds = {0x56, 0xC3};
    EXPECT_EQ(original.withCompatibleControlIds({0x56, 0xC3}), expected);
}

// The id prints as four upper-case hex digits and the other parts in decimal, so task id 0x45
// becomes tid:69. The wide control's group mask 0b101 appears nowhere in the signature.
TEST(ButtonInfoTest, IdentitySignature) {
    ButtonInfo middle{0x52, "Middle Button", 56, 0, 0, 0, 0, 0, {}, std::nullopt, false};
    EXPECT_EQ(middle.identitySignature(), "0052|tid:56|pos:0|group:0|flags:0|extra:0");
    ButtonInfo wide{0x1234, "Gesture Button", 0x45, 0xFFFF, 7, 3, 0b101, 0x0010, {}, std::nullopt, false};
    EXPECT_EQ(wide.identitySignature(), "1234|tid:69|pos:7|group:3|flags:65535|extra:16");
    // Name, remap target and diversion are not part of the identity.
    auto renamed = wide;
    renamed.name = "Thumb";
    renamed.remappedTo = 0x52;
    renamed.isDiverted = true;
    EXPECT_EQ(renamed.identitySignature(), wide.identitySignature());
}

// Re-parsing the dumped text must give an equal result. A button without a remap target is written
// with no remappedTo key at all.
TEST(ButtonInfoTest, JSONRoundTripAndStrictness) {
    const ButtonsResult buttons{{{0x52, "Middle Button", 56, 0x0031, 3, 2, 0b11, 0x0004, {0x53, 0x56}, 0x53, true},
                                 {0x53, "Back Button", 57, 0, 4, 1, 0, 0, {}, std::nullopt, false}}};
    const json written = buttons.toJSON();
    EXPECT_FALSE(written["buttons"][1].contains("remappedTo"));
    EXPECT_EQ(ButtonsResult::fromJSON(json::parse(written.dump())), buttons);

    // Each case replaces one key of the first written button, or erases that key when no value is
    // given. Only remappedTo may be missing or null.
    const json valid = written["buttons"][0];
    const std::optional<json> removed;
    const struct {
        const char* name;
        const char* key;
        std::optional<json> value;
        bool decodes;
    } cases[] = {
        {"remappedTo missing", "remappedTo", removed, true},
        {"remappedTo null", "remappedTo", json(nullptr), true},
        {"compatibleControlIds missing", "compatibleControlIds", removed, false},
        {"compatibleControlIds null", "compatibleControlIds", json(nullptr), false},
        {"flags above 16 bits", "flags", 65536, false},
        {"additionalFlags negative", "additionalFlags", -1, false},
        {"taskId as text", "taskId", "56", false},
        {"isDiverted missing", "isDiverted", removed, false},
        {"compatible id as text", "compatibleControlIds", json::array({"0x53"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = valid;
        if (c.value) {
            input[c.key] = *c.value;
        } else {
            input.erase(c.key);
        }
        if (c.decodes) {
            EXPECT_NO_THROW(ButtonInfo::fromJSON(input));
        } else {
            EXPECT_THROW(ButtonInfo::fromJSON(input), JSONDecodingError);
            // Placed behind a valid button, the bad one must still fail the whole ButtonsResult
            // rather than being skipped.
            EXPECT_THROW(ButtonsResult::fromJSON(json{{"buttons", {valid, input}}}), JSONDecodingError);
        }
    }
}

} // namespace
} // namespace korvel::button_info_test
