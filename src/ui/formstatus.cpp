// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/formstatus.h"

#include "core/medium/medium.h"
#include "core/plan/volumesizes.h"
#include "core/text/statustext.h"
#include "ui/bytestext.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>

namespace splitmere {

namespace {

    // Keeps the status bar in step with the survey, the plan and the last copy. Survey figures are
    // only stored when they arrive; showPlan later adds the plan's own unreadable folders to them,
    // so showSurvey has to come first for the totals to match. Labels and buttons with nothing to
    // say are hidden rather than left blank. The two flat buttons pass their clicks on as signals.
    QLabel* AddLabel(QStatusBar* bar, const char* name)
    {
        auto* label = new QLabel(bar);
        label->setObjectName(QLatin1StringView(name));
        bar->addWidget(label);
        return label;
    }

} // namespace

FormStatusBar::FormStatusBar(std::string decimalSeparator, QWidget* parent)
    : QStatusBar(parent)
    , m_decimalSeparator(std::move(decimalSeparator))
{
    setObjectName(QStringLiteral("StatusBar"));
    setSizeGripEnabled(false);
    m_summary = new QPushButton(this);
    m_summary->setObjectName(QStringLiteral("StatusSummary"));
    m_summary->setFlat(true);
    m_summary->hide();
    addWidget(m_summary);
    connect(m_summary, &QPushButton::clicked, this, &FormStatusBar::summaryClicked);
    m_folders = AddLabel(this, "StatusFolders");
    m_medium = AddLabel(this, "StatusMedium");
    m_options = AddLabel(this, "StatusOptions");
    m_unreadable = new QPushButton(this);
    m_unreadable->setObjectName(QStringLiteral("StatusUnreadable"));
    m_unreadable->setFlat(true);
    m_unreadable->setToolTip(QStringLiteral("List what could not be read"));
    m_unreadable->hide();
    addPermanentWidget(m_unreadable);
    connect(m_unreadable, &QPushButton::clicked, this, &FormStatusBar::unreadableClicked);
    // Comes last because it touches each label and button created above.
    clearPlan();
}

void FormStatusBar::showSurvey(const ScanResult& result)
{
    // Nothing is redrawn here, and clearPlan leaves these figures alone: they hold until the next
    // survey replaces them.
    m_survey.unreadableFolders = result.unreadableFolders;
    m_survey.unreadableEntries = result.unreadableEntries;
    m_survey.unreadablePaths = result.unreadablePaths;
}

void FormStatusBar::showPlan(const Plan& plan)
{
    m_folders->setText(FromBytes(FoldersUsedText(plan.foldersUsed())));
    m_folders->show();
    m_medium->setText(FromBytes(MediumStatusText(PresetOf(plan.settings.mediumKind).title,
        plan.settings.capacityBytes, m_decimalSeparator)));
    m_medium->show();
    const QString options
        = FromBytes(OptionsStatusText(plan.settings, VolumeSizesText(plan.settings.volumeSizes)));
    m_options->setText(options);
    // The options text can be empty, and then its label takes no room in the bar.
    m_options->setVisible(!options.isEmpty());

    // The split reads folders the survey did not enter; what it could not read counts too.
    const auto folders
        = m_survey.unreadableFolders + static_cast<std::int64_t>(plan.unreadable.size());
    const QString unreadable = FromBytes(UnreadableStatusText(folders, m_survey.unreadableEntries));
    // The first line is the heading, which is why the count of listed paths below is one less than
    // the lines.
    QStringList lines { unreadable };
    for (const std::string& path : m_survey.unreadablePaths)
        lines << QStringLiteral("  ") + FromBytes(path);
    for (const UnreadableFolder& folder : plan.unreadable)
        lines << QStringLiteral("  %1: %2").arg(FromBytes(folder.path), FromBytes(folder.error));
    const auto listed = static_cast<std::int64_t>(lines.size() - 1);
    // The counts can exceed the paths kept. With 3 folders and 2 entries from the survey, 2 paths
    // kept and 1 folder from the plan, 3 of 6 are listed and the last line says "and 3 more".
    if (listed < folders + m_survey.unreadableEntries)
        lines << QStringLiteral("  and %1 more").arg(folders + m_survey.unreadableEntries - listed);
    m_unreadableList = unreadable.isEmpty() ? QString() : lines.join(QLatin1Char('\n'));
    m_unreadable->setText(unreadable);
    m_unreadable->setVisible(!unreadable.isEmpty());
}

void FormStatusBar::clearPlan()
{
    for (QLabel* label : { m_folders, m_medium, m_options }) {
        label->clear();
        label->hide();
    }
    m_unreadable->hide();
    m_unreadableList.clear();
    // An empty summary hides the copy button and drops its tip, so an earlier copy's result does
    // not outlive the plan.
    showCopySummary({});
}

void FormStatusBar::showStopped()
{
    clearPlan();
    // Set after clearPlan, which would otherwise wipe and hide this label.
    m_folders->setText(QStringLiteral("Survey stopped: the figures are partial"));
    m_folders->show();
}

void FormStatusBar::showCopySummary(const QString& summary)
{
    // The counts fit the bar beside the plan's figures; the pace is in the tip.
    const qsizetype end = summary.indexOf(QStringLiteral(". "));
    // "12 copied. 1.5 MB/s" shows as "12 copied"; a point inside a number has no space after it
    // and does not cut. Without ". " the whole summary is shown.
    m_summary->setText(end < 0 ? summary : summary.left(end));
    m_summary->setToolTip(summary.isEmpty()
            ? QString()
            : summary + QStringLiteral("\nClick to select the rows that were not copied."));
    m_summary->setVisible(!summary.isEmpty());
}

} // namespace splitmere
