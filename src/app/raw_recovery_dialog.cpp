/*
 * Carves files by their signatures out of a volume's byte range. Parse builds a raw::myJpg engine
 * from the default and/or a user signature file and runs its scan on a JobRunner worker; the
 * worker's find callback queues each find under a mutex, and a GUI timer moves them into the tree
 * in batches. Every Parse appends a Run (engine, range start, category nodes, counts) to runs_,
 * and findOf_ maps tree item ids back to a run and find index, which the list, preview, thumbnails
 * and Save all use. Clicking a tree label lists that node's files in a table whose check boxes
 * mirror the tree's ticks. Save gathers the ticked finds per run and writes them on the worker;
 * jobActive_ and saving_ tell the finished handler which kind of job ended.
 */
#include "app/raw_recovery_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/raw_setting_dlg.h"
#include "core/display_format.h"
#include "platform/output_folder.h"
#include "raw/carved_save.h"
#include "raw/signature_file.h"
#include "scan/preview.h"
#include "scan/save_walker.h"
#include "ui/cx_html_tree.h"
#include "ui/file_icons.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"
#include "ui/preview_pane.h"
#include "ui/rate_label.h"
#include "ui/thumbnail_view.h"

namespace lazarine::app {

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Finds reach the tree in batches: often enough to watch them arrive, seldom enough that
// a scan finding thousands of files keeps the page responsive.
constexpr int kArrivalIntervalMs = 100;
constexpr int kListColumnWidth = 300;
// Data role on a row's first cell that holds the tree ItemId, linking the row back to the tree and
// to findOf_.
constexpr int kListItemRole = Qt::UserRole;

}  // namespace

// When a volume was selected and the reader has a different path open, the reader is reopened on
// the row's volume text and the row is widened to the whole device. A failed open shows the error
// and returns false without showing a page. Otherwise the row keeps its own range. Either way the
// file system becomes RAW before the page is shown.
bool showRawRecovery(MainWindow& window, VolumeRow row, QWidget* parent) {
    FileReadSeek* reader = window.state().currentReader.get();
    if (window.state().isVolumeSelected && reader != nullptr && reader->path() != row.volumeText) {
        if (!reader->Open(row.volumeText)) {
            window.prompter().message(
                parent, QString::fromStdString(kCannotOpenVolumeText + reader->lastErrorText()));
            return false;
        }
        // The reader now holds the volume itself, so its sector 0 is the volume's first sector and
        // the scan spans all of it.
        row.startSector = 0;
        row.sectorCount = reader->deviceSectorCount();
    }
    row.fileSystem = "RAW";
    window.showPage(new RawRecoveryDialog(window, row));
    return true;
}

// Builds the layout from top to bottom: the volume summary, the signature controls, a splitter
// with the tree on the left and the list/thumbnail stack over a preview on the right, then the
// progress, help and status rows, and finally the run buttons placed at the front of the wizard's
// button row.
RawRecoveryDialog::RawRecoveryDialog(MainWindow& window, VolumeRow row)
    : WizardPage(window, kRawRecoveryPageId, "Raw recovery"),
      row_(std::move(row)),
      reporter_(new ui::PageReporter(window.prompter(), this)),
      runner_(new ui::JobRunner(*reporter_, this)),
      arrivalTimer_(new QTimer(this)) {
    auto* group = new QGroupBox(
        "Click Parse button to add default file settings or create your own file to process raw "
        "recovery.",
        this);
    auto* top = new QHBoxLayout(group);
    path_ = new QLineEdit(group);
    path_->setObjectName("signaturePath");
    browse_ = new QPushButton("...", group);
    parse_ = new QPushButton("Parse", group);
    loadDefaults_ = new QCheckBox("Load Default Items", group);
    loadDefaults_->setChecked(true);
    setting_ =
        new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QString(), group);
    setting_->setToolTip("Setting");
    top->addWidget(path_, 1);
    top->addWidget(browse_);
    top->addWidget(parse_);
    top->addWidget(loadDefaults_);
    top->addWidget(setting_);
    top->addWidget(new QLabel("[Add new signatures in \n new/existing file]", group));
    // Shows the root path when the row has one, and the volume text otherwise.
    volumeLine_ = new QLabel(QString("Volume: %1    File system: %2    Size: %3")
                                 .arg(q(row_.rootPath.empty() ? row_.volumeText : row_.rootPath),
                                      q(row_.fileSystem), q(shownVolumeSize(row_))),
                             this);
    volumeLine_->setObjectName("volumeSummary");
    body()->addWidget(volumeLine_);
    body()->addWidget(group);

    auto* split = new QSplitter(Qt::Horizontal, this);
    tree_ = new ui::CXHtmlTree(split);
    tree_->setObjectName("rawTree");
    auto* listSide = new QSplitter(Qt::Vertical, split);
    auto* listArea = new QWidget(listSide);
    auto* listLayout = new QVBoxLayout(listArea);
    listLayout->setContentsMargins(0, 0, 0, 0);
    thumbnailsBox_ = new QCheckBox("Thumbnails", listArea);
    thumbnailsBox_->setObjectName("thumbnailsBox");
    thumbnailsBox_->setToolTip("Shows the pictures of the list as thumbnails");
    listLayout->addWidget(thumbnailsBox_);
    listStack_ = new QStackedWidget(listArea);
    listLayout->addWidget(listStack_, 1);
    // Column 0 holds the name with its check box and the ItemId; column 1 holds the formatted
    // size.
    list_ = new QTableWidget(0, 2, listStack_);
    list_->setObjectName("rawList");
    list_->setHorizontalHeaderLabels({kFilesListHeading, "Size"});
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->horizontalHeader()->setStretchLastSection(false);
    list_->setColumnWidth(0, kListColumnWidth);
    list_->verticalHeader()->hide();
    // Rows are the font's height plus 4 pixels, both as minimum and default, so the check boxes
    // fit.
    list_->verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 4);
    list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The first bytes of the find in the list, as the scan page previews a file.
    preview_ = new ui::PreviewPane(listSide);
    thumbnails_ = new ui::ThumbnailView(listStack_);
    thumbnails_->setObjectName("thumbnails");
    listStack_->addWidget(list_);
    listStack_->addWidget(thumbnails_);
    listSide->addWidget(listArea);
    listSide->addWidget(preview_);
    // The list (or its tiles) takes more of the height than the preview.
    listSide->setStretchFactor(0, 3);
    listSide->setStretchFactor(1, 2);
    listSide->setSizes({300, 200});
    split->addWidget(tree_);
    split->addWidget(listSide);
    // A row's box is the find's tick in the tree.
    connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        // fillingList_ keeps ticks the code itself sets while filling or syncing the list from
        // being echoed into the tree. Cells without check-state data are skipped, so only check
        // changes in column 0 reach the tree.
        if (fillingList_ || cell->column() != 0 || !cell->data(Qt::CheckStateRole).isValid())
            return;
        tree_->setCheck(cell->data(kListItemRole).value<ItemId>(),
                        cell->checkState() == Qt::Checked);
    });
    // A tick made in the tree (a category, the root) shows on the rows listed.
    connect(tree_, &ui::CXHtmlTree::checksChanged, this, [this] {
        // Raising fillingList_ stops each setCheckState below from going back to the tree through
        // the first itemChanged handler.
        fillingList_ = true;
        for (int r = 0; r < list_->rowCount(); ++r) {
            QTableWidgetItem* cell = list_->item(r, 0);
            if (cell == nullptr)
                continue;
            const ItemId id = cell->data(kListItemRole).value<ItemId>();
            // Rows whose id is no longer valid in the model keep the state they show.
            if (tree_->model().valid(id))
                cell->setCheckState(tree_->model().item(id).ticked ? Qt::Checked : Qt::Unchecked);
        }
        fillingList_ = false;
    });
    connect(list_, &QTableWidget::currentCellChanged, this,
            [this](int current, int, int, int) { previewRow(current); });
    // The tiles: a tile's tick is its row's, both ways; a tile selected previews its find.
    thumbnailTimer_ = new QTimer(this);
    // Single-shot: decodeNextThumbnail re-arms it after each picture, so one tile is decoded per
    // pass of the event loop.
    thumbnailTimer_->setSingleShot(true);
    connect(thumbnailTimer_, &QTimer::timeout, this, &RawRecoveryDialog::decodeNextThumbnail);
    connect(thumbnailsBox_, &QCheckBox::toggled, this, [this](bool on) {
        listStack_->setCurrentWidget(on ? static_cast<QWidget*>(thumbnails_) : list_);
        rebuildThumbnails();
    });
    // Flips the row's box, and that change then reaches the tree and the tiles through the
    // itemChanged handlers.
    connect(thumbnails_, &ui::ThumbnailView::rowTickToggled, this, [this](int listRow) {
        if (QTableWidgetItem* cell = list_->item(listRow, 0))
            cell->setCheckState(cell->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    connect(thumbnails_, &ui::ThumbnailView::rowSelected, this,
            [this](int listRow) { list_->setCurrentCell(listRow, 0); });
    // This handler has no fillingList_ guard, so the tiles' ticks follow every change in column 0,
    // including ones the code makes itself.
    connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
        if (cell->column() != 0)
            return;
        thumbnails_->showTicks([this](int listRow) {
            QTableWidgetItem* c = list_->item(listRow, 0);
            return c != nullptr && c->checkState() == Qt::Checked;
        });
    });
    split->setSizes({420, 420});
    body()->addWidget(split, 1);

    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    // The carve goes through the volume: its rate reads as bytes per second.
    auto* rate = new ui::RateLabel(progress_, this);
    rate->setBytesInAll(jobBytes(row_, window.state().currentReader.get()));
    progressRow->addWidget(rate);
    body()->addLayout(progressRow);
    auto* statusRow = new QHBoxLayout;
    help_ = new QPushButton("Help", this);
    help_->setObjectName("pageHelpButton");
    help_->setAutoDefault(false);
    auto* menu = new QMenu(help_);
    menu->addAction("Help", &window, &MainWindow::showHelp);
    // There is no web page to open; the entry stays, inert, as in the window's menu.
    menu->addAction("Software Webpage")->setEnabled(false);
    menu->addAction("About", &window, &MainWindow::showAbout);
    help_->setMenu(menu);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    statusRow->addWidget(help_);
    statusRow->addWidget(status_, 1);
    body()->addLayout(statusRow);

    pause_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), QString(), this);
    pause_->setToolTip("Pause");
    resume_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), QString(), this);
    resume_->setToolTip("Resume");
    stop_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), QString(), this);
    stop_->setToolTip("Stop");
    save_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "Save", this);
    // Kept from the page's first design and hidden: an output folder box with its chooser
    // (Save starts its folder question there) and "EXIT", which ends the application.
    outputBrowse_ = new QPushButton("Browse", this);
    outputFolder_ = new QLineEdit(this);
    outputFolder_->setObjectName("rawOutputFolder");
    exit_ = new QPushButton("EXIT", this);
    // Saved files may take the names they record (a photo's date and camera, a song's
    // artist and title) instead of their offsets.
    metadataNames_ = new QCheckBox("Name files by their metadata", this);
    metadataNames_->setObjectName("metadataNames");
    metadataNames_->setToolTip(
        "For example \"2021-07-14 10.22.31 Canon EOS 80D.jpg\" instead of "
        "\"597504.jpg\", where the file records a date and camera, an artist "
        "and title, or a document title");
    // Pause, resume, stop and save go first in the button row, in that order, followed by the
    // metadata box. The kept controls are appended at the end and hidden.
    int at = 0;
    for (QPushButton* b : {pause_, resume_, stop_, save_}) {
        b->setAutoDefault(false);
        buttonRow()->insertWidget(at++, b);
    }
    buttonRow()->insertWidget(at++, metadataNames_);
    for (QWidget* w : std::initializer_list<QWidget*>{outputBrowse_, outputFolder_, exit_}) {
        buttonRow()->addWidget(w);
        w->hide();
    }
    nextButton()->hide();

    // The default set is loaded by its box; this field is for the user's own file.
    path_->setPlaceholderText("Your own signature file (the default set is loaded by the box)");
    // The progress bar and the pause, resume and stop buttons show only while a job runs.
    setRunControlsShown(false);
    arrivalTimer_->setInterval(kArrivalIntervalMs);

    connect(browse_, &QPushButton::clicked, this, &RawRecoveryDialog::chooseSignatureFile);
    connect(setting_, &QPushButton::clicked, this, &RawRecoveryDialog::openEditor);
    connect(parse_, &QPushButton::clicked, this, &RawRecoveryDialog::parse);
    connect(save_, &QPushButton::clicked, this, &RawRecoveryDialog::saveTicked);
    connect(outputBrowse_, &QPushButton::clicked, this, &RawRecoveryDialog::chooseOutputFolder);
    connect(exit_, &QPushButton::clicked, this, [this] { this->window().endApplication(); });
    connect(pause_, &QPushButton::clicked, this, [this] {
        // Pause and resume act only once the runner has started a job, while Stop requests a stop
        // in any state.
        if (!runner_->started())
            return;
        runner_->control().pause();
        status_->setText("Pause button pressed");
    });
    connect(resume_, &QPushButton::clicked, this, [this] {
        if (!runner_->started())
            return;
        runner_->control().resume();
        status_->setText("Resume button pressed");
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        runner_->control().requestStop();
        status_->setText(kRawStopPressedText);
    });
    connect(tree_, &ui::CXHtmlTree::labelClicked, this, &RawRecoveryDialog::showFinds);
    connect(arrivalTimer_, &QTimer::timeout, this, &RawRecoveryDialog::showArrivals);
    connect(reporter_, &ui::PageReporter::statusChanged, status_, &QLabel::setText);
    connect(reporter_, &ui::PageReporter::progressRangeChanged, progress_, &QProgressBar::setRange);
    connect(reporter_, &ui::PageReporter::progressPositionChanged, progress_,
            &QProgressBar::setValue);
    // The job's result flag is ignored. jobActive_ is cleared first, so from here on running()
    // depends on the runner alone. A save restores the inputs but leaves browse and path disabled;
    // a scan goes through scanFinished to flush its last finds. jobFinished is emitted after
    // either branch.
    connect(runner_, &ui::JobRunner::finished, this, [this](bool) {
        jobActive_ = false;
        if (saving_) {
            saving_ = false;
            setInputsEnabled(true);
            browse_->setEnabled(false);
            path_->setEnabled(false);
            setRunControlsShown(false);
        } else {
            scanFinished();
        }
        emit jobFinished();
    });
}

RawRecoveryDialog::~RawRecoveryDialog() {
    // Waits for any worker before the members go away, since the worker lambdas capture this and
    // use reporter_ and runner_.
    stopWork();
}

void RawRecoveryDialog::stopWork() {
    runner_->stopAndWait();
}

void RawRecoveryDialog::onBack() {
    // Asks before leaving only when some run's engine holds at least one find; declining keeps the
    // page open.
    bool found = false;
    for (const Run& run : runs_)
        found = found || (run.engine && !run.engine->finds().empty());
    if (found && !window().prompter().ask(this, kBackDiscardsQuestion, ui::Prompter::Icon::Question,
                                          ui::Prompter::Default::No)) {
        return;
    }
    WizardPage::onBack();
}

// Busy from the start of a job until its end was handled here (its last finds shown), not
// only while the worker thread lives.
bool RawRecoveryDialog::running() const {
    return jobActive_ || runner_->running();
}

void RawRecoveryDialog::setRunControlsShown(bool shown) {
    for (QWidget* w : std::initializer_list<QWidget*>{progress_, pause_, resume_, stop_})
        w->setVisible(shown);
}

void RawRecoveryDialog::setInputsEnabled(bool enabled) {
    // Covers Back, the signature controls and Save, but not the thumbnails box or the list.
    for (QWidget* w :
         std::initializer_list<QWidget*>{backButton(), browse_, path_, setting_, parse_, save_}) {
        w->setEnabled(enabled);
    }
}

void RawRecoveryDialog::chooseSignatureFile() {
    // The chooser's result replaces the path as it comes, even when it is empty.
    path_->setText(window().prompter().chooseFile(this, ui::kApplicationTitle));
}

void RawRecoveryDialog::chooseOutputFolder() {
    QString folder =
        window().prompter().chooseFolder(this, kRawChooseFolderTitle, outputFolder_->text());
    if (!folder.isEmpty())
        outputFolder_->setText(folder);
}

void RawRecoveryDialog::openEditor() {
    RawSettingDlg editor(window().prompter(), this);
    // Runs modally through exec, so the page waits until the editor closes.
    editor.exec();
}

void RawRecoveryDialog::parse() {
    // Parse is refused while a scan or save runs, so the running job keeps its engine.
    if (running())
        return;
    // The run controls are shown first. Every early exit below goes through end, which hides them
    // again and re-enables Back.
    setRunControlsShown(true);
    // A fresh engine for each Parse. Earlier engines stay in runs_, so their finds can still be
    // previewed and saved.
    auto engine = std::make_unique<raw::myJpg>();
    // Stops at the first record the engine rejects and shows its error; records added before it
    // stay in the engine.
    auto add = [&](const raw::SignatureLoad& load) {
        for (const raw::SignatureRecord& r : load.records) {
            std::string error;
            if (!engine->addRecord(r, error)) {
                message(q(error));
                return false;
            }
        }
        return true;
    };
    auto end = [&] {
        status_->setText(kProcessingDoneText);
        setRunControlsShown(false);
        backButton()->setEnabled(true);
    };
    // A refused default file only shows its message, and its records, if any, are still added. A
    // refused user file ends the Parse.
    if (loadDefaults_->isChecked()) {
        raw::SignatureLoad load = raw::loadSignatureFile(raw::defaultSignatureFilePath(),
                                                         raw::SignatureFileKind::Default);
        if (load.refused)
            message(q(load.message));
        if (!add(load))
            return end();
    }
    if (!path_->text().isEmpty()) {
        raw::SignatureLoad load =
            raw::loadSignatureFile(path_->text().toStdString(), raw::SignatureFileKind::User);
        if (load.refused) {
            message(q(load.message));
            return end();
        }
        if (!add(load))
            return end();
    }
    // With no record from either source there is nothing to carve.
    if (engine->recordCount() == 0) {
        message(kEnterInfoFileText);
        return end();
    }
    uint64_t length = volumeRowBytes(row_);
    FileReadSeek* reader = window().state().currentReader.get();
    if (length == 0 || reader == nullptr) {
        message(kZeroSizeVolumeText);
        return end();
    }
    // Sectors become bytes at 512 per sector, and a start of zero or below reads from byte 0. The
    // length is then clipped to what the device holds past the start. For example, start sector
    // 2048 gives byte 1,048,576; on a 10,000,000-byte device a 9,500,000-byte row shrinks to
    // 8,951,424 bytes, and a start at or past the end gives a length of 0.
    const uint64_t rangeStart =
        row_.startSector > 0 ? static_cast<uint64_t>(row_.startSector) * 512 : 0;
    uint64_t device = reader->sizeBytes();
    length = rangeStart < device ? std::min(length, device - rangeStart) : 0;
    engine->setScanInputs(*reader, rangeStart, length);

    // Every Parse adds its own root below those of earlier Parses, with a node per
    // category; the finds fill in below them while the scan runs.
    Run run;
    run.rangeStart = rangeStart;
    // kNoItem as parent makes each run's root a top-level item.
    run.root = tree_->addItem(kNoItem, raw::kRootText, IconKind::Folder);
    std::vector<std::string> categories;
    for (const raw::CarveCategory& c : engine->categories())
        categories.push_back(c.text);
    run.categoryNodes = tree_->addItems(run.root, categories, IconKind::Folder);
    // One running count per category node, in the same order as the engine's categories.
    run.counts.assign(categories.size(), 0);
    tree_->viewItem(run.root)->setExpanded(true);
    // Raw pointer taken before the engine moves into runs_. Moving a unique_ptr leaves the object
    // in place, so the callback and the worker still reach it after the move.
    raw::myJpg* running = engine.get();
    // Runs on the worker thread. It calls findObserver_ when set, then queues the find's index
    // (taken as the last one in finds()), category, text and size under arrivalsMutex_ for the GUI
    // thread.
    engine->setFindCallback([this, running](const raw::CarveFind& find) {
        if (findObserver_)
            findObserver_(find);
        std::lock_guard lock(arrivalsMutex_);
        arrivals_.push_back(
            {running->finds().size() - 1, find.category, find.text, find.item.size});
    });
    run.engine = std::move(engine);
    runs_.push_back(std::move(run));

    setInputsEnabled(false);
    status_->setText(kProcessingText);
    // The timer drains the queue every kArrivalIntervalMs, and jobActive_ keeps running() true
    // until the finished handler runs.
    arrivalTimer_->start();
    jobActive_ = true;
    runner_->start([this, running] { return running->scan(*reporter_, runner_->control()); });
}

void RawRecoveryDialog::showArrivals() {
    // Swapping the queue out under the lock holds the worker back only for the swap; the tree work
    // below runs unlocked.
    std::vector<Arrival> batch;
    {
        std::lock_guard lock(arrivalsMutex_);
        batch.swap(arrivals_);
    }
    if (batch.empty() || runs_.empty())
        return;
    // Arrivals belong to the newest run, because Parse cannot start another run while a job runs.
    Run& run = runs_.back();
    const int runIndex = static_cast<int>(runs_.size()) - 1;
    // One insertion per category node keeps a large batch cheap for the view.
    std::vector<std::vector<const Arrival*>> byCategory(run.categoryNodes.size());
    for (const Arrival& a : batch) {
        // An arrival whose category lies past the run's nodes is dropped.
        if (a.category < byCategory.size())
            byCategory[a.category].push_back(&a);
    }
    tree_->setUpdatesEnabled(false);
    for (size_t c = 0; c < byCategory.size(); ++c) {
        if (byCategory[c].empty())
            continue;
        std::vector<std::string> texts;
        for (const Arrival* a : byCategory[c])
            texts.push_back(a->text);
        const ItemId node = run.categoryNodes[c];
        // The returned ids follow the order of texts, so items[k] pairs with byCategory[c][k]
        // below.
        std::vector<ItemId> items = tree_->addItems(node, texts, IconKind::File);
        for (size_t k = 0; k < items.size(); ++k) {
            // findOf_ grows to cover the highest id it is given.
            if (findOf_.size() <= items[k])
                findOf_.resize(items[k] + 1);
            findOf_[items[k]] = {runIndex, byCategory[c][k]->find, byCategory[c][k]->size};
        }
        run.counts[c] += items.size();
        const std::string& text = run.engine->categories()[c].text;
        // The node's label carries its running count: a category with 12 finds so far reads as its
        // text followed by " (12)".
        tree_->setItemText(
            node, printfText("%s (%lld)", text.c_str(), static_cast<long long>(run.counts[c])));
        // When this category is the node listed in the table, its new finds are appended to the
        // table at once.
        if (listed_ == node) {
            for (ItemId id : items)
                appendListRow(id);
        }
    }
    tree_->setUpdatesEnabled(true);
}

void RawRecoveryDialog::scanFinished() {
    // The timer stops first; the final showArrivals then moves any finds queued since its last
    // tick into the tree.
    arrivalTimer_->stop();
    showArrivals();
    setInputsEnabled(true);
    // Browse and path stay disabled after a scan, so later Parses use only the box and the path
    // already entered.
    browse_->setEnabled(false);  // as after every scan, until the page is opened again
    path_->setEnabled(false);
    setRunControlsShown(false);
    status_->setText(kProcessingDoneText);
}

void RawRecoveryDialog::showFinds(ItemId item) {
    // Lists only the clicked item's direct children that are not folders, so clicking a run's
    // root, whose children are category folders, gives an empty list. listed_ remembers the node
    // so that showArrivals can append to it.
    list_->setRowCount(0);
    listed_ = item;
    const ResultTree& model = tree_->model();
    if (model.valid(item)) {
        for (ItemId child : model.item(item).children) {
            if (model.item(child).icon != IconKind::Folder)
                appendListRow(child);
        }
    }
    rebuildThumbnails();
}

void RawRecoveryDialog::rebuildThumbnails() {
    // Tiles come only from rows whose names pass isPictureName, each keeping its list row and
    // tick. With the box off the view is emptied, and decoding starts on the next event loop pass.
    thumbnailTimer_->stop();
    if (!thumbnailsBox_->isChecked()) {
        thumbnails_->setPictures({});
        return;
    }
    std::vector<ui::ThumbnailView::Picture> tiles;
    for (int row = 0; row < list_->rowCount(); ++row) {
        QTableWidgetItem* cell = list_->item(row, 0);
        if (cell == nullptr || !ui::isPictureName(cell->text()))
            continue;
        tiles.push_back({row, cell->text(), ui::fileIconForName(cell->text()),
                         cell->checkState() == Qt::Checked});
    }
    thumbnails_->setPictures(tiles);
    if (!tiles.empty())
        thumbnailTimer_->start(0);
}

void RawRecoveryDialog::decodeNextThumbnail() {
    // Decodes one pending tile per call and re-arms the timer. A negative index means none is
    // pending, and the chain stops there.
    const int index = thumbnails_->nextPending();
    if (index < 0)
        return;
    // While a Parse runs its worker owns the reader: wait for it.
    if (running()) {
        // Retries every 200 ms instead of reading until the job ends.
        thumbnailTimer_->start(200);
        return;
    }
    const PreviewData picture = readFind(thumbnails_->rowOf(index), ui::ThumbnailView::kReadCap);
    thumbnails_->setThumbnail(index, ui::pictureOf(picture.bytes, ui::ThumbnailView::kSide));
    thumbnailTimer_->start(0);
}

void RawRecoveryDialog::appendListRow(ItemId id) {
    const ResultTree& model = tree_->model();
    // Raised so that setting the new cell's check state does not send a tick back to the tree.
    fillingList_ = true;
    const int row = list_->rowCount();
    list_->insertRow(row);
    auto* cell = new QTableWidgetItem(q(model.item(id).text));
    cell->setToolTip(cell->text());
    cell->setData(kListItemRole, QVariant::fromValue(id));
    cell->setFlags(cell->flags() | Qt::ItemIsUserCheckable);
    cell->setCheckState(model.item(id).ticked ? Qt::Checked : Qt::Unchecked);
    list_->setItem(row, 0, cell);
    // Ids outside findOf_ show a size of 0, and negative sizes are shown as 0.
    const int64_t bytes = id < findOf_.size() ? findOf_[id].size : 0;
    auto* size =
        new QTableWidgetItem(q(sizeText(static_cast<uint64_t>(std::max<int64_t>(bytes, 0)))));
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_->setItem(row, 1, size);
    fillingList_ = false;
}

const raw::CarveFind* RawRecoveryDialog::findAt(ItemId item) const {
    // Resolves a tree id through three bounds checks: the id within findOf_, the run within runs_,
    // and the find within that engine's finds. Failing any of them gives nullptr.
    if (item >= findOf_.size())
        return nullptr;
    const FindRef& ref = findOf_[item];
    if (ref.run < 0 || static_cast<size_t>(ref.run) >= runs_.size())
        return nullptr;
    const raw::myJpg* engine = runs_[static_cast<size_t>(ref.run)].engine.get();
    if (engine == nullptr || ref.find >= engine->finds().size())
        return nullptr;
    return &engine->finds()[ref.find];
}

PreviewData RawRecoveryDialog::readFind(int row, size_t cap) {
    // Reads at most cap bytes from the run's range start plus the find's start, and sets cut for a
    // longer find. For example, a 5,000-byte find with a 4,096-byte cap reads 4,096 bytes with cut
    // set. readFailed marks a short read or any unreadable range, and bytes shrinks to what was
    // read.
    PreviewData shown;
    QTableWidgetItem* cell = row >= 0 ? list_->item(row, 0) : nullptr;
    const ItemId item = cell != nullptr ? cell->data(kListItemRole).value<ItemId>() : kNoItem;
    const raw::CarveFind* find = findAt(item);
    FileReadSeek* reader = window().state().currentReader.get();
    if (find == nullptr || reader == nullptr)
        return shown;
    const FindRef& ref = findOf_[item];
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(find->item.size, 0));
    shown.bytes.resize(static_cast<size_t>(std::min<uint64_t>(size, cap)));
    shown.cut = size > cap;
    std::vector<ByteRange> unreadable;
    const uint64_t at =
        runs_[static_cast<size_t>(ref.run)].rangeStart + static_cast<uint64_t>(find->item.start);
    const size_t got = reader->ReadAround(at, shown.bytes.data(), shown.bytes.size(), &unreadable);
    shown.readFailed = got < shown.bytes.size() || !unreadable.empty();
    shown.bytes.resize(got);
    return shown;
}

void RawRecoveryDialog::previewRow(int row) {
    QTableWidgetItem* cell = row >= 0 ? list_->item(row, 0) : nullptr;
    const ItemId item = cell != nullptr ? cell->data(kListItemRole).value<ItemId>() : kNoItem;
    // While a Parse runs its worker owns the reader.
    if (findAt(item) == nullptr || window().state().currentReader == nullptr || running()) {
        preview_->showNote("Select a file to preview it.");
        return;
    }
    preview_->showFile(cell->text(), readFind(row, kPreviewCap));
}

void RawRecoveryDialog::saveTicked() {
    // Refused while a scan or save runs, since both use the reader and the engines.
    if (running()) {
        message("Please wait for other process to complete");
        return;
    }
    // Ticked finds of every Parse: each kept its engine, so earlier finds save as well.
    std::vector<raw::CarveSelection> perRun(runs_.size());
    bool anyTicked = false;
    const ResultTree& model = tree_->model();
    // Walks ids only as far as both the model and findOf_ reach and takes ticked file items,
    // putting each find index in the list of its run.
    for (ItemId id = 0; id < model.size() && id < findOf_.size(); ++id) {
        if (!model.valid(id) || model.item(id).icon != IconKind::File || !model.item(id).ticked)
            continue;
        const FindRef& ref = findOf_[id];
        if (ref.run < 0 || static_cast<size_t>(ref.run) >= runs_.size())
            continue;
        perRun[static_cast<size_t>(ref.run)].chosen.push_back(ref.find);
        anyTicked = true;
    }
    if (!anyTicked) {
        message(kSelectTreeItemText);
        return;
    }
    std::vector<raw::CarveSelection> chosen;
    for (size_t r = 0; r < runs_.size(); ++r) {
        if (perRun[r].chosen.empty())
            continue;  // an empty list would mean every find
        perRun[r].engine = runs_[r].engine.get();
        perRun[r].rangeStart = runs_[r].rangeStart;
        chosen.push_back(std::move(perRun[r]));
    }
    // The choice is kept in the hidden output box as the next starting folder. An empty choice
    // leaves the box alone and ends the save below.
    QString picked =
        window().prompter().chooseFolder(this, kRawChooseFolderTitle, outputFolder_->text());
    if (!picked.isEmpty())
        outputFolder_->setText(picked);
    std::filesystem::path folder = picked.toStdString();
    if (folder.empty()) {
        message(kSelectOutputFolderText);
        return;
    }
    FileReadSeek* reader = window().state().currentReader.get();
    if (reader == nullptr)
        return;
    std::string why;
    // Refuses an output folder that lies on the device being read, and shows the reason.
    if (platform::outputIsOnDevice(folder, reader->path(), why)) {
        message(q(why));
        return;
    }
    std::string error;
    // Held through a shared_ptr captured by the worker's lambda, so the open folder outlives this
    // method and is released with the last copy of that lambda.
    auto top = std::make_shared<std::optional<platform::OutputFolder>>(
        platform::OutputFolder::open(folder, error));
    if (!*top) {
        message(q(error));
        return;
    }
    // saving_ tells the finished handler to restore the inputs instead of treating the end as a
    // scan.
    saving_ = true;
    setInputsEnabled(false);
    setRunControlsShown(true);
    jobActive_ = true;
    const raw::CarveNaming naming =
        metadataNames_->isChecked() ? raw::CarveNaming::Metadata : raw::CarveNaming::Offset;
    // chosen moves into the lambda. The worker reports its totals both as status and as a message,
    // and succeeds only when no file failed.
    runner_->start([this, reader, top, naming, chosen = std::move(chosen)] {
        SaveTotals totals = raw::saveCarvedSelections(chosen, *reader, **top, *reporter_,
                                                      runner_->control(), naming);
        const std::string text = raw::carvedTotalsText(totals);
        reporter_->setStatus(text);
        reporter_->message(text);
        return totals.failed == 0;
    });
}

}  // namespace lazarine::app
