// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/copymessages.h"

#include "core/model/folders.h"
#include "core/text/copytext.h"
#include "ui/bytestext.h"

#include <QStringList>
#include <algorithm>

namespace splitmere {

namespace {

    // Turns what the checks before a copy found, and what its end left undone, into messages and
    // questions. TellPreparation() goes through the findings in order: a refused destination, the
    // names, the index of another plan, then notes that stop nothing. The first finding that stops
    // the copy returns at once, so later questions are not asked in vain. Problem names are listed
    // the same way whether they forbid the copy or only need the user's consent.
    QString NameProblemLines(const NameCheckResult& names)
    {
        constexpr std::size_t Shown = 20;
        QString text;
        for (std::size_t i = 0; i < std::min(Shown, names.problems.size()); ++i)
            text += QStringLiteral("\n") + FromBytes(names.problems[i].path) + QStringLiteral(": ")
                + FromBytes(NameProblemText(names.problems[i]));
        // With 23 problems the text lists 20 and ends in "... and 3 more", which keeps the window
        // to a readable height.
        if (names.problems.size() > Shown)
            text += QStringLiteral("\n... and %1 more").arg(names.problems.size() - Shown);
        return text;
    }

    // Only tells, and leaves it to the caller to stop; ConfirmImageNames() is the counterpart that
    // lets the user go on.
    void TellNameProblems(const NameCheckResult& names, MessageWindow& messages)
    {
        messages.show(QStringLiteral("The target cannot store %1 of the names in the source, so "
                                     "nothing was copied. Rename them, or choose another target "
                                     "medium.\n")
                          .arg(names.problems.size())
            + NameProblemLines(names));
    }

    // Rock Ridge keeps every name of an image: what only other readers lose is the user's call.
    bool ConfirmImageNames(const NameCheckResult& names, Confirmation& confirmation)
    {
        return confirmation.confirm(
            QStringLiteral("%1 of the names would not read the same on a disc reader without Rock "
                           "Ridge, such as Windows; Linux and macOS read them all. Write the "
                           "images anyway?\n")
                .arg(names.problems.size())
            + NameProblemLines(names));
    }

} // namespace

// An empty refusal text is what marks a verdict as acceptable, so a verdict that is given a text
// also stops the copy.
bool TellRefusal(DestinationVerdict verdict, MessageWindow& messages)
{
    const std::string_view refusal = RefusalText(verdict);
    if (!refusal.empty())
        messages.show(FromBytes(refusal));
    return refusal.empty();
}

bool TellPreparation(
    const Preparation& prepared, MessageWindow& messages, Confirmation& confirmation)
{
    const NameCheckResult& names = prepared.names;
    const IndexCheck& index = prepared.index;
    if (!TellRefusal(prepared.verdict, messages))
        return false;
    const auto& options = prepared.copy.settings.options;
    // The same name problems weigh differently by target: with "images" among the options they are
    // a question, without it they end the copy.
    if (!names.problems.empty() && std::ranges::count(options, "images") > 0) {
        if (!ConfirmImageNames(names, confirmation))
            return false;
    } else if (!names.problems.empty()) {
        TellNameProblems(names, messages);
        return false;
    }
    // The question is asked only when the index differs, since the empty test comes first; a No
    // ends the preparation.
    if (!index.difference.empty()
        && !confirmation.confirm(
            QStringLiteral("The destination holds the copy of another plan (%1). Copy "
                           "this plan there anyway?")
                .arg(FromBytes(index.difference))))
        return false;
    // Gathered only after every question has been passed, and shown as one message rather than a
    // window for each note. None of them changes the result.
    QStringList notes;
    for (const std::int64_t volume : index.overfilled)
        notes << FromBytes(FolderLabel(volume) + std::string(OverfilledText));
    // What the name check could not read is copied as far as it can be: its rows tell the rest.
    for (const UnreadableFolder& unread : names.unreadable)
        notes << FromBytes(unread.path)
                + QStringLiteral(": could not be read to check its names (%1)")
                      .arg(FromBytes(unread.error));
    if (!notes.isEmpty())
        messages.show(notes.join(QLatin1Char('\n')));
    return true;
}

// The two problems are independent, so both messages may appear. Of the removal problems only the
// first is named.
void TellCopyEnd(const CopyReport& report, MessageWindow& messages)
{
    if (!report.indexProblem.empty())
        messages.show(QStringLiteral("The copy is done, but its index could not be written: %1")
                          .arg(FromBytes(report.indexProblem)));
    if (!report.removalProblems.empty())
        messages.show(QStringLiteral("The copy could not clear what stands in its way: %1")
                          .arg(FromBytes(report.removalProblems.front())));
}

} // namespace splitmere
