/*
 * Tests the AppState commands that create, save, duplicate and delete profiles and that save or
 * reset a button mapping. Each test builds a state over a given profile list through the fixture
 * and runs a command. It then drains the executor so posted work runs, and answers the
 * orchestrator's waiting calls by name to drive each device write to success, failure or
 * staleness. The checks cover the profile model's list, the device mirrors of the active mappings
 * and runtime profiles, the analytics captures, the orchestrator calls and the pending-task and
 * generation maps.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app_state_commands_test {

using namespace korvel::testing;

namespace {

using Event = KorvelAnalyticsEventName;
using Property = KorvelAnalyticsProperty;
using Value = KorvelAnalyticsValue;

// Puts `group` in the first byte and `tag` in the last, leaving the rest as a default UUID has
// them. Profiles use group 0xA0 and mappings 0xB0, so a profile and a mapping with the same tag
// still get different ids.
UUID tagged(uint8_t group, uint8_t tag) {
    UUID id;
    id.bytes[0] = group;
    id.bytes[15] = tag;
    return id;
}

// Only name, tag, active flag and binding vary between profiles built here; every other field gets
// the same fixed value, so profiles differ only where a test chose.
AppProfile profileNamed(const std::string& name, uint8_t tag, bool active = false,
                        std::optional<std::string> binding = std::nullopt) {
    return AppProfile{tagged(0xA0, tag), name, active, std::move(binding), 800, 500, 0, 5, false, {}};
}

// The display name comes from the tag, so tag 5 gives "Button 5".
AppButtonMapping mappingOf(uint8_t tag, int64_t controlId, ButtonAction action) {
    return AppButtonMapping{tagged(0xB0, tag), "Button " + std::to_string(tag), controlId, std::move(action)};
}

// Builds the properties that profile events are expected to carry. In the cases below, four
// profiles after a command give "four_plus", two or three give "two_to_three", and a lone profile
// gives "one".
KorvelAnalyticsProperties profileEvent(const char* bucket, bool hasAppBinding) {
    return {{Property::profileCountBucket, Value::category(bucket)},
            {Property::hasAppBinding, Value::boolean(hasAppBinding)}};
}

KorvelAnalyticsProperties mappingEvent(const char* category, const char* outcome) {
    return {{Property::actionCategory, Value::category(category)}, {Property::outcome, Value::category(outcome)}};
}

// Needs accessibility trust: with trust off, saving it is refused.
const auto shortcut = ButtonAction::keyboardShortcut("c", {"command"});
// Remapped inside the mouse; 0x56 is the 86 seen in the expected `setButtonRemap` calls.
const auto forward = ButtonAction::deviceControl(0x56, "Forward");

} // namespace

class AppStateCommandsTest : public AppStateFixture {
protected:
    // Runs after every test, so no command under test may record an unsanitized capture.
    void TearDown() override { EXPECT_EQ(observability->unsanitizedCaptures, 0); }

    // A fresh state whose list is `list`; nothing recorded yet, the mirrors stale until a command.
    void makeStateWith(std::vector<AppProfile> list) {
        // A new in-memory store before `makeState`, so the rebuilt state does not start from what
        // an earlier case in the same loop wrote.
        defaults = std::make_shared<InMemoryUserDefaults>();
        makeState();
        profiles().setProfiles(std::move(list));
        // Setup events are dropped, so tests can assert exact capture counts for the command
        // alone.
        observability->captures.clear();
    }

    // "Work*" with mappings `m0` (control 0x52) and `m1` (0x53), "Home", "Game" bound to an application.
    void makeStateWithThreeProfiles() {
        // m0's control 0x52 is the 82 in `restoreButtonDefault(82)`. Home also maps 0x52, to
        // `disabled`, so tests can check that only the active profile changes.
        auto work = profileNamed("Work", 1, true, "com.example.work");
        work.buttonMappings = {m0, m1};
        auto home = profileNamed("Home", 2);
        home.buttonMappings = {mappingOf(5, 0x52, ButtonAction::disabled())};
        makeStateWith({work, home, profileNamed("Game", 3, false, "com.example.game")});
    }

    // Marks the active profile with a trailing star, e.g. {"Work*", "Home", "Game"}.
    std::vector<std::string> namesAndActive() {
        std::vector<std::string> names;
        for (const auto& p : profiles().profiles()) names.push_back(p.name + (p.isActive ? "*" : ""));
        return names;
    }

    // The device's copies must equal what the profile model derives, which is what "the mirrors"
    // means throughout.
    void expectMirrors() {
        EXPECT_EQ(device().activeButtonMappings(), profiles().buttonMappings());
        EXPECT_EQ(device().runtimeProfiles(), profiles().runtimeProfiles());
    }

    // Members, so they exist before `makeStateWithThreeProfiles` puts them on Work and can be
    // compared with later.
    const AppButtonMapping m0 = mappingOf(1, 0x52, ButtonAction::system(SystemButtonAction::copy));
    const AppButtonMapping m1 = mappingOf(2, 0x53, ButtonAction::openURL("https://example.com"));
};

TEST_F(AppStateCommandsTest, ProfileCommandsRefreshTheMirrorsAndSendOneEvent) {
    const struct {
        const char* name;
        std::function<void(AppState&, ProfileModel&)> run;
        std::vector<std::string> expected;
        Event event;
        KorvelAnalyticsProperties properties;
    } cases[] = {
        {"create an unbound profile",
         [](auto& s, auto&) { s.createProfile(profileNamed("Desk", 4)); },
         {"Work*", "Home", "Game", "Desk"},
         Event::profileCreated,
         profileEvent("four_plus", false)},
        {"create a bound profile",
         [](auto& s, auto&) { s.createProfile(profileNamed("Desk", 4, false, "com.example.desk")); },
         {"Work*", "Home", "Game", "Desk"},
         Event::profileCreated,
         profileEvent("four_plus", true)},
        {"save the edited active profile: mappings mirrored, nothing written to the mouse",
         [this](auto& s, auto& p) {
             // A copy of the active profile, renamed and given only m1; no orchestrator call is
             // expected, so saving the active profile refreshes the mirrors without writing to the
             // mouse.
             auto edited = p.profiles()[0];
             edited.name = "Office";
             edited.buttonMappings = {m1};
             s.saveEditedProfile(edited);
         },
         {"Office*", "Home", "Game"},
         Event::profileUpdated,
         profileEvent("two_to_three", true)},
        {"save an edited inactive profile, binding removed",
         [](auto& s, auto& p) {
             // Game is index 2; dropping its binding makes the event report `hasAppBinding` false.
             auto edited = p.profiles()[2];
             edited.boundAppBundleID.reset();
             s.saveEditedProfile(edited);
         },
         {"Work*", "Home", "Game"},
         Event::profileUpdated,
         profileEvent("two_to_three", false)},
        {"duplicate a bound profile, passed from the list itself",
         [](auto& s, auto& p) { s.duplicateProfile(p.profiles()[2]); },
         {"Work*", "Home", "Game", "Game Copy"},
         Event::profileDuplicated,
         profileEvent("four_plus", true)},
        {"duplicate an unbound profile",
         [](auto& s, auto& p) { s.duplicateProfile(p.profiles()[1]); },
         {"Work*", "Home", "Game", "Home Copy"},
         Event::profileDuplicated,
         profileEvent("four_plus", false)},
    };
    // Each case rebuilds the three-profile state, so cases share nothing but the fixture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeStateWithThreeProfiles();
        c.run(*state, profiles());
        // Lets posted work, such as the preferences write and its outcome, run before the checks.
        drain();
        EXPECT_EQ(namesAndActive(), c.expected);
        expectMirrors();
        // ASSERT so that indexing capture 0 below is sound.
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].event, c.event);
        EXPECT_EQ(observability->captures[0].properties, c.properties);
        // None of these profile commands talks to the device.
        EXPECT_TRUE(orchestrator().calls().empty());
    }
}

// The preferences file is written on a thread of its own: a write that fails there still reaches
// the profile list's warning, on the main thread, and the next write that succeeds clears it.
TEST_F(AppStateCommandsTest, AFileWriteThatFailsBehindTheWindowShowsOnTheProfilesPage) {
    makeStateWithThreeProfiles();
    // Makes the store's writes fail; the failure is reported from the write thread.
    defaults->failWrites = true;
    state->duplicateProfile(profiles().profiles()[1]);
    // The call itself leaves the warning unset; it appears only once the outcome has been posted
    // to the main executor and drained.
    EXPECT_EQ(profiles().profilePersistenceIssue(), std::nullopt) << "heard on the main executor, not in the call";
    drain();
    EXPECT_EQ(profiles().profilePersistenceIssue(), "Profile changes could not be saved.");

    defaults->failWrites = false;
    // A successful write clears the warning the failed one set.
    state->duplicateProfile(profiles().profiles()[1]);
    drain();
    EXPECT_EQ(profiles().profilePersistenceIssue(), std::nullopt);

    // The store outlives the state: once the state is gone, a late failure posts nothing.
    endWaitingCalls();
    // Destroying the state detaches its observer from the store, so a write finishing later has
    // nothing to post to.
    state.reset();
    EXPECT_FALSE(defaults->writeOutcomeObserver);
}

TEST_F(AppStateCommandsTest, DeletingAProfileThatIsNotOnTheMouseRemovesItAtOnce) {
    makeStateWithThreeProfiles();
    // Game is not the active profile, so it goes without a drain or a device call. The event's
    // binding flag is Game's.
    state->deleteProfile(profiles().profiles()[2]);
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Home"}));
    expectMirrors();
    EXPECT_EQ(observability->capturesOf(Event::profileDeleted), std::vector{profileEvent("two_to_three", true)});
    EXPECT_TRUE(orchestrator().calls().empty());
}

TEST_F(AppStateCommandsTest, DeletingTheOnlyProfileLeavesAFreshDefaultOnTheMirrors) {
    auto only = profileNamed("Work", 1, true, "com.example.work");
    only.buttonMappings = {m0};
    makeStateWith({only});
    // Seeds the device with m0 so the test can see the delete clear it.
    device().setActiveButtonMappings({m0});
    connectDevice();

    // The only profile is both active and on the mouse, yet it is removed without an apply. A new
    // profile named "Default" with a new id takes its place.
    state->deleteProfile(profiles().profiles()[0]);
    drain();

    ASSERT_EQ(profiles().profiles().size(), 1u);
    const auto& replacement = profiles().profiles()[0];
    EXPECT_NE(replacement.id, only.id);
    EXPECT_EQ(namesAndActive(), std::vector<std::string>{"Default*"});
    EXPECT_TRUE(device().activeButtonMappings().empty());
    EXPECT_EQ(device().runtimeProfiles(), (std::vector<ProfileInfo>{{"Default", true, {{0, 1600}}, 1000}}));
    // Bucket "one" and binding true, which are the deleted Work's binding, not the replacement's.
    EXPECT_EQ(observability->capturesOf(Event::profileDeleted), std::vector{profileEvent("one", true)});
    EXPECT_TRUE(orchestrator().calls().empty()) << "deleted at once, without a device write";
}

// Deleting the profile on the mouse waits until its successor (the first other profile) is applied.
TEST_F(AppStateCommandsTest, DeletingTheActiveProfileGoesOnlyOnceItsSuccessorIsApplied) {
    const struct {
        const char* name;
        std::function<void()> finish;
        std::vector<std::string> expected;
        bool deleted;
    } cases[] = {
        {"apply succeeded", [this] { orchestrator().answer("applyProfile", true); }, {"Home*", "Game"}, true},
        {"apply failed", [this] { orchestrator().answer("applyProfile", false); }, {"Work*", "Home", "Game"}, false},
        {"apply superseded by another activation",
         [this] {
             // While Home's apply is pending, activating Game issues a second apply. The first
             // answer ends Home's apply and the second ends Game's, so Work is never deleted and
             // Game ends active.
             state->activateProfile(profiles().profiles()[2]);
             drain();
             orchestrator().answer("applyProfile", true);
             drain();
             orchestrator().answer("applyProfile", true);
         },
         {"Work", "Home", "Game*"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeStateWithThreeProfiles();
        // A connected device gives the apply a target; without one the delete waits, as the next
        // test shows.
        connectDevice();

        state->deleteProfile(profiles().profiles()[0]);
        drain();
        // The successor is Home, the first profile other than Work.
        ASSERT_EQ(orchestrator().calls(), std::vector<std::string>{"applyProfile(Home, target:1, 0)"});
        // Until the apply answers, Work stays in the list, stays active and sends no delete event.
        EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Home", "Game"})) << "still there meanwhile";
        EXPECT_TRUE(observability->capturesOf(Event::profileDeleted).empty());

        c.finish();
        drain();
        EXPECT_EQ(namesAndActive(), c.expected);
        const auto deletedEvents = observability->capturesOf(Event::profileDeleted);
        if (c.deleted) {
            // `true` is the deleted Work's binding; Home has none.
            EXPECT_EQ(deletedEvents, std::vector{profileEvent("two_to_three", true)})
                << "the deleted profile's binding";
            expectMirrors();
            // The mouse now carries the successor's mappings, which is Home's single mapping on
            // 0x52.
            EXPECT_EQ(device().activeButtonMappings(), profiles().profiles()[0].buttonMappings);
        } else {
            EXPECT_TRUE(deletedEvents.empty());
        }
        endWaitingCalls();
    }
}

TEST_F(AppStateCommandsTest, DeletingTheActiveProfileWithNoMouseWaitsForTheFirstTarget) {
    makeStateWithThreeProfiles();
    state->deleteProfile(profiles().profiles()[0]);
    drain();
    // With no device there is no target, so no apply is issued and nothing changes yet.
    EXPECT_TRUE(orchestrator().calls().empty());
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Home", "Game"}));

    connectDevice();
    // The capabilities signal is what makes the pending delete retry, now that a device is
    // connected.
    orchestrator().fireProfileCapabilitiesChanged();
    drain();
    ASSERT_EQ(orchestrator().calls(), std::vector<std::string>{"applyProfile(Home, target:1, 0)"});
    // Once Home's apply succeeds, Work is removed and the event reports Work's binding.
    orchestrator().answer("applyProfile", true);
    drain();
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Home*", "Game"}));
    EXPECT_EQ(observability->capturesOf(Event::profileDeleted), std::vector{profileEvent("two_to_three", true)});
}

TEST_F(AppStateCommandsTest, SavingAMappingWritesItsRemapRequestAndCommitsOnSuccess) {
    const struct {
        const char* name;
        ButtonAction action;
        const char* write;
        const char* category;
    } cases[] = {
        {"device control: remapped in the mouse, not diverted", forward, "setButtonRemap(100, 86, false)",
         "navigation"},
        {"disabled: diverted", ButtonAction::disabled(), "setButtonRemap(101, none, true)", "disabled"},
        {"keyboard shortcut: diverted", shortcut, "setButtonRemap(102, none, true)", "keyboard"},
        {"gesture: diverted", ButtonAction::gesture("Spaces", {.left = SystemButtonAction::desktopLeft}),
         "setButtonRemap(103, none, true)", "gesture"},
        {"web address: diverted", ButtonAction::openURL("https://example.com"), "setButtonRemap(104, none, true)",
         "navigation"},
    };
    makeStateWithThreeProfiles();
    // The state is built once for all cases. The tag grows each case, so each case uses a new
    // control: tag 10 gives control 100, tag 11 gives 101, matching the expected writes.
    uint8_t tag = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto controlId = int64_t{90} + tag;
        const auto mapping = mappingOf(tag++, controlId, c.action);
        // Only this case's events are counted.
        observability->captures.clear();

        // The `requested` event and the task entry both exist before any drain, so they are
        // recorded inside the call.
        state->saveButtonMapping(mapping);
        EXPECT_EQ(observability->capturesOf(Event::buttonMappingChanged),
                  std::vector{mappingEvent(c.category, "requested")})
            << "sent once the task is started, before the write";
        EXPECT_EQ(state->buttonMappingTasks().count(controlId), 1u);
        drain();
        ASSERT_FALSE(orchestrator().calls().empty());
        // `back()`, because calls from earlier cases stay recorded on the same state.
        EXPECT_EQ(orchestrator().calls().back(), c.write);

        orchestrator().answer("setButtonRemap", true);
        drain();
        // A control new to the profile is appended to the active profile's mappings.
        EXPECT_EQ(profiles().buttonMappings().back(), mapping);
        EXPECT_EQ(profiles().profiles()[0].buttonMappings.back(), mapping);
        expectMirrors();
        EXPECT_TRUE(state->buttonMappingTasks().empty());
        // Generation 1, as this is the first save for this control.
        EXPECT_EQ(state->buttonMappingGenerations().at(controlId), 1u);
        EXPECT_EQ(observability->captures.size(), 1u) << "the write's result is not reported";
    }
    // Successful writes never reread the controls.
    EXPECT_EQ(orchestrator().callCount("refreshButtonControls"), 0u);
}

TEST_F(AppStateCommandsTest, OfTwoSavesForOneControlOnlyTheSecondCanCommit) {
    const struct {
        const char* name;
        bool secondFinishesFirst;
        bool secondSucceeds;
    } cases[] = {
        {"first finishes first", false, true},
        {"second finishes first", true, true},
        {"first finishes first, second fails", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeStateWithThreeProfiles();
        // Rereads answer themselves, so failed or stale writes cannot leave a refresh waiting.
        orchestrator().answerAlways("refreshButtonControls");
        const auto first = mappingOf(20, m0.controlId, shortcut);
        const auto second = mappingOf(21, m0.controlId, forward);

        state->saveButtonMapping(first);
        drain();
        state->saveButtonMapping(second);
        drain();
        ASSERT_EQ(orchestrator().waitingCount("setButtonRemap"), 2u);
        // The second save replaced the first's entry and raised the control's generation to 2.
        const auto secondTask = state->buttonMappingTasks().at(m0.controlId);
        EXPECT_EQ(state->buttonMappingGenerations().at(m0.controlId), 2u);

        if (c.secondFinishesFirst) {
            // Index 1 is the second, newer write; the first is answered after it and is then
            // stale.
            orchestrator().answerAt("setButtonRemap", 1, c.secondSucceeds);
            drain();
            orchestrator().answer("setButtonRemap", true);
        } else {
            orchestrator().answer("setButtonRemap", true);
            drain();
            // The mouse accepted the first write, but the model keeps m0 because a newer save
            // exists.
            EXPECT_EQ(profiles().buttonMappings()[0], m0) << "the mouse accepted the first, but it is stale";
            EXPECT_EQ(state->buttonMappingTasks().at(m0.controlId), secondTask) << "the newer task's entry stays";
            orchestrator().answer("setButtonRemap", c.secondSucceeds);
        }
        drain();

        // On success the second mapping replaces m0 in place, at index 0.
        EXPECT_EQ(profiles().buttonMappings(), (std::vector{c.secondSucceeds ? second : m0, m1}));
        if (c.secondSucceeds) expectMirrors();
        EXPECT_TRUE(state->buttonMappingTasks().empty());
        // A stale write, though accepted, leads to one reread; a failed second write adds one
        // more, giving 2.
        EXPECT_EQ(orchestrator().callCount("refreshButtonControls"), c.secondSucceeds ? 1u : 2u);
    }
}

TEST_F(AppStateCommandsTest, AFailedWriteLeavesTheProfileAndRereadsTheControlsOnce) {
    const struct {
        const char* name;
        std::function<void()> run;
        const char* call;
    } cases[] = {
        {"save", [this] { state->saveButtonMapping(mappingOf(30, m0.controlId, forward)); }, "setButtonRemap"},
        {"reset", [this] { state->resetButtonMapping(m0); }, "restoreButtonDefault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeStateWithThreeProfiles();
        // A snapshot of the list and the write count, so the test can show the failure changed and
        // persisted nothing.
        const auto before = profiles().profiles();
        const auto writes = defaults->writeCount;
        c.run();
        drain();
        orchestrator().answer(c.call, false);
        drain();
        // The failure asks for exactly one reread of the controls.
        ASSERT_EQ(orchestrator().waitingCount("refreshButtonControls"), 1u);
        orchestrator().answer("refreshButtonControls");
        drain();
        EXPECT_EQ(profiles().profiles(), before);
        EXPECT_EQ(profiles().buttonMappings(), (std::vector{m0, m1}));
        EXPECT_EQ(defaults->writeCount, writes);
        EXPECT_EQ(orchestrator().callCount("refreshButtonControls"), 1u);
        EXPECT_TRUE(state->buttonMappingTasks().empty());
    }
}

TEST_F(AppStateCommandsTest, ACancelledTaskCommitsNothingEvenWhenItsWriteSucceeded) {
    makeStateWithThreeProfiles();
    state->saveButtonMapping(mappingOf(40, m0.controlId, forward));
    drain();
    // Stopping drops the pending tasks at once, before their writes answer.
    state->stop();
    EXPECT_TRUE(state->buttonMappingTasks().empty());
    // The write succeeds after cancellation, yet the model below keeps m0 and m1.
    orchestrator().answer("setButtonRemap", true);
    drain();
    orchestrator().answer("refreshButtonControls");
    drain();
    EXPECT_EQ(profiles().buttonMappings(), (std::vector{m0, m1}));
}

TEST_F(AppStateCommandsTest, ResettingRestoresTheDefaultAndRemovesTheMappingOnce) {
    makeStateWithThreeProfiles();
    state->resetButtonMapping(m0);
    // Reset always reports `disabled` and `requested`, though m0's action was a system copy.
    EXPECT_EQ(observability->capturesOf(Event::buttonMappingChanged),
              std::vector{mappingEvent("disabled", "requested")})
        << "fixed values, whatever the action was";
    drain();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"restoreButtonDefault(82)"});
    orchestrator().answer("restoreButtonDefault", true);
    drain();
    // m0 is removed from the active profile; Home keeps its own mapping on the same control.
    EXPECT_EQ(profiles().buttonMappings(), std::vector{m1});
    EXPECT_EQ(profiles().profiles()[1].buttonMappings.size(), 1u) << "only the active profile changes";
    expectMirrors();
    EXPECT_TRUE(state->buttonMappingTasks().empty());

    observability->captures.clear();
    const auto writes = defaults->writeCount;
    const auto generations = state->buttonMappingGenerations();
    // Resetting a mapping that is already gone does nothing: no device call, no event, no
    // generation change, no store write.
    state->resetButtonMapping(m0);
    drain();
    EXPECT_EQ(orchestrator().calls().size(), 1u);
    EXPECT_TRUE(observability->captures.empty());
    EXPECT_EQ(state->buttonMappingGenerations(), generations);
    EXPECT_EQ(defaults->writeCount, writes);
}

TEST_F(AppStateCommandsTest, WithoutAccessibilityAMappingThatNeedsItIsRefusedBeforeAnyWrite) {
    // Trust is off before the state is built.
    system->trust->trusted = false;
    makeStateWithThreeProfiles();

    state->saveButtonMapping(mappingOf(50, m0.controlId, shortcut));
    drain();
    // The refusal reports `unavailable` and is the only event.
    EXPECT_EQ(observability->capturesOf(Event::buttonMappingChanged),
              std::vector{mappingEvent("keyboard", "unavailable")});
    EXPECT_EQ(observability->captures.size(), 1u);
    EXPECT_TRUE(orchestrator().calls().empty());
    EXPECT_TRUE(state->buttonMappingTasks().empty());
    // A refused save raises no generation and starts no task.
    EXPECT_TRUE(state->buttonMappingGenerations().empty());
    EXPECT_EQ(profiles().buttonMappings(), (std::vector{m0, m1}));

    observability->captures.clear();
    state->saveButtonMapping(mappingOf(51, m0.controlId, forward));
    drain();
    // A device-control action is written even without trust.
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"setButtonRemap(82, 86, false)"})
        << "a remap inside the mouse needs no trust";
    EXPECT_EQ(observability->capturesOf(Event::buttonMappingChanged),
              std::vector{mappingEvent("navigation", "requested")});
}

TEST_F(AppStateCommandsTest, ATaskDoesNothingOnceTheStateIsGoneButKeepsItAliveWhileItRuns) {
    makeStateWithThreeProfiles();
    std::weak_ptr<AppState> weak = state;
    state->saveButtonMapping(mappingOf(60, m0.controlId, forward));
    // The state goes before the posted task runs. The task does not keep it alive while queued,
    // and on running it finds the state gone and writes nothing.
    state.reset();
    EXPECT_TRUE(weak.expired());
    drain();
    EXPECT_TRUE(orchestrator().calls().empty()) << "a task that starts after the state is gone";

    makeStateWithThreeProfiles();
    weak = state;
    // Held apart from the state, so the commit can be checked after the state is released.
    const auto model = state->profile();
    const auto mapping = mappingOf(61, m0.controlId, forward);
    state->saveButtonMapping(mapping);
    drain();
    state.reset();
    // Once running, the task keeps the state alive until its write answers.
    EXPECT_FALSE(weak.expired()) << "held by the running task";
    orchestrator().answer("setButtonRemap", true);
    drain();
    EXPECT_TRUE(weak.expired());
    // The commit still reaches the model after the last outside reference to the state was
    // dropped.
    EXPECT_EQ(model->buttonMappings(), (std::vector{mapping, m1}));
}

TEST_F(AppStateCommandsTest, AWriteThatEndsBeforeTheSaveReturnsLeavesNoTaskBehind) {
    makeStateWithThreeProfiles();
    // Every remap answers at once, so the write can end before `saveButtonMapping` returns.
    orchestrator().answerAlways("setButtonRemap", true);
    const auto mapping = mappingOf(70, m0.controlId, forward);
    // From the main executor, as the pages call it.
    asio::post(executor(), [&] { state->saveButtonMapping(mapping); });
    // Runs the posted save. Its write answers inside the call, and the expectations show no task
    // entry is left behind.
    drain();
    EXPECT_EQ(profiles().buttonMappings(), (std::vector{mapping, m1}));
    EXPECT_TRUE(state->buttonMappingTasks().empty());
}

TEST_F(AppStateCommandsTest, ChangingTheButtonsForgetsWhatIsHeldButARefusalDoesNot) {
    makeStateWithThreeProfiles();
    // Presses m1 and checks it is the only held control.
    const auto press = [this] {
        state->handleButtonEvent({m1.controlId, true});
        ASSERT_EQ(state->pressedButtonControlIds(), std::set<int64_t>{m1.controlId});
    };

    press();
    system->trust->trusted = false;
    state->saveButtonMapping(mappingOf(80, m0.controlId, shortcut));
    // A save refused for lack of trust keeps what is held.
    EXPECT_EQ(state->pressedButtonControlIds(), std::set<int64_t>{m1.controlId}) << "refused: nothing changed";

    system->trust->trusted = true;
    state->saveButtonMapping(mappingOf(81, m0.controlId, shortcut));
    // A save that goes ahead clears what is held inside the call, before any drain.
    EXPECT_TRUE(state->pressedButtonControlIds().empty()) << "saved";

    press();
    state->resetButtonMapping(m1);
    EXPECT_TRUE(state->pressedButtonControlIds().empty()) << "reset";

    press();
    // No device is connected, so the delete is still waiting for its successor, yet the held
    // buttons are cleared at once.
    state->deleteProfile(profiles().profiles().front());
    EXPECT_TRUE(state->pressedButtonControlIds().empty()) << "the active profile deleted";
}

} // namespace korvel::app_state_commands_test
