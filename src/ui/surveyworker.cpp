// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/surveyworker.h"

namespace splitmere {

void SurveyWorker::walk(const QByteArray& folderText, bool oneFileSystem,
    const std::vector<std::string>& exclude, bool hardLinks)
{
    auto outcome = std::make_shared<SurveyOutcome>();
    try {
        ScanOptions options;
        options.cancel = m_cancel;
        options.live = m_live;
        // Counted always, so that turning manifests on re-plans without walking again.
        options.manifestBytes = true;
        options.oneFileSystem = oneFileSystem;
        options.exclusion = Exclusion(exclude);
        options.hardLinks = hardLinks;
        outcome->result = ScanFolder(
            std::string_view(folderText.constData(), static_cast<std::size_t>(folderText.size())),
            outcome->listing, options);
        // Sorted here: a million folders take a while, and the window must not wait on them.
        if (!outcome->result.cancelled)
            outcome->listing.setSorted(true);
    } catch (...) {
        // Reported on the window's thread, where the report can be shown.
        outcome->error = std::current_exception();
    }
    emit walked(outcome);
}

} // namespace splitmere
