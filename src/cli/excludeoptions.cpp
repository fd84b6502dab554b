// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/excludeoptions.h"

#include "cli/cellescape.h"
#include "core/fs/exclusion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace splitmere::cli {

namespace {

    // Collects exclusion patterns from the command line, either one given directly or the lines of
    // a file that PatternLines splits. Bad input ends the process through Refuse with exit code 2,
    // so a caller that gets true knows the value was used and must skip it.
    [[noreturn]] void Refuse(const std::string& message)
    {
        std::cerr << "splitmere-cli: " << message << " (see splitmere-cli --help)\n";
        std::exit(2);
    }

} // namespace

bool TakeExcludeOption(
    const std::string& word, const std::string* next, std::vector<std::string>& patterns)
{
    if (word != "--exclude" && word != "--exclude-from")
        return false;
    if (!next)
        Refuse(word + " needs a value");
    if (word == "--exclude") {
        if (next->empty())
            Refuse("--exclude needs a pattern, for example '*.tmp' or 'cache/'");
        patterns.push_back(*next);
        return true;
    }
    std::ifstream file(*next, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail state on text, not on file, so it passes the check below.
    if (file)
        text << file.rdbuf();
    if (!file || file.bad())
        Refuse("cannot read the patterns in " + EscapeCell(*next) + ": " + std::strerror(errno));
    for (std::string& pattern : PatternLines(text.str()))
        patterns.push_back(std::move(pattern));
    return true;
}

} // namespace splitmere::cli
