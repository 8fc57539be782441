// How long the window's thread is held by the preference writes of a DPI change, a profile switch
// and a page switch when the disk takes 300 ms to flush a file (a spinning laptop disk, a network
// home, a disk under a backup). The models are the program's own over the real preferences store;
// only the file's fsync is slowed, on the store's own thread.
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "Korvel/shell/MainWindowModel.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/identity/SequentialUUIDGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto fsyncTime = 300ms;

// A folder of its own under the system's temporary folder, removed at the end.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

// Ten profiles of eight mappings each, as a user with per-application profiles has them.
std::vector<AppProfile> storedProfiles(UUIDGenerating& uuids) {
    std::vector<AppProfile> profiles;
    for (int index = 0; index < 10; ++index) {
        AppProfile profile{uuids.makeUUID(),
                           "Profile " + std::to_string(index),
                           index == 0,
                           index == 0 ? std::nullopt : std::optional("org.example.app" + std::to_string(index)),
                           800 + 100 * index,
                           1000,
                           0.0,
                           5,
                           false,
                           {}};
        for (int control = 0; control < 8; ++control) {
            profile.buttonMappings.push_back({uuids.makeUUID(), "Button " + std::to_string(control), 0x50 + control,
                                              ButtonAction::keyboardShortcut("t", {"ctrl", "shift"})});
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Each iteration: a DPI change (the active profile saved with its new DPI, as the application
// state does once the mouse confirms it), a switch to another profile, and a switch of the
// window's section. The counters are the longest time each took on this thread.
void BM_UIThreadStallsWithASlowFsync(benchmark::State& state) {
    const bool waitForTheDisk = state.range(0) != 0;
    ScratchFolder folder;
    const auto writer = [](const std::filesystem::path& path, std::string_view bytes) {
        std::this_thread::sleep_for(fsyncTime);
        AtomicFileWriter::write(path, bytes);
    };
    const auto defaults = std::make_shared<JSONFileUserDefaults>(
        JSONFileUserDefaults::load(folder.path / "Korvel" / "preferences.json", writer));
    const auto uuids = std::make_shared<SequentialUUIDGenerator>();
    ProfileModel profiles(
        std::make_unique<UserDefaultsAppProfileStore>(defaults, std::string(UserDefaultsAppProfileStore::standardKey)),
        uuids);
    profiles.setProfiles(storedProfiles(*uuids));
    MainWindowModel window(MainWindowModel::Environment{defaults, nullptr, nullptr, nullptr, std::nullopt, false});
    // The way the store wrote before: the caller waits until the file is on the disk.
    const auto settle = [&] {
        if (waitForTheDisk) defaults->flush(Clock::now() + 10s);
    };
    settle();

    constexpr std::array sections{MainWindowSection::device, MainWindowSection::buttons, MainWindowSection::profiles};
    Clock::duration dpiChange{}, profileSwitch{}, pageSwitch{};
    int64_t round = 0;
    for (auto _ : state) {
        ++round;
        auto start = Clock::now();
        auto active = *profiles.activeProfile();
        active.dpi = active.dpi == 1600 ? 800 : 1600;
        profiles.updateProfile(std::move(active));
        settle();
        dpiChange = std::max(dpiChange, Clock::now() - start);

        start = Clock::now();
        profiles.markActive(profiles.profiles()[static_cast<std::size_t>(round % 10)].id);
        settle();
        profileSwitch = std::max(profileSwitch, Clock::now() - start);

        start = Clock::now();
        window.select(sections[static_cast<std::size_t>(round % 3)]);
        settle();
        pageSwitch = std::max(pageSwitch, Clock::now() - start);
    }
    defaults->flush(Clock::now() + 10s);
    state.counters["ui_stall_ms_dpi_change"] = milliseconds(dpiChange);
    state.counters["ui_stall_ms_profile_switch"] = milliseconds(profileSwitch);
    state.counters["ui_stall_ms_page_switch"] = milliseconds(pageSwitch);
    state.counters["file_writes"] = static_cast<double>(defaults->completedWrites());
}
// 0: as the program runs; 1: waiting for the disk after each change, as the store did before.
BENCHMARK(BM_UIThreadStallsWithASlowFsync)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace korvel

BENCHMARK_MAIN();
