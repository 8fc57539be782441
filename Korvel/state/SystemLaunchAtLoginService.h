#pragma once

#include "Korvel/state/LaunchAtLoginServicing.h"

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// The login registration as an XDG autostart entry: the desktop starts every entry of
// `$XDG_CONFIG_HOME/autostart/` that is not hidden when the user logs in. The entry starts the
// program with `--login-item`, which is how a login launch is told apart. Status: the entry present
// and not hidden is enabled (raw 1), unless it starts a program by a path where no file is (raw 3,
// not found: nothing would start at login); anything else disabled (raw 0).
class SystemLaunchAtLoginService final : public LaunchAtLoginServicing {
public:
    using OpenURL = std::function<void(const std::string& url)>;

    // `executable` is the program's own absolute path as /proc/self/exe reads it: when the file was
    // replaced while the program ran (an update), the kernel adds " (deleted)" and the entry names
    // the file now at the original path. `openURL` shows the autostart folder. An empty folder means
    // the environment names none: the status reads disabled and registering fails. `change` makes
    // its changes one at a time on `writes`, where they may wait for the disk (the entry is
    // flushed to it), and hands their outcomes to `mainExecutor`.
    SystemLaunchAtLoginService(std::filesystem::path autostartFolder, std::filesystem::path executable, OpenURL openURL,
                               asio::any_io_executor mainExecutor, asio::any_io_executor writes);

    // `$XDG_CONFIG_HOME/autostart` (an absolute setting only), else `$HOME/.config/autostart`;
    // nothing when neither names a folder.
    static std::optional<std::filesystem::path> autostartFolder(const std::optional<std::string>& xdgConfigHome,
                                                                const std::optional<std::string>& home);
    static std::optional<std::filesystem::path> autostartFolderFromEnvironment();

    // The entry's file name in the autostart folder.
    static constexpr const char* entryFileName = "com.velkarin.korvel.desktop";

    // The whole entry for `executable`; throws std::invalid_argument for a path that an entry
    // cannot carry (empty, relative, or with a control character).
    static std::string entryContent(const std::filesystem::path& executable);

    const std::filesystem::path& entryPath() const { return entryPath_; }

    int64_t status() override;
    // Both in the call, on the caller's thread.
    void registerLoginItem() override;
    void unregisterLoginItem() override;
    void openSystemSettingsLoginItems() override;
    void change(bool enabled, ChangeDone done) override;
    bool flush(std::chrono::steady_clock::time_point deadline) override;

private:
    // The changes on their way, shared with them: one may outlive the service.
    struct Writes;

    std::filesystem::path folder_;
    std::filesystem::path entryPath_;
    std::filesystem::path executable_;
    OpenURL openURL_;
    asio::any_io_executor mainExecutor_;
    std::shared_ptr<Writes> writes_;
};

} // namespace korvel
