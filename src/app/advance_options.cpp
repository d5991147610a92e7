/*
 * The advanced input page builds all its widgets in the constructor, with the cluster-size and
 * heap lists hidden, and starts the candidate search each time it is shown. startSearch looks up
 * the volume's format row, makes a backend through the window's factory, prepares it and runs
 * searchCandidates on the JobRunner's worker, which writes found_. When the worker ends, showFinds
 * fills the three lists from found_ and enables Next, while Pause, Resume and Stop act on the
 * runner's control. onNext turns the chosen list positions into a request and hands the backend's
 * parser to a new scan page. The leaving_ flag, set by stopWork, keeps a search that ends during
 * teardown from touching the widgets.
 */
#include "app/advance_options.h"
#include "app/app_state.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/volume_scan_dlg.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"
#include "ui/rate_label.h"

namespace lazarine::app {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Picks one of three sentences: the two-list sentence when clusterShifts is non-empty, the
// none-found sentence only when there are no entries and noneFoundSentence is set, otherwise the
// count sentence; e.g. entryKind "MFT" with 4 entries and no shifts gives "Number of MFT-ENTRY
// found = 4 . Please select ...".
QString candidatesFoundText(const AdvancedCandidates& found) {
    const QString kind = q(found.entryKind);
    const auto n = static_cast<qsizetype>(found.entries.size());
    if (!found.clusterShifts.empty()) {
        // A search for heap starts beside the FAT starts, chosen from two lists.
        return QString(
                   "Number of %1-ENTRY found = %2 and Number of HeapOffset-ENTRY found =  %3  . "
                   "Please select the choice from ( Entry and Heap ) Combobox and click Next "
                   "button to proceed.")
            .arg(kind)
            .arg(n)
            .arg(static_cast<qsizetype>(found.startEntries.size()));
    }
    if (n == 0 && found.noneFoundSentence)
        return QString("NO FAT  %1-ENTRY found ..").arg(kind);
    return QString(
               "Number of %1-ENTRY found = %2 . Please select the choice from combo box and "
               "click Next button to proceed.")
        .arg(kind)
        .arg(n);
}

advanceOptions::advanceOptions(MainWindow& window, ScanSelection selection, ScanRequest request)
    : WizardPage(window, kAdvanceOptionsPageId, "Choose what to rebuild the volume from"),
      selection_(std::move(selection)),
      request_(std::move(request)),
      reporter_(new ui::PageReporter(window.prompter(), this)),
      runner_(new ui::JobRunner(*reporter_, this)) {
    // The page always searches in mode 2, whatever the earlier page chose, and both the request
    // and the selection carry it.
    request_.recoveryMode = 2;
    selection_.recoveryMode = 2;
    // A maximum of zero or below becomes 3, so the search is never asked for no finds.
    if (request_.maxCandidates < 1)
        request_.maxCandidates = 3;

    const VolumeRow& v = selection_.volume;
    // The root path is shown when the row has one, otherwise the volume text.
    auto* info = new QLabel(QString("Volume: %1    File system: %2    Size: %3")
                                .arg(q(v.rootPath.empty() ? v.volumeText : v.rootPath),
                                     q(v.fileSystem), q(shownVolumeSize(v))),
                            this);
    info->setObjectName("volumeSummary");
    body()->addWidget(info);

    auto* box = new QGroupBox(this);
    auto* grid = new QGridLayout(box);
    entriesLabel_ = new QLabel(kEntriesLabelText, box);
    entries_ = new QComboBox(box);
    entries_->setObjectName("entriesList");
    spcLabel_ = new QLabel("Sector Per Cluster :", box);
    spc_ = new QComboBox(box);
    spc_->setObjectName("sectorsPerClusterList");
    heapLabel_ = new QLabel("Heap Offset :", box);
    heap_ = new QComboBox(box);
    heap_->setObjectName("heapOffsetList");
    for (QComboBox* list : {entries_, spc_, heap_})
        list->setMinimumWidth(240);
    grid->addWidget(entriesLabel_, 0, 0);
    grid->addWidget(entries_, 0, 1);
    grid->addWidget(spcLabel_, 1, 0);
    grid->addWidget(spc_, 1, 1);
    grid->addWidget(heapLabel_, 2, 0);
    grid->addWidget(heap_, 2, 1);
    grid->setColumnMinimumWidth(0, 230);
    grid->setColumnStretch(2, 1);
    body()->addWidget(box);
    body()->addStretch(1);

    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    body()->addWidget(status_);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    // The search goes through the volume: its rate reads as bytes per second.
    rate_ = new ui::RateLabel(progress_, this);
    // The bar stands for the bytes the search goes through, the volume's size within what the
    // current reader holds, so the rate label shows bytes per second.
    rate_->setBytesInAll(jobBytes(selection_.volume, window.state().currentReader.get()));
    progressRow->addWidget(rate_);
    body()->addLayout(progressRow);

    pause_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), "Pause", this);
    resume_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "Resume", this);
    stop_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), "Stop", this);
    // The three run buttons are inserted at positions 0, 1 and 2, ahead of the row's own buttons
    // and in that order.
    int at = 0;
    for (QPushButton* b : {pause_, resume_, stop_}) {
        b->setAutoDefault(false);
        buttonRow()->insertWidget(at++, b);
    }
    connect(pause_, &QPushButton::clicked, this, &advanceOptions::pauseSearch);
    connect(resume_, &QPushButton::clicked, this, &advanceOptions::resumeSearch);
    connect(stop_, &QPushButton::clicked, this, &advanceOptions::stopSearch);
    connect(reporter_, &ui::PageReporter::statusChanged, status_, &QLabel::setText);
    connect(reporter_, &ui::PageReporter::progressRangeChanged, progress_, &QProgressBar::setRange);
    connect(reporter_, &ui::PageReporter::progressPositionChanged, progress_,
            &QProgressBar::setValue);
    // The result flag is ignored: showFinds reads found_ itself, so a failed or stopped search
    // takes the same path.
    connect(runner_, &ui::JobRunner::finished, this, [this](bool) { showFinds(); });

    // Next waits for the finds. Back stays usable: it stops the search and waits for the
    // worker to end, so a long search over a large disk can be left.
    nextButton()->setEnabled(false);
    // These stay hidden until startSearch knows the format row.
    for (QWidget* w : {static_cast<QWidget*>(spcLabel_), static_cast<QWidget*>(spc_),
                       static_cast<QWidget*>(heapLabel_), static_cast<QWidget*>(heap_)})
        w->hide();
}

// Waits for the worker before backend_ is destroyed, since the worker's lambda uses both this page
// and the backend.
advanceOptions::~advanceOptions() {
    stopWork();
}

void advanceOptions::pageShown() {
    // Each call starts a new search with a fresh backend.
    startSearch();
}

void advanceOptions::startSearch() {
    row_ = findFormat(selection_.volume.fileSystem);
    // No row, or a row without the Advanced bit, ends here with the unknown-partition message and
    // no run controls; no worker is started.
    if (row_ == nullptr || (row_->modes & kOffersAdvanced) == 0) {
        message(kUnknownPartitionText);
        setRunControlsShown(false);
        return;
    }
    if (row_->advancedEntriesLabel != nullptr)
        entriesLabel_->setText(row_->advancedEntriesLabel);
    if (row_->advancedAsksHeap) {
        heapLabel_->show();
        heap_->show();
    }
    // The cluster size is the user's to choose on every format: a formatted volume's boot
    // sector may name a size the old files were not written with.
    spcLabel_->show();
    spc_->show();

    AppState& state = window().state();
    // The new backend replaces any earlier one, together with the parser it held.
    backend_ = window().scanBackends()(state.currentReader.get(), selection_, request_,
                                       state.isVolumeSelected);
    // No reader ("Please Restart the program ...") or no parser: nothing to search.
    if (!backend_->prepare(*reporter_)) {
        setRunControlsShown(false);
        return;
    }
    searching_ = true;
    // Clears a previous Stop, so a new search that ends normally is not reported as stopped.
    stoppedAt_ = -1;
    ScanBackend* backend = backend_.get();
    // The worker gets the runner's own control, so Pause and Stop reach the search; it reports
    // success when the search returned a value.
    runner_->start([this, backend] {
        found_ = backend->searchCandidates(*reporter_, runner_->control());
        return found_.has_value();
    });
}

// The worker has ended, normally or at a Stop: the lists get what it found so far.
void advanceOptions::showFinds() {
    searching_ = false;
    // A page being left changes no widget and emits nothing.
    if (leaving_)
        return;
    // No finds at all: the unknown-partition message, no lists, yet searchFinished is still
    // emitted so anything waiting sees the end.
    if (!found_) {
        message(kUnknownPartitionText);
        setRunControlsShown(false);
        emit searchFinished();
        return;
    }
    entries_->clear();
    for (const std::string& text : found_->entries)
        entries_->addItem(q(text));
    heap_->clear();
    for (const std::string& text : found_->startEntries)
        heap_->addItem(q(text));
    // exFAT offers the cluster size as a shift: sectors per cluster = 2^shift.
    shiftsOffered_ = !found_->clusterShifts.empty();
    spc_->clear();
    // The list holds shifts when the search offered them, otherwise sectors-per-cluster counts.
    for (int value : shiftsOffered_ ? found_->clusterShifts : found_->sectorsPerCluster)
        spc_->addItem(QString::number(value));
    if (shiftsOffered_)
        spc_->setToolTip("Sectors per cluster as a power of two: 3 is 8 sectors, 6 is 64");
    // Each list selects its first item, or -1 when empty; onNext refuses a -1 in the entries or
    // cluster list.
    for (QComboBox* list : {entries_, spc_, heap_})
        list->setCurrentIndex(list->count() > 0 ? 0 : -1);
    if (!found_->entryKind.empty())
        message(candidatesFoundText(*found_));
    nextButton()->setEnabled(true);
    setRunControlsShown(false);
    status_->setText(row_ != nullptr ? row_->advancedDoneText : "");
    // Only for a stopped search with a non-empty range, which also keeps the percent from dividing
    // by zero; e.g. range 0..200 stopped at 50 shows 25 %.
    if (stoppedAt_ >= 0 && progress_->maximum() > progress_->minimum()) {
        // The bar stays, without a rate or time left, where the search stopped.
        progress_->setValue(stoppedAt_);
        progress_->setVisible(true);
        rate_->hide();
        const int percent = static_cast<int>(100.0 * (stoppedAt_ - progress_->minimum()) /
                                             (progress_->maximum() - progress_->minimum()));
        status_->setText(QString(kSearchStoppedText).arg(percent));
    }
    emit searchFinished();
}

void advanceOptions::setRunControlsShown(bool shown) {
    progress_->setVisible(shown);
    pause_->setVisible(shown);
    resume_->setVisible(shown);
    stop_->setVisible(shown);
}

void advanceOptions::pauseSearch() {
    // Before any search has started these buttons do nothing.
    if (!runner_->started())
        return;
    runner_->control().pause();
    status_->setText("Pause button pressed");
}

void advanceOptions::resumeSearch() {
    if (!runner_->started())
        return;
    runner_->control().resume();
    status_->setText("Resume button pressed");
}

void advanceOptions::stopSearch() {
    if (!runner_->started())
        return;
    runner_->control().requestStop();
    // QProgressBar reports minimum minus one before its first value, so the clamp keeps stoppedAt_
    // within the range.
    stoppedAt_ = std::max(progress_->value(), progress_->minimum());
    status_->setText("stop button pressed");
}

void advanceOptions::stopWork() {
    // Set before stopping, so the finished handler that follows leaves the lists alone.
    leaving_ = true;
    runner_->stopAndWait();
}

void advanceOptions::enterPressed() {
    // Answering no keeps the page; yes asks a running search to stop, without waiting, and ends
    // the application.
    if (!window().prompter().ask(this, kCloseQuestion, ui::Prompter::Icon::Question,
                                 ui::Prompter::Default::No))
        return;
    if (runner_->running()) {
        runner_->control().requestStop();
        status_->setText(kAllThreadsStoppedText);
    }
    window().endApplication();
}

ScanRequest advanceOptions::chosenRequest() const {
    ScanRequest r = request_;
    // The candidate is the position in the entries list, -1 when nothing is chosen.
    r.candidate = entries_->currentIndex();
    if (shiftsOffered_) {
        if (row_->advancedShiftOption != nullptr)
            r.options[row_->advancedShiftOption->key] =
                spc_->currentIndex() >= 0 ? spc_->currentText().toInt() : -1;
        // A zero sector count leaves the cluster size to the shift option.
        r.sectorsPerCluster = 0;
        if (row_->advancedStartOption != nullptr)
            r.options[row_->advancedStartOption->key] = heap_->currentIndex();
    } else {
        // toInt gives 0 for an empty list's text.
        r.sectorsPerCluster = spc_->currentText().toInt();
    }
    return r;
}

void advanceOptions::onNext() {
    // Next does nothing while searching or without an entry and a cluster size; the heap list may
    // be left empty.
    if (searching_ || entries_->currentIndex() < 0 || spc_->currentIndex() < 0)
        return;
    auto* scan = new VolumeScanDlg(window(), selection_, chosenRequest());
    // The scan runs on the parser that found the candidates. After a return from the scan
    // page this page holds none: the scan's own parser searches again (the search is
    // deterministic, so the chosen position names the same find).
    if (backend_) {
        // Hands the parser over, after which parser() returns nullptr; a page without a backend
        // lets the scan page search again.
        if (std::unique_ptr<FileSystemParser> parser = backend_->takeParser())
            scan->adoptParser(std::move(parser));
    }
    window().showPage(scan);
}

}  // namespace lazarine::app
