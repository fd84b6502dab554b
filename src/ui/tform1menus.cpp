// SPDX-License-Identifier: GPL-3.0-or-later
// The window's menus and the plan options they hold.
#include "ui/tform1.h"

#include "core/jobs/prepare.h"
#include "core/plan/volumesizes.h"
#include "ui/aboutdialog.h"
#include "ui/application.h"
#include "ui/floatspinedit.h"
#include "ui/formcontrols.h"
#include "ui/targetmediumdialog.h"
#include "ui/unitradio.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

namespace splitmere {

void TForm1::buildMenus()
{
    // The bar sits above the design's client area, so every control keeps its design position
    // below it and the window grows by the bar's height.
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("MainMenu"));
    m_menuBar->setNativeMenuBar(false);

    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    m_chooseSourceAction = file->addAction(QStringLiteral("Choose &source..."));
    m_chooseSourceAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(m_chooseSourceAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { BitBtn1Click(); }); });
    m_copyToAction = file->addAction(QStringLiteral("&Copy to..."));
    m_copyToAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    connect(m_copyToAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { copyToAsked(); }); });
    m_savePlanAction = file->addAction(QStringLiteral("Save plan &as..."));
    m_savePlanAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(m_savePlanAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { savePlanAs(); }); });
    m_openDestinationAction = file->addAction(QStringLiteral("&Open destination folder"));
    connect(m_openDestinationAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { openDestination(); }); });
    file->addSeparator();
    m_imagesAction = file->addAction(QStringLiteral("Write disc &images..."));
    connect(m_imagesAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { writeDiscImages(); }); });
    m_imageLabelAction = file->addAction(QStringLiteral("Disc image &label..."));
    connect(m_imageLabelAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { chooseImageLabel(); }); });
    m_burnAction = file->addAction(QStringLiteral("&Burn discs..."));
    connect(
        m_burnAction, &QAction::triggered, this, [this] { RunGuarded([this] { burnDiscs(); }); });
    file->addSeparator();
    m_quitAction = file->addAction(QStringLiteral("&Quit"));
    m_quitAction->setShortcut(QKeySequence::Quit);
    if (m_quitAction->shortcut().isEmpty())
        m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* survey = m_menuBar->addMenu(QStringLiteral("&Survey"));
    m_stopSurveyAction = survey->addAction(QStringLiteral("&Stop"));
    m_stopSurveyAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_stopSurveyAction->setEnabled(false);
    connect(m_stopSurveyAction, &QAction::triggered, this, [this] { stopSurvey(); });

    QMenu* plan = m_menuBar->addMenu(QStringLiteral("&Plan"));
    m_targetMediumAction = plan->addAction(QStringLiteral("&Target medium..."));
    m_volumeSizesAction = plan->addAction(QStringLiteral("Si&zes of the volumes..."));
    m_splitLargeAction = plan->addAction(QStringLiteral("&Split folders that do not fit"));
    m_splitLargeAction->setCheckable(true);
    m_manifestAction = plan->addAction(QStringLiteral("Write a &manifest on each volume"));
    m_manifestAction->setCheckable(true);
    m_oneFileSystemAction = plan->addAction(QStringLiteral("Stay on one &file system"));
    m_oneFileSystemAction->setCheckable(true);
    m_leaveOutAction = plan->addAction(QStringLiteral("&Leave out..."));
    // Two ways to fill the folders, one at a time.
    const std::vector<QAction*> fill = AddExclusiveOptions(
        plan, { QStringLiteral("&Keep the listing order"), QStringLiteral("Spread &evenly") });
    m_keepOrderAction = fill[0];
    m_balanceAction = fill[1];
    addHardLinksOption(plan);
    // Before the options' own handlers, so that Spread evenly lets go of a list before it plans.
    connectVolumeSizes();
    plan->addSeparator();
    m_verifyAction = plan->addAction(QStringLiteral("&Verify volumes..."));
    m_copyAgainAction = plan->addAction(QStringLiteral("Copy &again"));
    m_copyAgainAction->setEnabled(false);
    connect(m_targetMediumAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { chooseTargetMedium(); }); });
    // A new plan in the middle of a walk or a copy would work on half a listing or move rows.
    for (QAction* option :
        { m_splitLargeAction, m_manifestAction, m_keepOrderAction, m_balanceAction })
        connect(option, &QAction::toggled, this, [this] {
            if (!working() && !m_surveyedRoot.empty())
                RunGuarded([this] { RecalculateAllocation(); });
        });
    // The listing holds what the survey entered: another choice needs another walk.
    connect(m_oneFileSystemAction, &QAction::toggled, this, [this] {
        if (!working() && !m_surveyedRoot.empty())
            surveyFolder(Edit1->text());
    });
    // A new survey clears the selection without a word; the entry is checked again on opening.
    connect(
        plan, &QMenu::aboutToShow, this, [this] { m_copyAgainAction->setEnabled(canCopyAgain()); });
    connect(m_leaveOutAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { chooseLeftOut(); }); });
    connect(m_verifyAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { verifyVolumes(); }); });
    connect(m_copyAgainAction, &QAction::triggered, this,
        [this] { RunGuarded([this] { copyAgain(); }); });

    QMenu* view = m_menuBar->addMenu(QStringLiteral("&View"));
    m_onlyProblemsAction = view->addAction(QStringLiteral("Show only &problems"));
    m_onlyProblemsAction->setCheckable(true);
    m_onlyProblemsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(m_onlyProblemsAction, &QAction::toggled, this, [this] { showOnlyProblems(); });

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    m_aboutAction = help->addAction(QStringLiteral("&About Splitmere"));
    m_aboutAction->setMenuRole(QAction::AboutRole);
    connect(m_aboutAction, &QAction::triggered, this, [this] {
        AboutDialog about(Label9->text(), this);
        about.exec();
    });

    m_statusBar = new FormStatusBar(m_settings.decimalSeparator, this);
    connect(m_statusBar, &FormStatusBar::unreadableClicked, this,
        [this] { m_messages->show(m_statusBar->unreadableList()); });
    connect(m_statusBar, &FormStatusBar::summaryClicked, this, [this] { selectProblemRows(); });

    m_layout.setClientArea([this] { return clientArea(); });
}

void TForm1::chooseTargetMedium()
{
    TargetMediumDialog dialog(m_medium, this);
    if (dialog.exec() == QDialog::Accepted)
        setMediumChoice(dialog.choice());
}

void TForm1::setMediumChoice(const MediumChoice& choice)
{
    m_medium = choice;
    // A list naming a disc goes when another kind of medium is chosen after it.
    if (!SizesFitMedium(m_volumeSizes, choice.kind))
        m_volumeSizes.clear();
    const bool gb = PresetOf(choice.kind).capacityBytes >= (std::int64_t(1) << 30)
        && RadioButton2->isEnabled();
    const SizeUnit unit = gb ? SizeUnit::GB : SizeUnit::MB;
    if (const std::optional<double> disc = DiscSplitSizeFor(choice.kind, unit)) {
        // Each change re-plans as the user's own would; the last one plans with both.
        RadioButton3->setChecked(false);
        RadioButton2->setChecked(gb);
        RadioButton1->setChecked(!gb);
        FloatSpinEdit1->setValue(*disc);
    }
    if (!working() && !m_surveyedRoot.empty())
        RecalculateAllocation();
}

MediumModel TForm1::mediumModel() const
{
    const PlanTarget target = planTarget();
    return ModelFor(target.mediumKind, m_tableModel->plan().settings.capacityBytes,
        target.clusterBytes, &target.destination);
}

PlanTarget TForm1::planTarget() const
{
    PlanTarget target;
    target.mediumKind = m_medium.kind;
    target.clusterBytes = m_medium.clusterBytes;
    // Read on the copy's thread when a copy starts, never here: this runs at every step of the box.
    if (m_medium.kind == MediumKind::SameAsDestination && !Edit2->text().isEmpty()
        && Edit2->text() == m_destinationMediumFolder)
        target.destination = m_destinationMedium;
    target.splitLarge = m_splitLargeAction->isChecked();
    target.keepOrder = m_keepOrderAction->isChecked();
    target.balance = m_balanceAction->isChecked();
    target.maxDepth = m_totals.MaxDepth;
    target.sourceIdentity = m_surveyedIdentity;
    target.oneFileSystem = m_surveyedOneFileSystem;
    target.exclude = m_surveyedExclude;
    target.hardLinks = m_hardLinksAction->isChecked();
    target.links = &m_surveyedLinks;
    target.volumeSizes = m_volumeSizes;
    target.images = m_writeImages;
    return target;
}

void TForm1::showOnlyProblems()
{
    // Rows come back with every new table; hiding them one by one costs only while asked for.
    const bool only = m_onlyProblemsAction->isChecked() && m_tableModel->hasResults();
    if (!only && !m_rowsHidden)
        return;
    for (int row = 1; row < table().rowCount(); ++row)
        StringGrid1->setRowHidden(row - 1, only && !m_tableModel->problem(row));
    m_rowsHidden = only;
}

void TForm1::selectProblemRows()
{
    QItemSelection rows;
    for (const int row : m_tableModel->problemRows())
        rows.select(m_tableModel->index(row - 1, 0),
            m_tableModel->index(row - 1, m_tableModel->columnCount() - 1));
    StringGrid1->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty())
        StringGrid1->scrollTo(rows.first().topLeft());
    StringGrid1->setFocus();
}

} // namespace splitmere
