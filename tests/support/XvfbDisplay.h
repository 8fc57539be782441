#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

namespace korvel::testing {

// An Xvfb server of our own on a display number it picks free, listening on no TCP port. Killed
// and reaped in the destructor.
class XvfbDisplay {
public:
    // None when Xvfb is not installed; throws when it is but does not come up within 10 s.
    // `screen` as Xvfb reads it: width x height x depth.
    static std::unique_ptr<XvfbDisplay> start(const std::string& screen = "320x240x24");
    ~XvfbDisplay();

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // As DISPLAY names it (":N").
    const std::string& name() const { return name_; }

private:
    XvfbDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}

    pid_t pid_;
    std::string name_;
};

} // namespace korvel::testing
