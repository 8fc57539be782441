#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace korvel {

// Context switches of every thread of the process but the calling one, by thread name, from /proc:
// how often the program's own threads woke up.
inline std::map<std::string, uint64_t> otherThreadsContextSwitches() {
    const auto self = std::to_string(gettid());
    std::map<std::string, uint64_t> byName;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line, name;
        uint64_t switches = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                switches += std::stoull(line.substr(line.find(':') + 1));
        }
        byName[name] += switches;
    }
    return byName;
}

} // namespace korvel
