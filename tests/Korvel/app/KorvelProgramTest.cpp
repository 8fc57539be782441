// The real program, started as a user would start it: on an X display of the test's own, with a
// private session bus and the simulated receiver and mouse.

#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ButtonAction.h"
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/identity/UUID.h"
#include "tests/Korvel/app/DesktopDriver.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"
#include "tests/support/WindowManagerStandIn.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace korvel::korvel_program_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Deadlines for a sanitizer build on a loaded machine; nothing here measures speed.
constexpr auto startDeadline = 120s;
constexpr auto exitDeadline = 60s;

std::string fileText(const fs::path& path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// One run of the program, its standard output and error in a file.
class ProgramRun {
public:
    ProgramRun(const std::map<std::string, std::string>& environment, fs::path log,
               std::vector<std::string> arguments = {}, std::string program = KORVEL_PROGRAM_PATH)
        : log_(std::move(log)) {
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<std::string> argumentTexts{std::move(program)};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : argumentTexts) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start the program");
    }

    ~ProgramRun() {
        if (!exitStatus_) {
            ::kill(pid_, SIGKILL);
            waitForExit(exitDeadline);
        }
    }

    pid_t pid() const { return pid_; }
    std::string output() const { return fileText(log_); }

    bool waitForOutput(const std::string& text, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            if (hasExited()) return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The raw wait status once the program has ended; absent when it still runs at the deadline.
    std::optional<int> waitForExit(std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!hasExited() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        return exitStatus_;
    }

    bool hasExited() {
        if (exitStatus_) return true;
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) exitStatus_ = status;
        return exitStatus_.has_value();
    }

private:
    fs::path log_;
    pid_t pid_ = 0;
    std::optional<int> exitStatus_;
};

std::string describe(const std::optional<int>& status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

// The first line of a sanitizer's report in the program's output; empty when there is none.
std::string sanitizerReport(const std::string& output) {
    for (const char* beginning :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
        const auto at = output.find(beginning);
        if (at != std::string::npos) return output.substr(at, output.find('\n', at) - at);
    }
    return {};
}

class KorvelProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("korvel-program-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        for (const char* name : {"home", "config", "data", "runtime"}) fs::create_directories(folder / name);
        fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        for (const char* name : {"PATH", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment[name] = value;
        }
        const char* addressOptions = std::getenv("ASAN_OPTIONS");
        environment["ASAN_OPTIONS"] = std::string(addressOptions ? addressOptions : "") +
                                      (addressOptions && *addressOptions ? ":" : "") +
                                      "suppressions=" + KORVEL_ASAN_SUPPRESSIONS;
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        environment["LSAN_OPTIONS"] = std::string(leakOptions ? leakOptions : "") +
                                      (leakOptions && *leakOptions ? ":" : "") +
                                      "suppressions=" + KORVEL_LSAN_SUPPRESSIONS;
        environment["HOME"] = (folder / "home").string();
        environment["XDG_CONFIG_HOME"] = (folder / "config").string();
        environment["XDG_DATA_HOME"] = (folder / "data").string();
        environment["XDG_RUNTIME_DIR"] = (folder / "runtime").string();
        environment["KORVEL_DISABLE_TELEMETRY_FOR_AUTOMATION"] = "1";
        environment["KORVEL_LOG_LEVEL"] = "info";
        // The program reads the desktop's pointer settings; nothing here may change the real ones.
        environment["GSETTINGS_BACKEND"] = "memory";
    }

    void TearDown() override { fs::remove_all(folder); }

    // The display, the bus and the simulated devices.
    bool startDesktop(const std::string& screen = "320x240x24") {
        display = testing::XvfbDisplay::start(screen);
        bus = testing::PrivateSessionBus::start();
        if (!display || !bus) return false;
        environment["DISPLAY"] = display->name();
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["KORVEL_HID_BACKEND"] = "simulated";
        return true;
    }

    // The active profile the program starts with: the mouse's back button posts Ctrl+T, so the
    // program diverts that control once it has the mouse.
    void storeProfileDivertingTheBackButton() {
        AppProfile profile;
        profile.id = UUID::fromString("00000000-0000-0000-0000-00000000A001").value();
        profile.name = "Work";
        profile.isActive = true;
        profile.dpi = 1600;
        profile.pollingRateHz = 1000;
        profile.scrollSpeed = 5;
        profile.buttonMappings = {{UUID::fromString("00000000-0000-0000-0000-00000000B001").value(), "Back", backButton,
                                   ButtonAction::keyboardShortcut("t", {"ctrl"})}};
        auto defaults = std::make_shared<JSONFileUserDefaults>(
            JSONFileUserDefaults::load(JSONFileUserDefaults::defaultFileURL(environment["XDG_CONFIG_HOME"], {})));
        UserDefaultsAppProfileStore(defaults, "com.velkarin.korvel.profiles.v1").save({profile});
    }

    // A user past the first run: the window opens on the main view.
    void storeOnboardingCompleted() {
        auto defaults = std::make_shared<JSONFileUserDefaults>(
            JSONFileUserDefaults::load(JSONFileUserDefaults::defaultFileURL(environment["XDG_CONFIG_HOME"], {})));
        defaults->set("com.velkarin.korvel.onboardingComplete", true);
        defaults->set("ObservabilityNoticeVersion", int64_t{1});
    }

    static constexpr uint16_t backButton = 0x0053;
    fs::path folder;
    std::map<std::string, std::string> environment;
    std::unique_ptr<testing::XvfbDisplay> display;
    std::unique_ptr<testing::PrivateSessionBus> bus;
};

TEST_F(KorvelProgramTest, StartsOnTheSimulatedMouseAnswersASecondLaunchAndQuitsOnSIGTERM) {
    if (!startDesktop()) {
        KORVEL_UNAVAILABLE("Xvfb or dbus-daemon is not installed");
    }
    // An editor in front, bound to no profile: the active profile goes onto the mouse.
    storeProfileDivertingTheBackButton();
    storeOnboardingCompleted();
    testing::WindowManagerStandIn windowManager(display->name());
    ASSERT_TRUE(windowManager.connected());
    const auto editor = windowManager.makeWindow();
    windowManager.setText(editor, "_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.editor");
    windowManager.announceActive(editor);

    ProgramRun primary(environment, folder / "primary.log");
    ASSERT_TRUE(primary.waitForOutput("Adopted device", startDeadline)) << primary.output();
    ASSERT_TRUE(primary.waitForOutput("Simulated mouse: diverted controls [0x0053]", startDeadline))
        << primary.output();

    ProgramRun second(environment, folder / "second.log");
    const auto secondStatus = second.waitForExit(exitDeadline);
    EXPECT_TRUE(secondStatus && WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0)
        << describe(secondStatus) << "\n"
        << second.output();
    EXPECT_FALSE(primary.hasExited()) << "the first copy must keep running\n" << primary.output();

    ASSERT_EQ(::kill(primary.pid(), SIGTERM), 0);
    const auto status = primary.waitForExit(exitDeadline);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n"
                                                                           << primary.output();
    // Handed back before the program let go of the mouse.
    const auto output = primary.output();
    const auto restored = output.find("Simulated mouse: diverted controls []");
    EXPECT_NE(restored, std::string::npos) << output;
    EXPECT_NE(output.find("Simulated mouse at exit: diverted controls []", restored), std::string::npos) << output;
    EXPECT_EQ(output.find("still running at exit"), std::string::npos) << "nothing may hold the stopped state\n"
                                                                       << output;
    EXPECT_EQ(sanitizerReport(output), "") << output;
}

TEST_F(KorvelProgramTest, ASIGTERMBeforeTheFirstWriteAtStartEndsAsAQuitThatWritesThePreferences) {
    if (!startDesktop()) {
        KORVEL_UNAVAILABLE("Xvfb or dbus-daemon is not installed");
    }
    // A pipe where the preferences file belongs holds the start in its first read of the file, before
    // it writes anything: the profiles are not stored, so the start has the default profile to write.
    const auto preferences = JSONFileUserDefaults::defaultFileURL(environment["XDG_CONFIG_HOME"], {});
    fs::create_directories(preferences.parent_path());
    ASSERT_EQ(::mkfifo(preferences.c_str(), 0600), 0);
    ProgramRun program(environment, folder / "korvel.log");

    // Opening the pipe to write succeeds only once the program has it open to read.
    int pipe = -1;
    const auto end = std::chrono::steady_clock::now() + startDeadline;
    while (pipe < 0 && !program.hasExited() && std::chrono::steady_clock::now() < end) {
        pipe = ::open(preferences.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(pipe, 0) << "the program never read its preferences\n" << program.output();
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const std::string stored = R"({"com.velkarin.korvel.onboardingComplete": {"bool": true}})";
    EXPECT_EQ(::write(pipe, stored.data(), stored.size()), static_cast<ssize_t>(stored.size()));
    ::close(pipe);

    const auto status = program.waitForExit(exitDeadline);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n"
                                                                           << program.output();
    // Still the pipe when nothing was written: reading it would wait for ever.
    ASSERT_TRUE(fs::is_regular_file(preferences)) << "the start's write went out before the end";
    for (const auto& entry : fs::directory_iterator(preferences.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".preferences.json.tmp-")) << entry.path();
    }
    const auto written = JSONFileUserDefaults::load(preferences);
    EXPECT_EQ(written.value("com.velkarin.korvel.onboardingComplete"), UserDefaultsValue(true));
    EXPECT_TRUE(written.value("com.velkarin.korvel.profiles.v1").has_value()) << "the default profile";
    const auto output = program.output();
    EXPECT_EQ(sanitizerReport(output), "") << output;
}

TEST_F(KorvelProgramTest, WithoutAnApplicationInFrontTheProfileStillReachesTheMouseAndALostDisplayHandsItBack) {
    if (!startDesktop()) {
        KORVEL_UNAVAILABLE("Xvfb or dbus-daemon is not installed");
    }
    // No window manager: nothing names an active window, so no foreground report ever comes.
    storeProfileDivertingTheBackButton();
    storeOnboardingCompleted();

    ProgramRun program(environment, folder / "korvel.log");
    ASSERT_TRUE(program.waitForOutput("Simulated mouse: diverted controls [0x0053]", startDeadline))
        << program.output();

    // The display goes away under the program, as at the end of an X session.
    display.reset();
    const auto status = program.waitForExit(exitDeadline);
    // Status 1, as Qt itself ends a program whose display connection broke; the program ends it so
    // after handing the buttons back, without exit handlers that would destroy what the device's
    // threads still use. Not a signal, not a hang, not a sanitizer's report.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << describe(status) << "\n"
                                                                           << program.output();
    const auto output = program.output();
    EXPECT_EQ(sanitizerReport(output), "") << output;
    const auto diverted = output.find("Simulated mouse: diverted controls [0x0053]");
    const auto lost = output.find("The display is gone; restoring the buttons before exit", diverted);
    ASSERT_NE(lost, std::string::npos) << output;
    EXPECT_NE(output.find("Simulated mouse: diverted controls []", lost), std::string::npos) << output;
    EXPECT_EQ(output.find("did not end within"), std::string::npos) << output;
}

// Waits for the first of the program's shown windows that `matches`.
std::optional<testing::DesktopDriver::Window>
waitForWindow(testing::DesktopDriver& desktop,
              const std::function<bool(const testing::DesktopDriver::Window&)>& matches) {
    const auto end = std::chrono::steady_clock::now() + startDeadline;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& window : desktop.programWindows("korvel")) {
            if (matches(window)) return window;
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool isPopoverSized(const testing::DesktopDriver::Window& window) { return window.width >= 200 && window.width <= 400; }

// Whether such a window shows at this moment.
bool waitForWindowNow(testing::DesktopDriver& desktop,
                      const std::function<bool(const testing::DesktopDriver::Window&)>& matches) {
    for (const auto& window : desktop.programWindows("korvel")) {
        if (matches(window)) return true;
    }
    return false;
}

bool saveScreen(testing::DesktopDriver& desktop, const std::string& name) {
    const auto folder = fs::path(KORVEL_SCREENSHOT_DIR);
    fs::create_directories(folder);
    return desktop.screenshot().save(QString::fromStdString((folder / (name + ".png")).string()));
}

TEST_F(KorvelProgramTest, TheTrayItemShowsTheMouseAndOpensThePopoverAndTheWindow) {
    if (!startDesktop("1024x768x24")) {
        KORVEL_UNAVAILABLE("Xvfb or dbus-daemon is not installed");
    }
    storeOnboardingCompleted();
    ProgramRun tray(environment, folder / "trayer.log", {"--edge", "top", "--align", "right", "--widthtype", "request"},
                    "trayer");
    testing::DesktopDriver desktop(display->name());
    ASSERT_TRUE(desktop.connected());
    // A login launch: only the tray item shows at first.
    ProgramRun program(environment, folder / "korvel.log", {"--login-item"});
    ASSERT_TRUE(program.waitForOutput("Adopted device", startDeadline)) << program.output();
    ASSERT_TRUE(program.waitForOutput("Status: Battery ", startDeadline)) << "the simulated mouse's battery\n"
                                                                          << program.output();

    const auto icon = waitForWindow(desktop, [](const auto& window) { return window.width <= 64; });
    ASSERT_TRUE(icon) << "no tray icon\n" << tray.output() << program.output();
    desktop.moveTo(icon->centreX(), icon->centreY());
    std::this_thread::sleep_for(1500ms); // the tooltip
    EXPECT_TRUE(saveScreen(desktop, "program-tray"));

    desktop.click(icon->centreX(), icon->centreY(), 1);
    const auto popover = waitForWindow(desktop, isPopoverSized);
    ASSERT_TRUE(popover) << "the popover did not open\n" << program.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(saveScreen(desktop, "program-popover"));
    desktop.type(0xff1b); // Escape closes it
    for (int tries = 0; tries < 50 && waitForWindowNow(desktop, isPopoverSized); ++tries)
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(waitForWindowNow(desktop, isPopoverSized)) << "the popover did not close";

    // The menu's first entry, "Settings…", opens the main window.
    desktop.click(icon->centreX(), icon->centreY(), 3);
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(saveScreen(desktop, "program-status-menu"));
    desktop.type(0xff54); // Down
    desktop.type(0xff0d); // Return
    const auto window = waitForWindow(desktop, [](const auto& window) { return window.width >= 800; });
    ASSERT_TRUE(window) << "the main window did not open\n" << program.output();
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(saveScreen(desktop, "program-main-window"));
    // The title bar and the task switcher show Korvel's icon, not the window manager's default.
    const auto shownIcon = desktop.windowIcon(window->id);
    EXPECT_FALSE(shownIcon.empty()) << "the shown window has no icon";
    for (const auto& image : shownIcon) {
        EXPECT_EQ(image.width, image.height);
        EXPECT_GT(image.opaquePixels, 0) << image.width << " px";
    }

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const auto status = program.waitForExit(exitDeadline);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n"
                                                                           << program.output();
}

TEST_F(KorvelProgramTest, WithoutADisplayItSaysSoInOneLineAndFails) {
    ProgramRun run(environment, folder / "run.log");
    const auto status = run.waitForExit(exitDeadline);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << describe(status);
    EXPECT_EQ(run.output(), "Korvel needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
}

} // namespace
} // namespace korvel::korvel_program_test
