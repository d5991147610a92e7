// The wizard's page chain and the enabling and hiding rules of its pages.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/advance_options.h"
#include "app/drive_page.h"
#include "app/drive_parsing_modes.h"
#include "app/main_window.h"
#include "app/parce_mode_ntfs_dlg.h"
#include "app/populate_drive_dlg.h"
#include "app/raw_recovery_dialog.h"
#include "app/volume_operations.h"
#include "app/volume_scan_dlg.h"
#include "core/display_format.h"
#include "gui/gui_support.h"
#include "support/fixture.h"
#include "support/test_bytes.h"
#include "ui/sector_edit.h"

namespace lazarine::testing {
namespace {

using namespace lazarine::app;

// One MBR partition row: type byte, first sector and sector count.
struct MbrEntry {
    uint8_t type;
    uint32_t start;
    uint32_t count;
};

// A sparse disk image whose MBR holds `entries`.
std::filesystem::path writeMbrImage(const std::string& name, const std::vector<MbrEntry>& entries) {
    std::filesystem::path path = fixtureTempDir() / name;
    std::vector<uint8_t> mbr(512, 0);
    // Entry i starts at byte 446 + 16 * i of the MBR table: the type at byte 4, the first sector
    // at bytes 8 to 11 and the count at 12 to 15, least significant byte first; a start of 2048 is
    // written 00 08 00 00.
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = mbr.data() + 446 + 16 * i;
        e[4] = entries[i].type;
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<uint8_t>(entries[i].start >> (8 * b));
            e[12 + b] = static_cast<uint8_t>(entries[i].count >> (8 * b));
        }
    }
    // The MBR boot signature closes the sector.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    {
        // The stream lives in its own block, so it is closed and flushed before the file is
        // resized.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(mbr.data()), 512);
    }
    // 256 MiB is 268435456 bytes, or 524288 sectors of 512; the rest of the file stays sparse and
    // reads as zeros.
    std::filesystem::resize_file(path, 256ull << 20);
    return path;
}

// "MEMFS" makes memoryBackends send the scan of this volume to a MemoryParser.
VolumeRow memVolume() {
    VolumeRow row;
    row.fileSystem = "MEMFS";
    row.rootPath = "/mnt/mem";
    row.volumeText = "/dev/mem-volume";
    row.sizeText = "100  MB";
    return row;
}

// Fixture with a window whose drive source lists the given drives and two volumes, NTFS then
// MEMFS, and whose scans of the MEMFS volume run in memory. lastParser and lastRequest show the
// most recent scan, and quit codes are collected instead of ending the run.
class Wizard : public ::testing::Test {
protected:
    explicit Wizard(std::vector<PhysicalDrive> drives = {}) {
        DriveSource source;
        // The drives are copied into the lambda, which then outlives the constructor's argument.
        source.drives = [drives] { return drives; };
        source.volumes = [] {
            VolumeRow ntfs;
            ntfs.fileSystem = "NTFS";
            ntfs.rootPath = "/mnt/win";
            ntfs.volumeText = "/dev/sdz1";
            ntfs.sizeText = "512000  MB";
            return std::vector<VolumeRow>{ntfs, memVolume()};
        };
        window = std::make_unique<MainWindow>(prompter, source,
                                              memoryBackends(lastParser, &lastRequest));
        // Each exit request is recorded with its code, so a test can check that none was made.
        window->quit = [this](int code) { quitCodes.push_back(code); };
    }

    template <typename Page>
    Page* current() const {
        // Returns null when the current page is of another type.
        return dynamic_cast<Page*>(window->currentPage());
    }
    Physical_DriveDialog* drivePage() const {
        // The drive page stays at the front of the page list whatever page is showing.
        return dynamic_cast<Physical_DriveDialog*>(window->pages().front());
    }
    // Selects the drive-page item with `text` below `heading`.
    void selectItem(const char* heading, const QString& text) {
        QTreeWidget* tree = drivePage()->tree();
        for (int h = 0; h < tree->topLevelItemCount(); ++h) {
            QTreeWidgetItem* head = tree->topLevelItem(h);
            if (head->text(0) != heading)
                continue;
            for (int i = 0; i < head->childCount(); ++i) {
                if (head->child(i)->text(0) == text) {
                    tree->setCurrentItem(head->child(i));
                    return;
                }
            }
        }
        // FAIL returns from this function only; the calling test goes on, having already failed.
        FAIL() << "no item " << text.toStdString();
    }

    ScriptedPrompter prompter;
    MemoryParser* lastParser = nullptr;
    ScanRequest lastRequest;
    std::unique_ptr<MainWindow> window;
    std::vector<int> quitCodes;
};

// `lazarine IMAGE` with an image that cannot be read opens its window and names the reason
// there (the message box then waits for the user), rather than ending at once.
TEST(WizardStart, AnUnreadableImageOpensTheWindowAndSaysWhy) {
    // Runs the real program in a shell with the offscreen platform and a 3 s timeout, keeping its
    // error output in a file.
    const std::filesystem::path runtime = fixtureTempDir() / "start-runtime";
    std::filesystem::create_directories(runtime);
    const std::filesystem::path err = fixtureTempDir() / "start-unreadable.err";
    const std::string line = "XDG_RUNTIME_DIR='" + runtime.string() +
                             "' QT_QPA_PLATFORM=offscreen timeout 3 '" LAZARINE_GUI_PROGRAM
                             "' /nonexistent/disk.img 2>'" +
                             err.string() + "'";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status of 124 from timeout means the program was still running when it was ended, as
    // a window waiting for the user would be.
    EXPECT_EQ(WEXITSTATUS(status), 124) << "the program ended before the user could see why";
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The reason is meant for the window, so it must not appear in the error output.
    EXPECT_EQ(said.find("cannot read"), std::string::npos) << said;
}

TEST_F(Wizard, DrivePageListsBothHeadingsAndNeedsAnItemBelowOne) {
    QTreeWidget* tree = drivePage()->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), kVolumesHeading);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), kDrivesHeading);
    // The volumes are listed from the last found to the first.
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "/mnt/mem");
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0), "/mnt/win");
    EXPECT_EQ(window->windowTitle(), ui::kApplicationTitle);

    // Next with nothing selected, then Next with only a heading selected, each give the same
    // message.
    drivePage()->nextButton()->click();
    tree->setCurrentItem(tree->topLevelItem(0));
    drivePage()->nextButton()->click();
    EXPECT_EQ(prompter.messages, (std::vector<std::string>(2, kSelectVolumeOrDriveText)));
    // Neither click added a page.
    EXPECT_EQ(window->pages().size(), 1u);
}

TEST_F(Wizard, VolumePathAndBackShowPagesAsTheyWereLeft) {
    selectItem(kVolumesHeading, "/mnt/mem");
    drivePage()->nextButton()->click();
    auto* info = current<VolumeOperations>();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(window->state().isVolumeSelected);
    EXPECT_EQ(window->state().previousPageId, kDrivePageId);
    EXPECT_EQ(info->previousPageId(), kDrivePageId);
    EXPECT_EQ(info->findChild<QLabel*>("volumeFileSystem")->text(), "MEMFS");
    EXPECT_EQ(info->findChild<QLabel*>("volumeSize")->text(), "100  MB");
    EXPECT_NE(window->state().currentReader, nullptr);

    info->nextButton()->click();
    auto* modes = current<ParceModeNtfsDlg>();
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->previousPageId(), kVolumeInfoPageId);
    // Deep is chosen so that the test can check it is still chosen after coming back.
    modes->deep()->click();
    modes->nextButton()->click();
    auto* scan = current<VolumeScanDlg>();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->previousPageId(), kRecoveryModePageId);
    // The default wait of 10 s is enough for the scan of the small memory volume.
    ASSERT_TRUE(waitUntil([&] { return !scan->scanRunning(); }));
    EXPECT_TRUE(scan->backButton()->isEnabled());

    scan->backButton()->click();
    // Back shows the same page object, not a new one, with its choices kept.
    EXPECT_EQ(current<ParceModeNtfsDlg>(), modes);
    EXPECT_TRUE(modes->deep()->isChecked());
    // Standard, Advanced and Deep are modes 1, 2 and 3.
    EXPECT_EQ(modes->selection().recoveryMode, 3);
    modes->backButton()->click();
    EXPECT_EQ(current<VolumeOperations>(), info);
    info->backButton()->click();
    EXPECT_EQ(window->currentPage(), drivePage());
    // The drive page keeps its selection as well.
    EXPECT_EQ(drivePage()->tree()->currentItem()->text(0), "/mnt/mem");
}

TEST_F(Wizard, CloseAsksAndEndsOnlyOnYes) {
    // The first close is refused and the second accepted.
    prompter.answers = {false, true};
    window->close();
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions[0], kCloseQuestion);
    EXPECT_EQ(prompter.questionIcons[0], ui::Prompter::Icon::Question);
    EXPECT_TRUE(quitCodes.empty());
    window->close();
    EXPECT_EQ(quitCodes, (std::vector<int>{0}));
}

TEST_F(Wizard, EscapeAndEnterAskOnAnyPageBeforeEndingTheApplication) {
    // The window must be shown and active for the key clicks to reach its pages.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    selectItem(kVolumesHeading, "/mnt/mem");
    drivePage()->nextButton()->click();
    ASSERT_NE(current<VolumeOperations>(), nullptr);
    prompter.answers = {false};
    QTest::keyClick(window->currentPage(), Qt::Key_Escape);
    EXPECT_EQ(prompter.questions, (std::vector<std::string>{kCloseQuestion}));
    EXPECT_TRUE(quitCodes.empty());
    EXPECT_NE(current<VolumeOperations>(), nullptr);
    prompter.answers = {false};
    // Return on a page asks the same close question rather than acting as Next.
    QTest::keyClick(window->currentPage(), Qt::Key_Return);
    EXPECT_EQ(prompter.questions.size(), 2u);
    EXPECT_EQ(prompter.questions.back(), kCloseQuestion);
    EXPECT_TRUE(quitCodes.empty());
    prompter.answers = {true};
    QTest::keyClick(window->currentPage(), Qt::Key_Return);
    EXPECT_EQ(quitCodes, (std::vector<int>{0}));
}

TEST_F(Wizard, OpenDiskImageSortsImagesByTheirFirstSector) {
    // A disk with one partition row; the MBR marks it as a whole disk.
    std::filesystem::path disk = writeMbrImage("added-disk.img", {{0x83, 2048, 2048}});
    std::filesystem::path volume = fixtureTempDir() / "added-volume.img";
    {
        // A single boot sector written at the start of a 4 MiB file that begins as an NTFS boot
        // sector does.
        std::vector<uint8_t> boot(512, 0);
        const uint8_t head[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
        std::copy(std::begin(head), std::end(head), boot.begin());
        boot[11] = 0x00;
        boot[12] = 0x02;  // 512 bytes per sector
        boot[510] = 0x55;
        boot[511] = 0xAA;
        std::ofstream out(volume, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(boot.data()), 512);
    }
    std::filesystem::resize_file(volume, 4 << 20);

    // Each click takes the next queued path: first the disk, then the volume.
    prompter.files = {QString::fromStdString(disk.string()),
                      QString::fromStdString(volume.string())};
    auto* open = drivePage()->findChild<QPushButton*>("openImageButton");
    open->click();
    // The disk image goes under drives and the volume image under volumes.
    EXPECT_EQ(drivePage()->selectedDrivePath(), disk.string());
    open->click();
    ASSERT_NE(drivePage()->selectedVolume(), nullptr);
    EXPECT_EQ(drivePage()->selectedVolume()->fileSystem, "NTFS");
    EXPECT_EQ(drivePage()->selectedVolume()->volumeText, volume.string());
    // 4 << 20 is 4194304 bytes, shown as "4  MB".
    EXPECT_EQ(drivePage()->selectedVolume()->sizeText, "4  MB");
}

// "Copy to an image...": the selected source is copied with its rescue map beside the
// copy, and the copy takes its place in the list, selected, so that the scans read it.
TEST_F(Wizard, CopyToImageCopiesTheSelectionAndListsTheCopy) {
    auto* copy = drivePage()->findChild<QPushButton*>("copyToImageButton");
    ASSERT_NE(copy, nullptr);
    drivePage()->tree()->setCurrentItem(nullptr);
    copy->click();
    // With nothing selected the copy is refused with the same message as Next.
    EXPECT_TRUE(prompter.saw(kSelectVolumeOrDriveText));

    const std::filesystem::path source = fixtureImage("fat16-volume.img");
    const std::filesystem::path image = fixtureTempDir() / "copied-volume.img";
    // Removing the copy and its map from an earlier run keeps the existence checks meaningful.
    std::filesystem::remove(image);
    std::filesystem::remove(image.string() + ".map");
    drivePage()->addImage(source.string());
    prompter.newFiles = {QString::fromStdString(image.string())};
    prompter.forget();
    copy->click();
    // The copy runs in the background; its first message marks the end.
    ASSERT_TRUE(waitUntil([&] { return !prompter.messages.empty(); }));
    EXPECT_EQ(prompter.messages.front().rfind("copied ", 0), 0u) << prompter.messages.front();
    // The copy must match the source byte for byte.
    EXPECT_EQ(testing::fileBytes(image), testing::fileBytes(source));
    EXPECT_TRUE(std::filesystem::exists(image.string() + ".map"));
    ASSERT_NE(drivePage()->selectedVolume(), nullptr);
    EXPECT_EQ(drivePage()->selectedVolume()->volumeText, image.string());

    // A map beside an image that is no rescue map is named when the image is added.
    {
        std::ofstream map(image.string() + ".map", std::ios::trunc);
        map << "not a map\n";
    }
    prompter.forget();
    // The copy is added again, now with the junk map beside it.
    drivePage()->addImage(image.string());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].rfind(kRescueMapUnusedText, 0), 0u) << prompter.messages[0];
}

// An E01 is listed with the size of the disk it holds, and the page shows the hashes and
// case notes it records; a plain image shows none.
TEST_F(Wizard, AnE01ShowsItsRecordedHashesAndNotes) {
    // The manifest supplies the media size and recorded hashes, so the expected texts follow the
    // fixture.
    const nlohmann::json& entry = testing::manifestImage("gpt-disk.E01");
    drivePage()->addImage(fixtureImage("gpt-disk.E01").string());
    QTreeWidgetItem* item = drivePage()->tree()->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->parent()->text(0), kDrivesHeading);
    // The listed size is formatted from the manifest's media size, not the image file's size.
    EXPECT_EQ(item->text(1).toStdString(), sizeText(entry["mediaSize"].get<uint64_t>()));
    QLabel* details = drivePage()->imageDetails();
    EXPECT_FALSE(details->isHidden());
    const std::string text = details->text().toStdString();
    EXPECT_NE(text.find("EWF image"), std::string::npos) << text;
    EXPECT_NE(text.find("MD5 recorded: " + entry["recordedHashes"]["MD5"].get<std::string>()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Examiner: Fixture Maker"), std::string::npos) << text;
    EXPECT_NE(text.find("Case number: LAZ-2026-17"), std::string::npos) << text;

    drivePage()->addImage(fixtureImage("gpt-disk.img").string());
    // A plain image hides the details label again.
    EXPECT_TRUE(details->isHidden());
}

// A single volume's image that lost its end is named as cut short when it is added.
TEST_F(Wizard, ACutShortVolumeImageIsNamedWhenAdded) {
    const std::filesystem::path whole = fixtureImage("fat16-volume.img");
    const std::filesystem::path cut = fixtureTempDir() / "cut-fat16.img";
    std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
    // The copy keeps the first half of the volume's bytes.
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);
    prompter.forget();
    drivePage()->addImage(cut.string());
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].rfind("Warning: the image is cut short: ", 0), 0u)
        << prompter.messages[0];
    prompter.forget();
    drivePage()->addImage(whole.string());
    // The whole image gives no message at all.
    EXPECT_TRUE(prompter.messages.empty());
}

// A single volume's image reaches raw recovery from the recovery-mode page.
TEST_F(Wizard, RawRecoveryIsOfferedForASingleVolume) {
    // A card formatted again over its pictures.
    drivePage()->addImage(fixtureImage("carving-card.img").string());
    // The card image is added as a single volume, so Next leads to the volume information page.
    drivePage()->nextButton()->click();
    ASSERT_NE(current<VolumeOperations>(), nullptr);
    current<VolumeOperations>()->nextButton()->click();
    auto* modes = current<ParceModeNtfsDlg>();
    ASSERT_NE(modes, nullptr);
    EXPECT_FALSE(modes->raw()->isHidden());
    modes->raw()->click();
    EXPECT_FALSE(modes->standard()->isChecked());
    modes->nextButton()->click();
    auto* raw = current<RawRecoveryDialog>();
    ASSERT_NE(raw, nullptr);
    // Default signatures are turned off and the program's signature file is given as a path
    // instead.
    raw->loadDefaults()->setChecked(false);
    raw->path()->setText(LAZARINE_DEFAULT_SIGNATURES);
    raw->parseButton()->click();
    // The raw search runs in the background for up to 60 s and must find something on the card.
    ASSERT_TRUE(waitUntil([&] { return !raw->running(); }, 60000));
    ASSERT_NE(raw->engine(), nullptr);
    EXPECT_FALSE(raw->engine()->finds().empty());
}

// `lazarine IMAGE`: the image waits on the first page, selected, for Next.
TEST_F(Wizard, StartingWithAnImageAddsAndSelectsIt) {
    std::string disk = fixtureImage("ntfs-disk.img").string();
    // An image holding a partition table is listed under drives and leads to the parsing-mode
    // page.
    window->openImage(disk);
    QTreeWidgetItem* item = drivePage()->tree()->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0).toStdString(), disk);
    EXPECT_EQ(item->parent()->text(0), kDrivesHeading);
    drivePage()->nextButton()->click();
    ASSERT_NE(current<DriveParsingModes>(), nullptr);
    // Back returns to the drive page before the second image is added.
    current<DriveParsingModes>()->backButton()->click();

    std::string volume = fixtureImage("ntfs-volume.img").string();
    window->openImage(volume);
    item = drivePage()->tree()->currentItem();
    EXPECT_EQ(item->text(0).toStdString(), volume);
    EXPECT_EQ(item->parent()->text(0), kVolumesHeading);
    drivePage()->nextButton()->click();
    ASSERT_NE(current<VolumeOperations>(), nullptr);
    // A single-volume image goes to the volume information page, which shows its file system.
    EXPECT_EQ(current<VolumeOperations>()->findChild<QLabel*>("volumeFileSystem")->text(), "NTFS");
}

// Adds one MBR disk image to the listed drives and walks from it to its partition list.
class DriveWizard : public Wizard {
protected:
    // drives() runs in the base-class initializer before this object's members exist, which is why
    // it and the image path are static.
    DriveWizard() : Wizard(drives()) {}
    static std::vector<PhysicalDrive> drives() {
        // The first entry covers sectors 2048 to 206847, 204800 sectors or 100 MiB; the other two
        // are 2048 sectors, 1 MiB each, with one type the list does not know.
        image = writeMbrImage("three-partitions.img",
                              {{0x07, 2048, 204800}, {0x83, 206848, 2048}, {0x99, 208896, 2048}});
        PhysicalDrive d;
        d.devicePath = image.string();
        d.text = "Test Disk";
        return {d};
    }
    PopulateDriveDlg* openPartitionList() {
        selectItem(kDrivesHeading, "Test Disk");
        drivePage()->nextButton()->click();
        auto* modes = current<DriveParsingModes>();
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
        EXPECT_NE(modes, nullptr);
        if (modes == nullptr)
            return nullptr;
        EXPECT_EQ(modes->findChild<QLabel*>("selectedDrive")->text(),
                  "Currently Selected Drive :  " + QString::fromStdString(image.string()));
        modes->nextButton()->click();
        return current<PopulateDriveDlg>();
    }
    static inline std::filesystem::path image;
};

class LockedDriveWizard : public Wizard {
protected:
    LockedDriveWizard() : Wizard(drives()) {
        // The restart is replaced so that it records the device and reports success without
        // starting anything.
        window->restartElevated = [this](const std::string& device) {
            restarted.push_back(device);
            return true;
        };
    }
    static std::vector<PhysicalDrive> drives() {
        PhysicalDrive d;
        d.devicePath = "/dev/sdq";
        d.text = "Locked Disk";
        // The drive carries its read error, which the page shows.
        d.unreadable = "Permission denied";
        return {d};
    }
    std::vector<std::string> restarted;
};

// Three rounds of Next on a drive without read access: No, Yes with a failing restart, and Yes
// with a working one. None ends the program or leaves the drive page.
TEST_F(LockedDriveWizard, AnUnreadableDriveIsMarkedAndOffersACopyWithRightsOnItAlone) {
    selectItem(kDrivesHeading, "Locked Disk");
    QTreeWidgetItem* item = drivePage()->tree()->currentItem();
    // Column 2 marks the missing access; the tooltip holds the exact reason.
    EXPECT_EQ(item->text(2), kNoReadAccessText);
    EXPECT_NE(item->toolTip(0).indexOf("Permission denied"), -1) << item->toolTip(0).toStdString();

    // No: the page stays, nothing is started.
    prompter.answers = {false};
    drivePage()->nextButton()->click();
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions[0],
              restartElevatedQuestion("/dev/sdq", "Permission denied").toStdString());
    EXPECT_TRUE(restarted.empty());
    EXPECT_EQ(window->currentPage(), drivePage());
    EXPECT_TRUE(quitCodes.empty());

    // Yes, but pkexec does not start: said so, and this copy goes on.
    window->restartElevated = [](const std::string&) { return false; };
    prompter.answers = {true};
    drivePage()->nextButton()->click();
    EXPECT_TRUE(prompter.saw(kRestartFailedText));
    EXPECT_TRUE(quitCodes.empty());

    // Yes: started again on that drive; this copy stays, in case the password is refused.
    window->restartElevated = [this](const std::string& device) {
        restarted.push_back(device);
        return true;
    };
    prompter.answers = {true};
    drivePage()->nextButton()->click();
    EXPECT_EQ(restarted, (std::vector<std::string>{"/dev/sdq"}));
    EXPECT_TRUE(quitCodes.empty());
    EXPECT_EQ(window->currentPage(), drivePage());
}

TEST_F(DriveWizard, PartitionListNumbersTheTableRowsAndFillsTheCustomFields) {
    PopulateDriveDlg* list = openPartitionList();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(window->state().isVolumeSelected);
    QTreeWidget* rows = list->volumeList();
    // The three MBR entries become rows 0, 1 and 2.
    ASSERT_EQ(rows->topLevelItemCount(), 3);
    // Every size with its unit, in one format, whatever table or probe found the row.
    const char* expected[3][4] = {{"0", "NTFS", "100.00 MB", "2048"},
                                  {"1", "extX", "1.00 MB", "206848"},
                                  {"2", "Unknown", "1.00 MB", "208896"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(rows->topLevelItem(r)->text(c), expected[r][c]);
    EXPECT_EQ(list->status()->text(), kSelectVolumeStatus);
    EXPECT_TRUE(list->progress()->isHidden());
    EXPECT_TRUE(list->customSettings()->isEnabled());
    // The type box stays disabled until custom settings are ticked.
    EXPECT_FALSE(list->treatAs()->isEnabled());

    list->nextButton()->click();
    // Next with no row selected only shows a message.
    EXPECT_TRUE(prompter.saw(kSelectValidVolumeText));

    rows->setCurrentItem(rows->topLevelItem(0));
    EXPECT_EQ(list->selectedVolume()->text(), "0");
    EXPECT_EQ(list->startSector()->value(), 2048);
    // The end sector is inclusive: 2048 + 204800 - 1 = 206847.
    EXPECT_EQ(list->endSector()->value(), 206847);
    // The click signal is emitted by hand, since a current-item change alone is not what fills the
    // type box here.
    emit rows->itemClicked(rows->topLevelItem(1), 0);
    EXPECT_EQ(list->treatAs()->currentText(), "EXTX");

    // A row of no known file system offers raw recovery in one click; No stays here.
    rows->setCurrentItem(rows->topLevelItem(2));
    // The first Next on the unknown row gets No and stays; the second gets Yes and goes on to raw
    // recovery.
    prompter.answers = {false, true};
    list->nextButton()->click();
    ASSERT_FALSE(prompter.questions.empty());
    EXPECT_EQ(prompter.questions.back(),
              std::string(kUnknownVolumeText) + "\n\n" + kOfferRawQuestion);
    EXPECT_EQ(window->currentPage(), list);
    list->nextButton()->click();
    EXPECT_NE(current<RawRecoveryDialog>(), nullptr);
}

TEST_F(DriveWizard, CustomSettingsChangeTheRowAndAreUndoneWhenUnticked) {
    PopulateDriveDlg* list = openPartitionList();
    ASSERT_NE(list, nullptr);
    QTreeWidget* rows = list->volumeList();
    // The 1 MiB extX row is given the NTFS row's range and type.
    rows->setCurrentItem(rows->topLevelItem(1));
    list->customSettings()->setChecked(true);
    EXPECT_TRUE(list->treatAs()->isEnabled());
    list->startSector()->setValue(2048);
    list->endSector()->setValue(206847);
    list->treatAs()->setCurrentText("NTFS");
    list->nextButton()->click();
    auto* modes = current<ParceModeNtfsDlg>();
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->previousPageId(), kPartitionListPageId);
    // The custom values replace the row's own: the type in lower case, and the 204800 entered
    // sectors as size "100".
    EXPECT_EQ(modes->selection().volume.fileSystem, "ntfs");
    EXPECT_EQ(modes->selection().volume.sizeText, "100");
    EXPECT_EQ(modes->selection().volume.startSector, 2048);

    modes->backButton()->click();
    // Unticking undoes the custom values, so the next page gets the row as it was listed.
    list->customSettings()->setChecked(false);
    list->nextButton()->click();
    modes = current<ParceModeNtfsDlg>();
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->selection().volume.fileSystem, "extX");
    EXPECT_EQ(modes->selection().volume.sizeText, "1   MB");
    EXPECT_TRUE(modes->findChild<QLabel*>("volumeSummary")->text().endsWith("Size: 1.00 MB"))
        << modes->findChild<QLabel*>("volumeSummary")->text().toStdString();
    EXPECT_EQ(modes->selection().volume.startSector, 206848);
    modes->backButton()->click();

    // "RAW" leads to the raw recovery page, even for a row of an unknown file system.
    rows->setCurrentItem(rows->topLevelItem(2));
    list->customSettings()->setChecked(true);
    list->treatAs()->setCurrentText("RAW");
    list->nextButton()->click();
    // A RAW type skips the unknown-volume question altogether.
    EXPECT_FALSE(prompter.saw(kUnknownVolumeText));
    auto* raw = current<RawRecoveryDialog>();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->previousPageId(), kPartitionListPageId);
}

// Adds a disk whose rows lie at sectors 63 (1 sector), 64 (2048 sectors) and 2048 (4096 sectors).
class FilterWizard : public Wizard {
protected:
    FilterWizard() : Wizard(drives()) {}
    static std::vector<PhysicalDrive> drives() {
        PhysicalDrive d;
        d.devicePath =
            writeMbrImage("adjacent.img", {{0x83, 63, 1}, {0x83, 64, 2048}, {0x83, 2048, 4096}})
                .string();
        d.text = "Adjacent";
        return {d};
    }
};

TEST_F(FilterWizard, FilterEntriesKeepsRowsStartingOneSectorAfterThePrevious) {
    selectItem(kDrivesHeading, "Adjacent");
    drivePage()->nextButton()->click();
    current<DriveParsingModes>()->nextButton()->click();
    auto* list = current<PopulateDriveDlg>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->volumeList()->topLevelItemCount(), 3);
    list->filterButton()->click();
    // Row 0 ends at sector 63 and row 1 starts at 64, one sector later; row 2 starts at 2048,
    // inside row 1, which ends at 64 + 2048 - 1 = 2111. Only row 1 is expected to stay.
    ASSERT_EQ(list->volumeList()->topLevelItemCount(), 1);
    EXPECT_EQ(list->volumeList()->topLevelItem(0)->text(0), "1");
    EXPECT_EQ(list->volumeList()->topLevelItem(0)->text(3), "64");
}

// A volume that runs past the end of the device is marked in the list, and Filter Entries
// keeps every volume of its own, not only those one sector after the row before them.
class PastEndWizard : public Wizard {
protected:
    PastEndWizard() : Wizard(drives()) {}
    static std::vector<PhysicalDrive> drives() {
        PhysicalDrive d;
        // The image holds 524288 sectors; the second volume needs 600000.
        d.devicePath =
            writeMbrImage("past-end.img", {{0x83, 2048, 4096}, {0x07, 500000, 100000}}).string();
        d.text = "Cut short";
        return {d};
    }
};

TEST_F(PastEndWizard, TheVolumePastTheEndIsMarkedAndFilterEntriesKeepsBothVolumes) {
    selectItem(kDrivesHeading, "Cut short");
    drivePage()->nextButton()->click();
    current<DriveParsingModes>()->nextButton()->click();
    auto* list = current<PopulateDriveDlg>();
    ASSERT_NE(list, nullptr);
    QTreeWidget* rows = list->volumeList();
    ASSERT_EQ(rows->topLevelItemCount(), 2);
    // A row inside the device gets no tooltip and no icon.
    EXPECT_TRUE(rows->topLevelItem(0)->toolTip(0).isEmpty());
    EXPECT_TRUE(rows->topLevelItem(0)->icon(0).isNull());
    // All four columns of the marked row carry the same warning.
    for (int column = 0; column < 4; ++column)
        EXPECT_TRUE(rows->topLevelItem(1)->toolTip(column).contains(
            "runs past the end of the device: it ends at sector 599999, the device has 524288 "
            "sectors"))
            << rows->topLevelItem(1)->toolTip(column).toStdString();
    EXPECT_FALSE(rows->topLevelItem(1)->icon(0).isNull());

    list->filterButton()->click();
    // Row 1 starts at 500000, far from row 0's end at 6143, yet both are kept.
    ASSERT_EQ(rows->topLevelItemCount(), 2);
    EXPECT_EQ(rows->topLevelItem(0)->text(3), "2048");
    EXPECT_EQ(rows->topLevelItem(1)->text(0), "1");
    EXPECT_FALSE(rows->topLevelItem(1)->toolTip(0).isEmpty());
}

TEST_F(Wizard, DriveParseModeEnablesTheSearchOptionsOnlyForAdvanceScan) {
    // The page is built on its own, not reached through the window, with a device path that is
    // never read here.
    DriveParsingModes page(*window, "/dev/none");
    EXPECT_TRUE(page.standardScan()->isChecked());
    EXPECT_FALSE(page.doNotSkip()->isEnabled());
    EXPECT_FALSE(page.customSetting()->isEnabled());
    EXPECT_FALSE(page.startingSector()->isEnabled());
    EXPECT_EQ(page.startingSector()->text(), "0");

    // Advance scan enables the options, but the sector fields stay disabled until custom settings
    // are ticked.
    page.advanceScan()->click();
    EXPECT_FALSE(page.standardScan()->isChecked());
    EXPECT_TRUE(page.doNotSkip()->isEnabled());
    EXPECT_TRUE(page.customSetting()->isEnabled());
    EXPECT_FALSE(page.startingSector()->isEnabled());
    page.customSetting()->setChecked(true);
    EXPECT_TRUE(page.startingSector()->isEnabled());
    EXPECT_TRUE(page.endingSector()->isEnabled());
    page.startingSector()->setText("2048");
    page.endingSector()->setText("4095");
    page.doNotSkip()->setChecked(true);
    PartitionSearchRequest r = page.request();
    // Advance scan is search mode 2 and Standard is mode 1.
    EXPECT_EQ(r.searchMode, 2);
    EXPECT_TRUE(r.customRange);
    EXPECT_EQ(r.startSector, 2048);
    EXPECT_EQ(r.endSector, 4095);
    EXPECT_TRUE(r.doNotSkip);

    page.standardScan()->click();
    // Going back to Standard unticks custom settings, so no range is sent.
    EXPECT_FALSE(page.customSetting()->isChecked());
    EXPECT_FALSE(page.startingSector()->isEnabled());
    EXPECT_EQ(page.request().searchMode, 1);
    EXPECT_FALSE(page.request().customRange);
}

struct ModeCase {
    // The expected state for one file system: whether Advanced and Deep are shown, and whether the
    // formatted box appears under Advanced.
    const char* fileSystem;
    bool advanced;
    bool deep;
    bool formattedWithAdvanced;
};

class RecoveryModes : public Wizard, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RecoveryModes, HideWhatTheFileSystemDoesNotOffer) {
    const ModeCase& c = GetParam();
    VolumeRow row;
    row.fileSystem = c.fileSystem;
    // A page built for a bare volume row, with only its file system set, shown directly by the
    // window.
    auto* page = new ParceModeNtfsDlg(*window, row);
    window->showPage(page);
    EXPECT_FALSE(page->standard()->isHidden());
    EXPECT_EQ(!page->advanced()->isHidden(), c.advanced) << c.fileSystem;
    EXPECT_EQ(!page->deep()->isHidden(), c.deep) << c.fileSystem;
    // Each mode shown says in one line what it does.
    EXPECT_FALSE(page->modeText(1)->isHidden());
    EXPECT_EQ(!page->modeText(2)->isHidden(), c.advanced) << c.fileSystem;
    EXPECT_EQ(!page->modeText(3)->isHidden(), c.deep) << c.fileSystem;
    EXPECT_TRUE(page->standard()->isChecked());
    EXPECT_EQ(page->selection().recoveryMode, 1);
    // The formatted box and the candidate count stay hidden until Advanced is chosen.
    EXPECT_TRUE(page->driveFormatted()->isHidden());
    EXPECT_TRUE(page->maxFileSystems()->isHidden());

    page->advanced()->click();
    EXPECT_EQ(page->selection().recoveryMode, 2);
    EXPECT_FALSE(page->standard()->isChecked());
    EXPECT_FALSE(page->maxFileSystems()->isHidden());
    // The candidate count starts at 3.
    EXPECT_EQ(page->maxFileSystems()->text(), "3");
    EXPECT_EQ(!page->driveFormatted()->isHidden(), c.formattedWithAdvanced) << c.fileSystem;
    // Only a shown box can be ticked.
    if (!page->driveFormatted()->isHidden())
        page->driveFormatted()->setChecked(true);
    // The window's state follows the box, so it can only be true where the box is shown.
    EXPECT_EQ(window->state().driveFormatted, c.formattedWithAdvanced);
    // Advanced goes through the advanced input page, which asks for what this page shows.
    page->maxFileSystems()->setText("5");
    page->nextButton()->click();
    auto* advanced = current<advanceOptions>();
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(advanced->chosenRequest().recoveryMode, 2);
    EXPECT_EQ(advanced->chosenRequest().maxCandidates, 5);
    EXPECT_EQ(advanced->chosenRequest().driveFormatted, c.formattedWithAdvanced) << c.fileSystem;
    window->goBack();
    EXPECT_EQ(current<ParceModeNtfsDlg>(), page);
    // Back on the page, Standard clears the formatted choice from the window's state and from the
    // box.
    page->standard()->click();
    EXPECT_FALSE(window->state().driveFormatted);
    EXPECT_TRUE(page->driveFormatted()->isHidden());
    EXPECT_FALSE(page->driveFormatted()->isChecked());
}

// The padded lower-case spelling is expected to behave as FAT12 and FAT32 do. Cases are named
// Case0 to Case7 by position.
INSTANTIATE_TEST_SUITE_P(
    Pages, RecoveryModes,
    ::testing::Values(ModeCase{"NTFS", true, true, false}, ModeCase{"FAT32", true, false, true},
                      ModeCase{"  fat16", true, false, true}, ModeCase{"FAT12", true, false, true},
                      ModeCase{"MEMFS", true, true, false}, ModeCase{"exFAT", true, false, false},
                      ModeCase{"extX", false, false, false}, ModeCase{"HFS+", false, true, false}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// Lists the fixture disk with an MBR as the only drive.
class SearchWizard : public Wizard {
protected:
    SearchWizard() : Wizard(drives()) {}
    static std::vector<PhysicalDrive> drives() {
        PhysicalDrive d;
        d.devicePath = fixtureImage("mbr-disk.img").string();
        d.text = "Fixture Disk";
        return {d};
    }
};

TEST_F(SearchWizard, AdvanceScanSearchesOnAWorkerAndThenAllowsCustomVolumes) {
    selectItem(kDrivesHeading, "Fixture Disk");
    drivePage()->nextButton()->click();
    auto* modes = current<DriveParsingModes>();
    // Advance scan starts a search on a worker when the partition list opens.
    modes->advanceScan()->click();
    modes->nextButton()->click();
    auto* list = current<PopulateDriveDlg>();
    ASSERT_NE(list, nullptr);
    // The finished search posts its message; Next becomes enabled only after that, hence the
    // second wait.
    ASSERT_TRUE(waitUntil([&] { return prompter.saw("populated partitions...."); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return list->nextButton()->isEnabled(); }));
    EXPECT_EQ(list->status()->text(), kSelectVolumeStatus);
    EXPECT_TRUE(list->backButton()->isEnabled());
    EXPECT_TRUE(list->addCustomButton()->isEnabled());
    EXPECT_TRUE(list->stopButton()->isHidden());

    std::vector<std::pair<std::string, long long>> found;
    for (const VolumeRow& row : list->rows())
        found.emplace_back(row.fileSystem, row.startSector);
    // The fixture's NTFS and FAT32 volumes must be found at these start sectors.
    EXPECT_NE(std::find(found.begin(), found.end(), std::make_pair(std::string("NTFS"), 36864LL)),
              found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), std::make_pair(std::string("FAT32"), 81920LL)),
              found.end());
    EXPECT_EQ(list->volumeList()->topLevelItemCount(), static_cast<int>(found.size()));

    // A custom row goes at the top, numbered after the found rows, selected, with custom settings
    // ticked so its range can be entered.
    list->addCustomButton()->click();
    QTreeWidgetItem* top = list->volumeList()->topLevelItem(0);
    // The type text ends with a space.
    EXPECT_EQ(top->text(1), "CUSTOM ");
    EXPECT_EQ(top->text(0), QString::number(found.size()));
    EXPECT_EQ(list->volumeList()->currentItem(), top);
    EXPECT_TRUE(list->customSettings()->isChecked());
    EXPECT_TRUE(list->startSector()->isEnabled());
}

// Lists a disk holding neither a partition table nor a file system, and opens its Standard
// listing.
class GarbageWizard : public Wizard {
protected:
    GarbageWizard() : Wizard(drives()) {}
    static std::vector<PhysicalDrive> drives() {
        // Two megabytes that hold no partition table and no file system.
        std::filesystem::path path = fixtureTempDir() / "garbage-disk.img";
        // 2 << 20 is 2097152 bytes.
        std::string bytes(2u << 20, '\0');
        uint32_t x = 12345;
        for (char& b : bytes) {
            // A linear congruential step seeded with 12345, so every run writes the same bytes;
            // each byte is the top 8 bits of the state.
            x = x * 1103515245u + 12345u;
            b = static_cast<char>(x >> 24);
        }
        // Zeroing bytes 510 and 511 ensures that no MBR boot signature is present.
        bytes[510] = bytes[511] = 0;
        // The temporary stream is closed and flushed at the end of the statement, before the path
        // is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        PhysicalDrive d;
        d.devicePath = path.string();
        d.text = "Garbage Disk";
        return {d};
    }
    PopulateDriveDlg* openStandardListing() {
        selectItem(kDrivesHeading, "Garbage Disk");
        drivePage()->nextButton()->click();
        current<DriveParsingModes>()->nextButton()->click();
        return current<PopulateDriveDlg>();
    }
};

TEST_F(GarbageWizard, AnEmptyListSaysWhyAndOffersTheWholeDiskSearch) {
    // The question comes while the list opens, so its answer must be queued first.
    prompter.answers.push_back(false);
    PopulateDriveDlg* list = openStandardListing();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions[0], kNothingFoundQuestion);
    EXPECT_EQ(list->volumeList()->topLevelItemCount(), 0);
    EXPECT_EQ(list->status()->text(), kSelectVolumeStatus);
    // Answering No leaves an empty list without starting the whole-disk search.
    EXPECT_FALSE(list->searchRunning()) << "No leaves the empty list";
    list->backButton()->click();

    prompter.forget();
    // This time Yes starts the search, which runs in the background.
    prompter.answers.push_back(true);
    list = openStandardListing();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(prompter.questions.size(), 1u);
    // The search itself finds nothing either, and reports that once it ends.
    ASSERT_TRUE(waitUntil([&] { return prompter.saw(kNoVolumeFoundText); }, 60000));
    EXPECT_TRUE(prompter.saw("populated partitions...."));
    EXPECT_EQ(list->volumeList()->topLevelItemCount(), 0);
    // Next stays enabled on the empty list, and the custom button is enabled too.
    EXPECT_TRUE(list->nextButton()->isEnabled());
    EXPECT_TRUE(list->addCustomButton()->isEnabled()) << "a volume can still be entered by hand";
}

}  // namespace
}  // namespace lazarine::testing
