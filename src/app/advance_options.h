#pragma once
// The advanced input page: makes the parser of the chosen volume, runs its search for
// file-system structures (MFT copies, FAT starts, exFAT heap starts) on a worker, and lets
// the user pick one of the finds and the cluster size before the scan page rebuilds the
// volume from them with the same parser.

#include <memory>
#include <optional>

#include "app/app_state.h"
#include "app/wizard_page.h"
#include "scan/formats.h"
#include "scan/scan_job.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace lazarine::ui {
class JobRunner;
class PageReporter;
class RateLabel;
}  // namespace lazarine::ui

namespace lazarine::app {

inline constexpr const char* kUnknownPartitionText = "unKnown Partition Cant be parsed...";
inline constexpr const char* kEntriesLabelText = "TFS [Total File system entries]:";
// %1: how far the search had come, in percent.
inline constexpr const char* kSearchStoppedText =
    "Search stopped at %1 %. What it found until then is listed; click Next to continue.";

// What the page says when the candidate search ends: how many were found, and that one is
// to be chosen before Next.
QString candidatesFoundText(const AdvancedCandidates& found);

class advanceOptions : public WizardPage {
    Q_OBJECT
public:
    // `selection` and `request` are what the recovery-mode page holds (mode 2, the maximum
    // of finds, "Is Drive Formated..?").
    advanceOptions(MainWindow& window, ScanSelection selection, ScanRequest request);
    ~advanceOptions() override;

    void pageShown() override;
    void stopWork() override;
    void enterPressed() override;

    // True from the start of the search until its lists are filled.
    bool searchRunning() const { return searching_; }
    // The format table's row of the volume (nullptr: none).
    const FormatRow* row() const { return row_; }
    // The parser the search runs on; nullptr once Next handed it to the scan page.
    FileSystemParser* parser() const { return backend_ ? backend_->parser() : nullptr; }
    // What the scan page is asked for when Next is pressed now.
    ScanRequest chosenRequest() const;

    QLabel* entriesLabel() const { return entriesLabel_; }
    QComboBox* entries() const { return entries_; }
    QLabel* sectorsPerClusterLabel() const { return spcLabel_; }
    QComboBox* sectorsPerCluster() const { return spc_; }
    QLabel* heapOffsetLabel() const { return heapLabel_; }
    QComboBox* heapOffsets() const { return heap_; }
    QLabel* status() const { return status_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }

    void pauseSearch();
    void resumeSearch();
    void stopSearch();

signals:
    // The search ended and the lists hold what it found.
    void searchFinished();

protected:
    void onNext() override;

private:
    void startSearch();
    void showFinds();
    void setRunControlsShown(bool shown);

    ScanSelection selection_;
    ScanRequest request_;
    const FormatRow* row_ = nullptr;
    std::unique_ptr<ScanBackend> backend_;
    // Written by the worker, read once it has ended.
    std::optional<AdvancedCandidates> found_;
    ui::PageReporter* reporter_;
    ui::JobRunner* runner_;
    bool searching_ = false;
    // The cluster-size list holds shifts (exFAT) rather than sectors per cluster.
    bool shiftsOffered_ = false;
    // Set when the page is being left: a search that ends then shows nothing.
    bool leaving_ = false;
    // Where the bar stood when Stop was pressed (-1: not stopped): a stopped search says
    // how far it came, not that it finished.
    int stoppedAt_ = -1;
    ui::RateLabel* rate_ = nullptr;

    QLabel* entriesLabel_;
    QComboBox* entries_;
    QLabel* spcLabel_;
    QComboBox* spc_;
    QLabel* heapLabel_;
    QComboBox* heap_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* pause_;
    QPushButton* resume_;
    QPushButton* stop_;
};

}  // namespace lazarine::app
