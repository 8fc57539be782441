#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/shell/ReleaseChannel.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "concurrency/Task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The About page: the program's name, version and release channel, and the support actions (copy
// the debug information, mail a diagnostics report, show the program in the file manager, the web
// site and a feedback mail). Its only state is the copy feedback and the task that resets it.
// Main thread only.
class AboutPaneView : public std::enable_shared_from_this<AboutPaneView> {
public:
    // How long the copy feedback stays before the first row reads "Copy Debug Info" again.
    static constexpr std::chrono::seconds copyFeedbackDuration{2};

    enum class Field { copyFeedback };

    enum class RowAction { copyDebugInfo, emailDiagnostics, showInFileManager, openWebsite, sendFeedback };

    struct Row {
        RowAction action = RowAction::copyDebugInfo;
        std::string symbol;
        std::string title;
        // Links open `destination` and end with the external-link arrow.
        bool isLink = false;
        std::string destination;
        std::string accessibilityLabel;
        std::string accessibilityHint;
        bool operator==(const Row&) const = default;
    };

    struct Content {
        std::string symbol = "computermouse";
        std::string title = "Korvel";
        bool showsBetaBadge = false;
        std::string versionLine;
        std::vector<Row> rows;
        bool operator==(const Content&) const = default;
    };

    // What the header reads of the build, asked on every drawing.
    struct Build {
        std::function<ReleaseChannel()> releaseChannel = [] { return currentReleaseChannel(); };
        std::function<ObservabilityBundle()> information = [] { return mainObservabilityBundle(); };
    };

    // Over this build's channel and keys.
    static std::shared_ptr<AboutPaneView> make(PageEnvironment environment);
    static std::shared_ptr<AboutPaneView> make(PageEnvironment environment, Build build);
    ~AboutPaneView();

    AboutPaneView(const AboutPaneView&) = delete;
    AboutPaneView& operator=(const AboutPaneView&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    Content content() const;
    // "CFBundleShortVersionString" of the build, else "0.0.0".
    static std::string versionText(const ObservabilityBundle& information);
    static std::vector<Row> rows(bool copiedDebugInfo, bool debugInfoCopyFailed);

    bool copiedDebugInfo() const { return copiedDebugInfo_; }
    bool debugInfoCopyFailed() const { return debugInfoCopyFailed_; }
    const std::optional<Task<void>>& copyFeedbackResetTask() const { return copyFeedbackResetTask_; }

    // Copies the diagnostics list (every telemetry sample) and shows whether it read back.
    void copyDebugInfo();
    // Clears the copy feedback `copyFeedbackDuration` from now, replacing a pending reset.
    void scheduleCopyFeedbackReset();
    // Opens the issue report as a mail draft.
    void emailDiagnostics();
    void showInFileManager();
    // The row's action: the buttons' operations, or the link's destination opened.
    void perform(const Row& row);

    // The window shows the page again: a kept page starts without the feedback of an earlier visit.
    void pageShown();
    // The page leaves the screen: a pending reset is cancelled; the flags stay as they are.
    void pageHidden();

private:
    AboutPaneView(PageEnvironment environment, Build build);

    void setCopyFeedback(bool copied, bool failed);
    void cancelCopyFeedbackReset();

    PageEnvironment environment_;
    Build build_;
    ChangeNotifier<Field> changes_;
    bool copiedDebugInfo_ = false;
    bool debugInfoCopyFailed_ = false;
    std::optional<Task<void>> copyFeedbackResetTask_;
};

} // namespace korvel
