#pragma once

#include "platform/urls/URLOpening.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

namespace korvel {

// Starts `xdg-open` (or the program given) with the URL as its one argument: no shell ever reads
// the text. Each program started is watched on `executor` until it ends: one that ends in failure
// (an exit status other than 0, or a signal; xdg-open exits 3 when no application takes the URL)
// is logged with its reason and reported to `onFailure` on `executor`. Confined to the executor's
// thread.
class XdgURLOpener final : public URLOpening {
public:
    using FailureHandler = std::function<void(const std::string& url)>;

    explicit XdgURLOpener(asio::any_io_executor executor, FailureHandler onFailure = {},
                          std::string program = "xdg-open");
    ~XdgURLOpener() override;

    XdgURLOpener(const XdgURLOpener&) = delete;
    XdgURLOpener& operator=(const XdgURLOpener&) = delete;

    // False when the program could not be started, or for a text the program would read as an
    // option (empty, or starting with "-"). True says only that it started: how it ends comes later.
    bool open(const std::string& url) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace korvel
