#include "ui/tform1.h"

#include "core/survey/sizetext.h"
#include "ui/application.h"
#include "ui/floatspinedit.h"
#include "ui/unitradio.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <cstdlib>

namespace splitmere {

namespace {

    constexpr QSize FormDesignSize(541, 459);
    constexpr int GroupBoxDesignHeight2Rows = 49;
    constexpr int GroupBoxDesignHeight3Rows = 73;

    QString FromBytes(const std::string& text)
    {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

    QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent)
    {
        auto* button = new QPushButton(caption, parent);
        button->setObjectName(name);
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }

    QLabel* MakeLabel(const QString& name, const QString& caption, QWidget* parent,
        Qt::Alignment align = Qt::AlignLeft)
    {
        auto* label = new QLabel(caption, parent);
        label->setObjectName(name);
        label->setAlignment(align | Qt::AlignVCenter);
        // A caption ends a little before the figure beside it, as the design font's spacing gives.
        if (align & Qt::AlignRight)
            label->setContentsMargins(0, 0, 3, 0);
        return label;
    }

} // namespace

FormSettings FormSettings::fromSystem()
{
    const QLocale locale = QLocale::system();
    FormSettings settings;
    // The separator and the collation come from the same reading of the environment as the
    // command line's; only the box's grouping separator is Qt's.
    const LocaleSettings core = LocaleSettingsFromEnvironment();
    settings.decimalSeparator = core.decimalSeparator;
    settings.thousandsSeparator = locale.groupSeparator().toStdString();
    settings.collationLocale = core.collationLocale;
    return settings;
}

TForm1::TForm1(FormSettings settings, FormServices services, QWidget* parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_chooser(services.chooser)
    , m_messages(services.messages)
    , m_tableModel(new AllocationTableModel(this))
    , m_listingModel(new ListingModel(this))
    , m_layout(this, FormDesignSize)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Splitmere"));
    if (!m_chooser) {
        auto* chooser = new QtFolderChooser(this);
        m_chooser = chooser;
    }
    if (!m_messages) {
        m_ownMessages = std::make_unique<QtMessageWindow>(this);
        m_messages = m_ownMessages.get();
    }
    m_session = std::make_unique<SplitSession>(
        LocaleSettings { m_settings.decimalSeparator, m_settings.collationLocale });

    buildControls();
    connect(m_tableModel, &AllocationTableModel::tableChanged, this, &TForm1::applyColumnWidths);
    // Handlers run guarded: an error ends the handler at the report and never crosses Qt.
    connect(
        BitBtn1, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn1Click(); }); });
    connect(
        BitBtn2, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn2Click(); }); });
    connect(
        BitBtn3, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn3Click(); }); });

    qRegisterMetaType<std::shared_ptr<SurveyOutcome>>();
    qRegisterMetaType<std::shared_ptr<const CopyJob>>();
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

    m_copyWorker = new CopyWorker(&m_cancelCopy, &m_copyLive);
    m_copyWorker->moveToThread(&m_copyThread);
    connect(&m_copyThread, &QThread::finished, m_copyWorker, &QObject::deleteLater);
    connect(m_copyWorker, &CopyWorker::rowCopied, this, &TForm1::copyRowDone);
    connect(m_copyWorker, &CopyWorker::finished, this, &TForm1::copyDone);
    m_copyThread.setObjectName(QStringLiteral("copy"));
    m_copyThread.start();
    m_copyTimer.setInterval(100);
    connect(&m_copyTimer, &QTimer::timeout, this, &TForm1::showCopyProgress);
}

TForm1::~TForm1() { stopWorkers(); }

void TForm1::stopWorkers()
{
    // Nothing is half-written by stopping: the walk only reads, and the copy renames a file into
    // place only when it is whole.
    m_cancelSurvey = true;
    m_cancelCopy = true;
    m_surveyThread.quit();
    m_copyThread.quit();
    m_surveyThread.wait();
    m_copyThread.wait();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    m_surveyTimer.stop();
    m_copyTimer.stop();
    stopWorkers();
    if (m_progress)
        m_progress->hide();
    QWidget::closeEvent(event);
}

void TForm1::buildControls()
{
    resize(FormDesignSize);
    setMinimumSize(FormDesignSize);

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
    QFont tableFont(QStringLiteral("Arial"));
    tableFont.setPixelSize(11);
    // Plain advances, as the grid of the design draws them; it also lets widths be summed.
    tableFont.setKerning(false);
    StringGrid1->setFont(tableFont);
    StringGrid1->horizontalHeader()->setFont(tableFont);
    StringGrid1->setModel(m_tableModel);
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->verticalHeader()->setDefaultSectionSize(QFontMetrics(tableFont).height() + 6);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid1->horizontalHeader()->setDefaultSectionSize(AllocationTable::DefaultColWidth);
    StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
    StringGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    StringGrid1->horizontalHeader()->setSectionsClickable(false);
    StringGrid1->setShowGrid(true);
    StringGrid1->setWordWrap(false);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    StringGrid1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    StringGrid1->setCornerButtonEnabled(false);
    // Tab leaves the grid rather than walking its cells.
    StringGrid1->setTabKeyNavigation(false);
    m_textWidth = std::make_unique<TableTextWidth>(tableFont);
    table().setWidthBound(
        [widths = m_textWidth.get()](std::string_view text) { return widths->bound(text); });

    Label9 = MakeLabel(QStringLiteral("Label9"), QStringLiteral("quillstone"), this);
    QFont creditFont(QStringLiteral("Arial"));
    creditFont.setPixelSize(11);
    Label9->setFont(creditFont);
    QPalette creditPalette = Label9->palette();
    creditPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label9->setPalette(creditPalette);
    // Kept on the bottom edge so a taller window does not lay the table over it.
    m_layout.place(Label9, { 8, 444, 67, 15 }, Qt::LeftEdge | Qt::BottomEdge);

    for (QWidget* label :
        { Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9 })
        label->setFocusPolicy(Qt::NoFocus);
    for (QWidget* box : { GroupBox1, GroupBox2, GroupBox3 })
        box->setFocusPolicy(Qt::NoFocus);
    QWidget* tabOrder[] = { Edit1, BitBtn1, Edit2, BitBtn2, BitBtn3, FloatSpinEdit1, RadioButton1,
        RadioButton2, RadioButton3, StringGrid1 };
    for (QWidget* control : tabOrder)
        control->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    for (QWidget* container : { static_cast<QWidget*>(this), static_cast<QWidget*>(GroupBox1),
             static_cast<QWidget*>(GroupBox2), static_cast<QWidget*>(GroupBox3) })
        m_layout.watch(container);
}

void TForm1::showEvent(QShowEvent* event)
{
    if (!m_shown) {
        m_shown = true;
        if (QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        FormShow();
    }
    QWidget::showEvent(event);
}

void TForm1::applyColumnWidths()
{
    const AllocationTable& cells = table();
    for (int c = 0; c < cells.colCount(); ++c)
        StringGrid1->setColumnWidth(c, cells.effectiveColumnWidth(c));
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
    table().setColumnToDefaultWidth(3);
}

void TForm1::setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    m_layout.layoutChildren(label->parentWidget());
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
    const std::vector<std::string> notes = SurveyNotes(result);
    QStringList lines;
    for (const std::string& note : notes)
        lines << FromBytes(note);
    if (!notes.empty()) {
        for (const auto* paths : { &result.unreadablePaths, &result.pastDepthLimitPaths })
            for (const std::string& path : *paths)
                lines << QStringLiteral("  ") + FromBytes(path);
    }
    const QString tip = lines.join(QLatin1Char('\n'));
    for (QLabel* figure : { Label4, Label5, Label6 })
        figure->setToolTip(tip);
}

void TForm1::setSurveying(bool on)
{
    // A second survey or a copy in the middle of a walk would work on half a listing.
    m_surveying = on;
    lockControls(on);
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
}

void TForm1::BitBtn1Click()
{
    if (m_surveying || m_copying)
        return;
    m_chooser->execute();
    surveyChosenFolder();
}

void TForm1::surveyFolder(const QString& folder)
{
    if (m_surveying || m_copying)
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
        m_tableModel->plan().clear();
        table().writeHeadings();
    }
    // The old estimate would read as the new source's until the plan replaces it.
    setLabelText(Label8, QStringLiteral("Est No. Dirs:"));
    m_totals = SurveyTotals { 0, 0, -1, 0, DefaultMaxDepth };
    m_scanLive.totalSize = 0;
    m_scanLive.fileCount = 0;
    m_scanLive.folderCount = -1;
    m_cancelSurvey = false;

    setSurveying(true);
    m_surveyTimer.start();
    QMetaObject::invokeMethod(m_surveyWorker, "walk", Qt::QueuedConnection,
        Q_ARG(QByteArray, QFile::encodeName(Edit1->text())));
}

void TForm1::surveyWalked(std::shared_ptr<SurveyOutcome> outcome)
{
    m_surveyTimer.stop();
    setSurveying(false);
    if (m_closing)
        return;
    RunGuarded([&] {
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        m_listingModel->replace(std::move(outcome->listing));
        m_totals = outcome->result.totals;
        m_surveyedRoot = outcome->result.rootPath;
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
}

void TForm1::fitTableColumns()
{
    // Widths only: the views keep their selection and scroll position.
    table().fitColumns(
        [widths = m_textWidth.get()](std::string_view text) { return widths->width(text); });
    m_tableModel->widthsChanged();
}

void TForm1::BitBtn2Click()
{
    if (m_surveying || m_copying)
        return;
    // Cancel means no copy, not another copy into the folder chosen last time.
    if (!m_chooser->execute())
        return;
    const QString folder = m_chooser->fileName();
    if (folder.isEmpty())
        return;
    Edit2->setText(folder);

    // The copy reads from the folder that was surveyed, as the plan did, not from an edited box.
    const bool surveyed = !m_surveyedRoot.empty();
    const std::string source
        = surveyed ? m_surveyedRoot : QFile::encodeName(Edit1->text()).toStdString();
    const std::string destination = QFile::encodeName(folder).toStdString();
    switch (CheckDestination(source, destination)) {
    case DestinationVerdict::SameFolder:
        m_messages->show(QString::fromUtf8(
            SameFolderMessage.data(), static_cast<qsizetype>(SameFolderMessage.size())));
        return;
    case DestinationVerdict::InsideSource:
        m_messages->show(QString::fromUtf8(
            InsideSourceMessage.data(), static_cast<qsizetype>(InsideSourceMessage.size())));
        return;
    case DestinationVerdict::Accepted:
        break;
    }

    m_tableModel->addResultColumn();
    // An earlier run's results, perhaps into another destination, must not stand beside this run's.
    m_tableModel->clearResults();
    auto job = std::make_shared<CopyJob>();
    // Before any survey the table holds no group of a walked folder: there is nothing to carry.
    if (surveyed)
        job->rows = CopyRowsOf(m_tableModel->plan());
    job->sourceRoot = source;
    job->destination = destination;
    job->splitLimitBytes = m_planCapacity;
    m_copyTotalBytes = CopyTotalBytes(job->rows);
    m_copyLastRow = job->rows.empty() ? 0 : job->rows.back().row;
    m_copyJob = job;
    m_copyReachedRow = 0;
    m_copyLive.bytesDone = 0;
    m_copyLive.filesDone = 0;
    {
        std::lock_guard lock(m_copyLive.pathMutex);
        m_copyLive.currentPath.clear();
    }
    m_cancelCopy = false;
    m_copying = true;
    // A new plan in the middle of a copy would put its results on other rows; Close stays live.
    lockControls(true);

    if (!m_progress) {
        m_progress = new CopyProgressDialog(this);
        connect(m_progress, &CopyProgressDialog::canceled, this, &TForm1::cancelCopy);
    }
    m_progress->cancelButton()->setEnabled(true);
    m_progress->show();
    m_copyClock.start();
    showCopyProgress();
    m_copyTimer.start();
    QMetaObject::invokeMethod(m_copyWorker, "copy", Qt::QueuedConnection,
        Q_ARG(std::shared_ptr<const splitmere::CopyJob>, std::move(job)));
}

void TForm1::cancelCopy()
{
    m_cancelCopy = true;
    if (m_progress && m_copying)
        m_progress->showCancelling();
}

void TForm1::showCopyProgress()
{
    if (!m_progress || m_cancelCopy)
        return;
    const std::int64_t done = m_copyLive.bytesDone.load(std::memory_order_relaxed);
    const std::int64_t files = m_copyLive.filesDone.load(std::memory_order_relaxed);
    std::string path;
    {
        std::lock_guard lock(m_copyLive.pathMutex);
        path = m_copyLive.currentPath;
    }
    const std::int64_t total = std::max<std::int64_t>(m_copyTotalBytes, 1);
    QString left = QStringLiteral("estimating");
    if (const std::optional<double> secondsLeft = CopySecondsLeft(
            static_cast<double>(m_copyClock.elapsed()) / 1000.0, done, m_copyTotalBytes)) {
        const auto seconds = static_cast<qint64>(*secondsLeft);
        left = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    m_progress->showProgress(
        QStringLiteral("Copied %1 of %2")
            .arg(FromBytes(FormatSize(done, m_settings.decimalSeparator)),
                FromBytes(FormatSize(m_copyTotalBytes, m_settings.decimalSeparator))),
        files, FromBytes(path), left,
        static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)));
}

void TForm1::copyRowDone(int row, const CopyOutcome& outcome)
{
    if (m_closing || row <= 0 || row >= table().rowCount() || table().colCount() < 5)
        return;
    m_copyReachedRow = std::max(m_copyReachedRow, row);
    QString reason;
    if (!outcome.reason.empty() && !outcome.copied())
        reason = FromBytes(outcome.path + ": " + outcome.reason);
    m_tableModel->setResult(row, ResultText(outcome), reason);
    // The columns are fitted once row 1 is done, before row 2 shows its result.
    if (row == 1 && table().rowCount() > 2)
        fitTableColumns();
}

void TForm1::copyDone(std::exception_ptr error)
{
    m_copyTimer.stop();
    m_copying = false;
    if (m_progress)
        m_progress->hide();
    if (m_closing)
        return;
    // Rows a cancel kept the copy from reaching say so, rather than keeping an empty cell.
    if (m_cancelCopy && m_copyJob && table().colCount() >= 5) {
        for (const CopyRow& row : m_copyJob->rows) {
            if (row.row <= m_copyReachedRow || row.row >= table().rowCount())
                continue;
            CopyOutcome outcome;
            outcome.paths = RowPathsOf(row, m_copyJob->sourceRoot, m_copyJob->destination);
            outcome.reason = CancelledReason;
            outcome.path = outcome.paths.source;
            m_tableModel->setResult(
                row.row, ResultText(outcome), FromBytes(outcome.path + ": " + outcome.reason));
        }
    }
    m_copyJob.reset();
    lockControls(false);
    fitTableColumns();
    emit copyFinished();
    if (error)
        RunGuarded([&] { std::rethrow_exception(error); });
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

    // The estimate stands even when the table's rebuild fails part-way.
    setLabelText(Label8, FromBytes(EstimateCaption(m_totals.TotalSize, splitSize, unit)));
    m_planCapacity = SplitCapacity(splitSize, unit);
    std::string caption;
    {
        AllocationTableModel::Change change(*m_tableModel);
        caption = m_session->plan(m_listingModel->listing(), m_surveyedRoot, m_totals.TotalSize,
            splitSize, unit, table(), m_tableModel->plan(),
            [widths = m_textWidth.get()](std::string_view text) { return widths->width(text); });
    }
    setLabelText(Label8, FromBytes(caption));
}

} // namespace splitmere
