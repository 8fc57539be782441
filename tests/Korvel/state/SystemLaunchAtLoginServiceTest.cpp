/*
 * Tests the Linux launch-at-login service, which writes, reads and removes a desktop autostart
 * entry that starts the program with --login-item. The fixture builds each service over a
 * temporary home and two io_contexts. A change runs on the writes executor, and its outcome is
 * then handed to the main executor, so settle runs writes first and main second. Status reads back
 * as 0 when the entry is off, 1 when it is on, and 3 when the program it names is missing, and
 * LaunchAtLoginModel shows only 1 as enabled. Other cases cover how the Exec line is escaped, the
 * XDG base-directory rules, how error text reaches the model, and a real run through
 * LinuxAppStateSystemServices with XDG_CONFIG_HOME redirected.
 */
#include "Korvel/state/SystemLaunchAtLoginService.h"

#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/LinuxAppStateSystemServices.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "tests/Korvel/state/LaunchAtLoginFakes.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::system_launch_at_login_service_test {

using namespace korvel::testing;

// Reads the whole file into a string. A missing file gives an empty string, because the failed
// stream copies nothing.
std::string autostartTestRead(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Creates the parent folders first, so entries and programs can be placed where no folder exists
// yet. An existing file is overwritten.
void autostartTestWrite(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

class SystemLaunchAtLoginServiceTest : public ::testing::Test {
protected:
    // The program file must exist, because an entry that names a missing file reads as not found
    // (3) instead of enabled (1).
    void SetUp() override { autostartTestWrite(program, "#!/bin/sh\n"); }

    // Builds a service over the fixture's autostart folder, using the fixture's program unless
    // another path is given. The URL opener only records each URL in opened.
    SystemLaunchAtLoginService makeService(std::optional<std::filesystem::path> executable = std::nullopt) {
        return SystemLaunchAtLoginService(
            autostart, executable.value_or(program), [this](const std::string& url) { opened.push_back(url); },
            main.get_executor(), writes.get_executor());
    }

    // Runs the changes on their way, then hands their outcomes to the main thread.
    void settle() {
        // run leaves an io_context stopped once it runs out of work, so restart must come first.
        // writes runs before main because the outcome reaches main only after the write has run.
        writes.restart();
        writes.run();
        main.restart();
        main.run();
    }

    // The window's thread and the thread the entry is written on, each run only when the test says.
    asio::io_context main;
    asio::io_context writes;
    TemporaryFolder home;
    // The installed program: an entry that starts a file that is not there reads not found.
    std::filesystem::path program = home.path() / "bin" / "korvel";
    // Members are initialised in declaration order, so home is built before these paths call
    // home.path().
    std::filesystem::path autostart = home.path() / "config" / "autostart";
    std::filesystem::path entry = autostart / "com.velkarin.korvel.desktop";
    // The URLs the service asked to open, in call order.
    std::vector<std::string> opened;
};

TEST_F(SystemLaunchAtLoginServiceTest, RegisterWritesTheEntryAndUnregisterRemovesIt) {
    auto service = makeService();
    // No entry file exists yet, so the status is 0.
    EXPECT_EQ(service.status(), 0);
    // The autostart folder does not exist yet: registering makes it.
    service.registerLoginItem();
    // The expected text puts the program path in double quotes on the Exec line, followed by
    // --login-item.
    EXPECT_EQ(autostartTestRead(entry), "[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Korvel\n"
                                        "Exec=\"" +
                                            program.string() +
                                            "\" --login-item\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(service.status(), 1);
    // Registering again rewrites the same entry.
    service.registerLoginItem();
    EXPECT_EQ(service.status(), 1);

    // Removing the entry brings the status back to 0.
    service.unregisterLoginItem();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(service.status(), 0);
    // Nothing left to remove is no failure.
    EXPECT_NO_THROW(service.unregisterLoginItem());
}

TEST_F(SystemLaunchAtLoginServiceTest, AnEntryTheDesktopSkipsReadsDisabledAndRegisteringRestoresIt) {
    const struct {
        const char* name;
        const char* content;
        // The status expected before registering: 0 when the desktop would skip the entry, 1 when
        // it would start it.
        int64_t expected;
    } cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", 0},
        {"hidden, spaced", "[Desktop Entry]\nHidden = true\n", 0},
        {"switched off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", 0},
        {"not hidden", "[Desktop Entry]\nHidden=false\n", 1},
        {"hidden only in another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", 1},
        {"a comment", "[Desktop Entry]\n# Hidden=true\n", 1},
    };
    // Each row overwrites the same entry and builds a fresh service, so nothing carries over
    // between rows. Hidden counts only inside the [Desktop Entry] group, spaces around the equals
    // sign are accepted, and comment lines are ignored. Registering must then rewrite the file as
    // a plain enabled entry.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        autostartTestWrite(entry, testCase.content);
        auto service = makeService();
        EXPECT_EQ(service.status(), testCase.expected);
        service.registerLoginItem();
        EXPECT_EQ(service.status(), 1);
    }
}

TEST_F(SystemLaunchAtLoginServiceTest, TheExecLineQuotesThePathAndRefusesOneThatBreaksTheEntry) {
    const struct {
        const char* name;
        std::string path;
        std::string exec;
    } cases[] = {
        {"a space", "/opt/my apps/korvel", "Exec=\"/opt/my apps/korvel\" --login-item\n"},
        {"characters the quoting escapes", "/opt/a\"b`c$d\\e/korvel",
         "Exec=\"/opt/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/korvel\" --login-item\n"},
        {"a percent sign", "/opt/100%/korvel", "Exec=\"/opt/100%%/korvel\" --login-item\n"},
    };
    // Traced through the escaping rows, a double quote, backtick or dollar sign in the path
    // appears in the file after two backslashes, a lone backslash becomes four, and a percent sign
    // is doubled to %%. The search starts at a newline so that only a whole Exec line matches.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto content = SystemLaunchAtLoginService::entryContent(testCase.path);
        EXPECT_NE(content.find("\n" + testCase.exec), std::string::npos) << content;
    }
    // Three paths are refused: one whose newline would start a new key line in the entry, a
    // relative name, and the empty string. Both the static builder and registering throw
    // invalid_argument, and no entry file is left behind.
    for (const std::string& path : {std::string("/opt/korvel\nHidden=true"), std::string("korvel"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(SystemLaunchAtLoginService::entryContent(path), std::invalid_argument);
        auto service = makeService(path);
        EXPECT_THROW(service.registerLoginItem(), std::invalid_argument);
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
}

TEST_F(SystemLaunchAtLoginServiceTest, AProgramReplacedWhileRunningIsRegisteredAtItsPath) {
    // What /proc/self/exe reads after an update replaced the running program's file.
    auto service = makeService(program.string() + " (deleted)");
    service.registerLoginItem();
    const auto content = autostartTestRead(entry);
    EXPECT_NE(content.find("\nExec=\"" + program.string() + "\" --login-item\n"), std::string::npos) << content;
    EXPECT_EQ(service.status(), 1);

    // A file that is really named so is that program.
    const auto oddlyNamed = home.path() / "bin" / "korvel (deleted)";
    autostartTestWrite(oddlyNamed, "#!/bin/sh\n");
    auto odd = makeService(oddlyNamed);
    odd.registerLoginItem();
    EXPECT_NE(autostartTestRead(entry).find("\nExec=\"" + oddlyNamed.string() + "\" --login-item\n"),
              std::string::npos);
}

TEST_F(SystemLaunchAtLoginServiceTest, AnEntryWhoseProgramIsGoneReadsNotFoundAndRegisteringRepairsIt) {
    // Builds whole entry texts with entryContent, so the rows differ only in the path on the Exec
    // line.
    const auto execOf = [](const std::string& path) { return SystemLaunchAtLoginService::entryContent(path); };
    const struct {
        const char* name;
        std::string content;
        int64_t expected;
    } cases[] = {
        {"the program in place", execOf(program.string()), 1},
        {"the program moved away", execOf((home.path() / "old" / "korvel").string()), 3},
        {"written by a program replaced while running", execOf(program.string() + " (deleted)"), 3},
        {"a program with escaped characters in its path",
         execOf((home.path() / "my \"apps\" 100%" / "korvel").string()), 3},
        {"a program the desktop finds on its path", "[Desktop Entry]\nExec=korvel --login-item\n", 1},
        {"no Exec", "[Desktop Entry]\nType=Application\n", 1},
        {"hidden and gone", execOf("/nonexistent/korvel") + "Hidden=true\n", 0},
    };
    // A row reads 1 when the quoted path exists, or when Exec is a bare name or missing so there
    // is no file to check. It reads 3 when the named file is gone. Hidden=true gives 0 even though
    // the program is missing.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        autostartTestWrite(entry, testCase.content);
        auto service = makeService();
        EXPECT_EQ(service.status(), testCase.expected);
        // Not found reads as off: turning it on writes this program's path.
        LaunchAtLoginModel model(std::make_shared<SystemLaunchAtLoginService>(makeService()),
                                 std::make_shared<RecordingLaunchAtLoginDiagnostics>());
        EXPECT_EQ(model.status(),
                  testCase.expected == 1 ? LaunchAtLoginStatus::enabled : LaunchAtLoginStatus::disabled);
        service.registerLoginItem();
        EXPECT_EQ(service.status(), 1);
    }

    // The escaped path reads back as the file it names.
    const auto escaped = home.path() / "my \"apps\" 100%" / "korvel";
    autostartTestWrite(escaped, "#!/bin/sh\n");
    autostartTestWrite(entry, execOf(escaped.string()));
    // Once the file exists, the same escaped entry reads 1, which shows that reading undoes the
    // backslash escaping and the %% doubling.
    EXPECT_EQ(makeService().status(), 1);
}

TEST_F(SystemLaunchAtLoginServiceTest, FailuresReachTheModelAsTheErrorText) {
    // The model takes the service as a shared pointer, so the service built by value is moved into
    // one.
    auto service = std::make_shared<SystemLaunchAtLoginService>(makeService());
    LaunchAtLoginModel model(service, std::make_shared<RecordingLaunchAtLoginDiagnostics>());

    // A file where the autostart folder belongs.
    autostartTestWrite(autostart, "not a folder");
    model.setEnabled(true);
    // setEnabled only queues the change, so settle must run before the new status and error can be
    // read.
    settle();
    EXPECT_EQ(model.status(), LaunchAtLoginStatus::disabled);
    ASSERT_TRUE(model.errorMessage());
    // The error text is a prefix naming the action, then the step that failed with its path, then
    // the system's error message.
    EXPECT_EQ(*model.errorMessage(), "Couldn’t enable Launch at Login: create the autostart folder " +
                                         autostart.string() + ": Not a directory");

    // A folder where the entry belongs: present, so it reads enabled, but it cannot be removed.
    std::filesystem::remove(autostart);
    // A non-empty directory with the entry's name makes the entry exist, so the status reads
    // enabled, but removing it fails with Directory not empty.
    autostartTestWrite(entry / "keep", "");
    model.setEnabled(false);
    settle();
    EXPECT_EQ(model.status(), LaunchAtLoginStatus::enabled);
    ASSERT_TRUE(model.errorMessage());
    EXPECT_EQ(*model.errorMessage(), "Couldn’t disable Launch at Login: remove the autostart entry " + entry.string() +
                                         ": Directory not empty");

    // Without a configuration folder nothing is written anywhere.
    SystemLaunchAtLoginService nowhere(
        "", "/usr/bin/korvel", [](const std::string&) {}, main.get_executor(), writes.get_executor());
    EXPECT_EQ(nowhere.status(), 0);
    EXPECT_THROW(nowhere.registerLoginItem(), std::runtime_error);
    EXPECT_NO_THROW(nowhere.unregisterLoginItem());
}

TEST_F(SystemLaunchAtLoginServiceTest, TheEntryIsWrittenOffTheWindowsThreadAndTheOutcomeReachesTheModelOnIt) {
    const struct {
        const char* name;
        bool enable;
        // Prepares the folder before the change.
        std::function<void()> before;
        bool entryAfter;
        LaunchAtLoginStatus status;
        std::optional<std::string> error;
    } cases[] = {
        {"turn on", true, [] {}, true, LaunchAtLoginStatus::enabled, std::nullopt},
        {"turn off", false, [&] { autostartTestWrite(entry, SystemLaunchAtLoginService::entryContent(program)); },
         false, LaunchAtLoginStatus::disabled, std::nullopt},
        {"turn on where a file holds the folder's place", true, [&] { autostartTestWrite(autostart, "not a folder"); },
         false, LaunchAtLoginStatus::disabled,
         "Couldn’t enable Launch at Login: create the autostart folder " + autostart.string() + ": Not a directory"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // remove_all clears whatever the previous row left, before this row's before hook prepares
        // the folder.
        std::filesystem::remove_all(autostart);
        testCase.before();
        const bool entryBefore = std::filesystem::exists(entry);
        auto service = std::make_shared<SystemLaunchAtLoginService>(makeService());
        LaunchAtLoginModel model(service, std::make_shared<RecordingLaunchAtLoginDiagnostics>());
        const auto statusBefore = model.status();
        bool completed = false;

        // The completion callback runs only once the main context has taken in the outcome.
        model.setEnabled(testCase.enable, [&] { completed = true; });
        EXPECT_EQ(std::filesystem::exists(entry), entryBefore) << "the caller never waits for the disk";
        EXPECT_EQ(model.pendingChange(), testCase.enable) << "the switch shows what was asked for meanwhile";
        // flush with a deadline of now reports false while the queued write has not run yet, and
        // true once writes has run it.
        EXPECT_FALSE(service->flush(std::chrono::steady_clock::now())) << "the change is still on its way";

        // Running only the writes context changes the disk, but the model keeps its old status
        // until main runs.
        writes.run();
        EXPECT_EQ(std::filesystem::exists(entry), testCase.entryAfter);
        EXPECT_TRUE(service->flush(std::chrono::steady_clock::now()));
        EXPECT_FALSE(completed) << "the outcome is the main thread's to take in";
        EXPECT_EQ(model.status(), statusBefore);

        main.run();
        EXPECT_TRUE(completed);
        EXPECT_EQ(model.pendingChange(), std::nullopt);
        EXPECT_EQ(model.status(), testCase.status);
        EXPECT_EQ(model.errorMessage(), testCase.error);
        // Both contexts are stopped after running, so they are restarted for the next row.
        writes.restart();
        main.restart();
    }
}

TEST_F(SystemLaunchAtLoginServiceTest, OpensTheAutostartFolder) {
    // Reassigned before makeService, so the service uses a folder with a space in its path. The
    // folder must be created, and the space appears as %20 in the file URL.
    autostart = home.path() / "my config" / "autostart";
    auto service = makeService();
    service.openSystemSettingsLoginItems();
    EXPECT_TRUE(std::filesystem::is_directory(autostart));
    EXPECT_EQ(opened, (std::vector<std::string>{"file://" + home.path().string() + "/my%20config/autostart"}));
}

TEST(SystemLaunchAtLoginServiceFolderTest, FollowsTheBaseDirectoryRules) {
    using Folder = std::optional<std::filesystem::path>;
    const struct {
        const char* name;
        std::optional<std::string> xdgConfigHome;
        std::optional<std::string> home;
        Folder expected;
    } cases[] = {
        {"XDG_CONFIG_HOME", "/cfg", "/home/u", Folder("/cfg/autostart")},
        {"relative XDG_CONFIG_HOME", "cfg", "/home/u", Folder("/home/u/.config/autostart")},
        {"only HOME", std::nullopt, "/home/u", Folder("/home/u/.config/autostart")},
        {"neither", "", std::nullopt, std::nullopt},
    };
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. An empty XDG_CONFIG_HOME
    // with no HOME gives no folder at all.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(SystemLaunchAtLoginService::autostartFolder(testCase.xdgConfigHome, testCase.home),
                  testCase.expected);
    }
}

// Points XDG_CONFIG_HOME at a folder and puts the old value back.
class AutostartTestConfigHome {
public:
    // Saves the current value, if there is one, before overwriting it, so the destructor can put
    // it back.
    explicit AutostartTestConfigHome(const std::filesystem::path& folder) {
        if (const char* current = std::getenv("XDG_CONFIG_HOME")) saved_ = current;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~AutostartTestConfigHome() {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Copying is deleted, so the old value is restored once and only by the one guard that saved
    // it.
    AutostartTestConfigHome(const AutostartTestConfigHome&) = delete;
    AutostartTestConfigHome& operator=(const AutostartTestConfigHome&) = delete;

private:
    // Empty when the variable was not set before, so the destructor unsets it instead of restoring
    // a value.
    std::optional<std::string> saved_;
};

TEST(LinuxLaunchAtLoginModelTest, TheProgramsModelStartsThisProgramFromTheConfiguredAutostartFolder) {
    TemporaryFolder config;
    const AutostartTestConfigHome environment(config.path());
    asio::io_context io;
    // The real services write on their own thread and post outcomes to io, which this test runs by
    // hand.
    auto system =
        std::make_shared<LinuxAppStateSystemServices>(io.get_executor(), std::make_shared<InMemoryUserDefaults>());
    const auto model = system->makeLaunchAtLoginModel();
    EXPECT_EQ(model->status(), LaunchAtLoginStatus::disabled);
    // The services' own thread writes the entry; the outcome then waits on this loop.
    const auto settled = [&] {
        // Waits up to 60 seconds for the services' writer to finish, then runs io so the outcome
        // reaches the model on this thread.
        ASSERT_TRUE(model->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        io.restart();
        io.run();
    };

    model->setEnabled(true);
    settled();
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(model->status(), LaunchAtLoginStatus::enabled);
    const auto entry = config.path() / "autostart" / "com.velkarin.korvel.desktop";
    // The real entry names the running test binary, read through /proc/self/exe.
    EXPECT_EQ(autostartTestRead(entry),
              SystemLaunchAtLoginService::entryContent(std::filesystem::read_symlink("/proc/self/exe")));

    model->setEnabled(false);
    settled();
    EXPECT_EQ(model->status(), LaunchAtLoginStatus::disabled);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

} // namespace korvel::system_launch_at_login_service_test
