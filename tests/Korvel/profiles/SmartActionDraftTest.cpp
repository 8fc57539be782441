/*
 * Checks how SmartActionDraft and its step drafts convert to and from ButtonAction steps and JSON.
 * A step draft carries the fields of every kind, and only the fields of its current kind are used.
 * The helpers at the top build drafts holding the placeholder values that the conversions
 * themselves produce. The tests cover trimming and blank detection in step(), the reverse mapping
 * in fromStep, delay clamping and step dropping in makeAction, and the error kind and coding path
 * of each failure thrown by fromJSON.
 */
#include "Korvel/profiles/SmartActionDraft.h"
#include "KorvelServices/JSONDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvel::smart_action_draft_test {
namespace {

using Step = ButtonActionStep;
using Kind = SmartActionStepKind;

// Fields a kind doesn't use get placeholders: missionControl for the action and empty texts.
// fromStep produces the same values, so drafts built here compare equal to converted ones.
SmartActionStepDraft systemDraft(SystemButtonAction action) { return {Kind::systemAction, action, "", {}, ""}; }
SmartActionStepDraft keyDraft(std::string key, std::vector<std::string> modifiers = {}) {
    return {Kind::keyboardShortcut, SystemButtonAction::missionControl, std::move(key), std::move(modifiers), ""};
}
SmartActionStepDraft urlDraft(std::string url) {
    return {Kind::openURL, SystemButtonAction::missionControl, "", {}, std::move(url)};
}

TEST(SmartActionStepDraftTest, DraftToStepUsesOnlyTheFieldsOfItsKind) {
    // Every field filled, so a conversion that reads the wrong field shows.
    SmartActionStepDraft full{
        Kind::systemAction, SystemButtonAction::copy, " K\n", {"command", " shift"}, "\thttps://example.com "};
    const struct {
        const char* name;
        Kind kind;
        std::string key;
        std::string url;
        // nullopt means the draft yields no step: the key or URL is empty after trimming, and
        // trimming removes spaces, tabs, newlines and, as the blank URL case shows, U+00A0.
        // Modifiers pass through untrimmed, and URLs are not validated.
        std::optional<Step> step;
    } cases[] = {
        {"system action", Kind::systemAction, "", "", Step::system(SystemButtonAction::copy)},
        {"key trimmed, modifiers as they are", Kind::keyboardShortcut, " K\n", "",
         Step::keyboardShortcut("K", {"command", " shift"})},
        {"blank key", Kind::keyboardShortcut, " \n\t", "x", std::nullopt},
        {"URL trimmed", Kind::openURL, "K", "\thttps://example.com ", Step::openURL("https://example.com")},
        {"blank URL", Kind::openURL, "K", "\u00A0 ", std::nullopt},
        {"URL not checked", Kind::openURL, "", "not a url", Step::openURL("not a url")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the fully filled draft and replaces only kind, key and url, so the
        // leftover copy action and modifiers must be ignored by kinds that don't use them.
        auto draft = full;
        draft.kind = c.kind;
        draft.key = c.key;
        draft.url = c.url;
        EXPECT_EQ(draft.step(), c.step);
    }
}

TEST(SmartActionStepDraftTest, StepToDraft) {
    const struct {
        const char* name;
        std::optional<Step> step;
        // A delay step has no draft form, and neither has an absent step; both give nullopt.
        std::optional<SmartActionStepDraft> draft;
    } cases[] = {
        {"system", Step::system(SystemButtonAction::redo), systemDraft(SystemButtonAction::redo)},
        {"shortcut", Step::keyboardShortcut("K", {"command"}), keyDraft("K", {"command"})},
        {"open URL", Step::openURL("https://example.com"), urlDraft("https://example.com")},
        {"delay", Step::delayMilliseconds(300), std::nullopt},
        {"no step", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SmartActionStepDraft::fromStep(c.step), c.draft);
    }
}

TEST(SmartActionDraftTest, MakeAction) {
    const auto copy = systemDraft(SystemButtonAction::copy);
    const auto paste = systemDraft(SystemButtonAction::paste);
    const struct {
        const char* name;
        SmartActionDraft draft;
        // makeAction builds first step, delay, second step in that order. The delay is capped at
        // 2000 ms (5000 becomes 2000) and is left out when it is 0 or below, or when either step
        // is blank. A blank step is dropped, both blank give a disabled action, and the name is
        // used as given, spaces included.
        ButtonAction action;
    } cases[] = {
        {"delay clamped to 2000",
         {"Copy then paste", copy, 5000, paste},
         ButtonAction::sequence("Copy then paste",
                                {Step::system(SystemButtonAction::copy), Step::delayMilliseconds(2000),
                                 Step::system(SystemButtonAction::paste)})},
        {"delay kept",
         {"n", copy, 1999, paste},
         ButtonAction::sequence("n", {Step::system(SystemButtonAction::copy), Step::delayMilliseconds(1999),
                                      Step::system(SystemButtonAction::paste)})},
        {"no delay at 0",
         {"n", copy, 0, paste},
         ButtonAction::sequence("n",
                                {Step::system(SystemButtonAction::copy), Step::system(SystemButtonAction::paste)})},
        {"no delay below 0",
         {"n", copy, -10, paste},
         ButtonAction::sequence("n",
                                {Step::system(SystemButtonAction::copy), Step::system(SystemButtonAction::paste)})},
        {"blank first key: lone second step without delay",
         {"n", keyDraft("  "), 500, paste},
         ButtonAction::sequence("n", {Step::system(SystemButtonAction::paste)})},
        {"blank second URL: lone first step",
         {"n", copy, 500, urlDraft("")},
         ButtonAction::sequence("n", {Step::system(SystemButtonAction::copy)})},
        {"both blank", {"n", keyDraft(" "), 500, urlDraft("\n")}, ButtonAction::disabled()},
        {"name kept untrimmed",
         {" Work ", keyDraft(" K ", {"control"}), 100, urlDraft(" https://example.com")},
         ButtonAction::sequence(" Work ", {Step::keyboardShortcut("K", {"control"}), Step::delayMilliseconds(100),
                                           Step::openURL("https://example.com")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.draft.makeAction(), c.action);
    }
}

TEST(SmartActionDraftTest, KeyedDocumentRoundTripAndErrors) {
    const SmartActionDraft draft{"Work", keyDraft("K", {"command", "shift"}), 750, urlDraft("https://example.com")};
    const auto json = draft.toJSON();
    // toJSON writes every field of each step, so a shortcut step still carries systemAction,
    // holding the missionControl placeholder.
    EXPECT_EQ(json.at("firstStep").at("kind"), "keyboardShortcut");
    EXPECT_EQ(json.at("firstStep").at("systemAction"), "missionControl");
    EXPECT_EQ(SmartActionDraft::fromJSON(json), draft);

    using ErrorKind = JSONDecodingError::Kind;
    // Missing keys give keyNotFound and null values give valueNotFound. Unknown enum texts give
    // dataCorrupted, matched case-sensitively, so "OpenURL" and "Copy" fail. Wrong JSON types give
    // typeMismatch. A url key is required even in a shortcut step that never uses it.
    const struct {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        ErrorKind kind;
        // The dotted coding path of the value that failed, for example firstStep.kind for the kind
        // inside the first step.
        const char* path;
    } cases[] = {
        {"missing name", [](auto& j) { j.erase("name"); }, ErrorKind::keyNotFound, "name"},
        {"missing delay", [](auto& j) { j.erase("delayMilliseconds"); }, ErrorKind::keyNotFound, "delayMilliseconds"},
        {"null second step", [](auto& j) { j["secondStep"] = nullptr; }, ErrorKind::valueNotFound, "secondStep"},
        {"missing step url", [](auto& j) { j["firstStep"].erase("url"); }, ErrorKind::keyNotFound, "firstStep.url"},
        {"missing step kind", [](auto& j) { j["firstStep"].erase("kind"); }, ErrorKind::keyNotFound, "firstStep.kind"},
        {"unknown kind", [](auto& j) { j["secondStep"]["kind"] = "OpenURL"; }, ErrorKind::dataCorrupted,
         "secondStep.kind"},
        {"unknown system action", [](auto& j) { j["firstStep"]["systemAction"] = "Copy"; }, ErrorKind::dataCorrupted,
         "firstStep.systemAction"},
        {"kind not a text", [](auto& j) { j["firstStep"]["kind"] = 1; }, ErrorKind::typeMismatch, "firstStep.kind"},
        {"step not an object", [](auto& j) { j["firstStep"] = "systemAction"; }, ErrorKind::typeMismatch, "firstStep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so every case changes exactly one thing in an otherwise
        // valid document.
        auto changed = json;
        c.change(changed);
        try {
            (void)SmartActionDraft::fromJSON(changed);
            // Reaching this line means the changed document decoded, which every case must
            // prevent; exceptions other than JSONDecodingError are not caught by this handler.
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.codingPath(), c.path);
        }
    }
}

} // namespace
} // namespace korvel::smart_action_draft_test
