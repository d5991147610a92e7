#pragma once
// The scan page: runs the scan job of the chosen volume on a worker with Pause, Resume
// and Stop, then shows the results tree and file list and saves what the user picked.

#include <memory>

#include "app/app_state.h"
#include "app/wizard_page.h"
#include "scan/recovery_log.h"
#include "scan/result_tree.h"
#include "scan/scan_job.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QPushButton;
class QStackedWidget;

namespace lazarine::ui {
class CCheckListCtrl;
class CXHtmlTree;
class JobRunner;
class PageReporter;
class PreviewPane;
class ThumbnailView;
class RateLabel;
}  // namespace lazarine::ui

namespace lazarine::app {

inline constexpr const char* kPleaseWaitText = "Please wait for other process to complete";
inline constexpr const char* kChooseFolderTitle = "Please choose a folder.";
// %1: how many names, %2: the first of them.
inline constexpr const char* kFillFirstLettersQuestion =
    "%1 deleted name(s) lost their first letter on the disk, such as %2. Fill in the first "
    "letters before saving?";
inline constexpr const char* kFillFirstLettersText =
    "The disk kept these deleted names without their first letter: '_' stands in for it. "
    "Type the letter each name began with.";
inline constexpr const char* kStopPressedStatus =
    "stop button pressed.Please wait for the process to be stopped.";
inline constexpr const char* kAllThreadsStoppedText = "All thread Stopped";

class VolumeScanDlg : public WizardPage {
    Q_OBJECT
public:
    VolumeScanDlg(MainWindow& window, ScanSelection selection, ScanRequest request);
    ~VolumeScanDlg() override;

    // Advanced mode: the parser that the advanced input page made and searched with; the
    // scan runs on it instead of a new one. Given before the page is shown.
    void adoptParser(std::unique_ptr<FileSystemParser> parser) { adopted_ = std::move(parser); }

    void pageShown() override;
    void stopWork() override;
    void enterPressed() override;

    bool scanRunning() const { return scanRunning_; }
    // Back, once files are listed or ticked: asks first, since going back discards them.
    void onBack() override;
    bool saveRunning() const { return saveRunning_; }
    bool stopPressed() const { return stopPressed_; }
    bool searchRunning() const { return job_ == Job::Search; }
    // The list holds search results: its ticks do not reach the tree.
    bool showingSearchResults() const { return searchResults_; }
    FileSystemParser* parser() const;

    ui::CXHtmlTree* tree() const { return tree_; }
    ui::CCheckListCtrl* list() const { return list_; }
    QLabel* status() const { return status_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* saveButton() const { return save_; }
    QLineEdit* volumeData() const { return volumeData_; }
    QLineEdit* outputFolder() const { return outputFolder_; }
    QLineEdit* searchField() const { return searchField_; }
    QPushButton* searchButton() const { return search_; }
    QLineEdit* nameFilter() const { return nameFilter_; }
    QComboBox* typeFilter() const { return typeFilter_; }
    QSpinBox* minSize() const { return minSize_; }
    QCheckBox* modifiedSince() const { return modifiedSince_; }
    QDateEdit* sinceDate() const { return sinceDate_; }
    QPushButton* allDeletedButton() const { return allDeleted_; }
    // "All deleted files": every deleted file of the volume, whatever its folder.
    void showAllDeleted();
    QCheckBox* deletedOnly() const { return deletedOnly_; }
    // After a scan: the files and deleted files found.
    QLabel* countsLabel() const { return countsLabel_; }
    QPushButton* rawRecoveryButton() const { return rawRecovery_; }
    // The ticked files' count and size, as Save will write them.
    QLabel* selectionLabel() const { return selectionLabel_; }
    QPushButton* openFolderButton() const { return openFolder_; }
    ui::RateLabel* rateLabel() const { return rateLabel_; }
    ui::PreviewPane* preview() const { return preview_; }
    // "Thumbnails": the list's pictures as tiles instead of rows.
    QCheckBox* thumbnailsBox() const { return thumbnailsBox_; }
    ui::ThumbnailView* thumbnails() const { return thumbnails_; }

    // The page's commands, as their buttons and the tree run them.
    void pauseJob();
    void resumeJob();
    void stopJob();
    void saveSelected();
    // A double-click on a file row of the list (folder contents or search results) saves
    // that file, as a double-click on a file in the tree does.
    void rowDoubleClicked(int row);
    void saveOneFile(EntryId entry);
    // Before a save: offers to fill in the first letters that deleted FAT names lost, for
    // the entries the save names (below `folder`, or `only` and their folders).
    void offerFirstLetters(EntryId folder, const std::vector<EntryId>* only);
    // True (after telling the user) when `folder` lies on the device being recovered.
    bool outputOnSource(const std::filesystem::path& folder);
    // "Volume Data:": the mount point, else the device or image, else for a partition row
    // its label or file system and where it lies.
    QString volumeDataText() const;
    // The source the recovery log names.
    RecoverySource recoverySource() const;
    void fillList(ItemId item);
    void itemDoubleClicked(ItemId item);
    void searchNames();
    // Shows the first bytes of the list row's file in the preview pane.
    void previewRow(int row);
    void openOutputFolder();

signals:
    // A scan or save job ended (for whoever waits on the page).
    void jobFinished();

private:
    void startScan();
    void scanFinished(bool ok);
    void saveFinished();
    void searchFinished();
    void startSave(std::function<bool()> job);
    void syncListTicks();
    // The tiles of the pictures the list shows, when thumbnails are on.
    void rebuildThumbnails();
    void decodeNextThumbnail();
    void updateSelectionLabel();
    // The files Save writes when something is ticked: in the tree, the list or the
    // search results.
    std::vector<EntryId> tickedFiles();
    void setJobControlsShown(bool shown);
    bool busy() const { return job_ != Job::None; }
    enum class Job { None, Scan, Save, Search };

    ScanSelection selection_;
    ScanRequest request_;
    std::unique_ptr<ScanBackend> backend_;
    std::unique_ptr<FileSystemParser> adopted_;
    ui::PageReporter* reporter_;
    ui::JobRunner* runner_;
    Job job_ = Job::Scan;
    bool scanRunning_ = true;
    bool saveRunning_ = false;
    bool searchResults_ = false;
    // Ticks the search result rows whose files the tree has ticked, and unticks the rest.
    void showSearchTicks();
    bool stopPressed_ = false;

    ui::CXHtmlTree* tree_;
    ui::CCheckListCtrl* list_;
    QLineEdit* volumeData_;
    QLineEdit* outputFolder_;
    QLabel* status_;
    QLabel* sizeLabel_;
    QProgressBar* progress_;
    QPushButton* pause_;
    QPushButton* resume_;
    QPushButton* stop_;
    QPushButton* save_;
    QLineEdit* searchField_;
    QPushButton* search_;
    QLineEdit* nameFilter_;
    QComboBox* typeFilter_;
    QSpinBox* minSize_;
    QCheckBox* modifiedSince_;
    QDateEdit* sinceDate_;
    QPushButton* allDeleted_;
    void runSearch(const std::string& pattern);
    QCheckBox* deletedOnly_;
    QLabel* countsLabel_;
    QPushButton* rawRecovery_;
    QLabel* selectionLabel_;
    QPushButton* openFolder_;
    ui::RateLabel* rateLabel_;
    ui::PreviewPane* preview_;
    QCheckBox* thumbnailsBox_;
    ui::ThumbnailView* thumbnails_;
    QStackedWidget* listStack_;
    // Decodes one waiting thumbnail per turn of the event loop.
    QTimer* thumbnailTimer_;
    QTimer* selectionTimer_;
    // Files the last save wrote (set by its worker before it ends).
    uint64_t lastSaved_ = 0;
    // "saved 3 files, 0 failed": written by the save's worker, read once it has ended.
    std::string lastSaveSummary_;
};

}  // namespace lazarine::app
