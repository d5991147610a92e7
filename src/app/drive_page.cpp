/*
 * Builds the wizard's first page: a tree with a volumes heading and a physical drives heading,
 * filled from the main window's drive source, to which disk images the user opens are appended.
 * Each child row stores its kind and an index into volumes_ or drives_, which selectedVolume,
 * selectedDrivePath, showImageDetails and onNext read back. Opening an image probes it for a
 * volume at its start and files it under volumes when one is found, else under drives, keeping the
 * facts it records for the label below the tree. Copying to an image runs a rescue copy on a job
 * runner behind a modal progress dialog, all held in copy_, and adds the finished image to the
 * tree.
 */
#include "app/drive_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "app/drive_parsing_modes.h"
#include "app/main_window.h"
#include "app/volume_operations.h"
#include "core/display_format.h"
#include "core/progress_rate.h"
#include "disk/partition.h"
#include "disk/rescue_copy.h"
#include "disk/volume_rows.h"
#include "scan/formats.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"

namespace lazarine::app {

namespace {

// Item-data roles above Qt::UserRole, so they don't clash with Qt's own; heading rows carry
// neither, so their kind reads as 0 and matches no ItemKind.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;
enum ItemKind { kVolumeItem = 1, kDriveItem = 2 };

// A padlock, drawn rather than taken from an icon theme, which may have none.
QIcon lockIcon() {
    // A 16 by 16 transparent canvas, so only the shackle and the body show over the row's
    // background.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5a, 0x5a, 0x5a), 2));
    // Angles are in sixteenths of a degree: start 0 with a span of 180 × 16 draws the upper half
    // of the ellipse, the shackle's curve, and the two lines below drop its legs into the body.
    painter.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
    painter.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
    painter.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xc8, 0x8a, 0x10));
    painter.drawRoundedRect(QRectF(2, 7, 12, 8), 1.5, 1.5);
    return QIcon(pixmap);
}

}  // namespace

// The reason is lowercased to read inside the parentheses: reason "Permission denied" for /dev/sdb
// ends the first sentence "(permission denied)."
QString restartElevatedQuestion(const std::string& device, const std::string& reason) {
    return QString(
               "Reading %1 needs root or membership of the 'disk' group (%2).\n\n"
               "Start Lazarine again with administrator rights, in a window of its own, on "
               "this drive alone? It will only read the drive.")
        .arg(QString::fromStdString(device), QString::fromStdString(reason).toLower());
}

// Nothing when the file cannot be opened or no volume is identified at offset 0; addImage then
// lists the file as a whole disk.
std::optional<VolumeRow> volumeOfImage(const std::string& path, std::string* cutShort) {
    FileReadSeek reader;
    if (!reader.Open(path))
        return std::nullopt;
    const std::optional<IdentifiedVolume> found = identifyVolume(reader, 0);
    if (!found)
        return std::nullopt;
    if (cutShort != nullptr) {
        // The volume as its own header states it, against what the image holds.
        VolumeRow stated;
        stated.fileSystem = found->row->shownName;
        stated.volumeText = path;
        // The sector count from the volume's own header, which pastDeviceEndWarning weighs against
        // the file's byte size to fill cutShort.
        stated.sectorCount = found->match.sizeSectors;
        *cutShort = pastDeviceEndWarning(stated, reader.sizeBytes());
    }
    VolumeRow row;
    row.fileSystem = found->row->shownName;
    row.label = found->match.label;
    row.volumeText = path;
    row.sizeText = volumeSizeText(reader.sizeBytes());
    row.startSector = 0;
    // The row spans what the file holds, not what the header claims, so a cut-short image is never
    // read past its end.
    row.sectorCount = reader.deviceSectorCount();
    return row;
}

// Empty when no format is known or for a raw image with no hashes; showImageDetails hides the
// label on empty text. A raw image with one recorded hash gives two lines: "raw image", then
// "<kind> recorded: <hex>".
QString imageFactsText(const ImageFacts& facts) {
    if (facts.format.empty() || (facts.format == "raw" && facts.hashes.empty()))
        return {};
    QStringList lines;
    QString format = QString("%1 image").arg(QString::fromStdString(facts.format));
    // The file count is added only for a split image: three segments give " in 3 files", one gives
    // nothing.
    if (facts.segments.size() > 1)
        format += QString(" in %1 files").arg(facts.segments.size());
    lines << format;
    for (const auto& [kind, hex] : facts.hashes) {
        lines << QString("%1 recorded: %2")
                     .arg(QString::fromStdString(kind), QString::fromStdString(hex));
    }
    for (const auto& [label, text] : facts.notes) {
        lines << QString("%1: %2").arg(QString::fromStdString(label), QString::fromStdString(text));
    }
    return lines.join('\n');
}

Physical_DriveDialog::Physical_DriveDialog(MainWindow& window)
    : WizardPage(window, kDrivePageId, "Select the drive or volume to recover from") {
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("driveTree");
    // The name (a drive's model, a volume's mount point), then what tells them apart.
    tree_->setHeaderLabels({"Drive or volume", "Size", "File system", "Device"});
    // Columns fit their contents, and the last, the device path, takes whatever width is left.
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(true);
    body()->addWidget(tree_);
    imageDetails_ = new QLabel(this);
    imageDetails_->setObjectName("imageDetails");
    imageDetails_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    imageDetails_->setWordWrap(true);
    imageDetails_->hide();
    body()->addWidget(imageDetails_);
    // The details label follows every change of the current row, including the selection addImage
    // makes.
    connect(tree_, &QTreeWidget::currentItemChanged, this, &Physical_DriveDialog::showImageDetails);
    auto* openImage = new QPushButton("Open disk image...", this);
    openImage->setObjectName("openImageButton");
    openImage->setAutoDefault(false);
    // Positions 0 and 1 put both buttons ahead of whatever the row already holds.
    buttonRow()->insertWidget(0, openImage);
    connect(openImage, &QPushButton::clicked, this, [this] {
        QString path = this->window().prompter().chooseFile(this, "Open disk image...");
        if (!path.isEmpty())
            addImage(path.toStdString());
    });
    auto* copyImage = new QPushButton(kCopyToImageText, this);
    copyImage->setObjectName("copyToImageButton");
    copyImage->setAutoDefault(false);
    buttonRow()->insertWidget(1, copyImage);
    connect(copyImage, &QPushButton::clicked, this, &Physical_DriveDialog::copyToImage);
    // This is the first page, so there is nothing to go back to.
    backButton()->hide();
    // Runs after tree_ exists, since fill adds the heading rows to it.
    fill();
}

// Everything one running copy uses, shared by the page, the worker and the signal handlers; the
// handlers hold it weakly so a late signal after the copy ends finds nothing.
struct Physical_DriveDialog::ImageCopy {
    FileReadSeek source;
    // Empty until startRescueCopy succeeds; afterwards holds the image being written and its map.
    std::optional<RescueCopyStart> start;
    std::string imagePath;
    std::string mapPath;
    // Written by the worker when rescueCopy returns, then read by the finished handler on the GUI
    // thread.
    RescueCopyTotals totals;
    QProgressDialog* dialog = nullptr;
    QString status;
    RateEstimator rate;
    // Both belong to the page: the runner's end may still reach the reporter.
    ui::PageReporter* reporter = nullptr;
    ui::JobRunner* runner = nullptr;
};

Physical_DriveDialog::~Physical_DriveDialog() {
    // The copy's worker uses what copy_ holds: it ends before copy_ goes.
    if (copy_)
        copy_->runner->stopAndWait();
}

void Physical_DriveDialog::copyToImage() {
    ui::Prompter& prompter = window().prompter();
    if (copy_)
        return;  // one copy at a time; its dialog is modal
    const VolumeRow* volume = selectedVolume();
    // A volume's device path, else the selected drive's; empty when a heading row is current.
    const std::string sourcePath = volume != nullptr ? volume->volumeText : selectedDrivePath();
    if (sourcePath.empty()) {
        prompter.message(this, kSelectVolumeOrDriveText);
        return;
    }
    const QString chosen = prompter.chooseNewFile(this, kCopyToImageTitle);
    if (chosen.isEmpty())
        return;
    auto copy = std::make_shared<ImageCopy>();
    copy->imagePath = chosen.toStdString();
    // The map sits beside the image: "/tmp/disk.img" gets "/tmp/disk.img.map".
    copy->mapPath = copy->imagePath + ".map";
    if (!copy->source.Open(sourcePath)) {
        prompter.message(this, QString::fromStdString("cannot open " + sourcePath + ": " +
                                                      copy->source.lastErrorText()));
        return;
    }
    copy->source.forgetUnreadable();  // the source's own rescue map is not this copy's
    std::string error;
    RescueStartError kind = RescueStartError::None;
    // On failure only `error` is shown to the user; `kind` is filled but not read here.
    std::optional<RescueCopyStart> start = startRescueCopy(
        sourcePath, copy->source.sizeBytes(), copy->imagePath, copy->mapPath, error, kind);
    if (!start) {
        prompter.message(this, QString::fromStdString(error));
        return;
    }
    copy->start.emplace(std::move(*start));
    // Range 0 to 1000 matches the per-mille positions the reporter posts.
    copy->dialog = new QProgressDialog(QString::fromStdString("Copying " + sourcePath + "..."),
                                       "Stop", 0, 1000, this);
    copy->dialog->setObjectName("copyProgress");
    copy->dialog->setWindowModality(Qt::WindowModal);
    // With auto-close and auto-reset off, reaching 1000 neither hides nor rewinds the dialog; the
    // finished handler deletes it.
    copy->dialog->setAutoClose(false);
    copy->dialog->setAutoReset(false);
    // Zero minimum duration shows the dialog at once rather than after Qt's usual delay.
    copy->dialog->setMinimumDuration(0);
    // Both are children of the page, not of copy, so they outlive the ImageCopy until deleteLater
    // runs.
    copy->reporter = new ui::PageReporter(prompter, this);
    copy->runner = new ui::JobRunner(*copy->reporter, this);
    // The label: what was copied and lost so far, then the rate and the time left. Progress
    // the worker posted may arrive after the copy ended: it then finds nothing to show.
    std::weak_ptr<ImageCopy> weak = copy;
    auto relabel = [](ImageCopy& shown) {
        // A modal progress dialog handles events while it shows a value: the copy may
        // have ended meanwhile.
        if (shown.dialog == nullptr)
            return;
        const std::string rate = progressRateText(shown.rate, ProgressUnit::Bytes);
        shown.dialog->setLabelText(
            rate.empty() ? shown.status : shown.status + "\n" + QString::fromStdString(rate));
    };
    // The dialog is the connection's context, so deleting it in the finished handler drops both
    // progress connections.
    connect(copy->reporter, &ui::PageReporter::statusChanged, copy->dialog,
            [weak, relabel](const QString& text) {
                std::shared_ptr<ImageCopy> shown = weak.lock();
                if (!shown || shown->dialog == nullptr)
                    return;
                shown->status = text;
                relabel(*shown);
            });
    connect(copy->reporter, &ui::PageReporter::progressPositionChanged, copy->dialog,
            [weak, relabel](int permille) {
                std::shared_ptr<ImageCopy> shown = weak.lock();
                if (!shown || shown->dialog == nullptr)
                    return;
                shown->dialog->setValue(permille);
                // Bytes done are estimated from the per mille: 2,000,000 bytes at 250 gives
                // 2,000,000 / 1000 × 250 = 500,000.
                const uint64_t total = shown->source.sizeBytes();
                // Seconds on the steady clock, as a double, so wall-clock changes cannot skew the
                // rate.
                const double now = std::chrono::duration<double>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
                shown->rate.update(total / 1000 * static_cast<uint64_t>(permille), total, now);
                relabel(*shown);
            });
    ui::JobRunner* runner = copy->runner;
    // Stop only asks the worker to end; the copy still ends through the finished handler below.
    connect(copy->dialog, &QProgressDialog::canceled, this,
            [runner] { runner->control().requestStop(); });
    // Runs once per copy, after the worker returns; copy_ is set before the worker starts, so it
    // is present here.
    connect(runner, &ui::JobRunner::finished, this, [this] {
        ImageCopy& done = *copy_;
        // A failed close counts as the copy's error only when the copy had none of its own.
        if (!done.start->image->close() && done.totals.error.empty())
            done.totals.error = "the image cannot be written: " + done.start->image->error();
        delete done.dialog;
        done.dialog = nullptr;
        // Copied out because copy_.reset below frees `done`.
        const std::string imagePath = done.imagePath;
        // An error wins, then a stop, else the summary of what was copied and lost.
        const QString text = QString::fromStdString(
            !done.totals.error.empty() ? done.totals.error
            : done.totals.stopped      ? std::string(kCopyStoppedText)
                                       : rescueCopySummary(done.totals, done.source.sizeBytes(),
                                                           done.imagePath, done.mapPath));
        // Any copy without an error is added to the list, a stopped one included.
        const bool usable = done.totals.error.empty();
        // The runner emitted this signal: it goes once the event loop is back.
        done.runner->deleteLater();
        done.reporter->deleteLater();
        // Frees the ImageCopy; any queued progress signal then fails to lock its weak pointer.
        copy_.reset();
        window().prompter().message(this, text);
        if (usable)
            addImage(imagePath);
    });
    // Stored before the worker starts, so the finished handler can always dereference copy_.
    copy_ = std::move(copy);
    // A raw pointer for the worker: copy_ owns the job, and the destructor waits for the worker
    // before copy_ goes.
    ImageCopy* job = copy_.get();
    copy_->dialog->show();
    runner->start([job] {
        job->totals = rescueCopy(job->source, *job->start->image, job->start->map, job->mapPath, 1,
                                 *job->reporter, job->runner->control());
        // True when the copy ended without an error.
        return job->totals.error.empty();
    });
}

void Physical_DriveDialog::fill() {
    volumesItem_ = new QTreeWidgetItem(tree_, {kVolumesHeading});
    drivesItem_ = new QTreeWidgetItem(tree_, {kDrivesHeading});
    QIcon computer = style()->standardIcon(QStyle::SP_ComputerIcon);
    volumesItem_->setIcon(0, computer);
    drivesItem_->setIcon(0, computer);
    // Drives are listed in the order the source gives them; each row keeps its index.
    drives_ = window().driveSource().drives();
    for (size_t i = 0; i < drives_.size(); ++i)
        addDriveItem(i);
    volumes_ = window().driveSource().volumes();
    // The volumes are listed from the last found to the first.
    for (size_t i = volumes_.size(); i-- > 0;)
        addVolumeItem(i);
    volumesItem_->setExpanded(true);
    drivesItem_->setExpanded(true);
}

void Physical_DriveDialog::addVolumeItem(size_t index) {
    const VolumeRow& row = volumes_[index];
    // An unmounted volume has no mount point to show: its label, else its device path,
    // stands in.
    QString text = QString::fromStdString(!row.rootPath.empty() ? row.rootPath
                                          : !row.label.empty()  ? row.label
                                                                : row.volumeText);
    // The exact size when the sectors are known, else the row's own "%d  MB".
    QString size = row.sectorCount > 0 ? QString::fromStdString(sizeText(row.sectorCount * 512))
                                       : QString::fromStdString(row.sizeText).simplified();
    auto* item =
        new QTreeWidgetItem(volumesItem_, {text, size, QString::fromStdString(row.fileSystem),
                                           QString::fromStdString(row.volumeText)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    item->setData(0, kKindRole, kVolumeItem);
    // Stored as qulonglong and read back with toULongLong in selectedVolume and onNext.
    item->setData(0, kIndexRole, static_cast<qulonglong>(index));
    if (!row.unreadable.empty())
        markUnreadable(item, row.volumeText, row.unreadable);
}

void Physical_DriveDialog::addDriveItem(size_t index) {
    const PhysicalDrive& drive = drives_[index];
    // A drive of 1,953,525,168 sectors shows 1,000,204,886,016 bytes; a count of 0 leaves the Size
    // cell empty.
    QString size = drive.sectorCount > 0 ? QString::fromStdString(sizeText(drive.sectorCount * 512))
                                         : QString();
    auto* item =
        new QTreeWidgetItem(drivesItem_, {QString::fromStdString(drive.text), size, QString(),
                                          QString::fromStdString(drive.devicePath)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    item->setData(0, kKindRole, kDriveItem);
    item->setData(0, kIndexRole, static_cast<qulonglong>(index));
    if (!drive.unreadable.empty())
        markUnreadable(item, drive.devicePath, drive.unreadable);
}

void Physical_DriveDialog::markUnreadable(QTreeWidgetItem* item, const std::string& device,
                                          const std::string& reason) {
    item->setIcon(0, lockIcon());
    item->setText(2, kNoReadAccessText);
    // Column 2 shows "no read access" in the palette's disabled text colour, so it reads unlike a
    // file system name.
    item->setForeground(2, palette().brush(QPalette::Disabled, QPalette::Text));
    QString tip = QString("%1: %2. Reading it needs root or membership of the 'disk' group.")
                      .arg(QString::fromStdString(device), QString::fromStdString(reason));
    // The tip goes on every column, so hovering anywhere on the row explains the lock.
    for (int column = 0; column < tree_->columnCount(); ++column)
        item->setToolTip(column, tip);
}

bool Physical_DriveDialog::stopsForAccess(const std::string& device, const std::string& reason) {
    // An empty reason means the device can be read, and the page goes on.
    if (reason.empty())
        return false;
    // Declining also stops the page: the user stays here to choose again.
    if (!window().prompter().ask(this, restartElevatedQuestion(device, reason)))
        return true;
    // This copy stays open: the password dialog may still be cancelled, and then nothing
    // of this session is lost.
    if (!window().restartElevated || !window().restartElevated(device))
        message(kRestartFailedText);
    return true;
}

// The inner block closes this reader before volumeOfImage opens the file a second time.
void Physical_DriveDialog::addImage(const std::string& path) {
    // The medium's size as the image format records it (a compressed or sparse image file
    // is smaller than what it holds).
    uint64_t mediumBytes = 0;
    {
        FileReadSeek image;
        if (!image.Open(path)) {
            window().prompter().message(
                this, QString::fromStdString("cannot open " + path + ": " + image.lastErrorText()));
            return;
        }
        mediumBytes = image.sizeBytes();
        // Keyed by path: adding the same file again replaces its facts and appends another row.
        imageFacts_[path] = image.imageFacts();
        // A map beside the image that cannot serve would let the scans take its bad
        // areas for zeros, and a damaged image holds less than it says: the user hears of
        // it once, here.
        if (!image.rescueMapError().empty()) {
            window().prompter().message(
                this, QString::fromStdString(kRescueMapUnusedText + image.rescueMapError()));
        }
        if (!image.imageFacts().damage.empty())
            window().prompter().message(this, QString::fromStdString(image.imageFacts().damage));
    }
    std::string cutShort;
    if (std::optional<VolumeRow> row = volumeOfImage(path, &cutShort)) {
        // A cut-short image of one volume is named here, as a cut-short disk's partition
        // row is on the partition list.
        if (!cutShort.empty())
            window().prompter().message(
                this, QString::fromStdString("Warning: the image is cut short: " + cutShort));
        // The new row goes last under the volumes heading, the child selected just below.
        volumes_.push_back(*row);
        addVolumeItem(volumes_.size() - 1);
        tree_->setCurrentItem(volumesItem_->child(volumesItem_->childCount() - 1));
        return;
    }
    PhysicalDrive drive;
    // The number is the index this drive will have in drives_.
    drive.number = static_cast<int>(drives_.size());
    drive.devicePath = path;
    drive.text = path;
    // Sectors come from the size the image records: a medium of 1,048,576 bytes gives 2048.
    drive.sectorCount = mediumBytes / 512;
    drives_.push_back(drive);
    addDriveItem(drives_.size() - 1);
    tree_->setCurrentItem(drivesItem_->child(drivesItem_->childCount() - 1));
}

// A row whose path has no recorded facts shows empty text, which hides the label.
void Physical_DriveDialog::showImageDetails() {
    const VolumeRow* volume = selectedVolume();
    const std::string path = volume != nullptr ? volume->volumeText : selectedDrivePath();
    auto found = imageFacts_.find(path);
    const QString text = found != imageFacts_.end() ? imageFactsText(found->second) : QString();
    imageDetails_->setText(text);
    imageDetails_->setVisible(!text.isEmpty());
}

const VolumeRow* Physical_DriveDialog::selectedVolume() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr || item->data(0, kKindRole).toInt() != kVolumeItem)
        return nullptr;
    // at() throws rather than reading past the vector; indexes stay valid because rows are only
    // ever appended.
    return &volumes_.at(item->data(0, kIndexRole).toULongLong());
}

std::string Physical_DriveDialog::selectedDrivePath() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr || item->data(0, kKindRole).toInt() != kDriveItem)
        return {};
    return drives_.at(item->data(0, kIndexRole).toULongLong()).devicePath;
}

void Physical_DriveDialog::onNext() {
    // The reader is replaced before the next page is built, so that page starts from a fresh one.
    window().replaceReader();
    window().state().previousPageId = kDrivePageId;
    QTreeWidgetItem* item = tree_->currentItem();
    // The parent heading decides the kind; trimmed() strips the leading spaces, so "     VOLUMES:"
    // compares as "VOLUMES:". A heading row itself has no parent and falls to the last branch.
    QString heading = item && item->parent() ? item->parent()->text(0).trimmed() : QString();
    if (heading == "VOLUMES:") {
        if (stopsForAccess(selectedVolume()->volumeText, selectedVolume()->unreadable))
            return;
        window().state().isVolumeSelected = true;
        window().showPage(new VolumeOperations(window(), *selectedVolume()));
    } else if (heading == "PHYSICAL DRIVES:") {
        const PhysicalDrive& drive = drives_.at(item->data(0, kIndexRole).toULongLong());
        if (stopsForAccess(drive.devicePath, drive.unreadable))
            return;
        window().state().isVolumeSelected = false;
        window().showPage(new DriveParsingModes(window(), selectedDrivePath()));
    } else {
        message(kSelectVolumeOrDriveText);
    }
}

}  // namespace lazarine::app
