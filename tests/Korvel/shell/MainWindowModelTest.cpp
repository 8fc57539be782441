/*
 * Tests the main window's model and the section metadata it draws on. The pure tables cover the
 * sections' raw values, titles, symbols, tints and groups, a contrast check for white tile
 * symbols, and the refresh button's symbol and text for each feedback state. A fixture builds the
 * model over in-memory defaults, a recording observability client and a counting refresh hook,
 * then checks how the stored selection is read, written, reloaded and reported. The last two
 * fixtures run the model over the real orchestrator and over the application state, where a
 * refresh finishes only once the executor is drained.
 */
#include "Korvel/shell/MainWindowModel.h"

#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"
#include "tests/Korvel/state/AppStateFakes.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::main_window_model_test {
namespace {

using Field = MainWindowModel::Field;
using Feedback = DeviceRefreshFeedbackState;
using RuntimeState = MainWindowModel::RuntimeState;

// Each row is checked against three things: the sidebar order built group by group, the flat
// mainWindowSectionAllCases list and every per-section accessor. So the groups' order must match
// the declaration order.
TEST(MainWindowSectionTest, SectionsAndGroupsInDisplayOrder) {
    const struct {
        MainWindowSection section;
        const char* raw;
        const char* title;
        const char* symbol;
        MainWindowSectionTint tint;
        MainWindowSectionGroup group;
    } cases[] = {
        {MainWindowSection::device, "device", "Device", "computermouse", MainWindowSectionTint::accent,
         MainWindowSectionGroup::mouse},
        {MainWindowSection::tune, "tune", "Tune", "slider.horizontal.3", MainWindowSectionTint::purple,
         MainWindowSectionGroup::mouse},
        {MainWindowSection::buttons, "buttons", "Buttons", "cursorarrow.click.2", MainWindowSectionTint::orange,
         MainWindowSectionGroup::mouse},
        {MainWindowSection::profiles, "profiles", "Profiles", "person.2", MainWindowSectionTint::pink,
         MainWindowSectionGroup::mouse},
        {MainWindowSection::general, "general", "General", "gearshape", MainWindowSectionTint::gray,
         MainWindowSectionGroup::app},
        {MainWindowSection::about, "about", "About", "info.circle", MainWindowSectionTint::blue,
         MainWindowSectionGroup::app},
    };
    std::vector<MainWindowSection> listed;
    for (const auto group : mainWindowSectionGroupAllCases) {
        for (const auto section : sections(group)) listed.push_back(section);
    }
    ASSERT_EQ(listed.size(), std::size(cases));
    for (size_t index = 0; index < std::size(cases); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(listed[index], c.section) << "the sidebar lists the groups' sections in declaration order";
        EXPECT_EQ(mainWindowSectionAllCases[index], c.section);
        EXPECT_EQ(rawValue(c.section), c.raw);
        EXPECT_EQ(mainWindowSectionFromRawValue(c.raw), c.section);
        EXPECT_EQ(title(c.section), c.title);
        EXPECT_EQ(symbolName(c.section), c.symbol);
        EXPECT_EQ(tint(c.section), c.tint);
        EXPECT_EQ(group(c.section), c.group);
    }
    EXPECT_EQ(title(MainWindowSectionGroup::mouse), "Mouse");
    EXPECT_EQ(title(MainWindowSectionGroup::app), "App");
    // Raw values match exactly: an empty text, a different case, a trailing space or an unknown
    // word all give std::nullopt.
    for (const char* unknown : {"", "Device", "device ", "settings"}) {
        EXPECT_EQ(mainWindowSectionFromRawValue(unknown), std::nullopt) << unknown;
    }
}

TEST(MainWindowSectionTest, TileSymbolsAreWhiteOnlyWhereTheTintAllowsIt) {
    // Passed as the accent colour that tintColor returns for the accent tint. The named tints
    // ignore it.
    const MainWindowTintColor accent{0.0, 122 / 255.0, 1.0};
    const struct {
        const char* name;
        MainWindowTintColor background;
        bool white;
    } cases[] = {
        {"black", {0, 0, 0}, true},
        {"white", {1, 1, 1}, false},
        {"system blue", tintColor(MainWindowSectionTint::blue, accent), true},
        {"system purple", tintColor(MainWindowSectionTint::purple, accent), true},
        {"system pink", tintColor(MainWindowSectionTint::pink, accent), true},
        {"system gray", tintColor(MainWindowSectionTint::gray, accent), true},
        // A light tint takes a black symbol at the tiles' 3:1.
        {"system orange", tintColor(MainWindowSectionTint::orange, accent), false},
        {"yellow", {1, 1, 0}, false},
        // Components outside 0...1 are clamped.
        {"out of range", {-2, -2, -2}, true},
    };
    for (const auto& c : cases) {
        // The second argument is the least contrast ratio that white must reach against the
        // background for white to win.
        EXPECT_EQ(prefersWhiteForeground(c.background, 3.0), c.white) << c.name;
    }
    // 50% grey is about 4.5:1 against white: the ratio decides.
    EXPECT_TRUE(prefersWhiteForeground({0.46, 0.46, 0.46}, 4.5));
    // 0.46 and 0.47 fall on either side of the 4.5 threshold, so a change to the ratio formula
    // shows up here.
    EXPECT_FALSE(prefersWhiteForeground({0.47, 0.47, 0.47}, 4.5));
    // The accent tint returns the caller's accent colour as it was given.
    EXPECT_EQ(tintColor(MainWindowSectionTint::accent, {0.1, 0.2, 0.3}), (MainWindowTintColor{0.1, 0.2, 0.3}));
}

// Incomplete and timed-out share the warning symbol and differ only in their text. Idle and
// refreshing share the arrow.
TEST(MainWindowModelTest, RefreshFeedbackTable) {
    const struct {
        Feedback feedback;
        const char* symbol;
        const char* text;
    } cases[] = {
        {Feedback::idle, "arrow.clockwise", "Refresh device state"},
        {Feedback::refreshing, "arrow.clockwise", "Refreshing device state"},
        {Feedback::refreshed, "checkmark", "Device state refreshed"},
        {Feedback::incomplete, "exclamationmark.triangle", "Device refresh incomplete"},
        {Feedback::timedOut, "exclamationmark.triangle", "Device refresh timed out"},
        {Feedback::cancelled, "xmark", "Device refresh cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refreshFeedbackPresentation(c.feedback), (RefreshFeedbackPresentation{c.symbol, c.text}));
    }
}

// makeModel wires the model to the fixture's members and keeps its change subscription in a
// member, so that subscription lasts as long as the fixture. Every notified field is appended to
// notifications.
class MainWindowModelFixture : public ::testing::Test {
protected:
    std::unique_ptr<MainWindowModel> makeModel(std::optional<std::string> version = "1.4.2", bool beta = false) {
        MainWindowModel::Environment environment;
        // Reads the defaults member at call time, so a test that swaps in a new store before
        // calling makeModel gets a model over that store.
        environment.defaults = defaults;
        environment.observability = observability;
        environment.startRefresh = [this] { ++refreshesStarted; };
        environment.shortVersion = std::move(version);
        environment.isBetaChannel = beta;
        auto made = std::make_unique<MainWindowModel>(std::move(environment));
        subscription = made->observe([this](Field field) { notifications.push_back(field); });
        return made;
    }

    std::vector<std::string> reportedSections() const {
        std::vector<std::string> reported;
        for (const auto& capture : observability->captures) {
            EXPECT_EQ(capture.event, KorvelAnalyticsEventName::navigationSectionOpened);
            const auto found = capture.properties.find(KorvelAnalyticsProperty::section);
            reported.push_back(found == capture.properties.end()
                                   ? "<none>"
                                   : std::get<KorvelAnalyticsValue::Category>(found->second.payload).text);
        }
        return reported;
    }

    std::optional<UserDefaultsValue> stored() const { return defaults->value(MainWindowModel::selectionKey); }

    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<testing::RecordingObservabilityClient> observability =
        std::make_shared<testing::RecordingObservabilityClient>();
    int refreshesStarted = 0;
    std::vector<Field> notifications;
    ChangeNotifier<Field>::Subscription subscription;
};

// Any stored value that is not an exact raw value shows the device page. selectionRaw still
// returns the stored text, or an empty text for a non-string value. The refresh button shows only
// on the device, tune and buttons pages.
TEST_F(MainWindowModelFixture, StoredSelectionTable) {
    const struct {
        const char* name;
        std::optional<UserDefaultsValue> stored;
        MainWindowSection shown;
        const char* raw;
        bool refreshButton;
    } cases[] = {
        {"absent", std::nullopt, MainWindowSection::device, "device", true},
        {"device", std::string("device"), MainWindowSection::device, "device", true},
        {"tune", std::string("tune"), MainWindowSection::tune, "tune", true},
        {"buttons", std::string("buttons"), MainWindowSection::buttons, "buttons", true},
        {"profiles", std::string("profiles"), MainWindowSection::profiles, "profiles", false},
        {"general", std::string("general"), MainWindowSection::general, "general", false},
        {"about", std::string("about"), MainWindowSection::about, "about", false},
        {"unknown text", std::string("settings"), MainWindowSection::device, "settings", true},
        {"wrong case", std::string("Profiles"), MainWindowSection::device, "Profiles", true},
        {"not a text", int64_t{3}, MainWindowSection::device, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh store so that no value leaks between rows.
        defaults = std::make_shared<InMemoryUserDefaults>();
        if (c.stored) defaults->set(MainWindowModel::selectionKey, *c.stored);
        // The write count is taken after the test's own set, so that only writes made by the model
        // or by appear are counted.
        const int writesBefore = defaults->writeCount;
        const auto model = makeModel();
        EXPECT_EQ(model->selection(), c.shown);
        EXPECT_EQ(model->selectionRaw(), c.raw);
        EXPECT_EQ(model->showsRefreshButton(), c.refreshButton);
        model->appear();
        EXPECT_EQ(defaults->writeCount, writesBefore) << "reading and appearing never rewrite the stored value";
        EXPECT_EQ(stored(), c.stored);
    }
}

TEST_F(MainWindowModelFixture, SelectingStoresAtOnceAndReportsEachSectionOnce) {
    defaults->set(MainWindowModel::selectionKey, std::string("bogus"));
    const auto model = makeModel();

    // Appearing reports the shown page and starts one refresh, but leaves the unknown stored text
    // in place.
    model->appear();
    EXPECT_EQ(reportedSections(), std::vector<std::string>{"device"}) << "an unknown text reports as device";
    EXPECT_EQ(refreshesStarted, 1);
    EXPECT_EQ(stored(), UserDefaultsValue(std::string("bogus")));

    // Every select writes at once and notifies once, even for a page selected before. Only the
    // first visit to each page is reported, so device, tune, device, tune reports just device
    // (from appear) and tune.
    model->select(MainWindowSection::tune);
    EXPECT_EQ(stored(), UserDefaultsValue(std::string("tune")));
    model->select(MainWindowSection::device);
    EXPECT_EQ(stored(), UserDefaultsValue(std::string("device")));
    model->select(MainWindowSection::tune);
    EXPECT_EQ(stored(), UserDefaultsValue(std::string("tune")));
    EXPECT_EQ(reportedSections(), (std::vector<std::string>{"device", "tune"}));
    EXPECT_EQ(notifications, (std::vector<Field>{Field::selection, Field::selection, Field::selection}));

    // A later appearance refreshes again but reports nothing new.
    model->appear();
    EXPECT_EQ(refreshesStarted, 2);
    EXPECT_EQ(reportedSections().size(), 2u);
}

// Runs over a real JSON file to count completed disk writes. Selecting the page that is already
// stored ends in zero writes, while another page ends in one.
TEST_F(MainWindowModelFixture, SwitchingToThePageAlreadyStoredWritesNoFile) {
    const struct {
        const char* name;
        MainWindowSection selected;
        std::size_t writes;
    } cases[] = {
        {"the stored page", MainWindowSection::buttons, 0},
        {"another page", MainWindowSection::profiles, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        const auto file = folder.path() / "preferences.json";
        // Writes the file through a separate load first, so the store the model uses starts with
        // "buttons" already on disk.
        JSONFileUserDefaults::load(file).set(MainWindowModel::selectionKey, std::string("buttons"));
        const auto store = std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::load(file));
        MainWindowModel::Environment environment;
        environment.defaults = store;
        MainWindowModel model(std::move(environment));

        model.select(c.selected);
        // Flushing with a 60-second deadline waits for any queued write, so completedWrites is
        // final when it is read.
        ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        EXPECT_EQ(store->completedWrites(), c.writes);
        EXPECT_EQ(model.selection(), c.selected);
    }
}

// The model keeps the selection it read at construction until reloadSelection reads the store
// again. A reload that finds the same value sends no notification, and no reload is ever reported.
TEST_F(MainWindowModelFixture, AWriteFromElsewhereShowsOnReload) {
    defaults->set(MainWindowModel::selectionKey, std::string("profiles"));
    const auto model = makeModel();
    defaults->set(MainWindowModel::selectionKey, std::string("general"));
    EXPECT_EQ(model->selection(), MainWindowSection::profiles);
    model->reloadSelection();
    EXPECT_EQ(model->selection(), MainWindowSection::general);
    model->reloadSelection();
    EXPECT_EQ(notifications, std::vector<Field>{Field::selection}) << "an unchanged value tells nobody";
    EXPECT_TRUE(reportedSections().empty()) << "only the window's own selection and appearance report";
}

// The runtime state's first field blocks presses and marks a refresh as running. The button's
// fourth field, spinning, is true only while refreshing with reduced motion off. setRuntimeState
// notifies runtimeState each time.
TEST_F(MainWindowModelFixture, RefreshButtonFollowsTheRuntimeState) {
    const auto model = makeModel();
    using Button = MainWindowModel::RefreshButton;
    EXPECT_EQ(model->refreshButton(false), (Button{"arrow.clockwise", "Refresh device state", true, false}));

    model->setRuntimeState({true, Feedback::refreshing, true});
    EXPECT_EQ(model->refreshButton(false), (Button{"arrow.clockwise", "Refreshing device state", false, true}));
    EXPECT_EQ(model->refreshButton(true), (Button{"arrow.clockwise", "Refreshing device state", false, false}))
        << "reduced motion: no spinning";
    model->refresh();
    EXPECT_EQ(refreshesStarted, 0) << "a press during a running refresh does nothing";

    model->setRuntimeState({false, Feedback::timedOut, true});
    EXPECT_EQ(model->refreshButton(false),
              (Button{"exclamationmark.triangle", "Device refresh timed out", true, false}));
    model->refresh();
    model->refresh();
    EXPECT_EQ(refreshesStarted, 2) << "each press starts its own refresh";
    EXPECT_EQ(notifications, (std::vector<Field>{Field::runtimeState, Field::runtimeState}));
}

// A missing short version shows as "0.0.0" in both the version text and the accessibility label.
// The beta badge follows isBetaChannel alone.
TEST_F(MainWindowModelFixture, FooterTexts) {
    const struct {
        const char* name;
        std::optional<std::string> version;
        bool monitoring;
        const char* text;
        const char* versionText;
        const char* label;
    } cases[] = {
        {"monitoring", "1.4.2", true, "Monitoring", "1.4.2", "Device monitoring active, v1.4.2"},
        {"unavailable", "1.4.2", false, "Unavailable", "1.4.2", "Device monitoring unavailable, v1.4.2"},
        {"no version", std::nullopt, false, "Unavailable", "0.0.0", "Device monitoring unavailable, v0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = makeModel(c.version);
        model->setRuntimeState({false, Feedback::idle, c.monitoring});
        EXPECT_EQ(model->monitoringText(), c.text);
        EXPECT_EQ(model->monitoringAccessibilityLabel(), c.label);
        EXPECT_EQ(model->versionText(), c.versionText);
    }
    EXPECT_FALSE(makeModel("1.0", false)->showsBetaBadge());
    EXPECT_TRUE(makeModel("1.0", true)->showsBetaBadge());
}

// The model over the real orchestrator: its published refresh reaches the button without the
// window asking.
class MainWindowModelOverOrchestratorTest : public testing::DeviceRuntimeOrchestratorFixture {
protected:
    // Every runtime call that a refresh makes gets a standing answer except
    // requestManualRediscovery. That call stays pending until a test answers it, which holds the
    // refresh open.
    MainWindowModelOverOrchestratorTest() {
        runtime->answerAlways("refreshTelemetryNow");
        runtime->answerAlways("telemetrySnapshot", snapshot(800, 1000));
        runtime->answerAlways("deviceInventorySnapshot", list(std::nullopt));
        runtime->answerAlways("cancelManualRediscovery");
        runtime->answerAlways("waitForCapabilityHydration");
        runtime->answerAlways("dpiState", DPIResult{});
        runtime->answerAlways("pollingRateState", PollingRateResult{});
        runtime->answerAlways("wheelState", WheelModeResult{});
        runtime->answerAlways("buttonMappingsSnapshot", std::vector<ButtonInfo>{});
        runtime->answerAlways("runtimeProfiles", std::vector<ProfileInfo>{});
        MainWindowModel::Environment environment;
        environment.defaults = std::make_shared<InMemoryUserDefaults>();
        environment.deviceRuntime = orchestrator;
        // Starts the orchestrator's own refresh and discards its result. The model learns of the
        // refresh only through the state that the orchestrator publishes.
        environment.startRefresh = [this] { spawn(dropRefreshResult(orchestrator->refresh(true))); };
        model = std::make_unique<MainWindowModel>(std::move(environment));
    }

    // Turns the refresh into an awaitable<void> so that spawn can run it without keeping the
    // result.
    static asio::awaitable<void> dropRefreshResult(asio::awaitable<DeviceRefreshResult> refresh) {
        co_await std::move(refresh);
        co_return;
    }

    std::unique_ptr<MainWindowModel> model;
};

// A second press while the rediscovery is pending starts nothing, so the call count stays at 1.
// Once answered, the button is enabled and shows the refreshed text, which falls back to idle
// after 800 ms.
TEST_F(MainWindowModelOverOrchestratorTest, APressDisablesTheButtonUntilTheRefreshEnds) {
    using namespace std::chrono_literals;
    model->refresh();
    drain();
    EXPECT_EQ(model->runtimeState(), (RuntimeState{true, Feedback::refreshing, false}));
    EXPECT_FALSE(model->refreshButton(false).isEnabled);
    model->refresh();
    drain();
    EXPECT_EQ(runtime->callCount("requestManualRediscovery"), 1u);

    runtime->answer("requestManualRediscovery");
    drain();
    EXPECT_TRUE(model->refreshButton(false).isEnabled);
    EXPECT_EQ(model->refreshButton(false).helpText, "Device state refreshed");
    advance(800ms);
    EXPECT_EQ(model->refreshButton(false).helpText, "Refresh device state");
}

// The program's environment: the application state's manual refresh, spawned on its executor, and
// its observability client.
class MainWindowModelOverAppStateTest : public testing::AppStateFixture {};

// environmentFor builds the environment from the application state, the preferences and the given
// version and beta flag.
TEST_F(MainWindowModelOverAppStateTest, AppearingStartsTheApplicationStatesManualRefresh) {
    makeState();
    const auto preferences = std::make_shared<InMemoryUserDefaults>();
    preferences->set(MainWindowModel::selectionKey, std::string("buttons"));
    MainWindowModel model(MainWindowModel::environmentFor(state, preferences, "2.0.0", false));

    model.appear();
    // appear only spawns the refresh, so nothing reaches the orchestrator until the executor is
    // drained.
    EXPECT_TRUE(orchestrator().calls().empty()) << "the refresh runs in a task of its own";
    drain();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"refresh(manual)"});
    ASSERT_FALSE(observability->captures.empty());
    EXPECT_EQ(observability->captures.front().event, KorvelAnalyticsEventName::navigationSectionOpened);
    EXPECT_EQ(
        observability->captures.front().properties,
        (KorvelAnalyticsProperties{{KorvelAnalyticsProperty::section, KorvelAnalyticsValue::category("buttons")}}));
    // Answers the pending manual refresh so that the spawned task can finish before the test ends.
    orchestrator().answer("refresh", DeviceRefreshResult::refreshed());
    drain();
    EXPECT_EQ(model.versionText(), "2.0.0");
}

} // namespace
} // namespace korvel::main_window_model_test
