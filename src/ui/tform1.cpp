// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tform1.h"

#include "core/jobs/destinationcopy.h"
#include "core/jobs/imagejob.h"
#include "core/jobs/prepare.h"
#include "core/text/figuretext.h"
#include "core/text/plantext.h"
#include "core/text/verifytext.h"
#include "ui/application.h"
#include "ui/bytestext.h"
#include "ui/copymessages.h"
#include "ui/floatspinedit.h"
#include "ui/folderdrop.h"
#include "ui/formcontrols.h"
#include "ui/surveytip.h"
#include "ui/unitradio.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTableView>
#include <algorithm>
#include <cstdlib>

namespace splitmere {

namespace {

    constexpr QSize FormDesignSize(541, 459);
    constexpr int GroupBoxDesignHeight2Rows = 49;
    constexpr int GroupBoxDesignHeight3Rows = 73;
    /// From this many folders on, a plan is made off the window's thread (a few milliseconds).
    constexpr std::size_t OffThreadPlanEntries = 20000;

} // namespace

LocaleSettings WindowLocaleSettings()
{
    // The separator and the collation come from the same reading of the environment as the
    // command line's; only the box's grouping separator is Qt's.
    LocaleSettings settings = LocaleSettingsFromEnvironment();
    settings.thousandsSeparator = QLocale::system().groupSeparator().toStdString();
    return settings;
}

TForm1::TForm1(LocaleSettings settings, FormServices services, QWidget* parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_chooser(services.chooser)
    , m_messages(services.messages)
    , m_confirmation(services.confirmation)
    , m_saver(services.saver)
    , m_opener(services.opener)
    , m_asker(services.asker)
    , m_store(services.settings)
    , m_tableModel(new AllocationTableModel(this))
    , m_listingModel(new ListingModel(this))
    , m_layout(this, FormDesignSize)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Splitmere"));
    if (!m_chooser)
        m_chooser = new QtFolderChooser(this);
    if (!m_messages) {
        m_ownMessages = std::make_unique<QtMessageWindow>(this);
        m_messages = m_ownMessages.get();
    }
    if (!m_confirmation) {
        m_ownConfirmation = std::make_unique<QtConfirmation>(this);
        m_confirmation = m_ownConfirmation.get();
    }
    if (!m_saver) {
        m_ownSaver = std::make_unique<QtSaveFileChooser>(this);
        m_saver = m_ownSaver.get();
    }
    if (!m_asker) {
        m_ownAsker = std::make_unique<QtTextQuestion>(this);
        m_asker = m_ownAsker.get();
    }
    if (!m_opener) {
        m_ownOpener = std::make_unique<QtFolderOpener>();
        m_opener = m_ownOpener.get();
    }
    m_session = std::make_unique<SplitSession>(m_settings);
    m_planSession = std::make_unique<SplitSession>(m_session->settings());

    buildMenus();
    buildControls();
    buildRowMenu();
    addLeaveOutMenu();
    connect(m_tableModel, &AllocationTableModel::tableChanged, this, &TForm1::applyColumnWidths);
    connect(m_tableModel, &AllocationTableModel::tableChanged, this, [this] {
        if (m_rowsHidden)
            showOnlyProblems();
    });
    connect(this, &TForm1::allocationShown, this, [this] {
        m_statusBar->showPlan(m_tableModel->plan());
        if (!m_tableModel->hasResults())
            m_statusBar->showCopySummary({});
    });
    connect(StringGrid1->horizontalHeader(), &QHeaderView::sectionResized, this,
        [this](int column, int, int newWidth) { columnResized(column, newWidth); });
    // Handlers run guarded: an error ends the handler at the report and never crosses Qt.
    connect(
        BitBtn1, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn1Click(); }); });
    connect(
        BitBtn2, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn2Click(); }); });
    connect(
        BitBtn3, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn3Click(); }); });

    qRegisterMetaType<std::shared_ptr<SurveyOutcome>>();
    qRegisterMetaType<std::exception_ptr>();
    m_surveyWorker = new SurveyWorker(&m_cancelSurvey, &m_scanLive);
    m_surveyWorker->moveToThread(&m_surveyThread);
    connect(&m_surveyThread, &QThread::finished, m_surveyWorker, &QObject::deleteLater);
    connect(m_surveyWorker, &SurveyWorker::walked, this, &TForm1::surveyWalked);
    m_surveyThread.setObjectName(QStringLiteral("survey"));
    m_surveyThread.start();
    m_surveyTimer.setInterval(100);
    connect(&m_surveyTimer, &QTimer::timeout, this, [this] {
        // No figures until the walk has finished its first folder; then each poll shows them.
        const std::int64_t folders = m_scanLive.folderCount.load(std::memory_order_relaxed);
        if (folders >= 0)
            showFigures(folders, m_scanLive.fileCount.load(std::memory_order_relaxed),
                m_scanLive.totalSize.load(std::memory_order_relaxed));
    });

    m_copyRun = new CopyRun(*m_tableModel, m_settings.decimalSeparator, this);
    connect(m_copyRun, &CopyRun::firstRowDone, this, [this] {
        // The columns are fitted once row 1 is done, before row 2 shows its result.
        if (table().rowCount() > 2)
            fitTableColumns();
    });
    connect(m_copyRun, &CopyRun::finished, this, &TForm1::copyDone);
    m_verifyRun = new VerifyRun(m_settings.decimalSeparator, this);
    connect(m_verifyRun, &VerifyRun::finished, this, &TForm1::verifyDone);
    m_imageRun = new ImageRun(*m_tableModel, m_settings.decimalSeparator, this);
    connect(m_imageRun, &ImageRun::finished, this, &TForm1::imagesDone);
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { m_copyAgainAction->setEnabled(canCopyAgain()); });
    // A folder dropped from the file manager is surveyed as if chosen.
    auto* drop = new FolderDrop(this);
    drop->watch(this);
    drop->watch(Edit1);
    connect(drop, &FolderDrop::folderDropped, this, [this](const QString& folder) {
        if (!busy())
            RunGuarded([&] { surveyFolder(folder); });
    });
    if (m_store)
        restoreSettings(*m_store);
}

TForm1::~TForm1() { stopWorkers(); }

void TForm1::stopWorkers()
{
    // Nothing is half-written by stopping: the walk only reads, and the copy renames a file into
    // place only when it is whole.
    m_cancelSurvey = true;
    m_surveyThread.quit();
    m_copyRun->stop();
    m_verifyRun->stop();
    m_imageRun->stop();
    m_surveyThread.wait();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    if (m_store)
        saveSettings(*m_store);
    m_surveyTimer.stop();
    stopWorkers();
    QWidget::closeEvent(event);
}

QRect TForm1::clientArea() const
{
    const int top = m_menuBar->sizeHint().height();
    return QRect(0, top, width(), std::max(0, height() - top - m_statusBar->sizeHint().height()));
}

void TForm1::buildControls()
{
    const QSize windowSize = FormDesignSize
        + QSize(0, m_menuBar->sizeHint().height() + m_statusBar->sizeHint().height());
    resize(windowSize);
    setMinimumSize(windowSize);

    GroupBox1 = new QGroupBox(QStringLiteral("Source Directory"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_layout.place(GroupBox1, { 0, 0, 541, GroupBoxDesignHeight2Rows },
        Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    Edit1 = new QLineEdit(GroupBox1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    m_layout.place(Edit1, { 6, 0, 489, 23 }, Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    BitBtn1 = MakeButton(QStringLiteral("BitBtn1"), QStringLiteral("..."), GroupBox1);
    m_layout.place(BitBtn1, { 503, 0, 32, 30 }, Qt::TopEdge | Qt::RightEdge);

    GroupBox2 = new QGroupBox(QStringLiteral("Destination Directory"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    m_layout.place(GroupBox2, { 0, 48, 541, GroupBoxDesignHeight2Rows },
        Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    Edit2 = new QLineEdit(GroupBox2);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    m_layout.place(Edit2, { 6, 0, 488, 23 }, Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    BitBtn2 = MakeButton(QStringLiteral("BitBtn2"), QStringLiteral("..."), GroupBox2);
    m_layout.place(BitBtn2, { 502, 0, 32, 30 }, Qt::TopEdge | Qt::RightEdge);

    BitBtn3 = MakeButton(QStringLiteral("BitBtn3"), QStringLiteral("Close"), this);
    m_layout.place(BitBtn3, { 456, 424, 75, 30 }, Qt::RightEdge | Qt::BottomEdge);

    GroupBox3 = new QGroupBox(QStringLiteral("Figures"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    m_layout.place(GroupBox3, { 0, 96, 541, GroupBoxDesignHeight3Rows },
        Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge);
    // The captions end where the figures begin at the design font; right-aligning them keeps
    // that edge whatever the user's font.
    Label3 = MakeLabel(
        QStringLiteral("Label3"), QStringLiteral("Directories:"), GroupBox3, Qt::AlignRight);
    m_layout.place(Label3, { 14, 0, 56, 14 });
    Label4 = MakeLabel(QStringLiteral("Label4"), QStringLiteral("0"), GroupBox3);
    m_layout.place(Label4, { 69, 0, 7, 14 });
    Label2
        = MakeLabel(QStringLiteral("Label2"), QStringLiteral("Files:"), GroupBox3, Qt::AlignRight);
    m_layout.place(Label2, { 44, 16, 26, 14 });
    Label5 = MakeLabel(QStringLiteral("Label5"), QStringLiteral("0"), GroupBox3);
    m_layout.place(Label5, { 69, 16, 7, 14 });
    Label1 = MakeLabel(
        QStringLiteral("Label1"), QStringLiteral("Total Size:"), GroupBox3, Qt::AlignRight);
    m_layout.place(Label1, { 19, 32, 51, 14 });
    Label6 = MakeLabel(QStringLiteral("Label6"), QStringLiteral("0"), GroupBox3);
    m_layout.place(Label6, { 69, 32, 7, 14 });
    Label8 = MakeLabel(QStringLiteral("Label8"), QStringLiteral("Est No. Dirs:"), GroupBox3);
    m_layout.place(Label8, { 173, 29, 61, 14 });
    Label7 = MakeLabel(
        QStringLiteral("Label7"), QStringLiteral("Split to:"), GroupBox3, Qt::AlignRight);
    m_layout.place(Label7, { 408, 0, 38, 14 }, Qt::TopEdge | Qt::RightEdge);

    FloatSpinEdit1 = new FloatSpinEdit(
        FloatSpinRules(m_settings.decimalSeparator, m_settings.thousandsSeparator), GroupBox3);
    FloatSpinEdit1->setObjectName(QStringLiteral("FloatSpinEdit1"));
    m_layout.place(FloatSpinEdit1, { 448, 0, 80, 16 }, Qt::TopEdge | Qt::RightEdge);
    FloatSpinEdit1->setOnChange([this] { FloatSpinEdit1Change(); });

    RadioButton1 = new UnitRadio(QStringLiteral("MB"), GroupBox3);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    m_layout.place(RadioButton1, { 408, 29, 34, 17 }, Qt::TopEdge | Qt::RightEdge);
    RadioButton2 = new UnitRadio(QStringLiteral("GB"), GroupBox3);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    m_layout.place(RadioButton2, { 456, 29, 33, 17 }, Qt::TopEdge | Qt::RightEdge);
    RadioButton3 = new UnitRadio(QStringLiteral("TB"), GroupBox3);
    RadioButton3->setObjectName(QStringLiteral("RadioButton3"));
    m_layout.place(RadioButton3, { 503, 29, 32, 17 }, Qt::TopEdge | Qt::RightEdge);
    RadioButton1->setOnChange([this] { RadioButton1Change(); });
    RadioButton2->setOnChange([this] { RadioButton2Change(); });
    RadioButton3->setOnChange([this] { RadioButton3Change(); });

    ListBox1 = new QListView(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setModel(m_listingModel);
    m_layout.place(ListBox1, { 136, 256, 280, 72 });
    ListBox1->setVisible(false);

    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    m_layout.place(StringGrid1, { 0, 168, 541, 248 },
        Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    QFont tableFont = DesignFont();
    // Plain advances, as the grid of the design draws them; it also lets widths be summed.
    tableFont.setKerning(false);
    SetUpGrid(StringGrid1, tableFont);
    StringGrid1->setModel(m_tableModel);
    m_textWidth = std::make_unique<TableTextWidth>(tableFont);
    m_tableModel->setWidthBound(
        [widths = m_textWidth.get()](std::string_view text) { return widths->bound(text); });

    Label9 = MakeLabel(QStringLiteral("Label9"), QStringLiteral("quillstone"), this);
    SetCreditLook(Label9);
    // Kept on the bottom edge so a taller window does not lay the table over it.
    m_layout.place(Label9, { 8, 444, 67, 15 }, Qt::LeftEdge | Qt::BottomEdge);

    SetFocusOrder({ Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9,
                      GroupBox1, GroupBox2, GroupBox3 },
        { Edit1, BitBtn1, Edit2, BitBtn2, BitBtn3, FloatSpinEdit1, RadioButton1, RadioButton2,
            RadioButton3, StringGrid1 });

    for (QWidget* container : { static_cast<QWidget*>(this), static_cast<QWidget*>(GroupBox1),
             static_cast<QWidget*>(GroupBox2), static_cast<QWidget*>(GroupBox3) })
        m_layout.watch(container);
}

void TForm1::showEvent(QShowEvent* event)
{
    if (!m_shown) {
        m_shown = true;
        if (QScreen* screen = this->screen(); screen && !m_geometryRestored)
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        FormShow();
    }
    QWidget::showEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    m_menuBar->setGeometry(0, 0, width(), m_menuBar->sizeHint().height());
    const int statusHeight = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
    QWidget::resizeEvent(event);
}

void TForm1::applyColumnWidths()
{
    const QScopedValueRollback applying(m_applyingWidths, true);
    for (int c = 0; c < table().colCount(); ++c)
        StringGrid1->setColumnWidth(c, m_tableModel->effectiveColumnWidth(c));
}

void TForm1::columnResized(int column, int newWidth)
{
    // Only a width the user set is remembered; the table's own widths come through here too.
    if (m_applyingWidths || column < 0 || column >= table().colCount())
        return;
    m_tableModel->setColumnWidth(column, newWidth);
    m_userWidths[column] = newWidth;
}

void TForm1::fitColumnWidths(std::vector<int> fitted)
{
    if (!fitted.empty())
        m_tableModel->setFittedWidths(std::move(fitted));
    else
        m_tableModel->fitColumns(
            [widths = m_textWidth.get()](std::string_view text) { return widths->width(text); });
    for (const auto& [column, width] : m_userWidths)
        if (column < table().colCount())
            m_tableModel->setColumnWidth(column, width);
}

SizeUnit TForm1::checkedUnit() const
{
    if (RadioButton3->isChecked())
        return SizeUnit::TB;
    if (RadioButton2->isChecked())
        return SizeUnit::GB;
    return SizeUnit::MB;
}

void TForm1::FormShow()
{
    AllocationTableModel::Change change(*m_tableModel);
    table().writeHeadings();
    m_tableModel->setColumnToDefaultWidth(3);
    // The first headings are wider than a default column: they get the room their text needs.
    for (int c = 0; c < 3; ++c) {
        const int needed
            = m_textWidth->width(table().cell(c, 0)) + AllocationTableModel::FitPadding;
        if (needed > AllocationTableModel::DefaultColWidth)
            m_tableModel->setColumnWidth(c, needed);
    }
}

void TForm1::setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    m_layout.layoutChildren(label->parentWidget());
}

void TForm1::showEstimate(const QString& caption)
{
    setLabelText(Label8, caption);
    Label8->setToolTip(
        FromBytes(PlanOptionNote(m_tableModel->plan(), m_settings.decimalSeparator)));
}

void TForm1::showFigures(std::int64_t folders, std::int64_t files, std::int64_t bytes)
{
    Label4->setText(QString::number(folders));
    Label5->setText(QString::number(files));
    Label6->setText(FromBytes(FormatSize(bytes, m_settings.decimalSeparator)));
    m_layout.layoutChildren(GroupBox3);
}

void TForm1::showSurveyNotes(const ScanResult& result)
{
    // What the survey could not measure, with the first paths, where the figures are.
    const QString tip = SurveyNotesTip(result, m_settings.decimalSeparator);
    for (QLabel* figure : { Label4, Label5, Label6 })
        figure->setToolTip(tip);
    m_statusBar->showSurvey(result);
}

void TForm1::setSurveying(bool on)
{
    // A second survey or a copy in the middle of a walk would work on half a listing.
    m_surveying = on;
    lockControls(on);
    m_stopSurveyAction->setEnabled(on);
    if (on)
        m_statusBar->clearPlan();
}

void TForm1::lockControls(bool on)
{
    UnitRadio* radios[] = { RadioButton1, RadioButton2, RadioButton3 };
    if (on) {
        for (std::size_t i = 0; i < 3; ++i)
            m_radiosEnabledBefore[i] = radios[i]->isEnabled();
    }
    for (QWidget* control : { static_cast<QWidget*>(Edit1), static_cast<QWidget*>(BitBtn1),
             static_cast<QWidget*>(BitBtn2), static_cast<QWidget*>(FloatSpinEdit1) })
        control->setEnabled(!on);
    for (std::size_t i = 0; i < 3; ++i)
        radios[i]->setEnabled(on ? false : m_radiosEnabledBefore[i]);
    for (QAction* action : { m_chooseSourceAction, m_copyToAction, m_savePlanAction,
             m_targetMediumAction, m_volumeSizesAction, m_splitLargeAction, m_manifestAction,
             m_oneFileSystemAction, m_leaveOutAction, m_keepOrderAction, m_balanceAction,
             m_hardLinksAction, m_verifyAction })
        action->setEnabled(!on);
    m_copyAgainAction->setEnabled(!on && canCopyAgain());
}

void TForm1::BitBtn1Click()
{
    if (busy())
        return;
    m_chooser->execute();
    surveyChosenFolder();
}

void TForm1::surveyFolder(const QString& folder)
{
    if (busy())
        return;
    m_chooser->setFileName(ChosenFolderPath(folder));
    surveyChosenFolder();
}

void TForm1::surveyChosenFolder()
{
    if (!m_chooser->fileName().isEmpty())
        Edit1->setText(m_chooser->fileName());
    // Nothing chosen and nothing typed: there is nothing to survey (an empty path would walk /).
    if (Edit1->text().isEmpty())
        return;
    m_listingModel->clear();
    {
        // The headings stay while the walk runs, so the table does not look broken meanwhile.
        AllocationTableModel::Change change(*m_tableModel);
        table().clearAll();
        // The rows go; what they were planned with stays until the next plan.
        auto cleared = std::make_shared<Plan>();
        cleared->settings = m_tableModel->plan().settings;
        m_tableModel->setPlan(std::move(cleared));
        table().writeHeadings();
    }
    // The old estimate would read as the new source's until the plan replaces it.
    showEstimate(QStringLiteral("Est No. Dirs:"));
    m_totals = SurveyTotals { 0, 0, -1, 0, DefaultMaxDepth };
    m_scanLive.totalSize = 0;
    m_scanLive.fileCount = 0;
    m_scanLive.folderCount = -1;
    m_cancelSurvey = false;

    setSurveying(true);
    m_surveyTimer.start();
    QMetaObject::invokeMethod(
        m_surveyWorker,
        [worker = m_surveyWorker, folder = QFile::encodeName(Edit1->text()),
            oneFileSystem = m_oneFileSystemAction->isChecked(), exclude = m_leftOutPatterns,
            hardLinks = m_hardLinksAction->isChecked()] {
            worker->walk(folder, oneFileSystem, exclude, hardLinks);
        },
        Qt::QueuedConnection);
}

void TForm1::surveyWalked(std::shared_ptr<SurveyOutcome> outcome)
{
    m_surveyTimer.stop();
    setSurveying(false);
    if (m_closing)
        return;
    if (std::exchange(m_surveyStopped, false) && outcome->result.cancelled && !outcome->error) {
        showStoppedSurvey(outcome->result.totals);
        emit surveyFinished();
        return;
    }
    RunGuarded([&] {
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        m_listingModel->replace(std::move(outcome->listing));
        m_totals = outcome->result.totals;
        m_surveyedRoot = outcome->result.rootPath;
        m_surveyedIdentity = outcome->result.root;
        m_surveyedOneFileSystem = outcome->result.oneFileSystem;
        m_surveyedExclude = outcome->result.exclude;
        m_surveyedHardLinks = outcome->result.keptHardLinks;
        m_surveyedLinks = std::move(outcome->result.hardLinks);
        showFigures(m_totals.FolderCount, m_totals.FileCount, m_totals.TotalSize);
        showSurveyNotes(outcome->result);
        setUpAfterSurvey();
    });
    emit surveyFinished();
}

void TForm1::setUpAfterSurvey()
{
    // The box's change events run the planner guarded, so a failure there lets the survey go on;
    // checking MB runs it unguarded, so a failure there ends the survey at that step.
    FloatSpinEdit1->setMaxValue(static_cast<double>(m_totals.TotalSize) / 1048576.0);
    FloatSpinEdit1->setValue(DefaultSplitSize(m_totals.TotalSize));
    RadioButton1->setChecked(true);
    RadioButton1->setEnabled(true);
    RadioButton2->setEnabled(false);
    RadioButton3->setEnabled(false);
    m_listingModel->setSorted(true);
    RecalculateAllocation();
    if (m_totals.TotalSize > (std::int64_t(1) << 30))
        RadioButton2->setEnabled(true);
    if (m_totals.TotalSize > (std::int64_t(1) << 40))
        RadioButton3->setEnabled(true);
    applyRememberedSplit();
}

void TForm1::fitTableColumns()
{
    // Widths only: the views keep their selection and scroll position.
    fitColumnWidths();
    m_tableModel->widthsChanged();
}

void TForm1::BitBtn2Click()
{
    if (busy())
        return;
    // Cancel means no copy, not another copy into the folder chosen last time.
    if (!m_chooser->execute())
        return;
    const QString folder = m_chooser->fileName();
    if (folder.isEmpty())
        return;
    Edit2->setText(folder);
    copyInto(folder, {});
}

void TForm1::copyInto(const QString& folder, const std::vector<int>& volumes)
{
    // The table may show the plan for images while folders are copied, or the other way round.
    if (!m_surveyedRoot.empty() && m_tableModel->plan().settings.images != m_writeImages) {
        RecalculateAllocation();
        if (planning()) {
            m_afterPlan
                = [this, folder, volumes] { prepareStep([&] { copyInto(folder, volumes); }); };
            return;
        }
    }
    // The copy reads from the folder that was surveyed, as the plan did, not from an edited box.
    const bool surveyed = !m_surveyedRoot.empty();
    const std::string source
        = surveyed ? m_surveyedRoot : QFile::encodeName(Edit1->text()).toStdString();
    const std::string destination = QFile::encodeName(folder).toStdString();
    if (!TellRefusal(CheckDestination(source, destination), *m_messages))
        return;

    // From here the disk is read on the copy's thread, with Cancel, and the window stays live;
    // a new plan in the middle would put the results on other rows, so the controls stay locked.
    m_preparing = true;
    lockControls(true);
    if (!surveyed || !PlansForDestination(m_medium.kind)) {
        checkBeforeCopy(folder, volumes);
        return;
    }
    // The destination's own file system is known only now: plan for it before copying.
    auto read = std::make_shared<DestinationMedium>();
    m_copyRun->check(
        QStringLiteral("Reading the destination's file system"),
        [read, destination, kind = m_medium.kind](
            const std::atomic<bool>&) { *read = DestinationMediumFor(kind, destination); },
        [this, read, folder, volumes](bool cancelled, std::exception_ptr error) {
            if (preparationEnded(cancelled, error))
                return;
            m_destinationMediumFolder = folder;
            m_destinationMedium = *read;
            prepareStep([&] {
                RecalculateAllocation();
                // A split plan is made off this thread: the checks follow once it is shown.
                if (planning())
                    m_afterPlan = [this, folder, volumes] {
                        prepareStep([&] { checkBeforeCopy(folder, volumes); });
                    };
                else
                    checkBeforeCopy(folder, volumes);
            });
        });
}

void TForm1::checkBeforeCopy(const QString& folder, const std::vector<int>& volumes)
{
    const bool surveyed = !m_surveyedRoot.empty();
    // The checks and the copy work on this plan, whatever plan the window shows meanwhile.
    const std::shared_ptr<const Plan> plan = m_tableModel->sharedPlan();
    const std::string destination = QFile::encodeName(folder).toStdString();
    auto prepared = std::make_shared<Preparation>();
    // Before any survey the table holds no group of a walked folder: there is nothing to carry,
    // and no index to write over the one that may stand there.
    if (!surveyed) {
        prepared->copy.sourceRoot = QFile::encodeName(Edit1->text()).toStdString();
        prepared->copy.destination = destination;
        prepared->copy.splitLimitBytes = plan->settings.roomBytes;
    }
    m_copyRun->check(
        QStringLiteral("Checking the names and the destination"),
        [=](const std::atomic<bool>& cancel) {
            if (surveyed)
                *prepared = Prepare(*plan, destination, &cancel);
        },
        [this, prepared, folder, surveyed, volumes](bool cancelled, std::exception_ptr error) {
            if (preparationEnded(cancelled || prepared->cancelled, error))
                return;
            if (surveyed)
                prepared->copy.volumes = volumes;
            prepareStep([&] { startCheckedCopy(*prepared, folder); });
        });
}

void TForm1::startCheckedCopy(Preparation& prepared, const QString& folder)
{
    if (!TellPreparation(prepared, *m_messages, *m_confirmation)) {
        preparationEnded(true, nullptr);
        return;
    }
    m_preparing = false;
    m_tableModel->addResultColumn();
    // An earlier run's results, perhaps into another destination, must not stand beside
    // this run's.
    m_tableModel->clearResults();
    m_lastDestination = folder;
    if (m_writeImages) {
        m_imageRun->start(std::make_shared<const ImageJob>(
            ImagesOfPlan(*m_tableModel->sharedPlan(), prepared.copy, m_imageLabel.toStdString())));
        return;
    }
    m_copyRun->start(std::make_shared<const DestinationCopy>(std::move(prepared.copy)));
}

void TForm1::prepareStep(const std::function<void()>& step)
{
    // The steps run from the copy's queued result, outside any guarded handler.
    bool done = false;
    RunGuarded([&] {
        step();
        done = true;
    });
    if (!done && m_preparing)
        preparationEnded(true, nullptr);
}

bool TForm1::preparationEnded(bool stopped, std::exception_ptr error)
{
    if (!stopped && !error)
        return false;
    m_preparing = false;
    m_writeImages = false;
    if (m_closing)
        return true;
    lockControls(false);
    emit copyFinished();
    if (error)
        RunGuarded([&] { std::rethrow_exception(error); });
    return true;
}

void TForm1::copyDone(std::exception_ptr error)
{
    if (m_closing)
        return;
    lockControls(false);
    fitTableColumns();
    m_statusBar->showCopySummary(m_copyRun->summary());
    showOnlyProblems();
    if (const CopyReport* report = m_copyRun->result())
        TellCopyEnd(*report, *m_messages);
    emit copyFinished();
    if (error)
        RunGuarded([&] { std::rethrow_exception(error); });
}

bool TForm1::canCopyAgain() const
{
    return !m_lastDestination.isEmpty() && !m_surveyedRoot.empty()
        && StringGrid1->selectionModel()->hasSelection() && !busy();
}

void TForm1::copyAgain()
{
    if (!canCopyAgain())
        return;
    if (!m_manifestAction->isChecked()) {
        m_messages->show(QStringLiteral("Copy again checks each volume against its manifest. Turn "
                                        "on Plan > Write a manifest on each volume first."));
        return;
    }
    std::vector<int> rows;
    for (const QModelIndex& index : StringGrid1->selectionModel()->selectedRows())
        rows.push_back(index.row() + 1);
    const std::vector<int> volumes = FoldersOfRows(m_tableModel->plan(), rows);
    if (volumes.empty()) {
        m_messages->show(QStringLiteral("The selected rows are in no numbered folder."));
        return;
    }
    copyInto(m_lastDestination, volumes);
}

void TForm1::verifyVolumes(const std::vector<int>& volumes)
{
    if (busy())
        return;
    QString folder = m_lastDestination;
    if (folder.isEmpty()) {
        if (!m_chooser->execute() || m_chooser->fileName().isEmpty())
            return;
        folder = m_chooser->fileName();
        m_lastDestination = folder;
    }
    m_tableModel->addResultColumn();
    m_tableModel->clearResults();
    lockControls(true);
    m_verifyRun->start(QFile::encodeName(folder).toStdString(), volumes);
}

void TForm1::verifyDone(std::shared_ptr<const VerifyReport> report, std::exception_ptr error)
{
    if (m_closing)
        return;
    lockControls(false);
    RunGuarded([&] {
        if (error)
            std::rethrow_exception(error);
        if (!report->problem.empty()) {
            m_messages->show(FromBytes(report->problem));
            return;
        }
        std::vector<CopyRow> rows;
        if (!m_surveyedRoot.empty())
            rows = CopyRowsOf(m_tableModel->plan());
        // Volumes no row of this plan shows are told in a note instead.
        QStringList lines;
        for (const VolumeVerdict* volume : ShowVolumeResults(*m_tableModel, rows, *report))
            lines << FromBytes(volume->folder + ": " + VerdictText(*volume));
        fitTableColumns();
        showOnlyProblems();
        if (!lines.isEmpty())
            m_messages->show(lines.join(QLatin1Char('\n')));
    });
    emit verifyFinished();
}

void TForm1::BitBtn3Click() { close(); }

void TForm1::FloatSpinEdit1Change() { RecalculateAllocation(); }
void TForm1::RadioButton1Change() { RecalculateAllocation(); }
void TForm1::RadioButton2Change() { RecalculateAllocation(); }
void TForm1::RadioButton3Change() { RecalculateAllocation(); }

void TForm1::RecalculateAllocation()
{
    // MB whenever neither GB nor TB is on; checking it runs this whole planning nested first.
    RadioButton1->setChecked(!RadioButton2->isChecked() && !RadioButton3->isChecked());
    emit allocationRecalculating();

    const double splitSize = FloatSpinEdit1->value();
    const SizeUnit unit = checkedUnit();
    PlanTarget target = planTarget();

    // The estimate stands even when the table's rebuild fails part-way.
    setLabelText(Label8, FromBytes(EstimateCaption(m_totals.TotalSize, splitSize, unit)));
    // This plan replaces any still being made off this thread.
    const int generation = ++m_planGeneration;
    // A big listing takes long enough to plan that the window would stop answering meanwhile.
    if ((target.splitLarge || m_listingModel->listing().count() >= OffThreadPlanEntries)
        && !m_surveyedRoot.empty()) {
        planOffThread(generation, splitSize, unit, std::move(target));
        return;
    }
    std::string caption;
    {
        AllocationTableModel::Change change(*m_tableModel);
        auto plan = std::make_shared<Plan>();
        // The table shows the new rows from the start of planning: they are the model's also
        // when planning stops part-way.
        const auto show = qScopeGuard([&] { m_tableModel->setPlan(std::move(plan)); });
        // Planning that stops part-way leaves column 3 at its default width, as a new plan's table.
        m_tableModel->setColumnToDefaultWidth(3);
        caption = m_session->plan(m_listingModel->listing(), m_surveyedRoot, m_totals.TotalSize,
            splitSize, unit, table(), *plan, target, m_manifestAction->isChecked());
        fitColumnWidths();
    }
    showEstimate(FromBytes(caption));
    emit allocationShown();
}

void TForm1::planOffThread(int generation, double splitSize, SizeUnit unit, PlanTarget target)
{
    // Splitting reads the big folders from disk at every step of the box. That runs on the
    // survey's thread, idle whenever a plan is made; no walk starts while a plan is in work, so
    // the listing stands still. Only the newest request is made; its own session keeps the
    // collator to one thread.
    auto made = std::make_shared<MadePlan>();
    ++m_plansInFlight;
    QMetaObject::invokeMethod(
        m_surveyWorker,
        [this, made, generation, splitSize, unit, target = std::move(target),
            listing = &m_listingModel->listing(), root = m_surveyedRoot, total = m_totals.TotalSize,
            manifest = m_manifestAction->isChecked(), hook = m_diskWorkHook,
            font = m_textWidth->font()] {
            if (generation == m_planGeneration.load()) {
                try {
                    if (hook)
                        hook();
                    made->caption = m_planSession->plan(*listing, root, total, splitSize, unit,
                        made->table, *made->plan, target, manifest);
                    // Measured here too: a million rows' widths are a good part of the work.
                    static thread_local std::unique_ptr<TableTextWidth> widths;
                    if (!widths || widths->font() != font)
                        widths = std::make_unique<TableTextWidth>(font);
                    made->widths = AllocationTableModel::FittedWidths(
                        made->table, [&](std::string_view t) { return widths->width(t); },
                        [&](std::string_view t) { return widths->bound(t); });
                    made->made = true;
                } catch (...) {
                    made->error = std::current_exception();
                }
            }
            QMetaObject::invokeMethod(
                this, [this, made, generation] { showPlanMade(*made, generation); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TForm1::showPlanMade(MadePlan& made, int generation)
{
    --m_plansInFlight;
    // A newer plan replaced this one and shows itself when it arrives.
    if (m_closing || generation != m_planGeneration.load())
        return;
    if (made.error || !made.made) {
        if (m_afterPlan) {
            m_afterPlan = nullptr;
            preparationEnded(true, nullptr);
        }
        if (made.error)
            RunGuarded([&] { std::rethrow_exception(made.error); });
        return;
    }
    {
        AllocationTableModel::Change change(*m_tableModel);
        ResetAllocationTable(table());
        m_tableModel->setPlan(std::move(made.plan));
        table().showPlan(m_tableModel->plan(), m_settings.decimalSeparator);
        fitColumnWidths(std::move(made.widths));
    }
    showEstimate(FromBytes(made.caption));
    emit allocationShown();
    if (m_afterPlan)
        std::exchange(m_afterPlan, nullptr)();
}

} // namespace splitmere
