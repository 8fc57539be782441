// The texts a Linux user reads: no macOS mechanism named in any of the program's string literals,
// and one remedy for missing device or input access whose commands work when pasted.
#include "Korvel/shell/SettingControlPresentation.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hid/UdevRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::linux_user_texts_test {
namespace {

struct Literal {
    std::string file;
    int line;
    std::string text;
};

// A quote inside a number (1'000, 0xFF'FF) separates digits.
bool isDigitSeparator(const std::string& source, std::size_t quote) {
    std::size_t start = quote;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(source[start - 1])) || source[start - 1] == '\'')) {
        --start;
    }
    return start < quote && std::isdigit(static_cast<unsigned char>(source[start]));
}

// The string literals of one C++ source, include lines left out. Comments and character literals
// are skipped; a raw string is read to its own delimiter.
std::vector<Literal> literalsOf(const std::string& file, const std::string& source) {
    std::vector<Literal> found;
    int line = 1;
    bool lineStart = true;
    for (std::size_t i = 0; i < source.size();) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (lineStart && c == '#') {
            // A directive: its quoted path is no text.
            while (i < source.size() && source[i] != '\n') ++i;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) lineStart = false;
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n') ++i;
            continue;
        }
        if (source.compare(i, 2, "/*") == 0) {
            const auto end = source.find("*/", i + 2);
            const auto stop = end == std::string::npos ? source.size() : end + 2;
            line += static_cast<int>(
                std::count(source.begin() + static_cast<long>(i), source.begin() + static_cast<long>(stop), '\n'));
            i = stop;
            continue;
        }
        if (c == '\'' && !isDigitSeparator(source, i)) {
            for (++i; i < source.size() && source[i] != '\''; ++i) {
                if (source[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
            const auto open = source.find('(', i + 2);
            const auto close = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const auto end = source.find(close, open);
            const auto text = source.substr(open + 1, end - open - 1);
            found.push_back({file, line, text});
            line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            i = end + close.size();
            continue;
        }
        if (c == '"') {
            std::string text;
            for (++i; i < source.size() && source[i] != '"'; ++i) {
                if (source[i] == '\\') text += source[i++];
                text += source[i];
            }
            found.push_back({file, line, text});
            ++i;
            continue;
        }
        ++i;
    }
    return found;
}

std::vector<Literal> programLiterals() {
    const std::filesystem::path root = KORVEL_SOURCE_ROOT;
    std::vector<Literal> literals;
    for (const char* folder : {"hid", "hidpp", "KorvelServices", "features", "KorvelDeviceRuntime",
                               "KorvelObservability", "Korvel", "concurrency", "platform", "sim"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (extension != ".cpp" && extension != ".h" && extension != ".in") continue;
            std::ifstream in(entry.path());
            const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto relative = std::filesystem::relative(entry.path(), root).string();
            for (auto& literal : literalsOf(relative, source)) literals.push_back(std::move(literal));
        }
    }
    return literals;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(LinuxUserTextsTest, TheReaderFindsLiteralsAndSkipsWhatIsNoText) {
    const auto literals =
        literalsOf("example.cpp", "#include \"hid/IOReturn.h\"\n"
                                  "// \"IOKit\" in a comment\n"
                                  "/* \"daemon\" */ auto a = '\"'; int n = 1'000; auto b = \"one \\\" two\";\n"
                                  "auto c = R\"x(raw \"text\")x\";\n");
    ASSERT_EQ(literals.size(), 2u);
    EXPECT_EQ(literals[0].text, "one \\\" two");
    EXPECT_EQ(literals[0].line, 3);
    EXPECT_EQ(literals[1].text, "raw \"text\"");
    EXPECT_EQ(literals[1].line, 4);
}

// Internal type names may keep the macOS words; what the program says or logs may not.
TEST(LinuxUserTextsTest, NoStringLiteralNamesAMacOSMechanismOrADaemon) {
    const auto literals = programLiterals();
    ASSERT_GT(literals.size(), 1000u) << "the sources were not found under " << KORVEL_SOURCE_ROOT;
    for (const auto& literal : literals) {
        const auto text = lowercased(literal.text);
        for (const char* word : {"iokit", "ioreturn", "iohidmanager", "hidkit", "daemon"}) {
            EXPECT_EQ(text.find(word), std::string::npos)
                << literal.file << ":" << literal.line << " names " << word << ": " << literal.text;
        }
    }
}

// Only the rule's own file spells out how to apply it: every other text quotes its remedy.
TEST(LinuxUserTextsTest, NoOtherTextGivesARemedyOfItsOwn) {
    for (const auto& literal : programLiterals()) {
        if (literal.file == "hid/UdevRule.cpp") continue;
        const auto text = lowercased(literal.text);
        for (const char* remedy : {"udevadm", "modprobe", "sign out", "sign in", "install -m"}) {
            EXPECT_EQ(text.find(remedy), std::string::npos)
                << literal.file << ":" << literal.line << ": " << literal.text;
        }
    }
}

TEST(LinuxUserTextsTest, DeviceAndInputAccessGiveTheSameRemedy) {
    const auto& remedy = UdevRule::remedy();
    for (const auto& text : {InputMonitoringSettings::instructions(), InputAccessSettings::instructions(),
                             RuntimeErrorMessages::inputMonitoringNotEnabled()}) {
        SCOPED_TRACE(text);
        const auto at = text.find(remedy);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.find("udevadm"), at + remedy.find("udevadm")) << "no second set of commands";
    }
    EXPECT_NE(remedy.find("unplug and replug the receiver"), std::string::npos);
}

// Pasted into a terminal, each command runs as written: the ones that need root carry their own
// sudo (a sudo before a chain of commands would raise only the first), the rule's text comes
// along, so neither the source folder nor an installed copy is needed, and uinput is loaded
// before the trigger.
TEST(LinuxUserTextsTest, EveryRootCommandOfTheRemedyStartsWithSudo) {
    std::istringstream lines(UdevRule::installCommands());
    std::vector<std::string> commands;
    std::string ruleLines;
    bool inRule = false;
    for (std::string line; std::getline(lines, line);) {
        if (inRule) {
            if (line == "EOF") {
                inRule = false;
            } else {
                ruleLines += line + "\n";
            }
            continue;
        }
        commands.push_back(line);
        if (line.ends_with("<<'EOF'")) inRule = true;
    }
    EXPECT_FALSE(inRule) << "the rule's text is closed";
    const std::vector<std::string> expected = {
        "sudo tee /etc/udev/rules.d/70-korvel.rules > /dev/null <<'EOF'",
        "sudo modprobe uinput",
        "sudo udevadm control --reload",
        "sudo udevadm trigger",
    };
    EXPECT_EQ(commands, expected);
    for (const auto& command : commands) {
        EXPECT_EQ(command.find("&&"), std::string::npos) << command;
        EXPECT_EQ(command.find(';'), std::string::npos) << command;
    }
    EXPECT_NE(ruleLines.find(R"(KERNEL=="uinput", TAG+="uaccess")"), std::string::npos);
    EXPECT_NE(ruleLines.find(R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="usb", ATTRS{idVendor}=="046d")"), std::string::npos);
    EXPECT_EQ(ruleLines.find('#'), std::string::npos) << "comments stay in the shipped file";
}

} // namespace
} // namespace korvel::linux_user_texts_test
