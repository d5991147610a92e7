// Renders every wizard page to a PNG file, offscreen: lazarine_screenshots OUTPUT_FOLDER.

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/advance_options.h"
#include "app/drive_page.h"
#include "app/drive_parsing_modes.h"
#include "app/main_window.h"
#include "app/parce_mode_ntfs_dlg.h"
#include "app/populate_drive_dlg.h"
#include "app/raw_recovery_dialog.h"
#include "app/volume_operations.h"
#include "app/volume_scan_dlg.h"
#include "gui/gui_support.h"
#include "raw/signature_record.h"
#include "support/fixture.h"
#include "ui/check_list_ctrl.h"
#include "ui/cx_html_tree.h"
#include "ui/preview_pane.h"
#include "ui/rate_label.h"
#include "ui/thumbnail_view.h"

using namespace lazarine;
using namespace lazarine::app;
using namespace lazarine::testing;

namespace {

// Set once in main from the first argument, or "screenshots" when none is given; shoot and
// shootDialog both build their PNG paths inside it.
QString outputFolder;

// A predicate that never holds turns waitUntil into a plain 150 ms pause, so queued layout, paint
// and signal work is handled before the grab. The path is printed on stdout even when the save
// fails; in that case stderr also gets the error.
void shoot(MainWindow& window, const char* name) {
    waitUntil([] { return false; }, 150);
    QString path = QDir(outputFolder).filePath(QString(name) + ".png");
    if (!window.grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::printf("%s\n", qPrintable(path));
}

// Looks only two levels deep: first a top-level row whose column 0 text equals heading, then a
// direct child of that row with the given text. The first match wins, and nullptr comes back when
// either level has no match.
QTreeWidgetItem* findChild(QTreeWidget* tree, const QString& heading, const QString& text) {
    for (int h = 0; h < tree->topLevelItemCount(); ++h) {
        QTreeWidgetItem* head = tree->topLevelItem(h);
        if (head->text(0) != heading)
            continue;
        for (int i = 0; i < head->childCount(); ++i)
            if (head->child(i)->text(0) == text)
                return head->child(i);
    }
    return nullptr;
}

// A picture worth previewing: a sunset over the sea, as PNG bytes.
std::string sunsetPng() {
    // The image is 640 by 400: the sky fills rows 0 to 259 and the sea fills rows 260 to 399. The
    // sun is centred at y 250 with radius 60, so it reaches row 310. The sea is painted after it
    // and covers rows 260 to 310, leaving only the sun's upper part showing.
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 260);
    sky.setColorAt(0, QColor(0x2B, 0x1B, 0x5A));
    sky.setColorAt(0.6, QColor(0xE8, 0x6A, 0x3C));
    sky.setColorAt(1, QColor(0xFB, 0xC3, 0x5E));
    painter.fillRect(0, 0, 640, 260, sky);
    painter.setBrush(QColor(0xFF, 0xE0, 0x8A));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(320, 250), 60, 60);
    QLinearGradient sea(0, 260, 0, 400);
    sea.setColorAt(0, QColor(0x1D, 0x4E, 0x89));
    sea.setColorAt(1, QColor(0x0B, 0x1F, 0x3A));
    painter.fillRect(0, 260, 640, 140, sea);
    // Painting is ended before the image is encoded, so every fill is already in the pixels that
    // are saved.
    painter.end();
    QByteArray data;
    // The buffer writes straight into data. toStdString keeps the full byte count, so zero bytes
    // inside the PNG survive.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data.toStdString();
}

// Files of the memory volume beyond its fixed ones: pictures, a text, sizes to sort.
void addHolidayFiles(MemoryParser& p) {
    // 24 * 3600 = 86400 seconds. The day counts from daysFromCivil are multiplied by it to give
    // the time values passed to addFile.
    const int64_t day = 24 * 3600;
    // The returned id becomes the parent of the four files added below.
    EntryId pictures = p.addFile("Pictures", kRootEntry, {}, false, std::nullopt, true);
    p.addFile("sunset.png", pictures, sunsetPng(), false, daysFromCivil(2024, 8, 14) * day);
    // The same PNG bytes followed by 900000 zero bytes, which makes beach.png by far the largest
    // file; the size sort later puts it at the top.
    p.addFile("beach.png", pictures, sunsetPng() + std::string(900000, '\0'), true,
              daysFromCivil(2023, 7, 2) * day);
    p.addFile("readme.txt", pictures,
              "Holiday pictures 2024\n"
              "=====================\n\n"
              "sunset.png   the last evening at the harbour\n"
              "beach.png    the bay, seen from the lighthouse\n"
              "notes.txt    where we stayed and what we ate\n\n"
              "Copy them to the family album before the card is formatted.\n",
              false, daysFromCivil(2024, 8, 20) * day);
    // 12000 copies of one letter give a file of a known size that falls between the others when
    // the list is sorted.
    p.addFile("notes.txt", pictures, std::string(12000, 'n'), true,
              daysFromCivil(2022, 12, 30) * day);
}

// Shows a modal dialog of the window, saves its picture and closes it.
void shootDialog(const std::function<void()>& open, const char* name) {
    // The timer is armed before open() is called, because open() runs the dialog's modal loop and
    // does not return until that dialog closes. After 300 ms, inside that loop, the timer grabs
    // whatever widget is then modal, saves it and closes it, which lets open() return. If no modal
    // widget exists by then, nothing is saved or printed. name is captured as a pointer, and every
    // caller passes a string literal.
    QTimer::singleShot(300, [name] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr)
            return;
        QString path = QDir(outputFolder).filePath(QString(name) + ".png");
        dialog->grab().save(path);
        std::printf("%s\n", qPrintable(path));
        dialog->close();
    });
    open();
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless the caller chose another one, so the run needs no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // mkpath also creates any missing parent folders, so a nested output path works.
    outputFolder = argc > 1 ? argv[1] : "screenshots";
    QDir().mkpath(outputFolder);

    // Only the first listed drive points at a real file, the fixture disk image. The second drive
    // is a plain device path that is marked unreadable.
    std::string disk = fixtureImage("mbr-disk.img").string();
    DriveSource source;
    source.drives = [disk] {
        PhysicalDrive a;
        a.devicePath = disk;
        a.text = "Samsung SSD 870 EVO 1TB";
        a.sectorCount = 1953525168;
        PhysicalDrive b;
        b.devicePath = "/dev/sdb";
        b.text = "WDC WD20EZRZ-00Z5HB0";
        b.sectorCount = 3907029168;
        b.unreadable = "Permission denied";  // drawn with a lock
        return std::vector<PhysicalDrive>{a, b};
    };
    // Three volume rows are shown under the volumes heading; the "/media/usb" row is the one
    // selected later.
    source.volumes = [] {
        VolumeRow home{"extX", "/home", "/dev/sda2", "921600  MB", 0, 1887436800};
        VolumeRow windows{"NTFS", "/mnt/windows", "/dev/sdb1", "476940  MB", 0, 976773120};
        VolumeRow stick{"MEMFS", "/media/usb", "/dev/sdc1", "14910  MB", 0, 30535680};
        return std::vector<VolumeRow>{home, windows, stick};
    };
    ScriptedPrompter prompter;
    // memoryBackends is handed this pointer variable. holdSave, saveCalls and scanSteps are read
    // through it later, so it must be set by the time a scan has run.
    MemoryParser* parser = nullptr;
    MainWindow window(prompter, source, memoryBackends(parser, nullptr, addHolidayFiles));
    // quit is replaced by a lambda that ignores its exit code, and the run ends through
    // endApplication at the bottom.
    window.quit = [](int) {};
    window.show();

    // The cast is not checked: the first page shown must be the drive page.
    auto* drives = dynamic_cast<Physical_DriveDialog*>(window.currentPage());
    drives->tree()->setCurrentItem(
        findChild(drives->tree(), kDrivesHeading, "Samsung SSD 870 EVO 1TB"));
    shoot(window, "1-drive-page");
    // An E01 with its recorded hashes and case notes under the list.
    drives->addImage(fixtureImage("gpt-disk.E01").string());
    shoot(window, "1-drive-page-e01");
    drives->tree()->setCurrentItem(
        findChild(drives->tree(), kDrivesHeading, "Samsung SSD 870 EVO 1TB"));
    // Each dialog shot goes through shootDialog, since these calls block until their dialog
    // closes.
    shootDialog([&] { window.showHelp(); }, "0-help");
    shootDialog([&] { window.showAbout(); }, "0-about");
    // Message boxes as the program shows them.
    ui::DialogPrompter dialogs;
    shootDialog(
        [&] {
            // The message text is passed exactly as the program words it, spelling included.
            dialogs.ask(&window,
                        "number of files found inside this folder = 1204 .do u want to "
                        "continue dumping these files..?\nTotal size: 2.41 GB",
                        ui::Prompter::Icon::Question);
        },
        "0-question");
    shootDialog([&] { dialogs.ask(&window, kNothingFoundQuestion, ui::Prompter::Icon::Question); },
                "0-nothing-found");
    // A save from a cut-short image: the counts, and the many failed names kept in the
    // details area, where they cannot push the box off the screen.
    shootDialog(
        [&] {
            // Sixty lines numbered IMG_4001 to IMG_4060 (4000 + i). trimmed() then drops the final
            // newline.
            QString details;
            for (int i = 1; i <= 60; ++i) {
                details += QString(
                               "/home/me/out/DCIM/100CANON/IMG_%1.JPG: the data could not be "
                               "read from the volume\n")
                               .arg(4000 + i);
            }
            dialogs.warning(&window, ui::kWarningTitle,
                            "work done\nsaved 412 files, 2 saved with unreadable parts, 60 failed",
                            details.trimmed());
        },
        "0-save-warning");
    // The signature editor refusing a start signature that is not hexadecimal bytes.
    shootDialog(
        [&] {
            // A start signature that is not hexadecimal bytes makes recordFromEditor fill in
            // error. Its return value is ignored, and only the error text is shown.
            raw::EditorFields fields;
            fields.extension = "txt";
            fields.startSignature = "zz,hello";
            std::string error;
            raw::recordFromEditor(fields, 0, error);
            dialogs.message(&window, QString::fromStdString(error),
                            ui::Prompter::Icon::Information);
        },
        "0-signature-editor-refusal");
    // Before a save: the deleted FAT names that lost their first letter, to fill in.
    shootDialog(
        [&] {
            // Each name starts with "_" where its first letter was lost, as the box expects.
            dialogs.editNames(&window, kFillFirstLettersText,
                              {"_ONFIG.SYS", "_UTOEXEC.BAT", "_ETUP.LOG", "_EMO.TXT"});
        },
        "0-fill-first-letters");
    shootDialog(
        [&] {
            dialogs.message(&window, "invalid handle ...\nPermission denied",
                            ui::Prompter::Icon::Information);
        },
        "0-message");

    // The SSD row is still selected, so Next leads to the parsing modes page.
    drives->nextButton()->click();
    auto* modes = dynamic_cast<DriveParsingModes*>(window.currentPage());
    // Custom setting is ticked only after Advanced is chosen. Standard is then restored, so the
    // next Next opens the partition list and not the disk search.
    modes->advanceScan()->click();
    modes->customSetting()->setChecked(true);
    shoot(window, "2-drive-parse-mode-page");
    modes->standardScan()->click();

    modes->nextButton()->click();
    auto* list = dynamic_cast<PopulateDriveDlg*>(window.currentPage());
    // setCurrentItem does not emit itemClicked, so the signal is emitted by hand to make the page
    // react as if the row were clicked.
    list->volumeList()->setCurrentItem(list->volumeList()->topLevelItem(2));
    list->customSettings()->setChecked(true);
    emit list->volumeList()->itemClicked(list->volumeList()->topLevelItem(2), 0);
    shoot(window, "3-partition-list-page");
    list->backButton()->click();

    // After a disk search: "Add Custom Volume" and a custom row.
    modes->advanceScan()->click();
    // Advanced without custom settings makes Next start a disk search. "Add Custom Volume" becomes
    // enabled once that search ends, and the wait allows up to 60 s for it.
    modes->customSetting()->setChecked(false);
    modes->nextButton()->click();
    auto* search = dynamic_cast<PopulateDriveDlg*>(window.currentPage());
    waitUntil([&] { return search->addCustomButton()->isEnabled(); }, 60000);
    search->addCustomButton()->click();
    shoot(window, "3b-partition-search-done");
    search->backButton()->click();
    // Standard is restored before going back, so later Next clicks from the drive page take the
    // standard path.
    modes->standardScan()->click();
    modes->backButton()->click();

    // Choosing a volume rather than a drive makes Next open the volume information page, followed
    // by the recovery mode page.
    drives->tree()->setCurrentItem(findChild(drives->tree(), kVolumesHeading, "/media/usb"));
    drives->nextButton()->click();
    shoot(window, "4-volume-information-page");
    window.currentPage()->nextButton()->click();
    auto* recovery = dynamic_cast<ParceModeNtfsDlg*>(window.currentPage());
    recovery->advanced()->click();
    shoot(window, "5-recovery-mode-page");
    recovery->standard()->click();

    // A FAT volume offers "Is Drive Formated..?" with Advanced.
    VolumeRow fat{"FAT32", "/media/camera", "/dev/sdd1", "30436  MB", 0, 0};
    // The page is built straight from a FAT32 row, since only FAT volumes show "drive formatted".
    // goBack then returns to the recovery page that was current before it.
    auto* fatModes = new ParceModeNtfsDlg(window, fat);
    window.showPage(fatModes);
    fatModes->advanced()->click();
    fatModes->driveFormatted()->setChecked(true);
    shoot(window, "5b-recovery-mode-page-fat");
    window.goBack();

    // Standard mode was restored above, so Next opens the scan page. The wait uses waitUntil's
    // default limit.
    recovery->nextButton()->click();
    auto* scan = dynamic_cast<VolumeScanDlg*>(window.currentPage());
    waitUntil([&] { return !scan->scanRunning(); });
    const ResultTree& model = scan->tree()->model();
    // The loop keeps the last valid item named "docs". If there is none, docs stays kNoItem.
    ItemId docs = kNoItem;
    for (ItemId id = 0; id < model.size(); ++id)
        if (model.valid(id) && model.item(id).text == "docs")
            docs = id;
    scan->tree()->viewItem(docs)->setExpanded(true);
    scan->tree()->setCurrentItem(scan->tree()->viewItem(docs));
    scan->fillList(docs);
    // Ticks the first row of the folder's list so the shot shows a checked file.
    scan->list()->toggleRow(0);
    shoot(window, "6-scan-page");

    // The preview: a picture, then a text; the list sorted by size, largest first.
    ItemId pictures = kNoItem;
    for (ItemId id = 0; id < model.size(); ++id)
        if (model.valid(id) && model.item(id).text == "Pictures")
            pictures = id;
    scan->tree()->viewItem(pictures)->setExpanded(true);
    scan->tree()->setCurrentItem(scan->tree()->viewItem(pictures));
    scan->fillList(pictures);
    ui::CCheckListCtrl* files = scan->list();
    // The first click sorts column 4 one way and the second click reverses it, giving the largest
    // first.
    files->sortByColumnClick(4);
    files->sortByColumnClick(4);
    scan->tree()->setCheck(pictures, true);
    // listRow finds the row by its name, so the order set by the sort does not matter here.
    files->setCurrentItem(files->topLevelItem(listRow(*files, "sunset.png")));
    shoot(window, "6c-scan-page-preview-picture");
    files->setCurrentItem(files->topLevelItem(listRow(*files, "readme.txt")));
    shoot(window, "6d-scan-page-preview-text");
    scan->deletedOnly()->setChecked(true);
    shoot(window, "6e-scan-page-deleted-only");
    scan->deletedOnly()->setChecked(false);
    // The pictures as thumbnails, then the hex view of one with a find.
    scan->thumbnailsBox()->setChecked(true);
    // The wait ends once the thumbnail view has no pending picture, meaning nextPending is
    // negative.
    waitUntil([&] { return scan->thumbnails()->nextPending() < 0; });
    shoot(window, "6f-scan-page-thumbnails");
    scan->thumbnailsBox()->setChecked(false);
    files->setCurrentItem(files->topLevelItem(listRow(*files, "beach.png")));
    // beach.png begins with the same PNG bytes as sunset.png, so these bytes are found in its hex
    // view.
    scan->preview()->findField()->setText("49 44 41 54");
    scan->preview()->findNext(scan->preview()->findField()->text());
    shoot(window, "6g-scan-page-hex-find");
    scan->tree()->setCheck(pictures, false);
    scan->tree()->setCurrentItem(scan->tree()->viewItem(docs));
    scan->fillList(docs);

    // Saving: the per-file status, the size label, the progress and Stop.
    prompter.folders.push_back(QDir::tempPath() + "/lazarine-screenshots-save");
    // holdSave keeps the save in progress so the shot shows it running. saveCalls is read before
    // the click, because previewing may already have counted calls; only a call made after the
    // click ends the wait.
    parser->holdSave = true;
    const int previewed = parser->saveCalls.load();
    scan->saveButton()->click();
    waitUntil([&] { return parser->saveCalls.load() > previewed; });
    shoot(window, "8-scan-page-saving");
    parser->holdSave = false;
    waitUntil([&] { return !scan->saveRunning(); });
    // Done: the button that opens the output folder.
    shoot(window, "8b-scan-page-saved");

    // Search results: every match with its path, ticked where the tree has it ticked
    // (the folder docs).
    scan->tree()->setCheck(docs, true);
    // The search text gives two name patterns separated by "|".
    scan->searchField()->setText("txt|jpg");
    scan->searchButton()->click();
    waitUntil([&] { return !scan->searchRunning(); });
    shoot(window, "9-scan-page-search");

    // A real FAT32 volume image: deleted items in red, the FAT column texts, recycled
    // files under their original names.
    scan->backButton()->click();
    // Three Back clicks lead from the scan page through the mode and information pages to the
    // drive page. The added FAT32 image then follows the same Next path as before.
    recovery->backButton()->click();
    window.currentPage()->backButton()->click();
    drives->addImage(fixtureImage("fat32-volume.img").string());
    drives->nextButton()->click();
    window.currentPage()->nextButton()->click();
    window.currentPage()->nextButton()->click();
    auto* fatScan = dynamic_cast<VolumeScanDlg*>(window.currentPage());
    waitUntil([&] { return !fatScan->scanRunning(); }, 60000);
    {
        ui::CXHtmlTree* tree = fatScan->tree();
        const ResultTree& fatModel = tree->model();
        // The children list is copied into top, and each text is copied as well, because expanding
        // adds items to the model while the loop runs.
        ItemId root = fatModel.topLevel().empty() ? kNoItem : fatModel.topLevel()[0];
        std::vector<ItemId> top;
        if (fatModel.valid(root))
            top = fatModel.item(root).children;
        for (ItemId id : top) {
            // Expanding adds items to the model: its texts are copied, not referred to.
            std::string text = fatModel.item(id).text;
            if (text == "docs" || text == "Old Projects" || text == "$RECYCLE.BIN")
                tree->viewItem(id)->setExpanded(true);
            if (text == "docs") {
                tree->setCurrentItem(tree->viewItem(id));
                fatScan->fillList(id);
            }
        }
        // Ticks the second row of the docs list.
        fatScan->list()->toggleRow(1);
    }
    shoot(window, "6b-scan-page-fat32");
    fatScan->backButton()->click();

    // The advanced input page once its search has ended, on real volume images.
    auto advancedPage = [&](const char* image, const char* name, int entry) {
        // Steps back one page at a time until the drive page is current, whatever page the
        // previous call ended on.
        while (window.currentPage() != drives)
            window.currentPage()->backButton()->click();
        drives->addImage(fixtureImage(image).string());
        drives->nextButton()->click();
        window.currentPage()->nextButton()->click();
        auto* modePage = dynamic_cast<ParceModeNtfsDlg*>(window.currentPage());
        modePage->advanced()->click();
        // The "drive formatted" box is ticked only where the page shows it.
        if (!modePage->driveFormatted()->isHidden())
            modePage->driveFormatted()->setChecked(true);
        modePage->nextButton()->click();
        auto* advanced = dynamic_cast<advanceOptions*>(window.currentPage());
        waitUntil([&] { return !advanced->searchRunning(); }, 60000);
        // The entry index is chosen per image: 0 for NTFS and exFAT, 1 for FAT16.
        advanced->entries()->setCurrentIndex(entry);
        // exFAT: the re-formatted volume's old cluster shift.
        if (int at = advanced->sectorsPerCluster()->findText("3");
            at > 0 && !advanced->heapOffsets()->isHidden())
            advanced->sectorsPerCluster()->setCurrentIndex(at);
        shoot(window, name);
    };
    advancedPage("ntfs-volume.img", "5c-advanced-input-page-ntfs", 0);
    advancedPage("fat16-reformatted.img", "5d-advanced-input-page-fat16", 1);
    advancedPage("exfat-reformatted.img", "5e-advanced-input-page-exfat", 0);
    while (window.currentPage() != drives)
        window.currentPage()->backButton()->click();

    // The raw recovery page carving the fixture card: held inside a find halfway, with
    // the finds so far listed, then done, with a category ticked and listed.
    {
        // The new reader is opened on the carving image before the page is built, so the page
        // works on that image.
        window.replaceReader();
        window.state().currentReader->Open(fixtureImage("carving-card.img").string());
        VolumeRow card{"RAW", "", "carving-card.img", "36  MB", 0, 73728};
        auto* raw = new RawRecoveryDialog(window, card);
        window.showPage(raw);
        // The signature file is taken from the path field rather than from the built-in defaults.
        raw->loadDefaults()->setChecked(false);
        raw->path()->setText(LAZARINE_DEFAULT_SIGNATURES);
        std::atomic<int> seen{0};
        std::atomic<bool> release{false};
        // The observer blocks while the GUI thread keeps waiting and shooting, so it cannot be
        // running on the GUI thread; that is why seen and release are atomic. Only the twelfth
        // find blocks, and it waits at most 20 s or until release is set.
        raw->setFindObserver([&](const raw::CarveFind&) {
            if (++seen != 12)
                return;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        raw->parseButton()->click();
        waitUntil([&] { return seen.load() >= 12; });
        // A further 300 ms pause gives the list time to show the finds made so far.
        waitUntil([] { return false; }, 300);
        shoot(window, "10-raw-recovery-running");
        // Setting release lets the blocked observer return so carving can finish.
        release = true;
        waitUntil([&] { return !raw->running(); }, 60000);
        QTreeWidgetItem* root = raw->tree()->topLevelItem(0);
        // The root may be missing, which the loop checks. Every category whose name starts with
        // "Images" is expanded, ticked and listed; if several match, the last one stays listed.
        for (int c = 0; root && c < root->childCount(); ++c) {
            QTreeWidgetItem* node = root->child(c);
            if (!node->text(0).startsWith("Images"))
                continue;
            node->setExpanded(true);
            node->setCheckState(0, Qt::Checked);
            raw->tree()->setCurrentItem(node);
            raw->showFinds(raw->tree()->itemId(node));
            raw->list()->setCurrentCell(0, 0);  // its preview
        }
        shoot(window, "10b-raw-recovery-page");
        raw->thumbnailsBox()->setChecked(true);
        waitUntil([&] { return raw->thumbnails()->nextPending() < 0; });
        shoot(window, "10c-raw-recovery-thumbnails");
        raw->thumbnailsBox()->setChecked(false);
        raw->backButton()->click();
    }

    // The scan page while its job runs: the run-control buttons and the progress bar.
    VolumeRow slow{"MEMFS", "/media/usb", "/dev/sdc1", "14910  MB", 0, 0};
    // The page is built directly with an empty ScanRequest, and the parser is given a million
    // steps so the scan is still running when it is shot.
    ScanSelection selection{slow, 1};
    auto* running = new VolumeScanDlg(window, selection, ScanRequest{});
    window.showPage(running);
    parser->scanSteps = 1000000;
    // The scan first waits until at least one step is done. It then waits up to 5 s for the rate
    // text and a further 600 ms before pausing, so the shot shows a steady frame.
    waitUntil([&] { return parser->stepsDone.load() > 0; });
    // Long enough for the rate and the time left to be known.
    waitUntil([&] { return !running->rateLabel()->text().isEmpty(); }, 5000);
    waitUntil([] { return false; }, 600);
    running->pauseJob();
    shoot(window, "7-scan-page-running");
    // Stopped part way: the page says so, and the bar stays where the scan stopped.
    running->resumeJob();
    running->stopJob();
    waitUntil([&] { return !running->scanRunning(); }, 10000);
    shoot(window, "7b-scan-page-stopped");
    // The window is ended explicitly, since quit was replaced with a no-op. main returns 0 even
    // when some shots failed to save.
    window.endApplication();
    return 0;
}
