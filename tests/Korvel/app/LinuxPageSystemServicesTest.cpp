/*
 * Tests the PageSystemServices that LinuxPageSystemServices::make builds, against the real Qt
 * clipboard. It uses an in-memory HID access checker, an accessibility state supplied by a lambda,
 * and a URL opener that records what it is given. The test changes the checker's fields and
 * `accessibility` in the middle of a test. This shows that the permission state and the report
 * text are read again on every call, not cached. Environment-dependent behaviour (XDG_CONFIG_HOME)
 * is set up and then restored inside the test that needs it.
 */
#include "Korvel/app/LinuxPageSystemServices.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "platform/hid/InMemoryHIDAccessChecker.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <QClipboard>
#include <QGuiApplication>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::linux_page_system_services_test {
namespace {

class LinuxPageSystemServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    asio::io_context io;
    std::shared_ptr<InMemoryHIDAccessChecker> access = std::make_shared<InMemoryHIDAccessChecker>();
    std::vector<std::string> openedURLs;
    AccessibilityPermissions::TrustState accessibility = AccessibilityPermissions::TrustState::denied;
    // Members are initialised in the order they are declared, so `access` already exists when it
    // is passed here. The lambdas capture `this`, so later changes to `accessibility` and
    // `openedURLs` are seen.
    PageSystemServices services = LinuxPageSystemServices::make(
        io.get_executor(), access, [this] { return accessibility; },
        [this](const std::string& url) { openedURLs.push_back(url); });
};

TEST_F(LinuxPageSystemServicesTest, CopiedTextReadsBackExactlyWhateverItHolds) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a path", "/usr/bin/korvel"},
        {"lines and non-ASCII", "Mouse · MX\nBattery 80 %\n"},
        {"empty", ""},
    };
    // Putting other text on the clipboard first means a copy that never arrived would show up as a
    // mismatch. It also makes the empty case prove the old text was replaced.
    QGuiApplication::clipboard()->setText("what was there before");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy only reports success when the clipboard then holds exactly the given text.
        EXPECT_TRUE(services.copyToPasteboard(c.text));
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.text);
    }
}

TEST_F(LinuxPageSystemServicesTest, AClipboardTakenOverBeforeTheReadBackIsAFailedCopy) {
    // Another program puts its own text there as soon as ours arrives.
    auto* clipboard = QGuiApplication::clipboard();
    // The handler replaces only the exact text "diagnostics". Its own write of other text does not
    // trigger a second replacement.
    const auto takeover = QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard] {
        if (clipboard->text() == "diagnostics") clipboard->setText("someone else's");
    });
    EXPECT_FALSE(services.copyToPasteboard("diagnostics"));
    QObject::disconnect(takeover);
    // The clipboard now holds the other program's text, so setting "diagnostics" again is a real
    // change, and the read-back matches.
    EXPECT_TRUE(services.copyToPasteboard("diagnostics")) << "copies again once the other program stops";
}

TEST_F(LinuxPageSystemServicesTest, InputMonitoringIsAskedOfTheDeviceAccessAfreshEachTime) {
    using State = HIDPermissions::InputMonitoringState;
    // With access denied, the state is `denied` and a request fails. Once both listen flags are
    // set, the same services object reports `granted`, with no new object made.
    access->hidAccess = HIDAccessChecking::HIDAccessType::denied;
    EXPECT_EQ(services.inputMonitoringState(), State::denied);
    EXPECT_FALSE(services.requestInputMonitoring());

    // The udev rule installed meanwhile: the nodes open now.
    access->listenPreflight = true;
    access->listenRequest = true;
    EXPECT_EQ(services.inputMonitoringState(), State::granted);
    EXPECT_TRUE(services.requestInputMonitoring());
}

TEST_F(LinuxPageSystemServicesTest, TheSupportReportTellsThisHostsPermissionsAndTheGivenRuntimeMessage) {
    DeviceModel device;
    device.setDeviceName("MX Master 3S");
    // The two report builders are optional callables, so the test checks they are set before
    // calling them.
    ASSERT_TRUE(services.diagnosticsText);
    ASSERT_TRUE(services.issueReportURL);

    access->hidAccess = HIDAccessChecking::HIDAccessType::denied;
    // An empty device list and a runtime message are passed. The text must contain that message
    // and the program's path.
    const auto denied = services.diagnosticsText(device, {}, std::string("Receiver not responding"));
    EXPECT_NE(denied.find("Receiver not responding"), std::string::npos) << denied;
    EXPECT_NE(denied.find(services.applicationPath()), std::string::npos) << "the running program's path";

    // Asked afresh: the udev rule installed and uinput opened meanwhile.
    access->listenPreflight = true;
    accessibility = AccessibilityPermissions::TrustState::granted;
    // Changing the listen flag and the accessibility trust changes the text, so each call builds
    // the report anew.
    EXPECT_NE(services.diagnosticsText(device, {}, std::string("Receiver not responding")), denied);

    const auto mail = services.issueReportURL(device, {}, std::string("Receiver not responding"));
    EXPECT_TRUE(mail.starts_with("mailto:")) << mail;
    EXPECT_NE(mail.find("subject="), std::string::npos) << mail;

    // The URL is passed to the injected opener unchanged.
    services.openURL("https://korvel.example/faq");
    EXPECT_EQ(openedURLs, std::vector<std::string>{"https://korvel.example/faq"});
}

TEST_F(LinuxPageSystemServicesTest, TheApplicationPathIsTheRunningProgramsFile) {
    const std::filesystem::path path = services.applicationPath();
    EXPECT_TRUE(path.is_absolute()) << path;
    // The file name is that of the test binary itself.
    EXPECT_EQ(path.filename(), "KorvelAppTests");
}

TEST_F(LinuxPageSystemServicesTest, TheLoginItemsAreTheAutostartFolderOpenedAsAFileAddress) {
    testing::TemporaryFolder config;
    const auto home = config.path() / "my config";
    std::optional<std::string> saved;
    // Any existing value is saved so that it can be put back once the service has read the
    // variable.
    if (const char* current = std::getenv("XDG_CONFIG_HOME")) saved = current;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // Only the config home is created here; the `autostart` folder inside it must be made by the
    // service.
    std::filesystem::create_directories(home);

    services.openLoginItemsSettings();

    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // The space in "my config" is percent-encoded as %20 in the file address.
    EXPECT_EQ(openedURLs, std::vector<std::string>{"file://" + config.path().string() + "/my%20config/autostart"});
    EXPECT_TRUE(std::filesystem::is_directory(home / "autostart")) << "the folder is made so that it can be shown";
}

} // namespace
} // namespace korvel::linux_page_system_services_test
