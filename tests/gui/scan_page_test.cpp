// The scan page: run control, the results tree and list, and saving.

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <QThread>
#include <algorithm>
#include <set>

#include <QFontMetrics>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/raw_recovery_dialog.h"
#include "app/volume_scan_dlg.h"
#include "gui/gui_support.h"
#include "ui/check_list_ctrl.h"
#include "ui/cx_html_tree.h"
#include "ui/preview_pane.h"
#include "ui/thumbnail_view.h"

namespace lazarine::testing {
namespace {

using namespace lazarine::app;
namespace fs = std::filesystem;

// Fixture for the scan page. Each test opens a VolumeScanDlg over an in-memory volume, drives it
// through the page's accessors and the scripted prompter, and then checks the tree, the list, the
// status texts and the files written. No real drive or file system is touched.
class ScanPage : public ::testing::Test {
protected:
    // The window gets a drive source that lists nothing. Its parsers come from memoryBackends,
    // whose last argument runs `setup`. Because that lambda reads `setup` only when it is called,
    // a test can assign `setup` after construction, as long as it does so before open().
    ScanPage() {
        DriveSource none;
        none.drives = [] { return std::vector<PhysicalDrive>{}; };
        none.volumes = [] { return std::vector<VolumeRow>{}; };
        window = std::make_unique<MainWindow>(
            prompter, none, memoryBackends(parser, nullptr, [this](MemoryParser& p) {
                // The emptiness check matters: calling an empty std::function throws
                // std::bad_function_call, and most tests never set `setup`.
                if (setup)
                    setup(p);
            }));
        // Quitting is recorded instead of ending the test process. Tests check `quitCodes` for
        // staying empty or for exactly {0}.
        window->quit = [this](int code) { quitCodes.push_back(code); };
    }

    // The default file system is "MEMFS", the one the memory backends handle.
    // VolumesWithoutAParserAreRefused passes "RAW" instead. The page shows rootPath "/mnt/mem" as
    // its volume data (see the first test).
    VolumeScanDlg* open(const std::string& fileSystem = "MEMFS") {
        // This comes before the page is built. VolumeDataNamesAPartitionRowByItsLabelAndPlace
        // repeats these same steps by hand so it can set other volume fields.
        window->replaceReader();
        ScanSelection selection;
        selection.volume.fileSystem = fileSystem;
        selection.volume.rootPath = "/mnt/mem";
        selection.recoveryMode = 1;
        // The fixture keeps only the raw pointer and hands the page to the window with showPage.
        // The scan starts as the page opens, so `parser` can be used only after this.
        auto* page = new VolumeScanDlg(*window, selection, ScanRequest{});
        window->showPage(page);
        return page;
    }

    // Waits for the scan to end and the top level to be shown.
    void finishScan(VolumeScanDlg* page) {
        // ASSERT_TRUE inside a void helper aborts only the helper, so a scan that never ends fails
        // the test but the test body goes on. Only scanRunning() is polled here.
        ASSERT_TRUE(waitUntil([&] { return !page->scanRunning(); }));
    }

    // Walks every id from 0 to size(), skips invalid slots, and returns the first item whose text
    // matches exactly. If two items share a name, the lower id wins. A missing name gives kNoItem,
    // which the lost-letter test uses to check that "OLD" now exists.
    ItemId itemNamed(VolumeScanDlg* page, const std::string& name) {
        const ResultTree& model = page->tree()->model();
        for (ItemId id = 0; id < model.size(); ++id)
            if (model.valid(id) && model.item(id).text == name)
                return id;
        return kNoItem;
    }

    // Tests call this before save() so that, with nothing ticked, Save works on the selected
    // folder.
    void select(VolumeScanDlg* page, const std::string& name) {
        page->tree()->setCurrentItem(page->tree()->viewItem(itemNamed(page, name)));
    }

    // The folder answer is queued before the click because the click asks for the output folder.
    // The wait then covers the whole save, question included.
    void save(VolumeScanDlg* page, const fs::path& out) {
        prompter.folders.push_back(QString::fromStdString(out.string()));
        page->saveButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    }

    ScriptedPrompter prompter;
    // This is null until open() has made a memory volume. Tests dereference it only after open().
    MemoryParser* parser = nullptr;
    // Runs on each new memory volume before its scan: tests add files here.
    std::function<void(MemoryParser&)> setup;
    // `window` is declared after `parser` and `setup`, so it is destroyed before them.
    // HeldScanPage replaces it in its own constructor.
    std::unique_ptr<MainWindow> window;
    std::vector<int> quitCodes;
};

// After a plain scan, the run controls and the bar are hidden and the root's children are shown.
// ROOT has three children: docs, photo.jpg and empty. Folders are filled lazily: docs shows an
// expander but has no child items until it is expanded.
TEST_F(ScanPage, ScanShowsTheTopLevelAndEndsWithItsControlsHidden) {
    VolumeScanDlg* page = open();
    EXPECT_EQ(page->volumeData()->text(), "/mnt/mem");
    finishScan(page);
    EXPECT_TRUE(prompter.saw(ui::kScanDoneText));
    EXPECT_EQ(page->status()->text(), ui::kScanDoneText);
    EXPECT_TRUE(page->backButton()->isEnabled());
    EXPECT_TRUE(page->pauseButton()->isHidden());
    EXPECT_TRUE(page->stopButton()->isHidden());
    EXPECT_TRUE(page->progress()->isHidden());

    QTreeWidgetItem* root = page->tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "ROOT");
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(root->child(0)->text(0), "docs");
    EXPECT_EQ(root->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(root->child(0)->childCount(), 0);                           // inserted when expanded
    EXPECT_EQ(root->child(1)->foreground(0).color(), QColor(255, 0, 0));  // photo.jpg, deleted
}

// Expanding docs inserts its three children, with the sub-folder "deep" last. fillList shows only
// files, so the list has two rows.
TEST_F(ScanPage, ExpandingAndLabelClicksFillTheList) {
    VolumeScanDlg* page = open();
    finishScan(page);
    QTreeWidgetItem* docs = page->tree()->viewItem(itemNamed(page, "docs"));
    docs->setExpanded(true);
    ASSERT_EQ(docs->childCount(), 3);
    EXPECT_EQ(docs->child(2)->text(0), "deep");

    page->fillList(itemNamed(page, "docs"));
    ui::CCheckListCtrl* list = page->list();
    ASSERT_EQ(list->rowCount(), 2);  // the files, not the sub-folder
    EXPECT_EQ(list->rowText(0, 0), "a.txt");
    EXPECT_FALSE(list->rowDrawnDeleted(0));
    EXPECT_TRUE(list->rowDrawnDeleted(1));  // b.txt, deleted
    // b.txt holds 3000 bytes: 3000 / 1024 = 2.93 KB. Column 5 gives its state as text, beside the
    // red drawing.
    EXPECT_EQ(list->rowText(1, 4), "2.93 KB");
    EXPECT_EQ(list->rowText(1, 5), "deleted");
    // The date and time are separated by two spaces, and the match is exact.
    EXPECT_EQ(list->rowText(0, 1), "01/02/2024  10:00 AM");

    // A folder clicked before it was expanded is expanded first.
    page->fillList(itemNamed(page, "deep"));
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->rowText(0, 0), "c.txt");
    // A file passed to fillList lists that file alone.
    page->fillList(itemNamed(page, "photo.jpg"));
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->rowText(0, 0), "photo.jpg");
}

// One tick state is shared by the list, the tree model and the tree view. The header tick is on
// only while every row is ticked.
TEST_F(ScanPage, ListTicksReachTheTreeAndTheHeaderTicksEveryRow) {
    VolumeScanDlg* page = open();
    finishScan(page);
    page->fillList(itemNamed(page, "docs"));
    ui::CCheckListCtrl* list = page->list();
    const ResultTree& model = page->tree()->model();
    ItemId docs = itemNamed(page, "docs");

    // Ticking a.txt alone leaves b.txt and deep unticked, so docs becomes Partial in the model and
    // PartiallyChecked in the view.
    list->toggleRow(0);
    EXPECT_TRUE(model.check(itemNamed(page, "a.txt")));
    EXPECT_EQ(model.checkImage(docs), CheckImage::Partial);
    EXPECT_EQ(page->tree()->viewItem(docs)->checkState(0), Qt::PartiallyChecked);
    EXPECT_FALSE(list->checkHeader()->ticked());

    // The signal is emitted just as a click on the header would emit it. It must tick every row
    // and reach the model, including b.txt.
    emit list->checkHeader()->toggled(true);
    EXPECT_TRUE(list->rowTicked(0));
    EXPECT_TRUE(list->rowTicked(1));
    EXPECT_TRUE(list->checkHeader()->ticked());
    EXPECT_TRUE(model.check(itemNamed(page, "b.txt")));
    // Unticking any one row clears the header tick again.
    list->toggleRow(1);
    EXPECT_FALSE(list->checkHeader()->ticked());

    // A tick in the tree shows in the list.
    page->tree()->setCheck(docs, true);
    // setCheck on docs cascades down to b.txt's row and to the view item of the sub-folder deep.
    EXPECT_TRUE(list->rowTicked(1));
    EXPECT_EQ(page->tree()->viewItem(itemNamed(page, "deep"))->checkState(0), Qt::Checked);
}

// With nothing ticked, the selected folder is saved relative to itself: a.txt lands at out/a.txt,
// not out/docs/a.txt. The count of 3 includes c.txt inside deep. The total is 15 + 3000 + 5 = 3020
// bytes, which is 2.95 KB. The question text must match character for character.
TEST_F(ScanPage, SavingTheSelectedFolderMirrorsItAfterTheQuestion) {
    VolumeScanDlg* page = open();
    finishScan(page);
    fs::path out = freshFolder("save-folder");
    select(page, "docs");
    prompter.forget();
    save(page, out);
    EXPECT_EQ(prompter.folderTitles.back(), kChooseFolderTitle);
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions[0],
              "number of files found inside this folder = 3 .do u want to continue dumping "
              "these files..?\nTotal size: 2.95 KB");
    EXPECT_EQ(prompter.questionIcons[0], ui::Prompter::Icon::None);
    EXPECT_TRUE(prompter.saw("work done"));
    EXPECT_EQ(readFile(out / "a.txt"), parser->bytesOf("a.txt"));
    EXPECT_EQ(readFile(out / "b.txt"), parser->bytesOf("b.txt"));
    EXPECT_EQ(readFile(out / "deep" / "c.txt"), "gamma");
    // The bar ends at the number of files written, three here.
    EXPECT_EQ(page->progress()->value(), 3);
    EXPECT_TRUE(page->sizeLabel()->text().isEmpty());
    EXPECT_EQ(page->status()->text().toStdString(),
              "saved 3 files, 0 failed, into " + out.string());

    // No writes nothing; a cancelled folder choice is refused.
    fs::path other = freshFolder("save-no");
    // This answers the count question No. save() still queues a folder, and the folder stays
    // empty.
    prompter.answers = {false};
    prompter.forget();
    save(page, other);
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_FALSE(prompter.saw("work done"));
    // No folder is queued for this click, so the folder choice comes back empty and the page
    // refuses it.
    page->saveButton()->click();
    EXPECT_TRUE(prompter.saw(kSelectOutputFolderText));
}

// Once anything is ticked, only ticks count and paths are kept from the root, so c.txt lands under
// docs/deep. deep was ticked without ever being expanded, so its files must still be found. The
// question counts 2: c.txt and photo.jpg.
TEST_F(ScanPage, TickedFilesAreSavedAloneBelowTheirFolders) {
    VolumeScanDlg* page = open();
    finishScan(page);
    page->tree()->viewItem(itemNamed(page, "docs"))->setExpanded(true);
    page->tree()->setCheck(itemNamed(page, "deep"), true);  // never expanded
    page->tree()->setCheck(itemNamed(page, "photo.jpg"), true);
    select(page, "empty");  // the selection does not matter once files are ticked
    fs::path out = freshFolder("save-ticked");
    prompter.forget();
    save(page, out);
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_NE(prompter.questions[0].find("= 2 ."), std::string::npos);
    EXPECT_EQ(readFile(out / "docs" / "deep" / "c.txt"), "gamma");
    EXPECT_EQ(readFile(out / "photo.jpg"), parser->bytesOf("photo.jpg"));
    EXPECT_FALSE(fs::exists(out / "docs" / "a.txt"));
    EXPECT_FALSE(fs::exists(out / "empty"));
}

// Double-clicking a folder lists and expands it. Double-clicking a file saves that file alone
// after asking for a folder.
TEST_F(ScanPage, DoubleClickSavesOneFileAndFolderDoubleClickLists) {
    VolumeScanDlg* page = open();
    finishScan(page);
    page->itemDoubleClicked(itemNamed(page, "docs"));
    EXPECT_EQ(page->list()->rowCount(), 2);
    EXPECT_TRUE(page->tree()->viewItem(itemNamed(page, "docs"))->isExpanded());

    fs::path out = freshFolder("save-one");
    prompter.folders.push_back(QString::fromStdString(out.string()));
    page->itemDoubleClicked(itemNamed(page, "a.txt"));
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    EXPECT_EQ(readFile(out / "a.txt"), parser->bytesOf("a.txt"));
    // The output folder is kept for the next one.
    page->itemDoubleClicked(itemNamed(page, "b.txt"));
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    EXPECT_EQ(readFile(out / "b.txt"), parser->bytesOf("b.txt"));
}

// Names that differ only in their middle are not cut there into the same text: the name
// column takes them whole.
TEST_F(ScanPage, NamesThatDifferInTheMiddleAreShownWhole) {
    // Four files in a folder "long". Their names share a long start and a long end and differ only
    // in the entry number, so any cut in the middle would make them look the same.
    setup = [](MemoryParser& p) {
        const EntryId folder = p.addFile("long", kRootEntry, "", false, std::nullopt, true);
        for (int i = 1; i <= 4; ++i) {
            p.addFile(
                "a long entry name that runs on and on as some cameras and programs name "
                "their files, entry number " +
                    std::to_string(i) +
                    ", with a long name after it as well, to fill the folder.dat",
                folder, "x");
        }
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    emit page->tree()->itemClicked(page->tree()->viewItem(itemNamed(page, "long")), 0);
    ui::CCheckListCtrl* list = page->list();
    ASSERT_EQ(list->rowCount(), 4);
    // The metrics come from the list's own font. Each name's drawn width must be strictly less
    // than the column's width, so none is elided.
    const QFontMetrics fm(list->font());
    for (int row = 0; row < list->rowCount(); ++row)
        EXPECT_GT(list->columnWidth(0), fm.horizontalAdvance(list->rowText(row, 0)));
}

// The statuses that end a job stay only while they are true: a finished scan shows its bar
// full under its closing box; a save ends with its counts, not the last file it saved.
TEST_F(ScanPage, EndingStatusesSayHowTheJobEnded) {
    // onMessage sees the page at the moment the closing box shows. The bar's value and maximum are
    // recorded then, not after the box is dismissed.
    VolumeScanDlg* page = open();
    int shownAtTheEnd = -1;
    int barMaximum = 0;
    prompter.onMessage = [&](const std::string& text) {
        if (text == ui::kScanDoneText) {
            shownAtTheEnd = page->progress()->value();
            barMaximum = page->progress()->maximum();
        }
    };
    finishScan(page);
    prompter.onMessage = nullptr;
    // Equal values mean the bar was full when the box appeared.
    EXPECT_EQ(shownAtTheEnd, barMaximum);

    page->tree()->setCheck(itemNamed(page, "docs"), true);
    const fs::path out = freshFolder("save-status");
    save(page, out);
    EXPECT_EQ(page->status()->text().toStdString(),
              "saved 3 files, 0 failed, into " + out.string());
}

// A scan that finds no file says so, points at raw recovery and leaves Save disabled.
TEST_F(ScanPage, AScanThatFindsNothingSaysSoAndOffersRawRecovery) {
    // With no files at all, the page ends with kScanFoundNothingText instead of kScanDoneText.
    setup = [](MemoryParser& p) { p.removeFiles(); };
    VolumeScanDlg* page = open();
    finishScan(page);
    EXPECT_TRUE(prompter.saw(ui::kScanFoundNothingText));
    EXPECT_FALSE(prompter.saw(ui::kScanDoneText));
    EXPECT_EQ(page->status()->text().toStdString(), ui::kScanFoundNothingText);
    EXPECT_FALSE(page->saveButton()->isEnabled());
    // The button is looked up by object name, so the name "rawRecoveryButton" must not change.
    EXPECT_FALSE(page->findChild<QPushButton*>("rawRecoveryButton")->isHidden());
}

// A deleted name whose first letter is lost is offered for filling in before a save; the
// tree shows the name the save writes, and names left as they were stay.
TEST_F(ScanPage, SavesOfferToFillInLostFirstLetters) {
    // A deleted folder "_LD" under docs and two deleted files inside it, all three marked as
    // having lost their first letter.
    setup = [](MemoryParser& p) {
        const EntryId folder = p.addFile("_LD", p.idOf("docs"), "", true, std::nullopt, true);
        p.markLostFirstLetter(folder);
        p.markLostFirstLetter(p.addFile("_ONFIG.SYS", folder, "files=20", true));
        p.markLostFirstLetter(p.addFile("_UTOEXEC.BAT", folder, "@echo off", true));
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    page->tree()->viewItem(itemNamed(page, "docs"))->setExpanded(true);
    page->tree()->setCheck(itemNamed(page, "_LD"), true);
    // The whole name typed, or just the lost letter: the rest of the name stays.
    prompter.nameEditor = [](QStringList names) {
        // The edited list comes back in the order it was offered. "OLD" replaces the whole name,
        // while "C" fills only the lost letter, which gives CONFIG.SYS. The third name is left
        // untouched and is written as "_UTOEXEC.BAT".
        names[0] = "OLD";
        names[1] = "C";
        return std::optional<QStringList>(names);
    };
    const fs::path out = freshFolder("save-letters");
    prompter.forget();
    save(page, out);
    ASSERT_EQ(prompter.editedNames.size(), 1u);
    EXPECT_EQ(prompter.editedNames[0], (QStringList{"_LD", "_ONFIG.SYS", "_UTOEXEC.BAT"}));
    // The first question is the lost-letter offer, counting all three names.
    EXPECT_NE(prompter.questions.at(0).find("3 deleted name(s)"), std::string::npos);
    EXPECT_EQ(readFile(out / "docs" / "OLD" / "CONFIG.SYS"), "files=20");
    EXPECT_EQ(readFile(out / "docs" / "OLD" / "_UTOEXEC.BAT"), "@echo off");
    // The tree now carries the filled name, the same name the save wrote.
    EXPECT_NE(itemNamed(page, "OLD"), kNoItem);

    // Filled names are not offered again; a No keeps the names and still saves.
    prompter.forget();
    // Only _UTOEXEC.BAT still has a lost letter, so the offer counts 1. Answering No means the
    // name editor is not opened again: editedNames stays at one entry.
    prompter.answers = {false};
    save(page, freshFolder("save-letters-2"));
    EXPECT_EQ(prompter.editedNames.size(), 1u);
    EXPECT_NE(prompter.questions.at(0).find("1 deleted name(s)"), std::string::npos);
}

// Enter in the filter box acts on that box and never asks to close (the search box: see
// SearchListsMatchingFilesWithTheirPaths); Enter elsewhere asks, with No as the answer
// Enter would give.
TEST_F(ScanPage, EnterActsOnTheFieldAndTheCloseQuestionDefaultsToNo) {
    // The window must be shown and active so that key clicks reach the focused widget.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    VolumeScanDlg* page = open();
    finishScan(page);
    prompter.forget();
    page->nameFilter()->setFocus();
    QTest::keyClicks(page->nameFilter(), "a.txt");
    // Return in the name filter produces no question and no quit.
    QTest::keyClick(page->nameFilter(), Qt::Key_Return);
    EXPECT_TRUE(prompter.questions.empty());
    EXPECT_TRUE(quitCodes.empty());

    // With the focus on the page itself, Return asks kCloseQuestion. Answering No leaves the
    // application running.
    page->setFocus();
    prompter.answers = {false};
    QTest::keyClick(page, Qt::Key_Return);
    ASSERT_FALSE(prompter.questions.empty());
    EXPECT_EQ(prompter.questions.back(), kCloseQuestion);
    EXPECT_EQ(prompter.questionDefaults.back(), ui::Prompter::Default::No);
    EXPECT_TRUE(quitCodes.empty());
}

// A variant fixture whose scans stay held until a test releases them. The base window is replaced:
// assigning the new unique_ptr destroys the base MainWindow first. This window's factory does not
// pass `setup`, so memory volumes here keep their default files.
class HeldScanPage : public ScanPage {
protected:
    HeldScanPage() {
        // Parsers made for this page start held and run many steps.
        DriveSource none;
        none.drives = [] { return std::vector<PhysicalDrive>{}; };
        none.volumes = [] { return std::vector<VolumeRow>{}; };
        auto inner = memoryBackends(parser);
        window = std::make_unique<MainWindow>(
            prompter, none,
            [this, inner](readWriteInterface* r, const ScanSelection& s, const ScanRequest& q,
                          bool v) {
                // `parser` is dereferenced right after `inner` returns, so this relies on `inner`
                // having pointed it at the new volume's parser.
                auto backend = inner(r, s, q, v);
                // A million steps keeps the scan running long enough for pause, resume and stop to
                // land mid-scan. The hold keeps it from starting its steps at all.
                parser->scanSteps = 1000000;
                parser->hold = true;
                return backend;
            });
        window->quit = [this](int code) { quitCodes.push_back(code); };
    }
};

// While the scan runs, Save and Search are both refused with kPleaseWaitText, and Back is
// disabled.
TEST_F(HeldScanPage, RunControlWhileScanning) {
    VolumeScanDlg* page = open();
    ASSERT_TRUE(page->scanRunning());
    page->saveButton()->click();
    EXPECT_TRUE(prompter.saw(kPleaseWaitText));
    prompter.forget();
    page->searchButton()->click();
    EXPECT_TRUE(prompter.saw(kPleaseWaitText));
    EXPECT_FALSE(page->backButton()->isEnabled());

    // The pause comes before the hold is released, so the parser should advance at most one step.
    // Two samples taken 50 ms apart must match.
    page->pauseJob();
    EXPECT_EQ(page->status()->text(), "Pause button pressed");
    parser->hold = false;
    QThread::msleep(50);
    int held = parser->stepsDone.load();
    QThread::msleep(50);
    EXPECT_EQ(parser->stepsDone.load(), held);  // paused at its next stop test
    EXPECT_LE(held, 1);

    page->resumeJob();
    EXPECT_EQ(page->status()->text(), "Resume button pressed");
    // After resume the scan must clearly move again: more than 100 steps past where it was held.
    ASSERT_TRUE(waitUntil([&] { return parser->stepsDone.load() > held + 100; }));

    // Stop must end the scan well before its million steps. The scan reports kScanStoppedText, its
    // bar stays visible below its maximum, and the counts label says where the scan stopped.
    page->stopJob();
    EXPECT_EQ(page->status()->text(), kStopPressedStatus);
    EXPECT_TRUE(page->stopPressed());
    finishScan(page);
    EXPECT_LT(parser->stepsDone.load(), 1000000);
    // A stopped scan says so, and its bar stays where it stopped.
    EXPECT_TRUE(prompter.saw(ui::kScanStoppedText));
    EXPECT_FALSE(prompter.saw(ui::kScanDoneText));
    EXPECT_EQ(page->status()->text(), ui::kScanStoppedText);
    EXPECT_FALSE(page->progress()->isHidden());
    EXPECT_LT(page->progress()->value(), page->progress()->maximum());
    EXPECT_TRUE(page->countsLabel()->text().contains("(stopped at "))
        << page->countsLabel()->text().toStdString();

    // The earlier Stop does not end the next save.
    fs::path out = freshFolder("after-stop");
    select(page, "docs");
    save(page, out);
    // The new save clears stopPressed, so a Stop from the scan does not cut the save short.
    EXPECT_FALSE(page->stopPressed());
    EXPECT_EQ(readFile(out / "deep" / "c.txt"), "gamma");
}

// The hold is released and the scan stopped at once, so the save can be tested on its own.
// holdSave blocks the first entry being saved, and waiting for saveCalls == 1 makes the Stop land
// inside that file.
TEST_F(HeldScanPage, StopEndsARunningSaveAndEnterAsksBeforeEnding) {
    VolumeScanDlg* page = open();
    parser->hold = false;
    page->stopJob();  // the scan ends at once, its top level shown
    finishScan(page);
    fs::path out = freshFolder("stopped-save");
    select(page, "docs");
    parser->holdSave = true;
    prompter.folders.push_back(QString::fromStdString(out.string()));
    page->saveButton()->click();
    ASSERT_TRUE(page->saveRunning());
    EXPECT_FALSE(page->stopButton()->isHidden());
    ASSERT_TRUE(waitUntil([&] { return parser->saveCalls.load() == 1; }));
    // Stop is pressed while the first file is blocked. Once released, the save ends with no
    // further saveCalls, yet still reports "work done" and hides Stop again.
    page->stopJob();
    parser->holdSave = false;
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    EXPECT_EQ(parser->saveCalls.load(), 1);
    EXPECT_TRUE(prompter.saw("work done"));
    EXPECT_TRUE(page->stopButton()->isHidden());

    // enterPressed asks kCloseQuestion. No keeps everything. Yes stops the threads, reports
    // kAllThreadsStoppedText and quits with code 0.
    prompter.answers = {false};
    page->enterPressed();
    EXPECT_EQ(prompter.questions.back(), kCloseQuestion);
    EXPECT_TRUE(quitCodes.empty());  // No keeps the results
    prompter.answers = {true};
    page->enterPressed();
    EXPECT_TRUE(prompter.saw(kAllThreadsStoppedText));
    EXPECT_EQ(quitCodes, (std::vector<int>{0}));
}

// The pattern is a regular expression with alternation, and "JPG" matching photo.jpg shows that
// matching ignores case. Results show the full path from ROOT with backslashes.
TEST_F(ScanPage, SearchListsMatchingFilesWithTheirPaths) {
    VolumeScanDlg* page = open();
    finishScan(page);
    // prompter.forget() runs before every search, so each saw() check sees only that search's
    // messages. The ASSERT inside returns only from this lambda.
    auto search = [&](const char* pattern) {
        prompter.forget();
        page->searchField()->setText(pattern);
        page->searchButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    };
    search("c\\.txt|JPG");
    ui::CCheckListCtrl* list = page->list();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->rowText(0, 0), "ROOT\\docs\\deep\\c.txt");
    EXPECT_EQ(list->rowText(1, 0), "ROOT\\photo.jpg");
    EXPECT_EQ(list->rowText(1, 4), "8 Bytes");
    // A deleted match is drawn red, as in the tree, and a live one is not.
    EXPECT_FALSE(list->rowDrawnDeleted(0));
    EXPECT_TRUE(list->rowDrawnDeleted(1));
    // The status line says it ended; no box waits to be dismissed.
    EXPECT_FALSE(prompter.saw("Searching Finished"));
    EXPECT_EQ(page->status()->text(), "Searching Finished");
    EXPECT_TRUE(page->stopButton()->isHidden());
    EXPECT_TRUE(page->tree()->isEnabled());

    // A result's tick is the tree's: the folders above it show part ticked.
    list->toggleRow(0);
    // topLevel()[0] is ROOT. With only c.txt ticked it is Partial.
    EXPECT_EQ(page->tree()->model().checkImage(page->tree()->model().topLevel()[0]),
              CheckImage::Partial);
    // A label click shows the folder again, and the search's status goes with its results.
    page->fillList(itemNamed(page, "docs"));
    EXPECT_FALSE(page->showingSearchResults());
    EXPECT_EQ(list->rowText(0, 0), "a.txt");
    EXPECT_NE(page->status()->text(), "Searching Finished");

    // A leading star is refused with the message shown. The list ends empty and the status is not
    // "Searching Finished".
    search("*txt");
    EXPECT_TRUE(prompter.saw(
        "such characters are not allowed for search.Try again with different pattern."));
    EXPECT_NE(page->status()->text(), "Searching Finished");
    EXPECT_EQ(list->rowCount(), 0);

    // Enter in the search box runs the search and ends nothing.
    prompter.forget();
    // Window activation and focus are needed for the key click to reach the search field rather
    // than the page.
    page->searchField()->setText("a\\.txt");
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    page->searchField()->setFocus();
    ASSERT_TRUE(page->searchField()->hasFocus());
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    EXPECT_EQ(page->status()->text(), "Searching Finished");
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_TRUE(prompter.questions.empty());
    EXPECT_TRUE(quitCodes.empty());
}

// c.txt is ticked from a search result, the list is then switched to docs, and the folder "empty"
// is ticked in the tree. Save must write c.txt under its tree path, and nothing for photo.jpg,
// which was listed but never ticked.
TEST_F(ScanPage, TickedSearchResultsAreSavedWithTheTreesTicks) {
    VolumeScanDlg* page = open();
    finishScan(page);
    page->searchField()->setText("c\\.txt|JPG");
    page->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    ASSERT_EQ(page->list()->rowCount(), 2);
    page->list()->toggleRow(0);  // ROOT\docs\deep\c.txt
    // Looking at a folder afterwards keeps the search's tick.
    page->fillList(itemNamed(page, "docs"));
    page->tree()->setCheck(itemNamed(page, "empty"), true);

    fs::path out = freshFolder("ticked-search");
    prompter.folders.push_back(QString::fromStdString(out.string()));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    EXPECT_EQ(readFile(out / "docs" / "deep" / "c.txt"), "gamma");
    EXPECT_FALSE(fs::exists(out / "photo.jpg"));  // listed, not ticked
    EXPECT_FALSE(fs::exists(out / "docs" / "a.txt"));
}

// One tick state: a folder ticked in the tree shows its files ticked among the search
// results; unticking a result unticks it in the tree; Save writes exactly what is ticked.
TEST_F(ScanPage, TreeAndSearchResultsShareOneTickState) {
    // docs is ticked before the search, so its three .txt files arrive as ticked rows.
    VolumeScanDlg* page = open();
    finishScan(page);
    page->tree()->setCheck(itemNamed(page, "docs"), true);
    page->searchField()->setText("txt");
    page->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    ui::CCheckListCtrl* list = page->list();
    ASSERT_EQ(list->rowCount(), 3);
    int rowA = -1;
    for (int row = 0; row < list->rowCount(); ++row) {
        EXPECT_TRUE(list->rowTicked(row)) << list->rowText(row, 0).toStdString();
        if (list->rowText(row, 0).endsWith("a.txt"))
            rowA = row;
    }
    ASSERT_GE(rowA, 0);
    list->toggleRow(rowA);
    EXPECT_FALSE(page->tree()->model().check(itemNamed(page, "a.txt")));
    // The selection label updates later than the tick, so it is polled. Two files are left: b.txt
    // and c.txt.
    EXPECT_TRUE(waitUntil([&] {
        return page->selectionLabel()->text().startsWith("Ticked: 2 files,");
    })) << page->selectionLabel()->text().toStdString();

    fs::path out = freshFolder("one-tick-state");
    save(page, out);
    EXPECT_FALSE(fs::exists(out / "docs" / "a.txt"));
    EXPECT_EQ(readFile(out / "docs" / "b.txt"), parser->bytesOf("b.txt"));
    EXPECT_EQ(readFile(out / "docs" / "deep" / "c.txt"), "gamma");
}

// The results are in their final order when "Searching Finished" shows: nothing moves
// after it.
TEST_F(ScanPage, SearchResultsKeepTheirOrderAfterTheClosingStatus) {
    // Sorting by size twice gives largest first. The four results are a.txt, b.txt, c.txt and
    // photo.jpg. A zero-interval timer grabs the rows on the first tick that sees "Searching
    // Finished". Any later re-sort or insertion would make the final rows differ.
    VolumeScanDlg* page = open();
    finishScan(page);
    ui::CCheckListCtrl* list = page->list();
    page->fillList(itemNamed(page, "docs"));
    list->sortByColumnClick(4);
    list->sortByColumnClick(4);  // by size, largest first
    // Collects column 0 for every row, hidden rows included.
    auto rows = [&] {
        std::vector<std::string> texts;
        for (int row = 0; row < list->rowCount(); ++row)
            texts.push_back(list->rowText(row, 0).toStdString());
        return texts;
    };
    std::vector<std::string> shownWithTheStatus;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shownWithTheStatus.empty() && page->status()->text() == "Searching Finished")
            shownWithTheStatus = rows();
    });
    poll.start(0);
    page->searchField()->setText("txt|jpg");
    page->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning() && !shownWithTheStatus.empty(); }));
    poll.stop();
    ASSERT_EQ(shownWithTheStatus.size(), 4u);
    EXPECT_EQ(rows(), shownWithTheStatus);
}

// Every deleted file in one list, and the list narrowed by type, size and date.
TEST_F(ScanPage, AllDeletedFilesAndTheTypeSizeAndDateFilters) {
    // old.png is 4096 bytes, deleted, with a 2001 time. new.txt is 3000 bytes, live, in docs, with
    // a 2023 time.
    setup = [](MemoryParser& p) {
        p.addFile("old.png", kRootEntry, std::string(4096, 'p'), true, 1000000000);
        p.addFile("new.txt", p.idOf("docs"), std::string(3000, 't'), false, 1700000000);
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    ui::CCheckListCtrl* list = page->list();
    auto shown = [&] {
        std::set<std::string> names;
        for (int row = 0; row < list->rowCount(); ++row) {
            if (!list->rowHidden(row))
                names.insert(list->rowText(row, 0).toStdString());
        }
        return names;
    };
    std::set<std::string> deleted;
    const FileSystemParser& p = *parser;
    // The expected set is every valid, deleted, non-folder entry, read straight from the parser.
    for (EntryId id = 0; id < p.entries().size(); ++id) {
        if (p.isValid(id) && !p.isFolder(id) && p.isDeleted(id))
            deleted.insert(entryPath(p, id));
    }
    page->showAllDeleted();
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    std::set<std::string> listed;
    // The list shows paths with backslashes. They are turned into slashes to compare with
    // entryPath.
    for (const std::string& name : shown()) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        listed.insert(path);
    }
    EXPECT_EQ(listed, deleted);

    // With the deleted-only box off, live files such as new.txt show as well.
    page->deletedOnly()->setChecked(false);
    page->typeFilter()->setCurrentText("Pictures");
    for (const std::string& name : shown())
        EXPECT_TRUE(name.ends_with(".jpg") || name.ends_with(".png")) << name;
    EXPECT_TRUE(shown().count("ROOT\\old.png"));
    page->typeFilter()->setCurrentIndex(0);
    // The bound includes its value: 4 KB is 4096 bytes, so old.png at exactly 4096 stays. b.txt
    // and new.txt, at 3000 each, drop out.
    page->minSize()->setValue(4);  // KB: old.png has 4096 bytes, the rest less
    EXPECT_EQ(shown(), (std::set<std::string>{"ROOT\\old.png"}));
    page->minSize()->setValue(0);
    page->sinceDate()->setDate(QDate(2020, 1, 1));
    // The date filter applies only while its box is ticked. A 2020 start hides old.png (2001) and
    // keeps new.txt (2023).
    page->modifiedSince()->setChecked(true);
    EXPECT_FALSE(shown().count("ROOT\\old.png"));       // 2001
    EXPECT_TRUE(shown().count("ROOT\\docs\\new.txt"));  // 2023
}

// The list is a tree widget, so a double-click arrives as itemDoubleClicked on a top-level item.
// The folder question comes before the file is written.
TEST_F(ScanPage, DoubleClickingAFileInTheListSavesIt) {
    VolumeScanDlg* page = open();
    finishScan(page);
    page->fillList(itemNamed(page, "docs"));
    ASSERT_EQ(page->list()->rowText(0, 0), "a.txt");
    fs::path out = freshFolder("double-click-list");
    prompter.folders.push_back(QString::fromStdString(out.string()));
    // As the list reports a double-click; the output folder is asked for first.
    emit page->list()->itemDoubleClicked(page->list()->topLevelItem(0), 0);
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    EXPECT_EQ(readFile(out / "a.txt"), "alpha contents\n");

    page->searchField()->setText("JPG");
    page->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    // rowDoubleClicked on a search result saves it by name into the folder kept from the first
    // save.
    page->rowDoubleClicked(0);  // a search result, into the same folder
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }));
    EXPECT_EQ(readFile(out / "photo.jpg"), parser->bytesOf("photo.jpg"));
}

// A partition row is shown by its label and place, not by its number in the list.
TEST_F(ScanPage, VolumeDataNamesAPartitionRowByItsLabelAndPlace) {
    // Repeats open() by hand so the row can carry volumeText "0", a label and a start sector. The
    // page shows the label and the place, not the bare number.
    window->replaceReader();
    ScanSelection selection;
    selection.volume.fileSystem = "MEMFS";
    selection.volume.volumeText = "0";
    selection.volume.label = "LAZNTFS";
    selection.volume.startSector = 2048;
    selection.recoveryMode = 1;
    auto* page = new VolumeScanDlg(*window, selection, ScanRequest{});
    window->showPage(page);
    EXPECT_EQ(page->volumeData()->text(), "LAZNTFS (partition 0 at sector 2048)");
    finishScan(page);
}

// A save that lost files warns: the counts first, the failed names in the details.
TEST_F(ScanPage, AFailedSaveWarnsWithTheCountsFirstAndTheNamesApart) {
    // b.txt cannot be read. The one warning gives the counts (2 saved, 1 failed) in its text, and
    // the failed name only in the details.
    setup = [](MemoryParser& p) { p.unreadable = {p.idOf("b.txt")}; };
    VolumeScanDlg* page = open();
    finishScan(page);
    fs::path out = freshFolder("failed-save");
    select(page, "docs");
    prompter.forget();
    save(page, out);
    ASSERT_EQ(prompter.warnings.size(), 1u);
    const ScriptedPrompter::Warning& shown = prompter.warnings[0];
    EXPECT_EQ(shown.title, ui::kWarningTitle);
    EXPECT_EQ(shown.text, "work done\nsaved 2 files, 1 failed");
    EXPECT_NE(shown.details.find("b.txt: "), std::string::npos) << shown.details;
    EXPECT_EQ(shown.text.find("b.txt"), std::string::npos);
}

// Back on a page with results asks first, with No as the default; No keeps the page.
TEST_F(ScanPage, BackAsksBeforeDiscardingTheResults) {
    // The first Back is answered No and must leave the page current. The second is answered Yes
    // and must leave the page.
    VolumeScanDlg* page = open();
    finishScan(page);
    prompter.forget();
    prompter.answers = {false};
    page->backButton()->click();
    ASSERT_EQ(prompter.questions, (std::vector<std::string>{kBackDiscardsQuestion}));
    EXPECT_EQ(prompter.questionDefaults.back(), ui::Prompter::Default::No);
    EXPECT_EQ(window->currentPage(), page);
    prompter.answers = {true};
    page->backButton()->click();
    EXPECT_NE(window->currentPage(), page);
}

TEST_F(ScanPage, VolumesWithoutAParserAreRefused) {
    // Inside the loop, `fs` is the file-system name and hides the namespace alias.
    for (const char* fs : {"RAW"}) {
        prompter.forget();
        VolumeScanDlg* page = open(fs);
        EXPECT_TRUE(prompter.saw(kNotValidDriveText)) << fs;
        EXPECT_EQ(page->status()->text(), kNotValidDriveStatus) << fs;
        EXPECT_TRUE(page->backButton()->isEnabled());
        EXPECT_FALSE(page->scanRunning());
        // With no parser, Save does nothing: no folder question is asked.
        page->saveButton()->click();  // no parser: nothing happens
        EXPECT_TRUE(prompter.folderTitles.empty());
        // Raw recovery is one click away.
        EXPECT_FALSE(page->rawRecoveryButton()->isHidden());
        page->rawRecoveryButton()->click();
        EXPECT_NE(dynamic_cast<RawRecoveryDialog*>(window->currentPage()), nullptr);
        // Back from the raw page returns to the scan page, whose own Back then leaves it before
        // the next iteration.
        window->currentPage()->backButton()->click();
        page->backButton()->click();
    }
}

// Encodes a solid-colour RGB32 image as PNG into memory through a QBuffer. The bytes are returned
// as a std::string so they can serve as file contents.
std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x80, 0xC0));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data.toStdString();
}

// `before` is taken after the scan, so the final check counts only the preview's reads.
TEST_F(ScanPage, PreviewShowsTextPicturesAndHexOfTheSelectedFile) {
    setup = [](MemoryParser& p) {
        p.addFile("picture.png", p.idOf("docs"), pngBytes(40, 30));
        // 3 << 20 is 3 MiB. The preview reads 1 << 20 bytes of it, shown as "1.00 MB".
        p.addFile("huge.txt", p.idOf("docs"), std::string(3u << 20, 'h'));
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    page->fillList(itemNamed(page, "docs"));
    ui::CCheckListCtrl* list = page->list();
    ui::PreviewPane* preview = page->preview();
    const int before = parser->saveCalls.load();

    list->setCurrentItem(list->topLevelItem(listRow(*list, "a.txt")));
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Text);
    EXPECT_EQ(preview->shownText(), "alpha contents\n");
    EXPECT_EQ(preview->caption(), "a.txt");

    list->setCurrentItem(list->topLevelItem(listRow(*list, "picture.png")));
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Picture);
    EXPECT_EQ(preview->picture().size(), QSize(40, 30));

    // Only the first megabyte is read, and the caption says so.
    list->setCurrentItem(list->topLevelItem(listRow(*list, "huge.txt")));
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Text);
    EXPECT_EQ(preview->shownText().size(), qsizetype{1} << 20);
    EXPECT_EQ(preview->caption(), "huge.txt (first 1.00 MB)");

    // A file clicked in the tree is previewed at once; bytes that are neither a picture
    // nor text show as hex.
    page->fillList(itemNamed(page, "photo.jpg"));
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Hex);
    // A hex line is an eight-digit offset, two spaces, then the bytes in lower-case pairs.
    EXPECT_TRUE(preview->shownText().startsWith("00000000  ff d8 ff 20 6a 70 65 67"))
        << preview->shownText().toStdString();
    // Four previews were shown (a.txt, picture.png, huge.txt, photo.jpg), and each was read
    // through a single save call.
    EXPECT_EQ(parser->saveCalls.load() - before, 4) << "each file read once, through SaveEntry";
}

// Thumbnails show the list's pictures; a tile's tick is the tree's tick, both ways, and
// the tiles follow the list's filter.
TEST_F(ScanPage, ThumbnailsShowTheListsPicturesWithTheTreesTicks) {
    // wide.png decodes and broken.jpg does not. Both are counted as pictures, while the .txt files
    // are not.
    setup = [](MemoryParser& p) {
        p.addFile("wide.png", p.idOf("docs"), pngBytes(64, 16));
        p.addFile("broken.jpg", p.idOf("docs"), "not a picture at all");
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    page->fillList(itemNamed(page, "docs"));
    page->thumbnailsBox()->setChecked(true);
    ui::ThumbnailView* tiles = page->thumbnails();
    // nextPending() < 0 means no tile is still waiting to be decoded.
    ASSERT_TRUE(waitUntil([&] { return tiles->nextPending() < 0; }));
    ASSERT_EQ(tiles->pictureCount(), 2) << "a.txt and b.txt are no pictures";
    ui::CCheckListCtrl* list = page->list();
    auto tileOf = [&](const std::string& name) {
        for (int i = 0; i < tiles->pictureCount(); ++i)
            if (tiles->rowOf(i) == listRow(*list, name))
                return i;
        return -1;
    };
    const int wide = tileOf("wide.png");
    const int broken = tileOf("broken.jpg");
    ASSERT_GE(wide, 0);
    EXPECT_TRUE(tiles->hasThumbnail(wide));
    // A 64x16 picture gets an icon 96 pixels wide.
    EXPECT_EQ(tiles->item(wide)->icon().availableSizes().value(0).width(), 96);
    EXPECT_FALSE(tiles->hasThumbnail(broken)) << "keeps its type icon";

    tiles->item(wide)->setCheckState(Qt::Checked);
    EXPECT_TRUE(page->tree()->model().check(itemNamed(page, "wide.png")));
    page->tree()->setCheck(itemNamed(page, "broken.jpg"), true);
    EXPECT_TRUE(tiles->tileTicked(tileOf("broken.jpg")));

    // The name filter leaves one tile. Turning thumbnails off empties the view.
    page->findChild<QLineEdit*>("nameFilter")->setText("wide");
    EXPECT_EQ(tiles->pictureCount(), 1);
    page->thumbnailsBox()->setChecked(false);
    EXPECT_EQ(tiles->pictureCount(), 0);
}

// The hex view goes to a typed offset and finds typed bytes in what the preview read,
// for binary files at once and for text when asked.
TEST_F(ScanPage, HexViewJumpsToOffsetsAndFindsBytes) {
    // 40000 zero bytes with known byte runs at offsets 20000 and 30000.
    std::string binary(40000, '\0');
    binary.replace(20000, 4, "MZ\x90\x01");
    binary.replace(30000, 2, "MZ");
    setup = [&binary](MemoryParser& p) { p.addFile("blob.bin", p.idOf("docs"), binary); };
    VolumeScanDlg* page = open();
    finishScan(page);
    page->fillList(itemNamed(page, "docs"));
    ui::CCheckListCtrl* list = page->list();
    ui::PreviewPane* preview = page->preview();
    list->setCurrentItem(list->topLevelItem(listRow(*list, "blob.bin")));
    ASSERT_EQ(preview->kind(), ui::PreviewPane::Kind::Hex);

    EXPECT_TRUE(preview->goToOffset("0x4e20"));  // 20000
    // 0x4e20 is 20000, which is a multiple of 16. The view starts four 16-byte rows earlier: 20000
    // - 64 - 0 = 19936.
    EXPECT_EQ(preview->hexFrom(), 20000u - 64 - 20000 % 16);
    EXPECT_EQ(preview->selectedText(), "4d");
    EXPECT_TRUE(preview->shownText().contains("00004e20  4d 5a 90 01"));
    // Only 40000 bytes were read, so offset 40000 is already past the end.
    EXPECT_FALSE(preview->goToOffset("40000"));
    EXPECT_EQ(preview->hexNote(), "Offset 40000 lies past the 40000 bytes read for the preview.");
    EXPECT_FALSE(preview->goToOffset("12q"));

    struct Find {
        const char* typed;
        bool found;
        const char* note;
    };
    // Each find starts after the previous match, so the order matters. "4d 5a" finds 20000. The
    // quoted text finds 30000. Upper-case "4D5A" then finds nothing further and wraps to 20000.
    // "5a 90 01" finds 20001. An odd count of hex digits is refused with a hint.
    const Find finds[] = {
        {"4d 5a", true, "Found at offset 20000 (0x4e20)"},
        {"\"MZ\"", true, "Found at offset 30000 (0x7530)"},
        {"4D5A", true, "Found at offset 20000 (0x4e20)"},  // past the last: from the top
        {"5a 90 01", true, "Found at offset 20001 (0x4e21)"},
        {"ff ff", false, "Not found in the 40000 bytes read for the preview."},
        {"4d 5", false, "Type bytes as hexadecimal pairs (4d 5a), or text in double quotes."},
    };
    for (const Find& f : finds) {
        EXPECT_EQ(preview->findNext(f.typed), f.found) << f.typed;
        EXPECT_EQ(preview->hexNote(), f.note) << f.typed;
    }

    // A text file shows as text until hex is asked for, by the box or by a find.
    list->setCurrentItem(list->topLevelItem(listRow(*list, "a.txt")));
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Text);
    // "contents" starts at offset 6 of "alpha contents\n". Offsets 6-7 end the first group of
    // eight bytes, hence the double space before 6e.
    EXPECT_TRUE(preview->findNext("\"contents\""));
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Hex);
    EXPECT_EQ(preview->selectedText(), "63 6f  6e 74 65 6e 74 73");
    preview->setHexShown(false);
    EXPECT_EQ(preview->kind(), ui::PreviewPane::Kind::Text);
}

TEST_F(ScanPage, ListSortsByTypedValuesAndFiltersByNameAndDeletion) {
    // Dates in seconds: the day number times 86400.
    const int64_t day = 24 * 3600;
    const int64_t jan2025 = daysFromCivil(2025, 1, 5) * day;
    const int64_t dec2024 = daysFromCivil(2024, 12, 1) * day;
    setup = [&](MemoryParser& p) {
        p.addFile("z.bin", p.idOf("docs"), std::string(200, 'z'), false, jan2025);
        p.addFile("M.txt", p.idOf("docs"), "m", true, dec2024);
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    page->fillList(itemNamed(page, "docs"));
    ui::CCheckListCtrl* list = page->list();
    auto names = [&] {
        std::vector<std::string> out;
        for (int row = 0; row < list->rowCount(); ++row)
            if (!list->rowHidden(row))
                out.push_back(list->rowText(row, 0).toStdString());
        return out;
    };
    using Names = std::vector<std::string>;
    // Before any sort click, rows keep insertion order, the two added files last.
    EXPECT_EQ(names(), (Names{"a.txt", "b.txt", "z.bin", "M.txt"})) << "insertion order first";

    // Sizes as numbers: 1, 15, 200, 3000 bytes (as texts "2.93 KB" would come before
    // "200 Bytes").
    list->sortByColumnClick(4);
    // Sizes sort as numbers: M.txt 1, a.txt 15, z.bin 200, b.txt 3000.
    EXPECT_EQ(names(), (Names{"M.txt", "a.txt", "z.bin", "b.txt"}));
    list->sortByColumnClick(4);
    EXPECT_EQ(names(), (Names{"b.txt", "z.bin", "a.txt", "M.txt"})) << "a second click reverses";
    // Times as instants: 12/01/2024 before 01/04/2024 as texts, after it as times.
    list->sortByColumnClick(3);
    // By time, M.txt (December 2024) comes after the two files from early 2024, and z.bin (January
    // 2025) comes last.
    EXPECT_EQ(names()[2], "M.txt");
    EXPECT_EQ(names().back(), "z.bin");
    // Names without regard to case; the sort stays when the list is filled again.
    list->sortByColumnClick(0);
    page->fillList(itemNamed(page, "docs"));
    // The name sort ignores case, putting M between b and z. It stays in force after the list is
    // filled again.
    EXPECT_EQ(names(), (Names{"a.txt", "b.txt", "M.txt", "z.bin"}));
    // Ticks follow their rows whatever the order.
    list->toggleRow(listRow(*list, "z.bin"));
    EXPECT_TRUE(page->tree()->model().check(itemNamed(page, "z.bin")));

    page->deletedOnly()->setChecked(true);
    // Deleted-only leaves b.txt and M.txt. The name filter "m.T" then matches only M.txt, ignoring
    // case.
    EXPECT_EQ(names(), (Names{"b.txt", "M.txt"}));
    page->nameFilter()->setText("m.T");
    EXPECT_EQ(names(), (Names{"M.txt"}));
    // The header's tick-all ticks what is shown, nothing hidden.
    emit list->checkHeader()->toggled(true);
    EXPECT_TRUE(page->tree()->model().check(itemNamed(page, "M.txt")));
    EXPECT_FALSE(page->tree()->model().check(itemNamed(page, "b.txt")));
    page->deletedOnly()->setChecked(false);
    page->nameFilter()->clear();
    EXPECT_EQ(names().size(), 4u);
}

// The counts label reports 4 files in all, of which b.txt and photo.jpg are deleted. Folder items
// carry their file count in kFilesBelowRole: ROOT 4, docs 3, empty 0.
TEST_F(ScanPage, CountsShowAfterTheScanInTheTreeAndForTheTickedFiles) {
    VolumeScanDlg* page = open();
    finishScan(page);
    EXPECT_EQ(page->status()->text(), ui::kScanDoneText) << "the job's own text stays";
    EXPECT_EQ(page->countsLabel()->text(), "Found 4 files, 2 deleted");
    auto filesBelow = [&](const char* name) {
        return page->tree()->viewItem(itemNamed(page, name))->data(0, ui::kFilesBelowRole);
    };
    EXPECT_EQ(filesBelow("ROOT").toULongLong(), 4u);
    EXPECT_EQ(filesBelow("docs").toULongLong(), 3u);
    EXPECT_EQ(page->tree()->viewItem(itemNamed(page, "docs"))->text(0), "docs");
    EXPECT_EQ(filesBelow("empty").toULongLong(), 0u);
    EXPECT_FALSE(filesBelow("photo.jpg").isValid()) << "files carry no count";
    page->tree()->viewItem(itemNamed(page, "docs"))->setExpanded(true);
    // deep has a view item only once docs is expanded. It counts its one file, c.txt.
    EXPECT_EQ(filesBelow("deep").toULongLong(), 1u);

    auto selection = [&](const QString& text) {
        // The selection label updates asynchronously, so it is polled for up to 2000 ms.
        return waitUntil([&] { return page->selectionLabel()->text() == text; }, 2000);
    };
    EXPECT_TRUE(selection("Nothing ticked"));
    page->tree()->setCheck(itemNamed(page, "docs"), true);
    EXPECT_TRUE(selection("Ticked: 3 files, 2.95 KB"))
        << page->selectionLabel()->text().toStdString();
    page->tree()->setCheck(itemNamed(page, "b.txt"), false);
    // With b.txt unticked, a.txt (15) and c.txt (5) remain: 20 bytes.
    EXPECT_TRUE(selection("Ticked: 2 files, 20 Bytes"))
        << page->selectionLabel()->text().toStdString();
}

TEST_F(ScanPage, AfterASaveAButtonOpensTheOutputFolder) {
    std::vector<QUrl> opened;
    // openUrl is replaced so the button's target is recorded instead of opened.
    window->openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    VolumeScanDlg* page = open();
    finishScan(page);
    EXPECT_TRUE(page->openFolderButton()->isHidden());
    fs::path out = freshFolder("open-folder");
    select(page, "docs");
    save(page, out);
    ASSERT_FALSE(page->openFolderButton()->isHidden());
    page->openFolderButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(out.string())));

    // Answering No saves nothing: no button.
    prompter.answers.push_back(false);
    save(page, out);
    EXPECT_TRUE(page->openFolderButton()->isHidden());
}

}  // namespace
}  // namespace lazarine::testing
