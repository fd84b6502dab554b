// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/imagecommand.h"

#include "cli/cellescape.h"
#include "cli/progressline.h"
#include "core/text/copytext.h"

#include <iostream>

namespace splitmere::cli {

// Runs an image job and reports it: WriteImages hands each outcome to a callback that prints it at
// once, while a ProgressLine reads the shared live counters. After the run, a general problem or a
// stop gives 1, and otherwise anyFailed decides. The counters are declared before the progress
// line because it refers to them.
int WriteImagesCommand(
    const ImageJob& job, std::string_view decimalSeparator, const std::atomic<bool>* interrupted)
{
    CopyLive live;
    std::atomic<std::int64_t> totalBytes { 0 };
    ProgressLine progress(live, totalBytes, decimalSeparator, "image", "images");
    const ImageRunResult result = WriteImages(
        job,
        [&](int, const CopyOutcome& outcome) {
            std::cout << EscapeCell(ResultText(outcome)) << std::endl;
            if (!outcome.reason.empty() && outcome.reason != CancelledReason)
                std::cerr << EscapeCell(outcome.reason) << std::endl;
        },
        &live, &totalBytes, interrupted);
    // Stopped by hand because the object lives until the function returns, and its line would mix
    // with the messages below.
    progress.stop();
    if (!result.problem.empty()) {
        std::cerr << "splitmere-cli: " << EscapeCell(result.problem) << '\n';
        return 1;
    }
    if (result.moved > 0)
        std::cerr << result.moved << (result.moved == 1 ? " group moves" : " groups move")
                  << " to a later image than planned, so that every image fits the disc\n";
    if (!result.indexProblem.empty())
        std::cerr << "splitmere-cli: " << EscapeCell(result.indexProblem) << '\n';
    if (result.cancelled) {
        std::cerr << "splitmere-cli: the images were stopped; run it again to write them\n";
        return 1;
    }
    return result.anyFailed ? 1 : 0;
}

} // namespace splitmere::cli
