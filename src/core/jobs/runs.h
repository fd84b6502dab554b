// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/copy.h"
#include "core/jobs/destinationcopy.h"
#include "core/volume/verify.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace splitmere {

/// What a copy tells while it runs, on the copy's own threads.
struct CopyObserver
{
    /// A row's copy ended, an over-full folder's rows included; null: not told.
    std::function<void(int row, const CopyOutcome& outcome)> rowDone;
    /// Figures kept up to date for a poller; null: none kept.
    CopyLive* live = nullptr;
};

/// How a copy ended: CopyToDestination's result and the rows it never reached.
struct CopyReport : DestinationCopyResult
{
    /// After a cancel, each row the copy did not report, in row order, with its cancelled outcome.
    std::vector<std::pair<int, CopyOutcome>> unreached;
};

/// Copies copy's rows (CopyToDestination), the volumes copied again read back with the same
/// cancel, and reports every row: those done through observer, those a cancel kept the copy from
/// reaching in the report.
CopyReport RunCopy(const DestinationCopy& copy, const CopyObserver& observer,
    const std::atomic<bool>* cancel = nullptr);

/// Reads the numbered folders of destination back (VerifyDestination: volumes, or every one),
/// keeping live's figures up to date (null: none kept).
VerifyReport RunVerify(const std::string& destination, const std::vector<int>& volumes,
    VerifyLive* live, const std::atomic<bool>* cancel = nullptr);

} // namespace splitmere
