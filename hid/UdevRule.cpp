#include "hid/UdevRule.h"

#include <algorithm>
#include <sstream>
#include <system_error>

namespace korvel::UdevRule {

namespace {

// The rule's lines without its comments and blank lines: what udev reads, short enough to paste.
std::string ruleLines() {
    std::istringstream lines(ruleText());
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') continue;
        kept += line + "\n";
    }
    return kept;
}

} // namespace

bool isInstalledIn(const std::vector<std::filesystem::path>& folders) {
    return std::any_of(folders.begin(), folders.end(), [](const std::filesystem::path& folder) {
        std::error_code unreadable;
        return std::filesystem::exists(folder / ruleFileName, unreadable);
    });
}

const std::string& installCommands() {
    // The quoted delimiter keeps the shell from expanding anything inside the rule.
    static const std::string commands = std::string("sudo tee ") + rulePath + " > /dev/null <<'EOF'\n" + ruleLines() +
                                        "EOF\n"
                                        "sudo modprobe uinput\n"
                                        "sudo udevadm control --reload\n"
                                        "sudo udevadm trigger";
    return commands;
}

const std::string& remedy() {
    static const std::string text =
        "Install Korvel's udev rule: paste these commands into a terminal, then unplug and replug the receiver "
        "(or switch the mouse off and on).\n\n" +
        installCommands();
    return text;
}

} // namespace korvel::UdevRule
