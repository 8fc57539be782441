/*
 * Backs the About page: `content` assembles the header and support rows from the build hooks and
 * two copy-feedback flags, and `perform` sends a tapped row to its action. `copyDebugInfo` sets
 * the flags, notifies observers, then starts a task on the main executor that clears them after
 * `copyFeedbackDuration`. That task reaches the page only through a weak pointer, and a new
 * schedule, `pageShown`, `pageHidden` and the destructor each cancel the pending one first. Pages
 * are built only by `make`, so each is owned by a `shared_ptr` and `weak_from_this` works.
 */
#include "Korvel/pages/AboutPaneView.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"

#include <utility>

namespace korvel {
namespace {

// Link rows set `isLink` and use the destination as the hint; "Website" gets the label "Website,
// opens external link".
AboutPaneView::Row aboutLinkRow(AboutPaneView::RowAction action, std::string symbol, std::string title,
                                std::string destination) {
    AboutPaneView::Row row{action, std::move(symbol), std::move(title), true, std::move(destination), {}, {}};
    row.accessibilityLabel = row.title + ", opens external link";
    row.accessibilityHint = row.destination;
    return row;
}

// Button rows have no destination or hint, and their label is just the title.
AboutPaneView::Row aboutButtonRow(AboutPaneView::RowAction action, std::string symbol, std::string title) {
    AboutPaneView::Row row{action, std::move(symbol), std::move(title), false, {}, {}, {}};
    row.accessibilityLabel = row.title;
    return row;
}

// The task holds the page weakly: a page gone meanwhile changes nothing.
asio::awaitable<void> resetCopyFeedbackLater(std::weak_ptr<AboutPaneView> weakPage, Clock* clock,
                                             std::function<void(AboutPaneView&)> reset) {
    // A cancel that lands during the wait ends the sleep with `CancellationError`, and the task
    // ends without touching the page.
    try {
        co_await sleepFor(*clock, AboutPaneView::copyFeedbackDuration);
    } catch (const CancellationError&) {
        co_return;
    }
    // Checked again after waking, so a reset cancelled by a newer schedule, without interrupting
    // its sleep, still does not clear the flags.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    // The page may have been destroyed during the wait; then the reset is skipped.
    if (const auto page = weakPage.lock()) reset(*page);
}

} // namespace

// The default `Build` reads the current release channel and the main observability bundle.
std::shared_ptr<AboutPaneView> AboutPaneView::make(PageEnvironment environment) {
    return make(std::move(environment), Build{});
}

std::shared_ptr<AboutPaneView> AboutPaneView::make(PageEnvironment environment, Build build) {
    // The constructor is private, so `make_shared` cannot reach it; ownership by `shared_ptr` is
    // what `weak_from_this` in `scheduleCopyFeedbackReset` needs.
    return std::shared_ptr<AboutPaneView>(new AboutPaneView(std::move(environment), std::move(build)));
}

AboutPaneView::AboutPaneView(PageEnvironment environment, Build build)
    : environment_(std::move(environment)),
      build_(std::move(build)) {}

// Stops a pending reset so it does not outlive the page's own use of it.
AboutPaneView::~AboutPaneView() { cancelCopyFeedbackReset(); }

std::string AboutPaneView::versionText(const ObservabilityBundle& information) {
    const auto version = information.find(ObservabilityBundleKey::shortVersion);
    // A bundle without the short-version key gives "0.0.0", so the header reads "v0.0.0".
    return version == information.end() ? "0.0.0" : version->second;
}

// "Copied" wins when both flags are set. The copy button is always the first row.
std::vector<AboutPaneView::Row> AboutPaneView::rows(bool copiedDebugInfo, bool debugInfoCopyFailed) {
    std::string copyTitle = "Copy Debug Info";
    if (copiedDebugInfo) {
        copyTitle = "Debug info copied";
    } else if (debugInfoCopyFailed) {
        copyTitle = "Copy failed";
    }
    return {
        aboutButtonRow(RowAction::copyDebugInfo, "doc.on.clipboard", copyTitle),
        aboutButtonRow(RowAction::emailDiagnostics, "envelope.badge", "Email Diagnostics"),
        aboutButtonRow(RowAction::showInFileManager, "folder", "Show Korvel in File Manager"),
        aboutLinkRow(RowAction::openWebsite, "globe", "Website", SupportDiagnostics::websiteURL()),
        aboutLinkRow(RowAction::sendFeedback, "envelope", "Send feedback",
                     SupportDiagnostics::supportMailURL(SupportDiagnostics::supportAddress())),
    };
}

AboutPaneView::Content AboutPaneView::content() const {
    Content content;
    // An empty `releaseChannel` hook means no badge, instead of calling an empty `std::function`.
    content.showsBetaBadge = build_.releaseChannel && build_.releaseChannel() == ReleaseChannel::beta;
    // An empty `information` hook falls back to an empty bundle, giving "v0.0.0".
    content.versionLine = "v" + versionText(build_.information ? build_.information() : ObservabilityBundle{});
    content.rows = rows(copiedDebugInfo_, debugInfoCopyFailed_);
    return content;
}

void AboutPaneView::setCopyFeedback(bool copied, bool failed) {
    // The flags are always stored, but observers hear of it only when either one changed.
    const bool changed = copiedDebugInfo_ != copied || debugInfoCopyFailed_ != failed;
    copiedDebugInfo_ = copied;
    debugInfoCopyFailed_ = failed;
    if (changed) changes_.notify(Field::copyFeedback);
}

void AboutPaneView::cancelCopyFeedbackReset() {
    // Only requests cancellation; the task stays in the optional until the next schedule replaces
    // it.
    if (copyFeedbackResetTask_) copyFeedbackResetTask_->cancel();
}

void AboutPaneView::copyDebugInfo() {
    const auto& state = *environment_.appState;
    const auto& system = environment_.system;
    bool copied = false;
    // If either system hook is missing, nothing is copied and the row shows "Copy failed". The
    // reset is scheduled in both cases.
    if (system.diagnosticsText && system.copyToPasteboard) {
        // Requires the app state, its device and its runtime to be present, since all three are
        // dereferenced.
        const auto text = system.diagnosticsText(*state.device(), state.deviceRuntime()->devices(), std::nullopt);
        copied = system.copyToPasteboard(text);
    }
    setCopyFeedback(copied, !copied);
    scheduleCopyFeedbackReset();
}

void AboutPaneView::scheduleCopyFeedbackReset() {
    // A second copy replaces the first reset. Copies at 0 s and 1.5 s clear the feedback at 3.5 s,
    // not at 2 s.
    cancelCopyFeedbackReset();
    copyFeedbackResetTask_ =
        spawnTaskLater(environment_.appState->mainExecutor(),
                       resetCopyFeedbackLater(weak_from_this(), environment_.clock,
                                              [](AboutPaneView& page) { page.setCopyFeedback(false, false); }));
}

void AboutPaneView::emailDiagnostics() {
    const auto& state = *environment_.appState;
    const auto& system = environment_.system;
    // Without either hook, nothing happens and no feedback is shown.
    if (!system.issueReportURL || !system.openURL) return;
    system.openURL(system.issueReportURL(*state.device(), state.deviceRuntime()->devices(), std::nullopt));
}

void AboutPaneView::showInFileManager() {
    if (environment_.system.showInFileManager) environment_.system.showInFileManager();
}

void AboutPaneView::perform(const Row& row) {
    switch (row.action) {
    case RowAction::copyDebugInfo: copyDebugInfo(); return;
    case RowAction::emailDiagnostics: emailDiagnostics(); return;
    case RowAction::showInFileManager: showInFileManager(); return;
    // Both link actions open the row's own destination; button rows never read it.
    case RowAction::openWebsite:
    case RowAction::sendFeedback:
        if (environment_.system.openURL) environment_.system.openURL(row.destination);
        return;
    }
}

void AboutPaneView::pageShown() {
    // A reset left from an earlier visit is stopped before the flags are cleared, and observers
    // are notified only if a flag was set.
    cancelCopyFeedbackReset();
    setCopyFeedback(false, false);
}

// The flags stay as they are, so the feedback shows again if the page returns before `pageShown`
// clears it.
void AboutPaneView::pageHidden() { cancelCopyFeedbackReset(); }

} // namespace korvel
