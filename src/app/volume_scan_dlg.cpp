/*
 * Runs the scan-and-save page. When the page is shown, it gets a ScanBackend from the window's
 * factory, prepares it, and runs the scan on the JobRunner's worker; the tree's top level is built
 * on the user-interface thread once the parser exists. After that, a clicked tree item fills the
 * check list, the filters narrow it, a thumbnail view can stand in for it, and the preview pane
 * shows the current row. Searches and saves are further jobs on the same runner. job_ records
 * which job is running, and the runner's finished signal passes control to scanFinished,
 * saveFinished or searchFinished. The tree's ticks are the only tick state: list rows and search
 * results write into it and are redrawn from it.
 */
#include "app/volume_scan_dlg.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/raw_recovery_dialog.h"
#include "core/display_format.h"
#include "platform/output_folder.h"
#include "scan/preview.h"
#include "scan/save_walker.h"
#include "search/search.h"
#include "ui/check_list_ctrl.h"
#include "ui/cx_html_tree.h"
#include "ui/file_icons.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"
#include "ui/preview_pane.h"
#include "ui/rate_label.h"
#include "ui/thumbnail_view.h"

namespace lazarine::app {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// What the list's columns sort by: the name, the three times as instants (a missing time
// first), the size in bytes, the attribute text.
// The types the list can be filtered by, with their extensions.
struct FileType {
    const char* name;
    const char* extensions;
};
// The combo box gets these entries in array order, so its current index selects the entry here.
// "All types" has an empty extension text, which splitting with SkipEmptyParts turns into an empty
// list.
constexpr FileType kFileTypes[] = {
    {"All types", ""},
    {"Pictures", ui::kPictureExtensions},
    {"Documents",
     "pdf doc docx xls xlsx ppt pptx odt ods odp rtf txt csv md html htm xml json epub"},
    {"Audio", "mp3 wav flac ogg m4a aac wma opus aiff"},
    {"Video", "mp4 mov avi mkv webm wmv m4v mpg mpeg 3gp flv"},
    {"Archives", "zip 7z rar gz tgz bz2 xz tar iso cab"},
};

// Gives one key per list column, in the same order as the column texts given to addRow: name,
// created, accessed, modified, size and attributes. The attributes key is an empty QVariant.
QVariantList sortKeys(const FileSystemParser& p, EntryId entry, const QString& name) {
    auto when = [](const std::optional<Timestamp>& t) -> QVariant {
        // A missing time becomes the smallest int64 value, so that file sorts before every dated
        // one in ascending order.
        return static_cast<qlonglong>(t ? t->seconds : std::numeric_limits<int64_t>::min());
    };
    const FileTimes t = p.times(entry);
    return {name,
            when(t.created),
            when(t.accessed),
            when(t.modified),
            static_cast<qulonglong>(p.sizeBytes(entry)),
            QVariant()};
}

// Picks the word by the count, for example (1, "file", "files") gives "1 file" and (3, ...) gives
// "3 files". "deleted" is passed for both forms.
QString countText(uint64_t n, const char* one, const char* many) {
    return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
}

}  // namespace

// The runner is built from *reporter_, so the reporter must already exist when the runner is
// constructed. Both are children of the page.
VolumeScanDlg::VolumeScanDlg(MainWindow& window, ScanSelection selection, ScanRequest request)
    : WizardPage(window, kScanPageId, "Scan and save"),
      selection_(std::move(selection)),
      request_(request),
      reporter_(new ui::PageReporter(window.prompter(), this)),
      runner_(new ui::JobRunner(*reporter_, this)) {
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Volume Data:", this));
    volumeData_ = new QLineEdit(this);
    volumeData_->setReadOnly(true);
    top->addWidget(volumeData_, 1);
    top->addSpacing(12);
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName("searchField");
    searchField_->setMinimumWidth(200);
    search_ =
        new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), "Search", this);
    search_->setToolTip("Search");
    search_->setAutoDefault(false);
    top->addWidget(searchField_, 1);
    top->addWidget(search_);
    body()->addLayout(top);
    auto* hint = new QLabel("* Use \"|\" to find multiple file type ", this);
    hint->setAlignment(Qt::AlignRight);
    body()->addWidget(hint);

    auto* split = new QSplitter(Qt::Horizontal, this);
    tree_ = new ui::CXHtmlTree(split);
    tree_->setObjectName("resultTree");
    // Right of the tree: the list with its filters above it, the preview below it.
    auto* right = new QSplitter(Qt::Vertical, split);
    auto* listArea = new QWidget(right);
    auto* listColumn = new QVBoxLayout(listArea);
    listColumn->setContentsMargins(0, 0, 0, 0);
    auto* filters = new QHBoxLayout;
    nameFilter_ = new QLineEdit(listArea);
    nameFilter_->setObjectName("nameFilter");
    nameFilter_->setPlaceholderText("Filter the list by name");
    nameFilter_->setClearButtonEnabled(true);
    deletedOnly_ = new QCheckBox("Deleted files only", listArea);
    deletedOnly_->setObjectName("deletedOnly");
    filters->addWidget(nameFilter_, 1);
    filters->addWidget(deletedOnly_);
    listColumn->addLayout(filters);
    // The finer filters: type, size, date; and every deleted file of the volume in one list.
    auto* details = new QHBoxLayout;
    typeFilter_ = new QComboBox(listArea);
    typeFilter_->setObjectName("typeFilter");
    for (const FileType& type : kFileTypes)
        typeFilter_->addItem(type.name);
    minSize_ = new QSpinBox(listArea);
    minSize_->setObjectName("minSize");
    // The box counts kilobytes. Its minimum of 0 shows the special text "any size" in place of a
    // number.
    minSize_->setRange(0, 100000000);
    minSize_->setSuffix(" KB");
    minSize_->setPrefix("at least ");
    minSize_->setSpecialValueText("any size");
    modifiedSince_ = new QCheckBox("modified since", listArea);
    modifiedSince_->setObjectName("modifiedSince");
    // The date starts one year back and stays disabled until "modified since" is ticked.
    sinceDate_ = new QDateEdit(QDate::currentDate().addYears(-1), listArea);
    sinceDate_->setObjectName("sinceDate");
    sinceDate_->setCalendarPopup(true);
    sinceDate_->setDisplayFormat("yyyy-MM-dd");
    sinceDate_->setEnabled(false);
    // Leaves room for a full date plus the calendar button.
    sinceDate_->setMinimumWidth(sinceDate_->fontMetrics().horizontalAdvance("0000-00-00") + 48);
    allDeleted_ = new QPushButton("All deleted files", listArea);
    allDeleted_->setObjectName("allDeletedButton");
    allDeleted_->setToolTip("Lists every deleted file of the volume, whatever its folder");
    allDeleted_->setAutoDefault(false);
    details->addWidget(typeFilter_);
    details->addWidget(minSize_);
    details->addWidget(modifiedSince_);
    details->addWidget(sinceDate_);
    thumbnailsBox_ = new QCheckBox("Thumbnails", listArea);
    thumbnailsBox_->setObjectName("thumbnailsBox");
    thumbnailsBox_->setToolTip("Shows the pictures of the list as thumbnails");
    details->addStretch(1);
    details->addWidget(thumbnailsBox_);
    details->addWidget(allDeleted_);
    listColumn->addLayout(details);
    // The list is the stack's first page and the thumbnails its second; the Thumbnails box
    // switches between them.
    listStack_ = new QStackedWidget(listArea);
    list_ = new ui::CCheckListCtrl(listStack_);
    list_->setObjectName("fileList");
    thumbnails_ = new ui::ThumbnailView(listStack_);
    listStack_->addWidget(list_);
    listStack_->addWidget(thumbnails_);
    listColumn->addWidget(listStack_, 1);
    preview_ = new ui::PreviewPane(right);
    right->addWidget(listArea);
    right->addWidget(preview_);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    split->addWidget(tree_);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setSizes({230, 800});
    body()->addWidget(split, 1);

    // A hidden box that remembers the chosen output folder between saves. saveOneFile,
    // saveSelected, saveFinished and openOutputFolder read it.
    outputFolder_ = new QLineEdit(this);
    outputFolder_->hide();
    sizeLabel_ = new QLabel(this);
    sizeLabel_->setObjectName("sizeLabel");
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    countsLabel_ = new QLabel(this);
    countsLabel_->setObjectName("countsLabel");
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(countsLabel_);
    statusRow->addWidget(sizeLabel_);
    body()->addLayout(statusRow);
    auto* progressRow = new QHBoxLayout;
    // The rate label follows progress_ and is placed beside it.
    rateLabel_ = new ui::RateLabel(progress_, this);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(rateLabel_);
    body()->addLayout(progressRow);

    pause_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), "Pause", this);
    resume_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "Resume", this);
    stop_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), "Stop", this);
    save_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "Save", this);
    openFolder_ =
        new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), "Open output folder", this);
    openFolder_->setObjectName("openFolderButton");
    openFolder_->hide();
    selectionLabel_ = new QLabel(this);
    selectionLabel_->setObjectName("selectionLabel");
    // The job buttons, the selection label and then Save, open folder and raw recovery are placed
    // in this order at the front of the button row, ahead of the widgets already in it.
    int at = 0;
    for (QPushButton* b : {pause_, resume_, stop_}) {
        b->setAutoDefault(false);
        buttonRow()->insertWidget(at++, b);
    }
    buttonRow()->insertWidget(at++, selectionLabel_);
    // Offered when the scan found nothing or could not read the volume: the files may
    // still be there, without a file system that names them.
    rawRecovery_ = new QPushButton(QString(kRawRecoveryModeText) + "...", this);
    rawRecovery_->setObjectName("rawRecoveryButton");
    rawRecovery_->hide();
    for (QPushButton* b : {save_, openFolder_, rawRecovery_}) {
        b->setAutoDefault(false);
        buttonRow()->insertWidget(at++, b);
    }
    // The page has no Next: saving is where the wizard ends.
    nextButton()->hide();
    connect(rawRecovery_, &QPushButton::clicked, this,
            [this] { showRawRecovery(this->window(), selection_.volume, this); });

    connect(pause_, &QPushButton::clicked, this, &VolumeScanDlg::pauseJob);
    connect(resume_, &QPushButton::clicked, this, &VolumeScanDlg::resumeJob);
    connect(stop_, &QPushButton::clicked, this, &VolumeScanDlg::stopJob);
    connect(save_, &QPushButton::clicked, this, &VolumeScanDlg::saveSelected);
    connect(search_, &QPushButton::clicked, this, &VolumeScanDlg::searchNames);
    connect(openFolder_, &QPushButton::clicked, this, &VolumeScanDlg::openOutputFolder);
    auto refilter = [this] {
        // std::max keeps the index at 0 when the combo reports -1 for no current item. The minimum
        // size is turned from kilobytes into bytes, so 5 becomes 5120. The date counts from
        // midnight UTC, in seconds since the epoch.
        const FileType& type = kFileTypes[std::max(0, typeFilter_->currentIndex())];
        std::optional<int64_t> since;
        if (modifiedSince_->isChecked())
            since = QDateTime(sinceDate_->date(), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        list_->setDetailFilter(static_cast<uint64_t>(minSize_->value()) * 1024, since,
                               QString(type.extensions).split(' ', Qt::SkipEmptyParts));
        list_->setFilter(nameFilter_->text(), deletedOnly_->isChecked());
        // A file filtered out of the list is no longer previewed.
        QTreeWidgetItem* current = list_->currentItem();
        if (current != nullptr && current->isHidden())
            list_->setCurrentItem(nullptr);
    };
    connect(nameFilter_, &QLineEdit::textChanged, this, refilter);
    connect(typeFilter_, &QComboBox::currentIndexChanged, this, refilter);
    connect(minSize_, &QSpinBox::valueChanged, this, refilter);
    connect(sinceDate_, &QDateEdit::dateChanged, this, refilter);
    // The date box is usable only while its check box is ticked, and the list is filtered again
    // whichever way it changes.
    connect(modifiedSince_, &QCheckBox::toggled, this, [this, refilter](bool on) {
        sinceDate_->setEnabled(on);
        refilter();
    });
    connect(allDeleted_, &QPushButton::clicked, this, &VolumeScanDlg::showAllDeleted);
    // The tiles follow the list: its rows, their ticks, the current file, a double-click.
    thumbnailTimer_ = new QTimer(this);
    thumbnailTimer_->setSingleShot(true);
    connect(thumbnailTimer_, &QTimer::timeout, this, &VolumeScanDlg::decodeNextThumbnail);
    // Switching the stack also rebuilds the tiles; unticking the box clears them through
    // rebuildThumbnails.
    connect(thumbnailsBox_, &QCheckBox::toggled, this, [this](bool on) {
        listStack_->setCurrentWidget(on ? static_cast<QWidget*>(thumbnails_) : list_);
        rebuildThumbnails();
    });
    // The tiles are rebuilt whenever the list's rows are rearranged, so each tile keeps pointing
    // at the right row.
    connect(list_, &ui::CCheckListCtrl::rowsRearranged, this, &VolumeScanDlg::rebuildThumbnails);
    connect(thumbnails_, &ui::ThumbnailView::rowTickToggled, list_, &ui::CCheckListCtrl::toggleRow);
    connect(thumbnails_, &ui::ThumbnailView::rowSelected, this,
            [this](int row) { list_->setCurrentItem(list_->topLevelItem(row)); });
    connect(thumbnails_, &ui::ThumbnailView::rowActivated, this, &VolumeScanDlg::rowDoubleClicked);
    // Enter in the search box searches.
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        if (search_->isEnabled())
            searchNames();
    });
    connect(deletedOnly_, &QCheckBox::toggled, this, refilter);
    // Losing the current row gives -1, which makes previewRow show its note in place of a file.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        previewRow(item != nullptr ? list_->indexOfTopLevelItem(item) : -1);
    });
    connect(tree_, &ui::CXHtmlTree::labelClicked, this, &VolumeScanDlg::fillList);
    connect(tree_, &ui::CXHtmlTree::itemDoubleClicked, this, &VolumeScanDlg::itemDoubleClicked);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        rowDoubleClicked(list_->indexOfTopLevelItem(item));
    });
    connect(tree_, &ui::CXHtmlTree::checksChanged, this, &VolumeScanDlg::syncListTicks);
    // Ticking every row of a large folder changes the ticks once per row: the label is
    // counted once, when the changes are over.
    selectionTimer_ = new QTimer(this);
    // A zero-interval single-shot timer that is restarted on each change fires once, after the
    // current burst of changes, so the label is counted one time.
    selectionTimer_->setSingleShot(true);
    selectionTimer_->setInterval(0);
    connect(selectionTimer_, &QTimer::timeout, this, &VolumeScanDlg::updateSelectionLabel);
    connect(tree_, &ui::CXHtmlTree::checksChanged, selectionTimer_, qOverload<>(&QTimer::start));
    // One tick state: the tree's. A folder's rows tick their tree items; a search result
    // ticks the item of its entry, its folders expanded on the way, so that the tree shows
    // it and Save writes it.
    connect(list_, &ui::CCheckListCtrl::rowTickChanged, this, [this](ItemId item, bool ticked) {
        if (!searchResults_)
            tree_->setCheck(item, ticked);
    });
    connect(list_, &ui::CCheckListCtrl::entryTickChanged, this, [this](EntryId entry, bool ticked) {
        if (!searchResults_)
            return;
        // A result whose entry has no tree item is not ticked anywhere.
        ItemId item = tree_->itemForEntry(entry);
        if (item != kNoItem)
            tree_->setCheck(item, ticked);
    });
    // In search mode the rows take their ticks from the tree after every change to it.
    connect(tree_, &ui::CXHtmlTree::checksChanged, this, [this] {
        if (searchResults_)
            showSearchTicks();
    });
    connect(reporter_, &ui::PageReporter::statusChanged, status_, &QLabel::setText);
    connect(reporter_, &ui::PageReporter::sizeTextChanged, sizeLabel_, &QLabel::setText);
    connect(reporter_, &ui::PageReporter::progressRangeChanged, progress_, &QProgressBar::setRange);
    // Once Stop is pressed the bar stays where the job stopped; the worker's last
    // positions on its way out would otherwise carry it on to the end.
    connect(reporter_, &ui::PageReporter::progressPositionChanged, progress_, [this](int value) {
        if (!stopPressed_)
            progress_->setValue(value);
    });
    // job_ is read and cleared before the handler runs, so the handler sees no job recorded and
    // may start another. jobFinished is emitted after the handler.
    connect(runner_, &ui::JobRunner::finished, this, [this](bool ok) {
        Job finished = job_;
        job_ = Job::None;
        if (finished == Job::Scan)
            scanFinished(ok);
        else if (finished == Job::Save)
            saveFinished();
        else if (finished == Job::Search)
            searchFinished();
        emit jobFinished();
    });

    // Back stays disabled until the scan ends or its preparation fails.
    backButton()->setEnabled(false);
    volumeData_->setText(volumeDataText());
}

// Stops the worker and waits for it before the members go, since the running job's lambdas use
// this page, its reporter and its runner.
VolumeScanDlg::~VolumeScanDlg() {
    stopWork();
}

FileSystemParser* VolumeScanDlg::parser() const {
    return backend_ ? backend_->parser() : nullptr;
}

void VolumeScanDlg::pageShown() {
    startScan();
}

void VolumeScanDlg::stopWork() {
    runner_->stopAndWait();
}

// The backend is made from the reader that is current when the page is shown. A parser held in
// adopted_ is handed to it before prepare, and adopted_ is left empty.
void VolumeScanDlg::startScan() {
    AppState& state = window().state();
    backend_ = window().scanBackends()(state.currentReader.get(), selection_, request_,
                                       state.isVolumeSelected);
    if (adopted_)
        backend_->adoptParser(std::move(adopted_));
    // When preparation fails no job starts: Back comes back and raw recovery is offered.
    if (!backend_->prepare(*reporter_)) {
        backButton()->setEnabled(true);
        rawRecovery_->show();
        scanRunning_ = false;
        job_ = Job::None;
        return;
    }
    // Tree and list stay disabled while the worker owns the parser; scanFinished enables them
    // again.
    tree_->setParser(backend_->parser());
    tree_->setEnabled(false);
    list_->setEnabled(false);
    // The root text is copied into the lambda, so the worker never reads the window's state.
    std::string rootText = state.rootItemText;
    ScanBackend* backend = backend_.get();
    runner_->start([this, backend, rootText] {
        return backend->run(*reporter_, runner_->control(), [this, rootText](FileSystemParser& p) {
            // The top level is built on the user-interface thread while the worker waits.
            reporter_->runOnUi([this, &p, rootText] {
                tree_->buildTopLevel(p, rootText);
                return true;
            });
        });
    });
}

// stopPressed_ is read before anything else changes it. The job controls are hidden only after a
// successful scan.
void VolumeScanDlg::scanFinished(bool ok) {
    backButton()->setEnabled(true);
    const bool stopped = stopPressed_;
    if (ok)
        setJobControlsShown(false);
    if (ok && stopped) {
        // The bar stays, without its time left, at the point where the scan stopped.
        progress_->setVisible(true);
        rateLabel_->hide();
    }
    tree_->setEnabled(true);
    list_->setEnabled(true);
    scanRunning_ = false;
    // The counts are shown only when the scan succeeded and a parser exists.
    if (ok && parser() != nullptr) {
        // Beside the job's own final status, not in its place.
        const FileCounts& counts = tree_->fileCounts();
        QString found = QString("Found %1, %2")
                            .arg(countText(counts.files, "file", "files"))
                            .arg(countText(counts.deleted, "deleted", "deleted"));
        // A failing disk says so once, with how much of it could not be read.
        const readWriteInterface* reader = window().state().currentReader.get();
        const uint64_t unreadable = reader != nullptr ? reader->unreadableSectors().sectors() : 0;
        if (unreadable > 0) {
            found +=
                QString("; %1 could not be read").arg(countText(unreadable, "sector", "sectors"));
        }
        // The range check avoids dividing by zero. For example, a range of 0 to 1000 with the bar
        // at 250 gives " (stopped at 25 %)".
        if (stopped && progress_->maximum() > progress_->minimum()) {
            const int percent =
                static_cast<int>(100.0 * (progress_->value() - progress_->minimum()) /
                                 (progress_->maximum() - progress_->minimum()));
            found += QString(" (stopped at %1 %)").arg(percent);
        }
        countsLabel_->setText(found);
        // Raw recovery is offered only when no file was found, and is hidden again otherwise.
        rawRecovery_->setVisible(counts.files == 0);
        // Nothing to save: Save would only ask for a folder.
        save_->setEnabled(counts.files > 0);
    }
    // A failed scan offers raw recovery whether or not a parser exists.
    if (!ok)
        rawRecovery_->show();
    updateSelectionLabel();
}

// The unit and byte total are set again on every call, because a save switches the unit to files.
void VolumeScanDlg::setJobControlsShown(bool shown) {
    rateLabel_->setUnit(ProgressUnit::Percent);
    // A scan goes through the volume: its rate reads as the volume's bytes per second.
    rateLabel_->setBytesInAll(jobBytes(selection_.volume, window().state().currentReader.get()));
    progress_->setVisible(shown);
    pause_->setVisible(shown);
    resume_->setVisible(shown);
    stop_->setVisible(shown);
}

// Pause and Resume do nothing until the runner has started a job.
void VolumeScanDlg::pauseJob() {
    if (!runner_->started())
        return;
    runner_->control().pause();
    status_->setText("Pause button pressed");
}

void VolumeScanDlg::resumeJob() {
    if (!runner_->started())
        return;
    runner_->control().resume();
    status_->setText("Resume button pressed");
}

// Without a parser there is nothing to stop. Setting stopPressed_ freezes the progress bar through
// the position connection made in the constructor.
void VolumeScanDlg::stopJob() {
    if (parser() == nullptr)
        return;
    runner_->control().requestStop();
    stopPressed_ = true;
    status_->setText(kStopPressedStatus);
}

// Back asks only when a parser exists and the scan found files or something is ticked; otherwise
// it goes back at once.
void VolumeScanDlg::onBack() {
    FileSystemParser* p = parser();
    const bool somethingToLose =
        p != nullptr && (tree_->fileCounts().files > 0 || !tickedFiles().empty());
    if (somethingToLose &&
        !window().prompter().ask(this, kBackDiscardsQuestion, ui::Prompter::Icon::Question,
                                 ui::Prompter::Default::No)) {
        return;
    }
    WizardPage::onBack();
}

// A stop is requested but not waited for before the application is ended.
void VolumeScanDlg::enterPressed() {
    // Enter outside the input fields asks before ending the program.
    if (!window().prompter().ask(this, kCloseQuestion, ui::Prompter::Icon::Question,
                                 ui::Prompter::Default::No))
        return;
    if (parser() != nullptr) {
        runner_->control().requestStop();
        message(kAllThreadsStoppedText);
    }
    window().endApplication();
}

// Does nothing while a job runs, because the worker owns the parser. Expanding a placeholder first
// loads the folder's children, so listRows finds them. Clicking a tree item leaves search mode.
void VolumeScanDlg::fillList(ItemId item) {
    FileSystemParser* p = parser();
    if (p == nullptr || busy())
        return;
    ResultTree& model = tree_->model();
    if (!model.valid(item))
        return;
    if (model.hasPlaceholder(item))
        tree_->expandFolder(item);
    // The search's status goes with its results.
    if (searchResults_ && status_->text() == kSearchFinishedText)
        status_->clear();
    searchResults_ = false;
    list_->clearRows();
    for (ItemId row : model.listRows(item, *p)) {
        // listRows is relied on to return items that have an entry, since the entry is
        // dereferenced without a check.
        EntryId entry = *model.item(row).entry;
        EntryColumns c = p->columns(entry);
        const QString name = q(model.item(row).text);
        list_->addRow(row, tree_->iconOf(row),
                      {name, q(c.created), q(c.accessed), q(c.modified), q(p->sizeText(entry)),
                       q(c.attributes)},
                      model.check(row), p->isDeleted(entry), entry, sortKeys(*p, entry, name));
        // The marks are placed on the row just added, which is the last one.
        if (p->isDamaged(entry))
            list_->markDamaged(list_->rowCount() - 1);
        if (p->clustersGuessed(entry))
            list_->markGuessed(list_->rowCount() - 1);
    }
    // Sorting once after every row is added, not after each row, keeps the order the user chose.
    list_->resort();
    list_->fitNameColumn();
    // A clicked file is previewed at once.
    if (model.item(item).icon == IconKind::File && list_->rowCount() == 1)
        list_->setCurrentItem(list_->topLevelItem(0));
    updateSelectionLabel();
}

void VolumeScanDlg::previewRow(int row) {
    FileSystemParser* p = parser();
    // A negative row means there is no current row.
    std::optional<EntryId> entry = row >= 0 ? list_->rowEntry(row) : std::nullopt;
    if (p == nullptr || !entry || p->isFolder(*entry)) {
        preview_->showNote("Select a file to preview it.");
        return;
    }
    // The parser and its reader belong to the worker while a job runs.
    if (busy()) {
        preview_->showNote("The preview waits for the running job to end.");
        return;
    }
    // At most the first megabyte is read: a moment even from a slow disk.
    preview_->showFile(q(p->name(*entry)), readPreview(*p, *entry));
}

// Read from the tree's model, so the result includes ticks made in the tree, the list or search
// results.
std::vector<EntryId> VolumeScanDlg::tickedFiles() {
    FileSystemParser* p = parser();
    if (p == nullptr)
        return {};
    return tree_->model().tickedSelection(*p).files;
}

// The count includes every ticked file, but the bytes leave out files for which skipSave holds.
// For example, three ticked files, one of them skipped, give "3 files" and the size of the other
// two.
void VolumeScanDlg::updateSelectionLabel() {
    FileSystemParser* p = parser();
    if (p == nullptr || busy())
        return;
    const std::vector<EntryId> ticked = tickedFiles();
    if (ticked.empty()) {
        selectionLabel_->setText("Nothing ticked");
        return;
    }
    uint64_t bytes = 0;
    for (EntryId entry : ticked) {
        if (!p->skipSave(entry))
            bytes += p->sizeBytes(entry);
    }
    selectionLabel_->setText(QString("Ticked: %1, %2")
                                 .arg(countText(ticked.size(), "file", "files"))
                                 .arg(q(sizeText(bytes))));
}

// Nothing happens before a folder has been chosen; a folder that cannot be opened gets a message.
void VolumeScanDlg::openOutputFolder() {
    const QString folder = outputFolder_->text();
    if (folder.isEmpty())
        return;
    if (!window().openUrl(QUrl::fromLocalFile(folder)))
        message("The output folder could not be opened: " + folder);
}

// In folder mode each row shows its tree item's tick; in search mode showSearchTicks draws them.
// The tiles copy the list's ticks in both modes.
void VolumeScanDlg::syncListTicks() {
    const ResultTree& model = tree_->model();
    if (!searchResults_) {
        for (int row = 0; row < list_->rowCount(); ++row)
            list_->showRowTick(row, model.check(list_->rowItem(row)));
    }
    thumbnails_->showTicks([this](int row) { return list_->rowTicked(row); });
}

// The timer is stopped first, so no decode runs for tiles that are about to be replaced.
void VolumeScanDlg::rebuildThumbnails() {
    thumbnailTimer_->stop();
    if (!thumbnailsBox_->isChecked()) {
        thumbnails_->setPictures({});
        return;
    }
    FileSystemParser* p = parser();
    std::vector<ui::ThumbnailView::Picture> tiles;
    // Tiles are made only for visible file rows with picture names. Each tile keeps its list row,
    // which is how it is decoded and how a click finds its row.
    for (int row = 0; row < list_->rowCount() && p != nullptr; ++row) {
        std::optional<EntryId> entry = list_->rowEntry(row);
        if (!entry || p->isFolder(*entry) || list_->rowHidden(row))
            continue;
        const QString name = q(p->name(*entry));
        if (!ui::isPictureName(name))
            continue;
        tiles.push_back({row, name, ui::fileIconForName(name), list_->rowTicked(row)});
    }
    thumbnails_->setPictures(tiles);
    // Decoding starts on a zero timer and goes one tile per timeout, so the event loop runs
    // between pictures.
    if (!tiles.empty())
        thumbnailTimer_->start(0);
}

void VolumeScanDlg::decodeNextThumbnail() {
    FileSystemParser* p = parser();
    const int index = thumbnails_->nextPending();
    // A negative index means every tile has been decoded, which ends the timer chain.
    if (p == nullptr || index < 0)
        return;
    // The parser belongs to the worker while a job runs: wait for it.
    if (busy()) {
        // Checks again every 200 ms until the job is over.
        thumbnailTimer_->start(200);
        return;
    }
    std::optional<EntryId> entry = list_->rowEntry(thumbnails_->rowOf(index));
    QImage image;
    if (entry) {
        // A picture's first megabytes: enough for a photo, and for a larger one what it
        // shows of the top.
        const PreviewData picture = readPreview(*p, *entry, ui::ThumbnailView::kReadCap);
        image = ui::pictureOf(picture.bytes, ui::ThumbnailView::kSide);
    }
    // A row without an entry gets an empty image, so its tile is no longer pending.
    thumbnails_->setThumbnail(index, image);
    thumbnailTimer_->start(0);
}

// A folder item fills the list and is expanded; a file item is saved at once; other items, or
// items without an entry, are ignored.
void VolumeScanDlg::itemDoubleClicked(ItemId item) {
    FileSystemParser* p = parser();
    if (p == nullptr)
        return;
    if (busy()) {
        message(kPleaseWaitText);
        return;
    }
    const ResultTree& model = tree_->model();
    if (!model.valid(item) || !model.item(item).entry)
        return;
    if (model.isFolderItem(item)) {
        fillList(item);
        if (QTreeWidgetItem* view = tree_->viewItem(item))
            view->setExpanded(true);
        return;
    }
    if (model.item(item).icon != IconKind::File)
        return;
    saveOneFile(*model.item(item).entry);
}

// A double-clicked file row is saved at once; folder rows and rows without an entry do nothing.
void VolumeScanDlg::rowDoubleClicked(int row) {
    if (parser() == nullptr)
        return;
    if (busy()) {
        message(kPleaseWaitText);
        return;
    }
    std::optional<EntryId> entry = list_->rowEntry(row);
    if (entry && !parser()->isFolder(*entry))
        saveOneFile(*entry);
}

// Asks for a folder only when none has been chosen yet; a cancelled choice leaves the box empty
// and ends here with a message.
void VolumeScanDlg::saveOneFile(EntryId entry) {
    FileSystemParser* p = parser();
    if (outputFolder_->text().isEmpty()) {
        outputFolder_->setText(
            window().prompter().chooseFolder(this, kChooseFolderTitle, QString()));
    }
    std::filesystem::path folder = outputFolder_->text().toStdString();
    if (folder.empty()) {
        message(kSelectOutputFolderText);
        return;
    }
    if (outputOnSource(folder))
        return;
    const std::vector<EntryId> only{entry};
    // The first-letter question covers this one file alone, using its parent folder.
    offerFirstLetters(p->parentOf(entry), &only);
    // The folder may have been chosen long before: the status line says where this goes.
    status_->setText(QString("Saving %1 into %2")
                         .arg(QString::fromStdString(safeFileName(p->name(entry))),
                              QString::fromStdString(folder.string())));
    // The source description is taken now, on the user-interface thread. The lambda runs on the
    // worker and leaves its totals in lastSaved_ and lastSaveSummary_, which saveFinished reads
    // once the runner reports the end.
    startSave([this, p, entry, folder, source = recoverySource()] {
        const SaveTotals totals = saveSingleFile(*p, entry, folder, *reporter_, &source);
        lastSaved_ = totals.saved;
        lastSaveSummary_ = saveCounts(totals);
        return true;
    });
}

// A volume with a mount point is shown by that path.
QString VolumeScanDlg::volumeDataText() const {
    const VolumeRow& v = selection_.volume;
    if (!v.rootPath.empty())
        return q(v.rootPath);
    // A row of a partition list is named by its place in the list: the volume is told by
    // its label or file system, where it starts, and the drive it is on.
    const bool listRow =
        !v.volumeText.empty() && std::all_of(v.volumeText.begin(), v.volumeText.end(),
                                             [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!listRow)
        return q(v.volumeText);
    const FileReadSeek* reader = window().state().currentReader.get();
    QString text = QString("%1 (partition %2 at sector %3")
                       .arg(q(v.label.empty() ? v.fileSystem : v.label), q(v.volumeText))
                       .arg(v.startSector);
    if (reader != nullptr && !reader->path().empty())
        text += " of " + q(reader->path());
    return text + ")";
}

RecoverySource VolumeScanDlg::recoverySource() const {
    const FileReadSeek* reader = window().state().currentReader.get();
    return reader != nullptr ? describeSource(*reader) : RecoverySource{};
}

// Returns true, after showing the reason, only when a reader exists and the folder lies on its
// device; without a reader the answer is false.
bool VolumeScanDlg::outputOnSource(const std::filesystem::path& folder) {
    // Writing onto the disk being recovered would overwrite the very data sought.
    const FileReadSeek* reader = window().state().currentReader.get();
    std::string why;
    if (reader == nullptr || !platform::outputIsOnDevice(folder, reader->path(), why))
        return false;
    message(QString::fromStdString(why));
    return true;
}

void VolumeScanDlg::showSearchTicks() {
    FileSystemParser* p = parser();
    if (p == nullptr)
        return;
    const std::vector<EntryId> files = tickedFiles();
    // The ticked entries are put in a set so each row is looked up once; rows without an entry
    // keep their tick as it is.
    const std::unordered_set<EntryId> ticked(files.begin(), files.end());
    for (int row = 0; row < list_->rowCount(); ++row) {
        std::optional<EntryId> entry = list_->rowEntry(row);
        if (entry)
            list_->showRowTick(row, ticked.count(*entry) != 0);
    }
    thumbnails_->showTicks([this](int row) { return list_->rowTicked(row); });
}

// The folder is asked for on every Save, starting from the last one chosen.
void VolumeScanDlg::saveSelected() {
    if (busy()) {
        message(kPleaseWaitText);
        return;
    }
    FileSystemParser* p = parser();
    if (p == nullptr)
        return;
    outputFolder_->setText(
        window().prompter().chooseFolder(this, kChooseFolderTitle, outputFolder_->text()));
    std::filesystem::path folder = outputFolder_->text().toStdString();
    if (folder.empty()) {
        message(kSelectOutputFolderText);
        return;
    }
    if (outputOnSource(folder))
        return;
    // Ticked files win over the selection, wherever they were ticked (tree, list or search
    // results): exactly they are saved, below their folders from the top level down.
    std::vector<EntryId> ticked = tickedFiles();
    EntryId target = kRootEntry;
    // With nothing ticked, the tree's current item must be a folder entry, and the whole folder is
    // saved. Anything else returns without a message.
    if (ticked.empty()) {
        const ResultTree& model = tree_->model();
        ItemId selected = tree_->currentItemId();
        if (!model.valid(selected) || !model.item(selected).entry)
            return;
        target = *model.item(selected).entry;
        if (!isFolderEntry(*p, target))
            return;
    }
    offerFirstLetters(target, ticked.empty() ? nullptr : &ticked);
    // An empty `only` becomes nullptr, which saves the whole target folder. Otherwise exactly the
    // ticked files are saved.
    startSave([this, p, target, folder, only = std::move(ticked), source = recoverySource()] {
        const SaveTotals totals =
            saveSelectedFolder(*p, target, folder, *reporter_, runner_->control(), reporter_,
                               only.empty() ? nullptr : &only, &source);
        lastSaved_ = totals.saved;
        lastSaveSummary_ = saveCounts(totals);
        return true;
    });
}

// The user is asked first and then edits every listed name in one go. A cancelled edit, or one
// that returns a different number of names, changes nothing.
void VolumeScanDlg::offerFirstLetters(EntryId folder, const std::vector<EntryId>* only) {
    FileSystemParser* p = parser();
    if (p == nullptr)
        return;
    const std::vector<EntryId> lost = namesMissingFirstLetter(*p, folder, only);
    if (lost.empty())
        return;
    ui::Prompter& prompter = window().prompter();
    if (!prompter.ask(
            this,
            QString(kFillFirstLettersQuestion).arg(lost.size()).arg(q(p->name(lost.front())))))
        return;
    QStringList names;
    for (EntryId id : lost)
        names << q(p->name(id));
    std::optional<QStringList> edited = prompter.editNames(this, kFillFirstLettersText, names);
    if (!edited || edited->size() != names.size())
        return;
    std::unordered_map<EntryId, QString> renamed;
    for (size_t i = 0; i < lost.size(); ++i) {
        const QString& before = names[static_cast<qsizetype>(i)];
        const QString typed = (*edited)[static_cast<qsizetype>(i)].trimmed();
        if (typed.isEmpty() || typed == before)
            continue;
        // Only the first letter was lost: what is typed gives it, and the rest of the name
        // stays as the disk holds it, whether the whole name or one letter was typed.
        const qsizetype letter = typed.at(0).isHighSurrogate() && typed.size() > 1 ? 2 : 1;
        const qsizetype lostLetter = before.at(0).isHighSurrogate() && before.size() > 1 ? 2 : 1;
        const QString name = typed.left(letter) + before.mid(lostLetter);
        // A typed letter equal to the stored one changes nothing and is skipped.
        if (name == before)
            continue;
        p->fillFirstLetter(lost[i], name.toStdString());
        renamed.emplace(lost[i], name);
    }
    // The tree and the list show the names the save writes.
    const ResultTree& model = tree_->model();
    // Every valid item of the model is checked, so a renamed entry shows its new name wherever the
    // tree holds it.
    for (ItemId item = 0; item < model.size(); ++item) {
        if (!model.valid(item) || !model.item(item).entry)
            continue;
        auto found = renamed.find(*model.item(item).entry);
        if (found != renamed.end())
            tree_->setItemText(item, found->second.toStdString());
    }
    for (int row = 0; row < list_->rowCount(); ++row) {
        std::optional<EntryId> entry = list_->rowEntry(row);
        auto found = entry ? renamed.find(*entry) : renamed.end();
        if (found != renamed.end())
            list_->topLevelItem(row)->setText(0, found->second);
    }
}

// Every save goes through here: it sets the page's job state, hides "Open output folder", disables
// the tree, list and Back, shows the bar and Stop, and then hands the job to the runner.
void VolumeScanDlg::startSave(std::function<bool()> job) {
    // A Stop pressed during an earlier job must not end this one.
    stopPressed_ = false;
    saveRunning_ = true;
    job_ = Job::Save;
    lastSaved_ = 0;
    lastSaveSummary_.clear();
    openFolder_->hide();
    // A save's progress counts files.
    rateLabel_->setUnit(ProgressUnit::Files);
    tree_->setEnabled(false);
    list_->setEnabled(false);
    backButton()->setEnabled(false);
    progress_->show();
    stop_->show();
    runner_->start(std::move(job));
}

// Undoes startSave's changes to the controls once the runner reports the save ended.
void VolumeScanDlg::saveFinished() {
    saveRunning_ = false;
    tree_->setEnabled(true);
    list_->setEnabled(true);
    backButton()->setEnabled(true);
    progress_->hide();
    stop_->hide();
    sizeLabel_->clear();
    // The status line says how the save ended, not the last file it was saving.
    status_->setText(lastSaveSummary_.empty()
                         ? QString()
                         : q(lastSaveSummary_ + ", into " + outputFolder_->text().toStdString()));
    // The files the save found damaged are marked where they are listed.
    if (FileSystemParser* p = parser()) {
        for (int row = 0; row < list_->rowCount(); ++row) {
            std::optional<EntryId> entry = list_->rowEntry(row);
            if (entry && p->isDamaged(*entry))
                list_->markDamaged(row);
        }
    }
    // Where the files went, one click away.
    openFolder_->setVisible(lastSaved_ > 0 && !outputFolder_->text().isEmpty());
}

}  // namespace lazarine::app

namespace lazarine::app {

// Ticking "Deleted files only" refilters the list before the search begins.
void VolumeScanDlg::showAllDeleted() {
    if (parser() == nullptr)
        return;
    // Every name matches "."; the list keeps the deleted ones.
    deletedOnly_->setChecked(true);
    runSearch(".");
}

void VolumeScanDlg::searchNames() {
    runSearch(searchField_->text().toStdString());
}

// Refuses to start while any job runs. searchResults_ is set before the worker starts, so the tick
// connections already treat the arriving rows as search results.
void VolumeScanDlg::runSearch(const std::string& pattern) {
    if (busy()) {
        window().prompter().message(this, kPleaseWaitText, ui::Prompter::Icon::None);
        return;
    }
    FileSystemParser* p = parser();
    if (p == nullptr)
        return;
    job_ = Job::Search;
    stopPressed_ = false;
    setJobControlsShown(true);
    preview_->showNote("Select a file to preview it.");
    list_->clearRows();
    searchResults_ = true;
    tree_->setEnabled(false);
    save_->setEnabled(false);
    search_->setEnabled(false);
    backButton()->setEnabled(false);
    std::string rootText = window().state().rootItemText;
    runner_->start([this, p, pattern, rootText] {
        return searchEntries(
            *p, pattern, *reporter_, runner_->control(),
            [this, p](const SearchMatch& match) {
                // The worker owns the parser while it searches: the row's texts are made
                // here and only shown on the user-interface thread.
                EntryColumns c = p->columns(match.entry);
                QStringList texts{q(match.path),
                                  q(c.created),
                                  q(c.accessed),
                                  q(c.modified),
                                  q(p->sizeText(match.entry)),
                                  q(c.attributes)};
                QString name = q(p->name(match.entry));
                const bool deleted = p->isDeleted(match.entry);
                const bool guessed = p->clustersGuessed(match.entry);
                const EntryId entry = match.entry;
                QVariantList keys = sortKeys(*p, entry, texts[0]);
                // Each row is posted to the user-interface thread in the order the matches arrive,
                // and is added there.
                QMetaObject::invokeMethod(
                    this,
                    [this, texts, name, deleted, guessed, entry, keys] {
                        // Search rows have no tree item and start unticked; showSearchTicks then
                        // gives them the tree's ticks.
                        list_->addRow(kNoItem, ui::fileIconForName(name), texts, false, deleted,
                                      entry, keys);
                        if (guessed)
                            list_->markGuessed(list_->rowCount() - 1);
                    },
                    Qt::QueuedConnection);
            },
            rootText,
            [this] {
                // The rows take their final order before "Searching Finished" shows: a
                // list that moved under the box would have the user tick the wrong row.
                // The rows posted before this call are all shown by the time it runs.
                reporter_->runOnUi([this] {
                    list_->resort();
                    list_->fitNameColumn();
                    showSearchTicks();
                    return true;
                });
            });
    });
}

// Sorting and ticking again here takes in the list as it stands once the job has ended. Save is
// enabled only when the scan found files.
void VolumeScanDlg::searchFinished() {
    // A finished search is what clears an earlier Stop.
    stopPressed_ = false;
    list_->resort();
    // Each result shows whether the tree has it ticked (a folder ticked before).
    showSearchTicks();
    list_->fitNameColumn();
    setJobControlsShown(false);
    tree_->setEnabled(true);
    save_->setEnabled(tree_->fileCounts().files > 0);
    search_->setEnabled(true);
    backButton()->setEnabled(true);
    updateSelectionLabel();
}

}  // namespace lazarine::app
