/*
 * Runs the mouse acceleration service end to end, first over the GSettings back-end with GIO's
 * in-memory store, then through the application state over an injected service. One test writes
 * every tenth from off to 3.0 and reads each one back. Another gives the back-end an empty schema
 * folder, so reads report unsupported and writes throw. The application-state tests inject the
 * service and refresh the readback before applying. They then spawn the apply coroutine, drain the
 * executor, and check the device model, the profile and what the back-end ends up holding.
 */
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/SettingApplyStatus.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/state/MouseAccelerationService.h"
#include "platform/acceleration/GSettingsMouseAccelerationBackend.h"
#include "platform/acceleration/InMemoryMouseAccelerationBackend.h"
#include "tests/Korvel/state/AppStateTestSupport.h"
#include "tests/platform/acceleration/MemoryGSettings.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace korvel::mouse_acceleration_service_end_to_end_test {

using namespace korvel::testing;

namespace {

// The service as the program makes it, over GIO's memory store and the installed mouse schema.
std::shared_ptr<MouseAccelerationService> makeDesktopAccelerationService() {
    // This check is non-fatal because gtest's ASSERT macros only work in functions returning void;
    // a test that gets past it goes on with a service that may then report no schema.
    EXPECT_TRUE(memoryGSettingsSelected);
    return std::make_shared<MouseAccelerationService>(std::make_shared<GSettingsMouseAccelerationBackend>());
}

} // namespace

TEST(MouseAccelerationServiceGSettingsTest, EveryTenthFromOffToTheMaximumReadsBack) {
    const auto service = makeDesktopAccelerationService();
    // gsettings-desktop-schemas is one of the packages the build installs.
    ASSERT_TRUE(service->readAccelerationState().isSupported) << "the desktop's mouse schema is missing";

    // Thirty-one steps: tenths 0 to 30 cover 0.0 to 3.0 inclusive, and dividing an integer avoids
    // the drift that adding 0.1 again and again would build up.
    for (int tenth = 0; tenth <= 30; ++tenth) {
        const double value = tenth / 10.0;
        SCOPED_TRACE(value);
        service->writeAcceleration(value);
        const auto state = service->readAccelerationState();
        ASSERT_TRUE(state.isSupported);
        ASSERT_TRUE(state.value.has_value());
        // A tolerance rather than equality, because a value need not come back bit for bit through
        // the desktop store; 0.01 is a tenth of the step.
        EXPECT_LT(std::fabs(*state.value - value), 0.01);
    }
    // Off is the flat profile, which reads exactly as off.
    service->writeAcceleration(0.0);
    // Equality here is exact, unlike the tolerance in the loop.
    EXPECT_EQ(service->readAccelerationState(), (MouseAccelerationState{true, 0.0}));
}

TEST(MouseAccelerationServiceGSettingsTest, WithoutTheSchemaTheServiceIsUnsupported) {
    ASSERT_TRUE(memoryGSettingsSelected);
    // An empty temporary folder serves as the schema directory, so the back-end finds no mouse
    // schema to open.
    const TemporaryFolder noSchemas;
    MouseAccelerationService service(std::make_shared<GSettingsMouseAccelerationBackend>(
        GSettingsMouseAccelerationBackend::Options{noSchemas.path()}));

    EXPECT_EQ(service.readAccelerationState(), (MouseAccelerationState{false, std::nullopt}));
    // ADD_FAILURE is reached only if the write returns normally; an exception of any other type
    // escapes the catch and fails the test on its own.
    try {
        service.writeAcceleration(1.0);
        ADD_FAILURE() << "the write did not fail";
    } catch (const MouseAccelerationServiceError& error) {
        EXPECT_EQ(error, MouseAccelerationServiceError::unsupported());
        EXPECT_STREQ(error.what(), "The desktop did not report pointer acceleration support for this mouse.");
    }
}

class MouseAccelerationServiceAppStateTest : public AppStateFixture {};

TEST_F(MouseAccelerationServiceAppStateTest, ApplyingAnAccelerationIsConfirmedByTheDesktop) {
    const auto service = makeDesktopAccelerationService();
    // Starting from off gives the readback before the apply a known value of 0.0.
    service->writeAcceleration(0.0);
    AppState::Injections injections;
    injections.accelerationService = service;
    makeState(false, std::move(injections));
    // The assertions that follow read what this refresh stored in the device model; without it the
    // apply would start from an unread state.
    state->refreshPointerAccelerationReadback();
    ASSERT_TRUE(device().supportsPointerAcceleration());
    EXPECT_EQ(device().currentAcceleration(), 0.0);

    auto task = spawn(state->applyPointerAcceleration(1.5));
    // drain runs queued work until none is left, so the apply coroutine and its writes finish
    // before the checks.
    drain();

    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(device().accelerationApplyStatus().kind, SettingApplyStatus::Kind::confirmed);
    EXPECT_EQ(device().currentAcceleration(), 1.5);
    EXPECT_EQ(profiles().acceleration(), 1.5);
    EXPECT_EQ(service->readAccelerationState(), (MouseAccelerationState{true, 1.5}));
}

TEST_F(MouseAccelerationServiceAppStateTest, AKeyTheSystemRefusesFailsTheApplyWithItsCode) {
    const auto backend = std::make_shared<InMemoryMouseAccelerationBackend>();
    backend->setParameters(
        MouseAccelerationParameters{{"HIDMouseAcceleration", 32768}, {"HIDPointerAcceleration", 32768}});
    // Only the pointer key refuses. The service sets the mouse key, fails on the pointer key and
    // sets the mouse key back, so the parameters end as they began.
    backend->failWrites("HIDPointerAcceleration", -536870174);
    AppState::Injections injections;
    injections.accelerationService = std::make_shared<MouseAccelerationService>(backend);
    makeState(false, std::move(injections));
    state->refreshPointerAccelerationReadback();

    auto task = spawn(state->applyPointerAcceleration(1.5));
    drain();

    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(device().accelerationApplyStatus().kind, SettingApplyStatus::Kind::failed);
    EXPECT_EQ(device().accelerationApplyStatus().message,
              "The desktop rejected the pointer acceleration write: -536870174.");
    // 32768 / 65536 = 0.5 is what the refresh read, and the failed apply leaves the device at that
    // value rather than 1.5.
    EXPECT_EQ(device().currentAcceleration(), 0.5);
    EXPECT_EQ(backend->parameters(),
              (MouseAccelerationParameters{{"HIDMouseAcceleration", 32768}, {"HIDPointerAcceleration", 32768}}));
}

} // namespace korvel::mouse_acceleration_service_end_to_end_test
