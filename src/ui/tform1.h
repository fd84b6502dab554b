// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/jobs/prepare.h"
#include "core/jobs/splitsession.h"
#include "core/plan/planner.h"
#include "core/survey/scan.h"
#include "ui/allocationtablemodel.h"
#include "ui/anchorlayout.h"
#include "ui/copyprogressdialog.h"
#include "ui/copyrun.h"
#include "ui/dialogs.h"
#include "ui/formstatus.h"
#include "ui/imagerun.h"
#include "ui/listingmodel.h"
#include "ui/surveyworker.h"
#include "ui/tabletextwidth.h"
#include "ui/targetmediumdialog.h"
#include "ui/verifyrun.h"

#include <QThread>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QAction;
class QLineEdit;
class QListView;
class QMenu;
class QMenuBar;
class QPushButton;
class QSettings;
class QTableView;

namespace splitmere {

class FloatSpinEdit;
class LeaveOutMenu;
class UnitRadio;

/// What the window takes from the user's locale, read once at start-up: the environment's
/// separator and collation, as the command line reads them, and the toolkit's grouping separator.
LocaleSettings WindowLocaleSettings();

/// The windows the form talks through; null members are replaced by the Qt dialogs.
struct FormServices
{
    FolderChooser* chooser = nullptr;
    MessageWindow* messages = nullptr;
    Confirmation* confirmation = nullptr;
    /// Where the window remembers its state between runs; none: it starts as new and keeps
    /// nothing.
    QSettings* settings = nullptr;
    SaveFileChooser* saver = nullptr;
    FolderOpener* opener = nullptr;
    TextQuestion* asker = nullptr;
};

/// The main window: source and destination rows, figures, split size and unit, allocation table.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(
        LocaleSettings settings = {}, FormServices services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    QLineEdit* Edit1; ///< The source folder's path, typed or chosen.
    QLineEdit* Edit2; ///< The destination folder's path, as chosen.
    QPushButton* BitBtn1; ///< Chooses the source folder and surveys it.
    QPushButton* BitBtn2; ///< Chooses the destination folder and copies the plan there.
    QPushButton* BitBtn3; ///< Closes the window.
    QGroupBox* GroupBox1; ///< "Source Directory": Edit1 and BitBtn1.
    QGroupBox* GroupBox2; ///< "Destination Directory": Edit2 and BitBtn2.
    QGroupBox* GroupBox3; ///< "Figures": the survey's figures, the estimate and the split size.
    QLabel* Label1; ///< "Total Size:", the caption of Label6.
    QLabel* Label2; ///< "Files:", the caption of Label5.
    QLabel* Label3; ///< "Directories:", the caption of Label4.
    QLabel* Label4; ///< The number of folders surveyed.
    QLabel* Label5; ///< The number of files surveyed.
    QLabel* Label6; ///< The total size surveyed, as a size text.
    QLabel* Label7; ///< "Split to:", the caption of the split size box.
    QLabel* Label8; ///< The estimate of numbered folders the plan needs.
    QLabel* Label9; ///< The credit line in the bottom corner; the About window shows it too.
    FloatSpinEdit* FloatSpinEdit1; ///< The split size, in the checked unit.
    UnitRadio* RadioButton1; ///< The split size's unit: MB.
    UnitRadio* RadioButton2; ///< The split size's unit: GB, once the source holds over 1 GiB.
    UnitRadio* RadioButton3; ///< The split size's unit: TB, once the source holds over 1 TiB.
    QListView* ListBox1; ///< The sorted listing the survey made; hidden.
    QTableView* StringGrid1; ///< The allocation table: the plan's rows and each copy's results.

    QMenuBar* menuBar() const { return m_menuBar; }
    QAction* quitAction() const { return m_quitAction; }
    QAction* burnAction() const { return m_burnAction; }
    QAction* imagesAction() const { return m_imagesAction; }
    QAction* targetMediumAction() const { return m_targetMediumAction; }
    QAction* volumeSizesAction() const { return m_volumeSizesAction; }
    QAction* splitLargeAction() const { return m_splitLargeAction; }
    QAction* manifestAction() const { return m_manifestAction; }
    QAction* oneFileSystemAction() const { return m_oneFileSystemAction; }
    QAction* leaveOutAction() const { return m_leaveOutAction; }
    /// The table's context menu with its "Leave out".
    LeaveOutMenu* leaveOutMenu() const { return m_leaveOutMenu; }
    /// The patterns the next survey leaves out.
    const std::vector<std::string>& leftOutPatterns() const { return m_leftOutPatterns; }
    /// Takes the patterns to leave out; when they differ, the surveyed folder is walked again.
    void setLeftOutPatterns(std::vector<std::string> patterns);
    QAction* keepOrderAction() const { return m_keepOrderAction; }
    QAction* balanceAction() const { return m_balanceAction; }
    QAction* hardLinksAction() const { return m_hardLinksAction; }
    QAction* verifyAction() const { return m_verifyAction; }
    QAction* copyAgainAction() const { return m_copyAgainAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    FormStatusBar* statusBar() const { return m_statusBar; }
    QAction* onlyProblemsAction() const { return m_onlyProblemsAction; }
    QAction* chooseSourceAction() const { return m_chooseSourceAction; }
    QAction* copyToAction() const { return m_copyToAction; }
    QAction* savePlanAction() const { return m_savePlanAction; }
    QAction* openDestinationAction() const { return m_openDestinationAction; }
    QAction* stopSurveyAction() const { return m_stopSurveyAction; }
    /// Where the design's client area lies in the window: between the menu bar and the status bar.
    QRect clientArea() const;

    const MediumChoice& mediumChoice() const { return m_medium; }
    /// Takes a target medium (what Plan → Target medium sets): a disc sets the split size and
    /// unit to its capacity; then the plan is made again from the kept listing.
    void setMediumChoice(const MediumChoice& choice);
    /// The volumes' sizes in turn, planned at once (empty: the split size for every volume).
    void setVolumeSizes(std::vector<VolumeSize> sizes);
    const std::vector<VolumeSize>& volumeSizes() const { return m_volumeSizes; }
    /// The model the chosen medium gives a volume of the planned split size.
    MediumModel mediumModel() const;

    AllocationTable& table() { return m_tableModel->table(); }
    AllocationTableModel& tableModel() { return *m_tableModel; }
    const DirectoryListing& listing() const { return m_listingModel->listing(); }
    SurveyTotals& totals() { return m_totals; }
    const std::string& surveyedRoot() const { return m_surveyedRoot; }
    const TableTextWidth& textWidth() const { return *m_textWidth; }
    /// The unit the planner reads: the checked radio, MB when none is.
    SizeUnit checkedUnit() const;

    void FormShow();
    void BitBtn1Click();
    /// Surveys folder as if it had been chosen with the source button's chooser.
    void surveyFolder(const QString& folder);
    void BitBtn2Click();
    void BitBtn3Click();
    void FloatSpinEdit1Change();
    void RadioButton1Change();
    void RadioButton2Change();
    void RadioButton3Change();
    /// Rebuilds the table and the estimate from the listing with the split size and unit shown.
    void RecalculateAllocation();
    /// The split size (in the checked unit) the shown plan was made with.
    double plannedSplitSize() const { return m_tableModel->plan().settings.splitSize; }
    /// A plan that splits folders is being made off the UI thread; allocationShown() follows.
    bool planning() const { return m_plansInFlight > 0; }

    bool surveying() const { return m_surveying; }
    /// Survey → Stop: ends the walk; the figures counted so far stay, marked as partial, and
    /// nothing is planned from them.
    void stopSurvey();
    /// A copy runs, or the disk checks before it.
    bool copying() const { return m_preparing || m_copyRun->running() || m_imageRun->running(); }
    /// What the progress dialog's Cancel does: the copy, or the checks before it, stop at once.
    void cancelCopy() { m_copyRun->cancel(); }
    /// Runs first in the disk work before each copy, on the copy's thread (for tests).
    void setDiskWorkHook(std::function<void()> hook)
    {
        m_diskWorkHook = hook;
        m_copyRun->setCheckHook(std::move(hook));
    }
    CopyProgressDialog* copyProgress() const { return m_copyRun->progress(); }
    /// The folder the last copy went to, which Verify and Copy again work on.
    const QString& lastDestination() const { return m_lastDestination; }

    /// Plan → Verify volumes: reads every volume of the last destination (or a chosen one) back
    /// against its manifest; each row shows its volume's result.
    void verifyVolumes(const std::vector<int>& volumes = {});
    /// File ▸ Burn discs: opens the burn dialog on the plan shown, window-modal.
    void burnDiscs();
    bool verifying() const { return m_verifyRun->running(); }
    void cancelVerify() { m_verifyRun->cancel(); }
    CopyProgressDialog* verifyProgress() const { return m_verifyRun->progress(); }
    /// Plan → Copy again: copies the volumes of the selected rows into the last destination
    /// again, repairing them, then verifies them.
    void copyAgain();
    /// The menu a right click on a table row (from 1) opens, for that row's volume; the caller
    /// owns it.
    QMenu* rowMenu(int row);
    /// File → Write disc images: plans each volume as a disc image and writes the images into a
    /// chosen folder; each row shows its image's result, and copyFinished follows.
    void writeDiscImages();
    /// File → Disc image label: the images' volume id, as --label gives it.
    void chooseImageLabel();
    const QString& imageLabel() const { return m_imageLabel; }
    QAction* imageLabelAction() const { return m_imageLabelAction; }
    CopyProgressDialog* imageProgress() const { return m_imageRun->progress(); }

signals:
    /// A planning run begins, its unit settled (for observers; handlers must not throw).
    void allocationRecalculating();
    /// A plan is shown: at the end of a planning run, or once a plan made off the UI thread
    /// arrives.
    void allocationShown();
    /// A survey has walked its folder and set up the controls (or stopped at an error).
    void surveyFinished();
    /// A copy has worked through its rows, or was cancelled, or ended before copying (cancelled
    /// or refused in its checks).
    void copyFinished();
    /// A verify has shown its results, or was cancelled.
    void verifyFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void restoreSettings(QSettings& store);
    void saveSettings(QSettings& store) const;
    /// The split size and unit the last run ended with, in place of a survey's default, once.
    void applyRememberedSplit();
    /// View → Show only problems: hides the rows whose copy or check went well, once there are
    /// results.
    void showOnlyProblems();
    /// Selects the rows whose result is a problem, so Copy again takes them.
    void selectProblemRows();
    /// File → Copy to: asks where, says what will be written there, and copies on a yes.
    void copyToAsked();
    /// File → Save plan as: the table as the command line's plan --tsv prints it, or as CSV.
    void savePlanAs();
    /// File → Open destination folder, in the file manager.
    void openDestination();
    /// Opens folder in the file manager, telling when it could not.
    void showInFileManager(const QString& folder);
    /// Shows what a stopped survey counted, as partial figures, with no plan.
    void showStoppedSurvey(const SurveyTotals& counted);
    void buildMenus();
    void buildRowMenu();
    void addHardLinksOption(QMenu* plan);
    void chooseTargetMedium();
    void connectVolumeSizes();
    void chooseVolumeSizes();
    void applyColumnWidths();
    void columnResized(int column, int newWidth);
    /// Fits the columns to their texts (or takes the widths fitted already off this thread); a
    /// column the user sized keeps that width.
    void fitColumnWidths(std::vector<int> fitted = {});
    void setLabelText(QLabel* label, const QString& text);
    /// Shows caption as the estimate, and what the shown plan's options cost as its tip.
    void showEstimate(const QString& caption);
    void showFigures(std::int64_t folders, std::int64_t files, std::int64_t bytes);
    void showSurveyNotes(const ScanResult& result);
    void setSurveying(bool on);
    void lockControls(bool on);
    void surveyWalked(std::shared_ptr<SurveyOutcome> outcome);
    void surveyChosenFolder();
    void setUpAfterSurvey();
    /// A walk, a copy (or its checks) or a verify runs: nothing else may start, nor a new plan.
    bool working() const { return m_surveying || copying() || verifying(); }
    /// Also a plan in work off this thread: no walk, copy or verify may start on the old plan.
    bool busy() const { return working() || planning(); }
    /// The plan a split is made with (see planOffThread), with what it read.
    struct MadePlan
    {
        AllocationTable table;
        std::shared_ptr<Plan> plan = std::make_shared<Plan>();
        std::string caption;
        std::vector<int> widths; // the table's columns fitted to its texts
        bool made = false;
        std::exception_ptr error;
    };
    /// The medium and options chosen, as the planner takes them.
    PlanTarget planTarget() const;
    void planOffThread(int generation, double splitSize, SizeUnit unit, PlanTarget target);
    void showPlanMade(MadePlan& made, int generation);
    /// Copies the plan's rows (of volumes only, when given) into folder, once the disk checks
    /// before it have run off this thread.
    void copyInto(const QString& folder, const std::vector<int>& volumes);
    void checkBeforeCopy(const QString& folder, const std::vector<int>& volumes);
    /// Ends the checks before a copy when they were stopped or failed: the controls come back and
    /// copyFinished is raised. False, doing nothing, otherwise.
    bool preparationEnded(bool stopped, std::exception_ptr error);
    void prepareStep(const std::function<void()>& step);
    /// Tells what the checks found, asks where the user must decide, then starts the copy.
    void startCheckedCopy(Preparation& prepared, const QString& folder);
    void copyDone(std::exception_ptr error);
    void imagesDone(std::exception_ptr error);
    void verifyDone(std::shared_ptr<const VerifyReport> report, std::exception_ptr error);
    bool canCopyAgain() const;
    /// Plan ▸ Leave out...: the patterns in a dialog.
    void chooseLeftOut();
    void addLeaveOutMenu();
    void fitTableColumns();
    void stopWorkers();

    LocaleSettings m_settings;
    std::unique_ptr<FolderChooser> m_ownChooser;
    std::unique_ptr<MessageWindow> m_ownMessages;
    std::unique_ptr<Confirmation> m_ownConfirmation;
    FolderChooser* m_chooser;
    MessageWindow* m_messages;
    Confirmation* m_confirmation;
    std::unique_ptr<SaveFileChooser> m_ownSaver;
    std::unique_ptr<FolderOpener> m_ownOpener;
    SaveFileChooser* m_saver;
    FolderOpener* m_opener;
    std::unique_ptr<TextQuestion> m_ownAsker;
    TextQuestion* m_asker;
    /// The images' volume id stem (File ▸ Disc image label); empty: DIRECTORY_N.
    QString m_imageLabel;
    QAction* m_imageLabelAction = nullptr;
    QSettings* m_store;
    bool m_geometryRestored = false;
    std::optional<std::pair<double, SizeUnit>> m_rememberedSplit;

    AllocationTableModel* m_tableModel;
    ListingModel* m_listingModel;
    std::unique_ptr<TableTextWidth> m_textWidth;
    std::unique_ptr<SplitSession> m_session;
    std::unique_ptr<SplitSession> m_planSession; // used only on the survey's thread
    SurveyTotals m_totals;
    std::string m_surveyedRoot;
    std::optional<FolderIdentity> m_surveyedIdentity; // the folder the survey walked there
    bool m_surveyedOneFileSystem = false; // that survey stayed on the folder's file system
    std::vector<std::string> m_surveyedExclude; // the patterns that survey left out
    std::vector<std::string> m_leftOutPatterns; // and those the next one leaves out
    bool m_surveyedHardLinks = false; // that survey kept the names of linked files
    HardLinkTable m_surveyedLinks;
    AnchorLayout m_layout;
    QMenuBar* m_menuBar = nullptr;
    FormStatusBar* m_statusBar = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_imagesAction = nullptr;
    QAction* m_targetMediumAction = nullptr;
    QAction* m_volumeSizesAction = nullptr;
    QAction* m_splitLargeAction = nullptr;
    QAction* m_manifestAction = nullptr;
    QAction* m_oneFileSystemAction = nullptr;
    QAction* m_leaveOutAction = nullptr;
    LeaveOutMenu* m_leaveOutMenu = nullptr;
    QAction* m_keepOrderAction = nullptr;
    QAction* m_balanceAction = nullptr;
    QAction* m_hardLinksAction = nullptr;
    QAction* m_verifyAction = nullptr;
    QAction* m_burnAction = nullptr;
    QAction* m_copyAgainAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_onlyProblemsAction = nullptr;
    QAction* m_chooseSourceAction = nullptr;
    QAction* m_copyToAction = nullptr;
    QAction* m_savePlanAction = nullptr;
    QAction* m_openDestinationAction = nullptr;
    QAction* m_stopSurveyAction = nullptr;
    bool m_surveyStopped = false;
    bool m_rowsHidden = false;
    MediumChoice m_medium;
    std::vector<VolumeSize> m_volumeSizes;
    bool m_shown = false;
    /// Widths the user gave columns by hand; fitting the table leaves those columns as they are.
    std::map<int, int> m_userWidths;
    bool m_applyingWidths = false;

    // The walk runs on a thread the window owns, which polls its live figures; the copy and the
    // verify run in their own classes, children of the window.
    QThread m_surveyThread;
    SurveyWorker* m_surveyWorker = nullptr;
    std::atomic<bool> m_cancelSurvey { false };
    ScanLive m_scanLive;
    QTimer m_surveyTimer;
    bool m_surveying = false;
    std::array<bool, 3> m_radiosEnabledBefore {};

    CopyRun* m_copyRun = nullptr;
    bool m_preparing = false; // the disk checks before a copy run
    // The destination's file system as the last copy read it, for planning at every step.
    QString m_destinationMediumFolder;
    DestinationMedium m_destinationMedium;
    VerifyRun* m_verifyRun = nullptr;
    ImageRun* m_imageRun = nullptr;
    bool m_writeImages = false; // the plan in work is for disc images, and goes to m_imageRun
    QString m_lastDestination; // of the last copy, or the folder a verify asked for
    std::atomic<int> m_planGeneration { 0 }; // the newest plan asked for
    int m_plansInFlight = 0;
    std::function<void()> m_afterPlan; // the copy's checks, waiting for a split plan
    std::function<void()> m_diskWorkHook;
    bool m_closing = false;
};

} // namespace splitmere
