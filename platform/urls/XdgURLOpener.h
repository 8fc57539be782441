#pragma once

#include "platform/urls/URLOpening.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel {

// Starts `xdg-open` (or the program given) with the URL as its one argument: no shell ever reads
// the text. Confined to one thread.
class XdgURLOpener final : public URLOpening {
public:
    explicit XdgURLOpener(std::string program = "xdg-open");
    ~XdgURLOpener() override;

    XdgURLOpener(const XdgURLOpener&) = delete;
    XdgURLOpener& operator=(const XdgURLOpener&) = delete;

    // False when the program could not be started, or for a text the program would read as an
    // option (empty, or starting with "-").
    bool open(const std::string& url) override;

private:
    void reapFinishedChildren();

    std::string program_;
    std::vector<pid_t> children_; // started and not yet reaped
};

} // namespace korvel
