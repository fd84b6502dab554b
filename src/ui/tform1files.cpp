// SPDX-License-Identifier: GPL-3.0-or-later
// The File and Survey menus' commands.
#include "ui/tform1.h"

#include "core/copy/copy.h"
#include "core/medium/medium.h"
#include "core/table/tabletext.h"
#include "core/text/figuretext.h"
#include "core/text/statustext.h"
#include "ui/bytestext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSaveFile>
#include <algorithm>

namespace splitmere {

namespace {

    /// The free space where folder is, or will be once made: read at its nearest existing
    /// folder.
    std::optional<std::int64_t> FreeBytesAt(const QString& folder)
    {
        // Climbs one parent at a time until a folder exists. With only /mnt/disk present,
        // /mnt/disk/a/b is tried first, then /mnt/disk/a, then /mnt/disk, whose file system is
        // read. The root test and the comparison with the parent path end the loop where there is
        // nothing further up.
        QFileInfo place(folder);
        while (
            !place.exists() && !place.isRoot() && place.absoluteFilePath() != place.absolutePath())
            place = QFileInfo(place.absolutePath());
        const DestinationMedium medium
            = ReadDestinationMedium(QFile::encodeName(place.absoluteFilePath()).toStdString());
        // An unreadable medium gives no figure rather than zero, so copyToAsked leaves the free
        // space line out of its question.
        if (!medium.ok)
            return std::nullopt;
        return medium.freeBytes;
    }

} // namespace

void TForm1::copyToAsked()
{
    if (busy())
        return;
    // An empty root means no whole survey stands behind the table; showStoppedSurvey clears it for
    // that reason.
    if (m_surveyedRoot.empty()) {
        m_messages->show(QStringLiteral("Survey a source folder first, then copy its plan."));
        return;
    }
    if (!m_chooser->execute())
        return;
    const QString folder = m_chooser->fileName();
    if (folder.isEmpty())
        return;
    const Plan& plan = m_tableModel->plan();
    // Summed over the plan's copy rows, not taken from the survey's totals, so the size asked
    // about belongs to the plan.
    const std::int64_t bytes = CopyTotalBytes(CopyRowsOf(plan));
    QString question = QStringLiteral("Copy %1 (%2) into %3?")
                           .arg(FromBytes(FoldersUsedText(plan.foldersUsed())),
                               FromBytes(FormatSize(bytes, m_settings.decimalSeparator)), folder);
    // m_totals counts files for the whole survey, so its file count is quoted only if every row
    // has a folder. A single row without one switches the question to the warning instead.
    bool everyRowPlaced = true;
    for (const PlanRow& row : plan.rows)
        everyRowPlaced = everyRowPlaced && row.hasFolder();
    if (everyRowPlaced)
        question += QStringLiteral("\n%1 files.").arg(QLocale().toString(m_totals.FileCount));
    else
        question += QStringLiteral("\nRows without a numbered folder are not copied.");
    if (const std::optional<std::int64_t> free = FreeBytesAt(folder))
        question += QStringLiteral("\nThe destination has %1 free.")
                        .arg(FromBytes(FormatSize(*free, m_settings.decimalSeparator)));
    if (!m_confirmation->confirm(question))
        return;
    // The destination box changes only after a yes; a refusal leaves the earlier path. The empty
    // list puts no limit on the volumes copied.
    Edit2->setText(folder);
    copyInto(folder, {});
}

void TForm1::savePlanAs()
{
    if (m_surveyedRoot.empty() || busy()) {
        m_messages->show(QStringLiteral("There is no plan to save yet: survey a source folder."));
        return;
    }
    const QString tsv = QStringLiteral("Tab-separated, as splitmere-cli plan --tsv (*.tsv)");
    const QString csv = QStringLiteral("Comma-separated, for spreadsheets (*.csv)");
    QString filter = tsv;
    QString path = m_saver->choose(QStringLiteral("Save plan as"), { tsv, csv }, &filter);
    if (path.isEmpty())
        return;
    // Either the chosen filter or the typed ending selects CSV: "plan.csv" is written as CSV even
    // under the tab-separated filter.
    const bool asCsv = filter == csv || path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // Only a name without a suffix gets one: "plan" becomes "plan.tsv" or "plan.csv", while
    // "plan.txt" stays as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += asCsv ? QStringLiteral(".csv") : QStringLiteral(".tsv");
    const Plan& plan = m_tableModel->plan();
    const Plan* pieces = plan.settings.splitLarge ? &plan : nullptr;
    std::string text;
    if (asCsv) {
        text = TableText(table(), TableForm::Csv, pieces);
    } else {
        // Only the tab-separated form starts with the estimate caption on a line of its own; the
        // CSV holds the table text alone.
        text = Label8->text().toStdString() + '\n' + TableText(table(), TableForm::Tsv, pieces);
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed or short
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(text.data(), static_cast<qint64>(text.size()))
            != static_cast<qint64>(text.size())
        || !file.commit()) {
        m_messages->show(QStringLiteral("Could not save the plan to %1: %2. Choose another place.")
                             .arg(path, file.errorString()));
    }
}

void TForm1::openDestination()
{
    // The folder of the last copy or verify takes precedence over the path shown in Edit2.
    const QString folder = m_lastDestination.isEmpty() ? Edit2->text() : m_lastDestination;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        m_messages->show(QStringLiteral("There is no destination folder to open yet."));
        return;
    }
    showInFileManager(folder);
}

void TForm1::showInFileManager(const QString& folder)
{
    if (!m_opener->open(folder))
        m_messages->show(QStringLiteral("The file manager could not open %1.").arg(folder));
}

void TForm1::stopSurvey()
{
    if (!m_surveying)
        return;
    // Only raises flags and returns without waiting. The cancel flag is atomic because the walk
    // runs on another thread, and m_surveying stays set until the walk has ended.
    m_surveyStopped = true;
    m_cancelSurvey = true;
}

void TForm1::showStoppedSurvey(const SurveyTotals& counted)
{
    // A plan of half a tree would copy half of it: nothing is planned until a whole survey.
    m_surveyedRoot.clear();
    m_surveyedIdentity.reset();
    // The partial counts go to the labels only; the kept totals are reset so that nothing later
    // takes them for a whole survey.
    m_totals = SurveyTotals {};
    // A folder count below zero is shown as 0.
    showFigures(
        std::max<std::int64_t>(counted.FolderCount, 0), counted.FileCount, counted.TotalSize);
    const QString tip
        = QStringLiteral("Partial: the survey was stopped, so these figures count only "
                         "what it walked. Survey the folder again to plan it.");
    for (QLabel* figure : { Label4, Label5, Label6 })
        figure->setToolTip(tip);
    m_statusBar->showStopped();
}

} // namespace splitmere
