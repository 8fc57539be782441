#include "Korvel/shell/AppDelegate.h"

#include "Korvel/state/AppState.h"

#include <memory>
#include <utility>

namespace korvel {

namespace {

// The state stays alive until the refresh has reported, also when the popover closed meanwhile.
asio::awaitable<void> runMenuBarPopoverRefresh(std::shared_ptr<AppState> state) {
    auto refresh = state->refreshDevice();
    const auto result = co_await std::move(refresh);
    (void)result;
    co_return;
}

} // namespace

void AppDelegate::refreshDeviceFromMenuBarPopover() {
    if (!appState_) return;
    spawn(runMenuBarPopoverRefresh(appState_));
}

} // namespace korvel
