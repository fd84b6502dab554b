// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/burncommand.h"

#include "cli/cellescape.h"
#include "cli/verifycommand.h"
#include "core/disc/burn.h"
#include "core/disc/burnvolumes.h"
#include "core/disc/drive.h"
#include "core/disc/imageverify.h"
#include "core/model/folders.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace splitmere::cli {

namespace {

    // Runs the burn, drives and disc verify commands and turns their outcomes into printed lines
    // and exit codes. A burn or a check against an image shares one BurnLive between the code
    // doing the work and a ProgressLine thread that reads it for the terminal. The ProgressLine
    // sits in its own block, so its thread has ended before the result is printed. Results go to
    // stdout; questions, hints and errors go to stderr. Both kinds of burn take their exit code
    // from ExitCodeOf, while the disc check picks its own from the check's status.
    constexpr int ExitFailure = 1;
    constexpr int ExitUsage = 2;

    int ExitCodeOf(const BurnOutcome& outcome)
    {
        // A refusal is told apart from a burn that went wrong: Refused gives 2, while Cancelled,
        // Failed and Mismatch all fall through to 1.
        return outcome.burned()                     ? 0
            : outcome.status == BurnStatus::Refused ? ExitUsage
                                                    : ExitFailure;
    }

    /// The burn's progress on stderr, when it is a terminal, until destroyed.
    class ProgressLine
    {
    public:
        // The thread holds live by reference and separator as a view, so what both refer to must
        // outlive this object. The callers declare their BurnLive before it for that reason.
        ProgressLine(const BurnLive& live, std::string_view separator)
        {
            if (!::isatty(STDERR_FILENO))
                return;
            m_thread = std::thread([this, &live, separator] {
                // Starting from Done makes the first Writing count as a change of phase, which
                // sets the clock at that moment. Each later change restarts it, so the elapsed
                // time belongs to the current phase and not to the whole burn.
                BurnPhase phase = BurnPhase::Done;
                auto start = std::chrono::steady_clock::now();
                while (!m_finished.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    if (live.phase.load() != phase) {
                        phase = live.phase.load();
                        start = std::chrono::steady_clock::now();
                    }
                    // Other phases draw nothing, but the loop still goes back to test m_finished,
                    // so it can end during them.
                    if (phase != BurnPhase::Writing && phase != BurnPhase::ReadingBack)
                        continue;
                    const double elapsed
                        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                              .count();
                    // The carriage return and the erase sequence redraw the same terminal line, so
                    // a shorter text leaves no tail of a longer one.
                    std::fprintf(stderr, "\r\033[K%s %s",
                        phase == BurnPhase::Writing ? "Writing" : "Reading back",
                        BurnProgressText(
                            live.bytesDone.load(), live.totalBytes.load(), elapsed, separator)
                            .c_str());
                }
                std::fputs("\r\033[K", stderr);
            });
        }
        ~ProgressLine()
        {
            // The flag must be set before the join, or the thread would loop for ever. The thread
            // sees it after its current sleep, so the join can wait about 200 ms; off a terminal
            // no thread was started and there is nothing to join.
            m_finished = true;
            if (m_thread.joinable())
                m_thread.join();
        }
        ProgressLine(const ProgressLine&) = delete;
        ProgressLine& operator=(const ProgressLine&) = delete;

    private:
        std::atomic<bool> m_finished { false };
        std::thread m_thread;
    };

    /// Asks on the terminal; end of input or "q" stops.
    class TerminalSwap : public DiscSwap
    {
    public:
        bool insertBlankDisc(int volume, int volumeCount) override
        {
            std::cerr << InsertBlankDiscText(volume, volumeCount)
                      << ", then press Enter (q and Enter stops): " << std::flush;
            std::string answer;
            // A failed getline means end of input and counts as a stop, so a closed stdin cannot
            // pass for a disc put in. Any answer other than exactly "q", an empty line included,
            // goes on.
            return static_cast<bool>(std::getline(std::cin, answer)) && answer != "q";
        }
    };

    void ReportRefusalHint(const BurnOutcome& outcome, const std::string& what)
    {
        // A refusal gets no such hint, and neither does a burn that succeeded.
        if (outcome.status == BurnStatus::Cancelled || outcome.status == BurnStatus::Failed
            || outcome.status == BurnStatus::Mismatch)
            std::cerr << "splitmere-cli: " << what
                      << " was not burned; burn it again on a blank disc\n";
    }

} // namespace

int BurnImageCommand(const std::string& drive, const std::string& image,
    const std::atomic<bool>* interrupted, std::string_view decimalSeparator)
{
    BurnLive live;
    BurnOutcome outcome;
    {
        const ProgressLine progress(live, decimalSeparator);
        outcome = BurnImageFile(drive, image, &live, interrupted);
    }
    std::cout << EscapeCell(image) << ": " << EscapeCell(BurnOutcomeText(outcome)) << std::endl;
    ReportRefusalHint(outcome, EscapeCell(image));
    return ExitCodeOf(outcome);
}

int BurnPlanCommand(const Plan& plan, const std::string& drive, const std::vector<int>& volumes,
    const std::atomic<bool>* interrupted, std::string_view decimalSeparator)
{
    const int count = static_cast<int>(plan.foldersUsed());
    // An empty list means every volume: with 3 folders used it becomes 1, 2, 3.
    std::vector<int> chosen = volumes;
    if (chosen.empty())
        for (int volume = 1; volume <= count; ++volume)
            chosen.push_back(volume);
    for (const int volume : chosen) {
        // The whole list is checked before the first disc is touched: with 3 folders, "2,5" ends
        // here and volume 2 is not burned either.
        if (volume > count) {
            std::cerr << "splitmere-cli: the plan has no " << FolderLabel(volume) << " (it fills "
                      << count << ")\n";
            return ExitUsage;
        }
    }
    // Still empty after the fill above means that the plan uses no folder at all.
    if (chosen.empty()) {
        std::cerr << "splitmere-cli: the plan puts nothing on a disc\n";
        return ExitUsage;
    }
    // Only a terminal can be asked for the next disc.
    if (chosen.size() > 1 && (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO))) {
        // The question is written to stderr and the answer read from stdin, so both have to be
        // terminals. One volume needs no swap and passes without them.
        std::cerr << "splitmere-cli: " << chosen.size()
                  << " volumes need a disc each; in a script burn one --volume per call\n";
        return ExitUsage;
    }
    BurnLive live;
    TerminalSwap swap;
    std::vector<VolumeBurn> burns;
    {
        const ProgressLine progress(live, decimalSeparator);
        burns = BurnVolumes(
            drive, chosen, count, [&](int volume) { return BurnSourceForVolume(plan, volume); },
            swap, &live, interrupted);
    }
    for (const VolumeBurn& burn : burns) {
        std::cout << FolderLabel(burn.volume) << ": " << EscapeCell(BurnOutcomeText(burn.outcome))
                  << std::endl;
        ReportRefusalHint(burn.outcome, FolderLabel(burn.volume));
    }
    // The last entry decides the exit code, so a list that ends in a cancelled burn gives 1. No
    // entries at all count as a failure.
    return burns.empty() ? ExitFailure : ExitCodeOf(burns.back().outcome);
}

int DrivesCommand(const std::vector<std::string>& words, std::string_view helpText)
{
    // The first word settles the call, since both branches return: help is printed only when it
    // comes first.
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            std::cout << helpText;
            return 0;
        }
        std::cerr << "splitmere-cli: drives takes no arguments (see splitmere-cli --help)\n";
        return ExitUsage;
    }
    const DriveScan scan = ScanDrives();
    if (!scan.error.empty()) {
        std::cerr << "splitmere-cli: " << scan.error << '\n';
        return ExitFailure;
    }
    // Finding no drive is not an error: the note goes to stderr, stdout stays empty and the code
    // is 0.
    if (scan.drives.empty())
        std::cerr << "splitmere-cli: no drive found that can write discs\n";
    for (const DriveInfo& drive : scan.drives)
        std::cout << EscapeCell(drive.address) << '\t'
                  << EscapeCell(drive.vendor + " " + drive.product) << '\t'
                  << EscapeCell(drive.medium) << '\n';
    return 0;
}

int DiscVerifyCommand(
    const std::string& drive, const std::string& image, std::string_view decimalSeparator)
{
    if (image.empty()) {
        // The disc is checked as an image in a folder is: every file against the manifest inside
        // and its MD5 record, read from the medium.
        VerifyReport report;
        report.volumes.push_back(VerifyDiscInDrive(drive, {}));
        std::cout << VerifyReportText(report);
        return report.volumes.front().verified() ? 0 : ExitFailure;
    }
    BurnLive live;
    DiscCheck check;
    {
        const ProgressLine progress(live, decimalSeparator);
        // The null pointer is the place of the interrupt flag that the burn commands pass; this
        // check is given none.
        check = CheckDisc(drive, image, &live, nullptr);
    }
    switch (check.status) {
    case DiscCheckStatus::Verified:
    case DiscCheckStatus::Read:
        std::cout << EscapeCell(check.text) << '\n';
        return 0;
    // An image that cannot be read is a usage error, 2, and says nothing about the disc. A disc
    // that differs or cannot be read gives 1.
    case DiscCheckStatus::ImageUnreadable:
        std::cerr << "splitmere-cli: " << EscapeCell(check.text) << '\n';
        return ExitUsage;
    case DiscCheckStatus::Differs:
    case DiscCheckStatus::Unreadable:
        break;
    }
    std::cout << EscapeCell(check.text) << '\n';
    return ExitFailure;
}

} // namespace splitmere::cli
