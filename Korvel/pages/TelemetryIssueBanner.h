#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/shell/ControlColor.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The card that explains a failed read of the mouse from the runtime error: a missing device-access
// permission, or a mouse that does not answer. It offers the one action that helps and keeps the
// raw text and the support actions under "Details". Everything but the details flag is derived
// from the message afresh. Main thread only.
class TelemetryIssueBanner {
public:
    static constexpr const char* detailsLabel = "Details";

    enum class Kind {
        // The access permission is missing; wins over a time-out.
        permission,
        timedOut,
        other,
    };

    enum class Action { openSettings, refresh, copyRuleCommands, copyDebugInfo, emailDiagnostics };

    struct Header {
        std::string symbol;
        ControlColor iconColor;
        std::string title;
        std::string subtitle;
        bool operator==(const Header&) const = default;
    };

    struct Button {
        Action action = Action::refresh;
        std::string title;
        std::string symbol;
        // The filled accent look; else bordered.
        bool isProminent = false;
        bool operator==(const Button&) const = default;
    };

    enum class Field { message, showsDetails };

    static Kind kindOf(std::string_view message);
    static Header header(Kind kind);
    // The one button of the action row.
    static Button actionButton(Kind kind);
    // The buttons under the message in the details, in order.
    static std::vector<Button> detailButtons(Kind kind);

    TelemetryIssueBanner(PageEnvironment environment, std::string message);

    TelemetryIssueBanner(const TelemetryIssueBanner&) = delete;
    TelemetryIssueBanner& operator=(const TelemetryIssueBanner&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    // A redraw of the host with the present runtime error; the details stay as they were.
    void setMessage(std::string message);
    const std::string& message() const { return message_; }
    Kind kind() const { return kindOf(message_); }

    // Collapsed when the banner is made.
    bool showsDetails() const { return showsDetails_; }
    void setShowsDetails(bool shows);

    void perform(Action action);

    // Asks for device access, then shows where it is given.
    void openSettings();
    // Starts one refresh of everything in a task of its own and returns at once: the manual refresh,
    // the runtime snapshot with a reprobe, DPI, polling rate and button controls, one after the
    // other, each from the orchestrator the application state holds at that step. Not tracked: a
    // second press starts a second sequence, and the banner going away does not stop it.
    void refresh();
    // The commands that install the udev rule, as the device-access window copies them.
    void copyRuleCommands();
    // The diagnostics list with every kept telemetry sample and this message.
    void copyDebugInfo();
    // The mail draft of an issue report with this message.
    void emailDiagnostics();

private:
    PageEnvironment environment_;
    std::string message_;
    bool showsDetails_ = false;
    ChangeNotifier<Field> changes_;
};

} // namespace korvel
