// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verifycommand.h"

#include "cli/burncommand.h"
#include "cli/cellescape.h"
#include "core/jobs/runs.h"
#include "core/text/figuretext.h"
#include "core/text/verifytext.h"
#include "core/volume/verify.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace splitmere::cli {

namespace {

    // Runs the verify subcommand: the words are sorted into options and a destination, then a
    // drive goes to DiscVerifyCommand and a DEST to RunVerify. While RunVerify works, a second
    // thread draws the counters in live on stderr; it is joined before the report goes to stdout.
    // Wrong usage and a problem named in the report both give exit code 2.
    constexpr int ExitUsage = 2;

    int UsageError(const std::string& message)
    {
        std::cerr << "splitmere-cli: " << message << " (see splitmere-cli --help)\n";
        return ExitUsage;
    }

} // namespace

// Cuts the text at its commas: "1,4" gives "1", then "4" with no comma left, and returns {1, 4}.
// Order and duplicates are kept.
std::optional<std::vector<int>> ParseVolumeList(std::string_view text)
{
    std::vector<int> volumes;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        int number = 0;
        const auto result = std::from_chars(part.data(), part.data() + part.size(), number);
        // An empty part covers empty text, "1,,4" and a trailing comma. The test on ptr refuses
        // "3x", where from_chars stops early without an error, and ec catches numbers too large
        // for an int.
        if (part.empty() || result.ec != std::errc() || result.ptr != part.data() + part.size()
            || number < 1)
            return std::nullopt;
        volumes.push_back(number);
        if (comma == std::string_view::npos)
            return volumes;
        text.remove_prefix(comma + 1);
    }
}

std::string VerifyReportText(const VerifyReport& report)
{
    std::string out;
    for (const VolumeVerdict& volume : report.volumes) {
        // The newline is added outside EscapeCell, so it stays a line end whatever the folder name
        // holds.
        out += EscapeCell(volume.folder + ": " + VerdictText(volume)) + '\n';
        for (const FileFinding& finding : volume.findings)
            out += EscapeCell(FindingText(volume, finding)) + '\n';
    }
    return out;
}

int VerifyCommand(const std::vector<std::string>& words, std::string_view helpText,
    std::string_view decimalSeparator)
{
    std::vector<std::string> positional;
    std::vector<int> volumes;
    std::string drive;
    std::string image;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words are taken in order, so --help wins over mistakes after it but not over one before
        // it.
        if (word == "--help" || word == "-h") {
            std::cout << helpText;
            return 0;
        }
        if (word == "--volume") {
            if (i + 1 >= words.size())
                return UsageError("--volume needs a value");
            const auto parsed = ParseVolumeList(words[++i]);
            if (!parsed)
                return UsageError("--volume needs folder numbers, for example 3 or 1,4");
            // A repeated --volume adds to the list instead of replacing it.
            volumes.insert(volumes.end(), parsed->begin(), parsed->end());
        } else if (word == "--drive" || word == "--image") {
            if (i + 1 >= words.size())
                return UsageError(word + " needs a value");
            (word == "--drive" ? drive : image) = words[++i];
        } else if (word == "--") {
            // After "--" the rest is taken as it stands, which lets DEST begin with a dash.
            positional.insert(positional.end(), words.begin() + i + 1, words.end());
            break;
        } else if (word.size() > 1 && word[0] == '-') {
            // A single "-" is too short to count as an option and becomes a positional word.
            return UsageError("unknown option \"" + word + "\" for verify");
        } else {
            positional.push_back(word);
        }
    }
    if (!drive.empty()) {
        if (!positional.empty() || !volumes.empty())
            return UsageError(
                "verify --drive reads the disc in the drive, without DEST or --volume");
        return DiscVerifyCommand(drive, image, decimalSeparator);
    }
    if (!image.empty())
        return UsageError("--image needs --drive: the disc to check against the image");
    if (positional.size() != 1)
        return UsageError("verify needs one DEST");

    VerifyLive live;
    std::atomic<bool> finished { false };
    std::thread progress;
    // Ends the progress line however the verify ends, a thrown failure too.
    struct StopProgress
    {
        std::atomic<bool>& finished;
        std::thread& progress;
        // The join has to come before progress is destroyed, since destroying a thread that is
        // still joinable ends the program.
        ~StopProgress()
        {
            finished = true;
            if (progress.joinable())
                progress.join();
        }
    };
    VerifyReport report;
    {
        // The inner block ends this guard, and so erases the progress line, before anything of the
        // report is printed.
        const StopProgress stopProgress { finished, progress };
        if (::isatty(STDERR_FILENO)) {
            // Without its thread the verify goes on with no progress line.
            try {
                // Capturing by reference works because the guard joins the thread while live,
                // finished and decimalSeparator still exist. If the thread cannot start, progress
                // stays unjoinable and the guard skips the join.
                progress = std::thread([&] {
                    while (!finished.load()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        std::fprintf(stderr, "\r\033[K%s of %s, %lld of %lld files",
                            FormatSize(live.bytesDone.load(), decimalSeparator).c_str(),
                            FormatSize(live.bytesTotal.load(), decimalSeparator).c_str(),
                            static_cast<long long>(live.filesDone.load()),
                            static_cast<long long>(live.filesTotal.load()));
                    }
                    std::fputs("\r\033[K", stderr);
                });
            } catch (const std::system_error&) {
            }
        }
        // volumes is empty when no --volume was given.
        report = RunVerify(positional[0], volumes, &live);
    }

    if (!report.problem.empty()) {
        std::cerr << "splitmere-cli: " << EscapeCell(report.problem) << '\n';
        return ExitUsage;
    }
    std::cout << VerifyReportText(report) << std::flush;
    return report.exitCode();
}

} // namespace splitmere::cli
