#pragma once

#include <string>

namespace korvel {

// Linux grants device access and synthetic input through our udev rule, not through a prompt. The
// rule's text is built into the program, so the commands that install it work without the source
// folder or an installed copy.
namespace UdevRule {

inline constexpr const char* rulePath = "/etc/udev/rules.d/70-korvel.rules";

// packaging/udev/70-korvel.rules as it was when the program was built.
const std::string& ruleText();

// The terminal commands that install the rule and apply it, one to a line; every command that
// needs root starts with its own `sudo`, so the block works when pasted as it stands.
const std::string& installCommands();

// The one remedy for missing device or input access, wherever it is shown: what to do, then the
// commands.
const std::string& remedy();

} // namespace UdevRule

} // namespace korvel
