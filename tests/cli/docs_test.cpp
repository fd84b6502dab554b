// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page and the bash completion against what `splitmere-cli --help` says at run time:
// a command or option added to the program and left out of either fails here.
#include "core/medium/medium.h"
#include "support/copyfixture.h"
#include "support/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using splitmere::test::RunShell;

namespace {

const std::string ManualPage = SPLITMERE_DATA_DIR "/splitmere-cli.1.in";
const std::string Completion = SPLITMERE_DATA_DIR "/splitmere-cli.bash";

std::set<std::string> OptionsIn(const std::string& text)
{
    static const std::regex option("--[a-z][a-z-]*[a-z]");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

/// What the help text says: each command with the options of its usage lines, the options that
/// take a value, and every option it names anywhere.
struct Help
{
    std::map<std::string, std::set<std::string>> commands;
    std::set<std::string> valued;
    std::set<std::string> all;
};

Help ReadHelp(const std::string& text)
{
    Help help;
    help.all = OptionsIn(text);
    static const std::regex valued("(--[a-z][a-z-]*[a-z]) [A-Z]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), valued);
         it != std::sregex_iterator(); ++it)
        help.valued.insert((*it)[1].str());

    std::istringstream lines(text);
    std::string line, command;
    std::set<std::string> medium;
    std::set<std::string> wantMedium;
    bool usage = false, mediumSection = false;
    while (std::getline(lines, line)) {
        if (line == "Usage:") {
            usage = true;
            continue;
        }
        if (line.empty())
            usage = mediumSection = false;
        if (line.starts_with("Medium options"))
            mediumSection = true;
        if (mediumSection && line.starts_with("--"))
            medium.insert(line.substr(0, line.find(' ')));
        if (!usage)
            continue;
        const std::size_t program = line.find("splitmere-cli ");
        if (program != std::string::npos) {
            std::istringstream words(line.substr(program));
            words >> command >> command;
            if (command.starts_with("-"))
                command.clear(); // --help | --version
            else
                help.commands[command];
        }
        if (command.empty())
            continue;
        const std::set<std::string> options = OptionsIn(line);
        help.commands[command].insert(options.begin(), options.end());
        if (line.find("MEDIUM OPTIONS") != std::string::npos)
            wantMedium.insert(command);
    }
    for (const std::string& c : wantMedium)
        help.commands[c].insert(medium.begin(), medium.end());
    return help;
}

/// What the completion offers for words (the last one being completed), run in folder.
std::set<std::string> Complete(const std::vector<std::string>& words, const std::string& folder)
{
    std::string command = "cd '" + folder
        + "' && bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
          "_splitmere_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '"
        + Completion + "'";
    for (const std::string& word : words)
        command += " '" + word + "'";
    const auto outcome = RunShell(command);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::set<std::string> offered;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.insert(line);
    return offered;
}

std::string Joined(const std::set<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// "--split-large" as roff writes it in the page: "\-\-split\-large".
std::string Roff(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

class CliDocs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto outcome = RunShell(SPLITMERE_CLI " --help");
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        help = ReadHelp(outcome.out);
        // The parse itself: a help text it cannot read must not pass as one with nothing in it.
        ASSERT_TRUE(help.commands.count("copy") && help.commands.count("verify"));
        ASSERT_TRUE(
            help.commands["copy"].count("--size") && help.commands["plan"].count("--medium"))
            << Joined(help.commands["plan"]);
    }

    Help help;
};

TEST_F(CliDocs, ManualPageDescribesEveryCommandAndOption)
{
    const std::string page = splitmere::test::ReadFile(ManualPage);
    ASSERT_FALSE(page.empty()) << ManualPage;
    // What follows each ".TP" is an entry's tag: a command or an option described in its own right.
    std::vector<std::string> tags;
    std::istringstream lines(page);
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line)
        if (previous == ".TP")
            tags.push_back(line);
    const auto tagged = [&](const std::string& word) {
        return std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) {
            for (std::size_t at = tag.find(word); at != std::string::npos;
                 at = tag.find(word, at + 1)) {
                const std::size_t end = at + word.size();
                if (end == tag.size()
                    || (!std::isalnum(static_cast<unsigned char>(tag[end]))
                        && tag.compare(end, 2, "\\-") != 0))
                    return true;
            }
            return false;
        });
    };
    for (const auto& [command, options] : help.commands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(tagged(Roff(command))) << "no entry under COMMANDS";
        EXPECT_NE(page.find(".B splitmere\\-cli " + Roff(command) + "\n"), std::string::npos)
            << "not in the synopsis";
    }
    for (const std::string& option : help.all) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(tagged(Roff(option))) << "no entry under OPTIONS";
    }
}

TEST_F(CliDocs, CompletionOffersEveryCommandOptionAndMedium)
{
    // A folder to tell a value's completion from a folder name's.
    splitmere::test::TempDir here;
    splitmere::test::MakeDirs(here / "somefolder");

    const std::set<std::string> top = Complete({ "splitmere-cli", "" }, here.path());
    for (const auto& [command, options] : help.commands)
        EXPECT_TRUE(top.count(command)) << command << " not among: " << Joined(top);

    for (const auto& [command, options] : help.commands) {
        SCOPED_TRACE(command);
        std::set<std::string> expected = options;
        expected.insert("--help");
        EXPECT_EQ(
            Joined(Complete({ "splitmere-cli", command, "--" }, here.path())), Joined(expected));
        // A value is never a folder name.
        for (const std::string& option : options) {
            if (!help.valued.count(option))
                continue;
            SCOPED_TRACE(option);
            EXPECT_FALSE(Complete({ "splitmere-cli", command, "x", option, "" }, here.path())
                             .count("somefolder"));
        }
    }

    std::set<std::string> media;
    for (const splitmere::MediumPreset& preset : splitmere::MediumPresets())
        media.insert(std::string(preset.cliName));
    EXPECT_EQ(Joined(Complete({ "splitmere-cli", "copy", "a", "b", "--medium", "" }, here.path())),
        Joined(media));
}

} // namespace
