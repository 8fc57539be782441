#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace korvel {

// Names the application of a top-level X11 window, as application profiles are bound to it: its
// GTK application id, else the instance part of WM_CLASS, else the file name of its process's
// executable. A candidate is trimmed of white space; an empty one, or one that is not UTF-8,
// passes to the next.
struct WindowApplicationID {
    struct Properties {
        // _GTK_APPLICATION_ID.
        std::optional<std::string> gtkApplicationID;
        // WM_CLASS in UTF-8, as stored: the instance, a NUL, the class, a NUL.
        std::optional<std::string> wmClass;
        // Where /proc/<_NET_WM_PID>/exe points.
        std::optional<std::string> executablePath;
        bool operator==(const Properties&) const = default;
    };

    static std::optional<std::string> resolve(const Properties& properties);

    // The target of <procRoot>/<pid>/exe; none when the process is gone or not ours to look at.
    static std::optional<std::string> executablePath(pid_t pid, const std::filesystem::path& procRoot = "/proc");

    // X11 STRING properties are ISO 8859-1.
    static std::string latin1ToUTF8(std::string_view text);
};

} // namespace korvel
