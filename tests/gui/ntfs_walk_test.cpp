// Walks through the wizard on real NTFS images: add the image, choose Standard, scan,
// expand, list, tick, save, and compare the saved bytes with the fixture manifest.

#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/drive_page.h"
#include "app/drive_parsing_modes.h"
#include "app/main_window.h"
#include "app/parce_mode_ntfs_dlg.h"
#include "app/populate_drive_dlg.h"
#include "app/volume_operations.h"
#include "app/volume_scan_dlg.h"
#include "fs/ntfs/ntfs.h"
#include "gui/gui_support.h"
#include "support/fixture.h"
#include "support/sha256.h"
#include "ui/check_list_ctrl.h"
#include "ui/cx_html_tree.h"

namespace lazarine::testing {
namespace {

using namespace lazarine::app;
namespace fs = std::filesystem;

// Looks in the first partition of the volume image's manifest and returns the first hash whose
// path matches; an empty string when none does.
std::string manifestSha(const std::string& path) {
    for (const auto& file : manifestImage("ntfs-volume.img")["partitions"][0]["files"])
        if (file["path"] == path)
            return file["sha256"];
    return {};
}

// Clicks through to the scan, expands and lists docs, ticks a live and a deleted file, saves them,
// then saves one more file by double-click, checking each saved file's hash against the manifest.
TEST(NtfsWalk, ScanExpandTickAndSaveThroughTheWizard) {
    fs::path image = fixtureImage("ntfs-volume.img");
    ImageWalk walk;
    ScriptedPrompter& prompter = walk.prompter;
    auto* modes = walk.openVolume(image);
    ASSERT_NE(modes, nullptr) << walk.failure;
    // The deep mode is offered for NTFS.
    EXPECT_FALSE(modes->deep()->isHidden());
    auto* scan = walk.scan(modes);
    ASSERT_NE(scan, nullptr) << walk.failure;
    // On failure the first recorded message is printed, which shows what the scan said instead.
    ASSERT_TRUE(prompter.saw(ui::kScanDoneText))
        << (prompter.messages.empty() ? "" : prompter.messages[0]);

    const ResultTree& model = scan->tree()->model();
    auto find = [&](const std::string& name) { return itemNamed(model, name); };
    ItemId docs = find("docs");
    ASSERT_NE(docs, kNoItem);
    // The subfolder is looked up only after docs is expanded.
    scan->tree()->viewItem(docs)->setExpanded(true);
    ASSERT_NE(find("2023"), kNoItem);
    scan->fillList(docs);
    ui::CCheckListCtrl* list = scan->list();
    int notes = listRow(*list, "notes.txt");
    int oldNotes = listRow(*list, "old-notes.txt");
    EXPECT_EQ(listRow(*list, "2023"), -1);  // folders are not listed
    ASSERT_GE(notes, 0);
    ASSERT_GE(oldNotes, 0);
    EXPECT_TRUE(model.item(find("old-notes.txt")).deleted);
    // Column 4 holds the size in the display format.
    EXPECT_EQ(list->rowText(notes, 4), "19.53 KB");
    list->toggleRow(notes);
    // The deleted file is ticked as well, so the save must include it.
    list->toggleRow(oldNotes);

    fs::path out = freshFolder("ntfs-walk");
    // Clearing here leaves only the save's own prompts to count.
    prompter.forget();
    prompter.folders.push_back(QString::fromStdString(out.string()));
    scan->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !scan->saveRunning(); }, 60000));
    // One question comes before saving; its text must carry the number 2, the count of ticked
    // rows.
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_NE(prompter.questions[0].find("= 2 ."), std::string::npos);
    EXPECT_TRUE(prompter.saw("work done"));
    // Saved files keep their folder below the output folder.
    EXPECT_EQ(sha256OfFile(out / "docs" / "notes.txt"), manifestSha("docs/notes.txt"));
    EXPECT_EQ(sha256OfFile(out / "docs" / "old-notes.txt"), manifestSha("docs/old-notes.txt"));
    // An unticked file of the same folder must not be written.
    EXPECT_FALSE(fs::exists(out / "docs" / "memo700.txt"));

    // A double-click saves one file into the same output folder.
    scan->itemDoubleClicked(find("readme.txt"));
    // The double-click starts another save that must end before the hash check.
    ASSERT_TRUE(waitUntil([&] { return !scan->saveRunning(); }, 60000));
    EXPECT_EQ(sha256OfFile(out / "readme.txt"), manifestSha("readme.txt"));
}

// The route of `lazarine build/sample/ntfs-disk.img`: the whole disk waits on the first
// page; Next, Next, the NTFS row, Next, Next; then a ticked folder is saved.
TEST(NtfsWalk, WholeDiskFromTheCommandLineThroughThePartitionList) {
    fs::path image = fixtureImage("ntfs-disk.img");
    ScriptedPrompter prompter;
    DriveSource none;
    none.drives = [] { return std::vector<PhysicalDrive>{}; };
    none.volumes = [] { return std::vector<VolumeRow>{}; };
    MainWindow window(prompter, none);
    window.quit = [](int) {};
    window.openImage(image.string());

    // From the drive page Next leads to the parsing-mode page, and Next again to the partition
    // list with Standard kept.
    window.currentPage()->nextButton()->click();
    ASSERT_NE(dynamic_cast<DriveParsingModes*>(window.currentPage()), nullptr);
    window.currentPage()->nextButton()->click();
    auto* partitions = dynamic_cast<PopulateDriveDlg*>(window.currentPage());
    ASSERT_NE(partitions, nullptr);
    QTreeWidget* rows = partitions->volumeList();
    // The disk holds exactly one partition row.
    ASSERT_EQ(rows->topLevelItemCount(), 1);
    EXPECT_EQ(rows->topLevelItem(0)->text(1), "NTFS");
    rows->setCurrentItem(rows->topLevelItem(0));
    partitions->nextButton()->click();
    auto* modes = dynamic_cast<ParceModeNtfsDlg*>(window.currentPage());
    ASSERT_NE(modes, nullptr);
    modes->nextButton()->click();
    auto* scan = dynamic_cast<VolumeScanDlg*>(window.currentPage());
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !scan->scanRunning(); }, 60000));
    ASSERT_TRUE(prompter.saw(ui::kScanDoneText))
        << (prompter.messages.empty() ? "" : prompter.messages[0]);

    ItemId docs = itemNamed(scan->tree()->model(), "docs");
    ASSERT_NE(docs, kNoItem);
    // As a click on the folder's box.
    scan->tree()->viewItem(docs)->setCheckState(0, Qt::Checked);

    fs::path out = freshFolder("ntfs-disk-walk");
    prompter.forget();
    prompter.folders.push_back(QString::fromStdString(out.string()));
    scan->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !scan->saveRunning(); }, 60000));
    EXPECT_TRUE(prompter.saw("work done"));

    // Every manifest entry is checked: anything outside docs must be absent, while folders and
    // reused entries inside it are skipped.
    int compared = 0;
    for (const auto& file : manifestImage("ntfs-disk.img")["partitions"][0]["files"]) {
        std::string path = file["path"];
        fs::path saved = out / path;
        // rfind at 0 tests for a prefix, so "docs/a.txt" is inside while "docsx/a.txt" and
        // "readme.txt" must not exist.
        if (path != "docs" && path.rfind("docs/", 0) != 0) {
            EXPECT_FALSE(fs::exists(saved)) << path;
            continue;
        }
        if (file["folder"] || file["reused"])
            continue;
        EXPECT_EQ(sha256OfFile(saved), file["sha256"]) << path;
        struct stat st {};
        ASSERT_EQ(stat(saved.c_str(), &st), 0) << path;
        // The saved file also keeps the modification time the manifest records.
        EXPECT_EQ(st.st_mtime, file["mtime"].get<int64_t>()) << path;
        ++compared;
    }
    // Guards against a pass in which almost nothing was compared.
    EXPECT_GE(compared, 4);
}

}  // namespace
}  // namespace lazarine::testing
