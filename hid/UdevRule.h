#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

// Linux grants device access and synthetic input through our udev rule, not through a prompt. The
// rule's text is built into the program, so the commands that install it work without the source
// folder or an installed copy.
namespace UdevRule {

inline constexpr const char* ruleFileName = "70-korvel.rules";
inline constexpr const char* rulePath = "/etc/udev/rules.d/70-korvel.rules";

// Where the rule may be installed: the folders udev reads rules from, then the one `cmake
// --install` puts it in (this build's install prefix's lib/udev/rules.d).
const std::vector<std::filesystem::path>& ruleFolders();

// Whether the rule's file is in one of `folders`. Asks the file system on every call.
bool isInstalledIn(const std::vector<std::filesystem::path>& folders);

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
