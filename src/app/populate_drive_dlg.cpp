/*
 * A page that lists the volumes on the chosen drive and lets the user pick one, optionally
 * overriding its sector range and file system. Search mode 1 reads the partition table
 * synchronously through a Partition object. Other modes run ScanDiskForVolumes on a JobRunner
 * worker, which hands each found row to the GUI thread through a queued call. rows_ holds every
 * VolumeRow. Each tree item stores its index into rows_ and the row's listed sector count, so
 * relisting and filtering change only the view. onNext writes custom settings into the chosen row,
 * then opens raw recovery, asks about an unknown file system, or opens the mode page.
 */
#include "app/populate_drive_dlg.h"
#include "app/app_state.h"

#include "app/raw_recovery_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/parce_mode_ntfs_dlg.h"
#include "core/display_format.h"
#include "disk/partition.h"
#include "disk/volume_rows.h"
#include "scan/formats.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"
#include "ui/rate_label.h"
#include "ui/sector_edit.h"

namespace lazarine::app {

namespace {

// Items find their VolumeRow through this index, never through their position in the tree, because
// relisting and filtering reorder the tree.
constexpr int kRowRole = Qt::UserRole + 1;
constexpr int kSectorCountRole = Qt::UserRole + 2;  // the row's exact size when listed

// Gives the leading decimal number, or 0 when there is none: "100 MB" gives 100.
long long leadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

// The page has its own reporter and job runner, so its progress and status stay separate from the
// window's reporter.
PopulateDriveDlg::PopulateDriveDlg(MainWindow& window, PartitionSearchRequest request)
    : WizardPage(window, kPartitionListPageId, "Select the partition to recover from"),
      request_(std::move(request)),
      reporter_(new ui::PageReporter(window.prompter(), this)),
      runner_(new ui::JobRunner(*reporter_, this)) {
    body()->addWidget(new QLabel("Volume List:", this));
    list_ = new QTreeWidget(this);
    list_->setObjectName("volumeList");
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR"});
    list_->setColumnWidth(0, 90);
    list_->setColumnWidth(1, 140);
    list_->setColumnWidth(2, 120);
    body()->addWidget(list_, 1);

    auto* listButtons = new QHBoxLayout;
    filter_ = new QPushButton("Filter Entries", this);
    filter_->setToolTip("Filter volume entries.");
    addCustom_ = new QPushButton("Add Custom Volume", this);
    addCustom_->setToolTip("Add Custom Volume entry.");
    listButtons->addWidget(filter_);
    listButtons->addWidget(addCustom_);
    listButtons->addStretch(1);
    body()->addLayout(listButtons);

    auto* custom = new QGroupBox(this);
    auto* grid = new QGridLayout(custom);
    customBox_ = new QCheckBox("Custom Settings For Selected Volume ", custom);
    selectedLabel_ = new QLabel("Selected Volume :", custom);
    selectedVolume_ = new QLabel(custom);
    selectedVolume_->setMinimumWidth(60);
    startLabel_ = new QLabel("Start Sector:", custom);
    startEdit_ = new ui::SectorEdit(custom);
    endLabel_ = new QLabel("End Sector :", custom);
    endEdit_ = new ui::SectorEdit(custom);
    treatLabel_ = new QLabel("Treat file system as:", custom);
    treatAs_ = new QComboBox(custom);
    // Kept in sorted order, as the list shows them.
    QStringList entries{"RAW"};
    for (const std::string& name : treatNames())
        entries << QString::fromStdString(name);
    entries.sort();
    treatAs_->addItems(entries);
    // No entry is chosen at first. onNext then keeps the row's own file system.
    treatAs_->setCurrentIndex(-1);
    grid->addWidget(customBox_, 0, 0, 1, 4);
    grid->addWidget(selectedLabel_, 1, 0);
    grid->addWidget(selectedVolume_, 1, 1);
    grid->addWidget(treatLabel_, 1, 2);
    grid->addWidget(treatAs_, 1, 3);
    grid->addWidget(startLabel_, 2, 0);
    grid->addWidget(startEdit_, 2, 1);
    grid->addWidget(endLabel_, 2, 2);
    grid->addWidget(endEdit_, 2, 3);
    grid->setColumnStretch(4, 1);
    body()->addWidget(custom);

    auto* progressRow = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    stop_ = new QPushButton("Stop", this);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(new ui::RateLabel(progress_, this));
    progressRow->addWidget(stop_);
    body()->addLayout(progressRow);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    body()->addWidget(status_);
    // With autoDefault off, Enter never presses these buttons.
    for (QPushButton* b : {filter_, addCustom_, stop_})
        b->setAutoDefault(false);

    connect(reporter_, &ui::PageReporter::statusChanged, status_, &QLabel::setText);
    connect(reporter_, &ui::PageReporter::progressRangeChanged, progress_, &QProgressBar::setRange);
    connect(reporter_, &ui::PageReporter::progressPositionChanged, progress_,
            &QProgressBar::setValue);
    connect(runner_, &ui::JobRunner::finished, this, [this] { searchFinished(); });
    // Stop only asks the worker to stop and does not wait. Back is enabled again so the user can
    // leave the page.
    connect(stop_, &QPushButton::clicked, this, [this] {
        runner_->control().requestStop();
        backButton()->setEnabled(true);
    });
    connect(filter_, &QPushButton::clicked, this, &PopulateDriveDlg::filterEntries);
    connect(addCustom_, &QPushButton::clicked, this, &PopulateDriveDlg::addCustomVolume);
    connect(customBox_, &QCheckBox::toggled, this, &PopulateDriveDlg::enableCustomControls);
    // Moving the selection fills the custom start and end fields. A click also preselects the
    // matching treat-as entry.
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { rowSelected(item); });
    connect(list_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { rowClicked(item); });

    // The custom controls stay disabled until a listing or search has produced rows, or a custom
    // volume is added.
    customBox_->setEnabled(false);
    enableCustomControls(false);
    addCustom_->setEnabled(false);
}

PopulateDriveDlg::~PopulateDriveDlg() {
    // Waits for the worker before the members it uses (search_ and the reader) are destroyed.
    stopWork();
}

bool PopulateDriveDlg::searchRunning() const {
    return runner_->running();
}

void PopulateDriveDlg::stopWork() {
    // stopAndWait blocks until the worker has ended.
    runner_->stopAndWait();
}

void PopulateDriveDlg::setStatus(const QString& text) {
    status_->setText(text);
}

void PopulateDriveDlg::pageShown() {
    // Arriving from the drive page gets a fresh, unopened reader. Coming back from a later page
    // keeps the current one.
    if (window().state().previousPageId == kDrivePageId)
        window().replaceReader();
    // Mode 1 runs synchronously, so the bar is simply set full around the listing.
    if (request_.searchMode == 1) {
        progress_->setRange(0, 1000);
        standardListing();
        progress_->setValue(1000);
    } else {
        startDiskSearch();
    }
}

void PopulateDriveDlg::standardListing() {
    addCustom_->hide();
    search_ = std::make_unique<Partition>(*reporter_, runner_->control(), volumeProbes());
    search_->useGpt = request_.useGpt;
    if (window().state().previousPageId == kDrivePageId)
        window().replaceReader();
    FileReadSeek* reader = window().state().currentReader.get();
    // The reader can be null here, and the page then only tells the user to go back.
    if (reader == nullptr) {
        message("information lost ..go back and parse again");
        return;
    }
    const bool opened = reader->Open(request_.drivePath);
    if (!opened) {
        message(kFileNotOpenedText);
    } else {
        list_->clear();
        rows_.clear();
        // ReadPartitionTable fills search_->rows, which are copied into rows_ and then numbered by
        // relistAll.
        search_->ReadPartitionTable(*reader);
        rows_ = search_->rows;
        relistAll();
        if (!rows_.empty())
            customBox_->setEnabled(true);
    }
    filter_->setEnabled(true);
    setStatus(kFinishedScanningStatus);
    progress_->hide();
    stop_->hide();
    setStatus(kSelectVolumeStatus);
    // The disk search is offered only when the drive opened and its partition table gave no rows.
    if (opened && rows_.empty())
        offerDiskSearch();
}

void PopulateDriveDlg::offerDiskSearch() {
    // An empty list says nothing by itself: tell why, and offer the search that finds
    // volumes without a partition table.
    if (!window().prompter().ask(this, kNothingFoundQuestion, ui::Prompter::Icon::Question))
        return;
    // Switching to mode 2 also changes where addCustomVolume places its row: on top instead of at
    // the bottom.
    request_.searchMode = 2;
    // A 0..0 range turns the bar into a busy indicator until the worker reports a range.
    progress_->setRange(0, 0);
    progress_->show();
    stop_->show();
    addCustom_->show();
    startDiskSearch();
}

void PopulateDriveDlg::startDiskSearch() {
    addCustom_->setEnabled(false);
    nextButton()->setEnabled(false);
    search_ = std::make_unique<Partition>(*reporter_, runner_->control(), volumeProbes());
    // Volumes already found are skipped unless the request says not to skip them.
    search_->skipFoundVolumes = !request_.doNotSkip;
    // Without a custom range, the Partition object keeps its own start and end sectors.
    if (request_.customRange) {
        search_->scanStartSector = request_.startSector;
        search_->scanEndSector = request_.endSector;
    }
    if (window().state().previousPageId == kDrivePageId)
        window().replaceReader();
    FileReadSeek* reader = window().state().currentReader.get();
    if (reader == nullptr || !reader->Open(request_.drivePath)) {
        // Next was disabled above, so it is enabled again when the drive cannot be opened.
        nextButton()->setEnabled(true);
        message(kFileNotOpenedText);
        return;
    }
    list_->clear();
    rows_.clear();
    // onRowFound runs on the worker thread. The queued call copies the row and appends it on the
    // GUI thread, so only the GUI thread touches rows_ and list_.
    search_->onRowFound = [this](const VolumeRow& row) {
        QMetaObject::invokeMethod(
            this,
            [this, row] {
                rows_.push_back(row);
                appendRow(rows_.size() - 1, false);
            },
            Qt::QueuedConnection);
    };
    // Back stays disabled until Stop is pressed or the search finishes.
    backButton()->setEnabled(false);
    // The rows' list changes under the search: nothing may relist it meanwhile.
    filter_->setEnabled(false);
    Partition* search = search_.get();
    // Raw pointers go to the worker, so the Partition object and the reader must outlive it.
    // onBack and the destructor wait for the worker through stopWork.
    runner_->start([search, reader] {
        search->ScanDiskForVolumes(*reader);
        return true;
    });
}

// Runs on the runner's finished signal and restores every control the search disabled or hid.
void PopulateDriveDlg::searchFinished() {
    backButton()->setEnabled(true);
    setStatus("Scanned Partitions");
    message("populated partitions....");
    setStatus(kFinishedScanningStatus);
    // The Partition object is released once the worker is done with it.
    search_.reset();
    if (!rows_.empty())
        customBox_->setEnabled(true);
    addCustom_->setEnabled(true);
    filter_->setEnabled(true);
    progress_->hide();
    stop_->hide();
    nextButton()->setEnabled(true);
    setStatus(kSelectVolumeStatus);
    if (rows_.empty())
        message(kNoVolumeFoundText);
}

void PopulateDriveDlg::appendRow(size_t index, bool atTop) {
    const VolumeRow& row = rows_[index];
    auto* item = new QTreeWidgetItem({QString::fromStdString(row.volumeText),
                                      QString::fromStdString(row.fileSystem),
                                      QString::fromStdString(shownVolumeSize(row)),
                                      QString::number(static_cast<long long>(row.startSector))});
    // The index and the listed sector count are kept on the item, so onNext can find the row and
    // undo custom values.
    item->setData(0, kRowRole, static_cast<qulonglong>(index));
    item->setData(0, kSectorCountRole, static_cast<qulonglong>(row.sectorCount));
    // The row's own size text, which the shown size (with its unit) does not give back.
    item->setData(2, Qt::UserRole, QString::fromStdString(row.sizeText));
    // A volume that runs past the end of the device (a cut-short image) is marked: the
    // files in its missing part cannot be read.
    const FileReadSeek* reader = window().state().currentReader.get();
    const std::string warning =
        reader != nullptr ? pastDeviceEndWarning(row, reader->sizeBytes()) : "";
    if (!warning.empty()) {
        item->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        for (int column = 0; column < 4; ++column)
            item->setToolTip(column, QString::fromStdString(warning));
    }
    // Inserting each item at index 0 while walking backwards leaves the rows in ascending order.
    if (atTop)
        list_->insertTopLevelItem(0, item);
    else
        list_->addTopLevelItem(item);
}

void PopulateDriveDlg::relistAll() {
    list_->clear();
    // With three rows, it inserts 2, then 1 on top, then 0 on top, giving 0, 1, 2. Each row's text
    // is set to its own index.
    for (size_t i = rows_.size(); i-- > 0;) {
        rows_[i].volumeText = printfText("%d", static_cast<int>(i));
        appendRow(i, true);
    }
}

void PopulateDriveDlg::rowSelected(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    const VolumeRow& row = rows_.at(item->data(0, kRowRole).toULongLong());
    selectedVolume_->setText(item->text(0));
    startEdit_->setValue(row.startSector);
    long long sizeMb = leadingNumber(row.sizeText);
    // There are 2048 sectors of 512 bytes per MB. Start 2048 with size "100" gives end 2048 +
    // 204800 - 1 = 206847. A size that is not positive gives end 0.
    endEdit_->setValue(sizeMb > 0 ? row.startSector + sizeMb * 2048 - 1 : 0);
}

void PopulateDriveDlg::rowClicked(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    const VolumeRow& row = rows_.at(item->data(0, kRowRole).toULongLong());
    QString fs = QString::fromStdString(row.fileSystem);
    if (fs.isEmpty())
        return;
    // Qt's MatchStartsWith is case-insensitive without MatchCaseSensitive, so "ntfs" would pick an
    // entry starting with "NTFS". A row with no file system text, or no match, leaves the choice
    // unchanged.
    int found = treatAs_->findText(fs, Qt::MatchStartsWith);
    if (found >= 0)
        treatAs_->setCurrentIndex(found);
}

void PopulateDriveDlg::enableCustomControls(bool enabled) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{selectedLabel_, selectedVolume_, startLabel_, startEdit_,
                                         endLabel_, endEdit_, treatLabel_, treatAs_})
        w->setEnabled(enabled);
}

void PopulateDriveDlg::filterEntries() {
    list_->clear();
    // filterVolumeRows returns indices into rows_. Each shown row is labelled with its own index,
    // in the returned order.
    for (size_t i : filterVolumeRows(rows_)) {
        rows_[i].volumeText = printfText("%d", static_cast<int>(i));
        appendRow(i, false);
    }
}

void PopulateDriveDlg::addCustomVolume() {
    VolumeRow row;
    // The new row is numbered by its index, with size "0" and start sector 0, and custom settings
    // switched on for it.
    row.volumeText = printfText("%d", static_cast<int>(rows_.size()));
    row.fileSystem = "CUSTOM ";
    row.sizeText = "0";
    row.startSector = 0;
    rows_.push_back(row);
    customBox_->setEnabled(true);
    customBox_->setChecked(true);
    enableCustomControls(true);
    appendRow(rows_.size() - 1, request_.searchMode == 2);
    // In mode 2 the custom row goes on top, otherwise at the bottom, and it is selected wherever
    // it lands.
    QTreeWidgetItem* item = request_.searchMode == 2
                                ? list_->topLevelItem(0)
                                : list_->topLevelItem(list_->topLevelItemCount() - 1);
    list_->setCurrentItem(item);
    startEdit_->setValue(0);
    endEdit_->setValue(0);
}

void PopulateDriveDlg::onNext() {
    QTreeWidgetItem* item = list_->currentItem();
    if (item == nullptr) {
        message(kSelectValidVolumeText);
        return;
    }
    // The row is found through the stored index, so filtering and relisting do not matter.
    selectedIndex_ = item->data(0, kRowRole).toULongLong();
    VolumeRow& row = rows_.at(selectedIndex_);
    // Only the selected row is restored. Its item still shows the values it was listed with,
    // because appendRow copied them before any custom change.
    if (!customBox_->isChecked() && customApplied_) {
        // The custom values of an earlier Next are undone from the list's texts.
        row.volumeText = item->text(0).toStdString();
        row.fileSystem = item->text(1).toStdString();
        row.sizeText = item->data(2, Qt::UserRole).toString().toStdString();
        row.startSector = item->text(3).toLongLong();
        row.sectorCount = item->data(0, kSectorCountRole).toULongLong();
    }
    bool raw = false;
    if (customBox_->isChecked()) {
        customApplied_ = true;
        long long start = startEdit_->value();
        long long end = endEdit_->value();
        row.startSector = start;
        // Size is in MB: start 2048 and end 206847 span 204800 sectors, giving "100". An end at or
        // before the start gives "0" and a sector count of 0.
        row.sizeText = end > start ? printfText("%lld", (end - start + 1) / 2048) : "0";
        // With no treat-as entry chosen, the entry is empty and the row keeps its own file system.
        QString entry = treatAs_->currentIndex() >= 0 ? treatAs_->currentText() : QString();
        // RAW sends the volume to signature recovery, whatever its file system.
        if (entry.compare("RAW", Qt::CaseInsensitive) == 0) {
            raw = true;
        } else if (!entry.isEmpty()) {
            row.fileSystem = treatedFileSystem(entry.toStdString());
        }
        row.sectorCount = end > start ? static_cast<uint64_t>(end - start + 1) : 0;
    }
    if (raw) {
        row.fileSystem = "RAW";
        window().showPage(new RawRecoveryDialog(window(), row));
    } else if (QString::fromStdString(row.fileSystem).compare("unknown", Qt::CaseInsensitive) ==
               0) {
        // No file system to read, but its files may still be found by their contents.
        if (window().prompter().ask(this,
                                    QString(kUnknownVolumeText) + "\n\n" + kOfferRawQuestion)) {
            // If the user declines, the page stays as it is.
            row.fileSystem = "RAW";
            window().showPage(new RawRecoveryDialog(window(), row));
        }
    } else {
        window().showPage(new ParceModeNtfsDlg(window(), row));
    }
    // search_ is released after every Next, including when the user declines the raw offer.
    search_.reset();
}

void PopulateDriveDlg::onBack() {
    // The worker is stopped and waited for before the base class handles Back.
    stopWork();
    WizardPage::onBack();
}

}  // namespace lazarine::app
