// The raw recovery page and the signature editor, offscreen: carving the fixture card
// lists every file under its category while the scan runs and saves the ticked ones
// byte-exact, from the last Parse and from earlier ones.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/main_window.h"
#include "app/raw_recovery_dialog.h"
#include "app/raw_setting_dlg.h"
#include "core/display_format.h"
#include "gui_support.h"
#include "raw/signature_record.h"
#include "support/fixture.h"
#include "support/sha256.h"
#include "ui/cx_html_tree.h"
#include "ui/preview_pane.h"
#include "ui/rate_label.h"
#include "ui/thumbnail_view.h"

namespace lazarine::testing {
namespace {

using namespace lazarine::app;
namespace fs = std::filesystem;

class RawPage : public ::testing::Test {
protected:
    RawPage() {
        DriveSource none;
        none.drives = [] { return std::vector<PhysicalDrive>{}; };
        none.volumes = [] { return std::vector<VolumeRow>{}; };
        window = std::make_unique<MainWindow>(prompter, none);
        window->quit = [this](int code) { quitCode = code; };
    }

    RawRecoveryDialog* open() {
        window->replaceReader();
        EXPECT_TRUE(window->state().currentReader->Open(fixtureImage("carving-card.img").string()));
        VolumeRow row;
        row.fileSystem = "RAW";
        row.volumeText = "carving-card.img";
        row.startSector = 0;
        row.sectorCount = window->state().currentReader->deviceSectorCount();
        auto* page = new RawRecoveryDialog(*window, row);
        window->showPage(page);
        // The default set as the build made it; the page's own default (beside the test
        // program) does not exist.
        page->loadDefaults()->setChecked(false);
        page->path()->setText(LAZARINE_DEFAULT_SIGNATURES);
        return page;
    }

    static const nlohmann::json& files() {
        return manifestImage("carving-card.img").at("partitions").at(0).at("files");
    }

    // Names carve gives the manifest's files ("OFFSET .EXT"), and how many per category.
    static std::set<std::string> wantNames(std::map<std::string, int>* perCategory = nullptr) {
        std::set<std::string> names;
        for (const auto& f : files()) {
            if (perCategory)
                (*perCategory)[f.at("category")]++;
            names.insert(std::to_string(f.at("offset").get<int64_t>()) + " ." +
                         f.at("extension").get<std::string>());
        }
        return names;
    }

    static std::set<std::string> shownBelow(QTreeWidgetItem* root) {
        std::set<std::string> shown;
        for (int c = 0; c < root->childCount(); ++c) {
            for (int i = 0; i < root->child(c)->childCount(); ++i)
                shown.insert(root->child(c)->child(i)->text(0).toStdString());
        }
        return shown;
    }

    void expectSavedByteExact(const fs::path& out) {
        for (const auto& f : files()) {
            fs::path saved = out / f.at("carvedAs").get<std::string>();
            ASSERT_TRUE(fs::exists(saved)) << saved;
            EXPECT_EQ(sha256OfFile(saved), f.at("sha256").get<std::string>()) << saved;
        }
    }

    ScriptedPrompter prompter;
    std::unique_ptr<MainWindow> window;
    int quitCode = -1;
};

TEST_F(RawPage, ParseListsTheFindsByCategoryAndSavesTheTickedOnes) {
    RawRecoveryDialog* page = open();
    page->saveButton()->click();
    EXPECT_TRUE(prompter.saw(kSelectTreeItemText));

    page->parseButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return !page->running() && page->tree()->topLevelItemCount() == 1; }));
    EXPECT_EQ(page->status()->text().toStdString(), kProcessingDoneText);
    EXPECT_TRUE(prompter.saw(ui::kCarveDoneText));
    QTreeWidgetItem* root = page->tree()->topLevelItem(0);
    EXPECT_EQ(root->text(0).toStdString(), raw::kRootText);

    std::map<std::string, int> perCategory;
    const std::set<std::string> want = wantNames(&perCategory);
    for (int c = 0; c < root->childCount(); ++c) {
        QTreeWidgetItem* node = root->child(c);
        std::string label = node->text(0).toStdString();
        std::string category = label.substr(0, label.find(" ("));
        if (perCategory.count(category)) {
            EXPECT_EQ(label, category + " (" + std::to_string(perCategory[category]) + ")");
        }
        // The label carries the count; no second, scan-tree count is drawn after it.
        EXPECT_FALSE(node->data(0, ui::kFilesBelowRole).isValid()) << label;
        if (category == "Images") {
            emit page->tree()->itemClicked(node, 0);
            QTableWidget* list = page->list();
            EXPECT_EQ(list->rowCount(), perCategory["Images"]);
            EXPECT_EQ(list->horizontalHeaderItem(0)->text().toStdString(), kFilesListHeading);
            // Each find with its size, its own tick (the tree's), and a preview.
            ASSERT_GT(list->rowCount(), 0);
            EXPECT_FALSE(list->item(0, 1)->text().isEmpty());
            list->item(0, 0)->setCheckState(Qt::Checked);
            EXPECT_EQ(node->child(0)->checkState(0), Qt::Checked);
            EXPECT_EQ(node->checkState(0),
                      list->rowCount() == 1 ? Qt::Checked : Qt::PartiallyChecked);
            list->item(0, 0)->setCheckState(Qt::Unchecked);
            EXPECT_EQ(node->child(0)->checkState(0), Qt::Unchecked);
            list->setCurrentCell(0, 0);
            EXPECT_EQ(page->preview()->kind(), ui::PreviewPane::Kind::Picture);
        }
    }
    EXPECT_EQ(shownBelow(root), want);

    // Ticking the root ticks everything below it.
    root->setCheckState(0, Qt::Checked);
    const fs::path out = fixtureTempDir() / "raw-page-out";
    fs::remove_all(out);
    prompter.folders.push_back(QString::fromStdString(out.string()));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    EXPECT_TRUE(prompter.saw("saved " + std::to_string(files().size()) + " files, 0 failed"));
    expectSavedByteExact(out);
    EXPECT_EQ(page->outputFolder()->text().toStdString(), out.string());

    // Named by their metadata: the tagged song takes its artist and title.
    page->metadataNames()->setChecked(true);
    const fs::path named = fixtureTempDir() / "raw-page-named";
    fs::remove_all(named);
    prompter.folders.push_back(QString::fromStdString(named.string()));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    EXPECT_TRUE(fs::exists(named / "Audio" / "Fixture - Carved tune.mp3"));
    EXPECT_FALSE(fs::exists(named / "Audio" / "651264.mp3"));
}

// Back asks before it discards the finds, No being the default; before a Parse it does not.
TEST_F(RawPage, BackAsksBeforeDiscardingTheFinds) {
    RawRecoveryDialog* page = open();
    page->parseButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return !page->running() && page->tree()->topLevelItemCount() == 1; }));
    prompter.forget();
    prompter.answers = {false};
    page->backButton()->click();
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions.back(), kBackDiscardsQuestion);
    EXPECT_EQ(prompter.questionDefaults.back(), ui::Prompter::Default::No);
    EXPECT_EQ(window->currentPage(), page);
    // Its rate is the card's bytes per second, not a share of the bar.
    EXPECT_EQ(page->findChild<ui::RateLabel*>()->bytesInAll(),
              fs::file_size(fixtureImage("carving-card.img")));
}

// The page names the volume it carves; the signature box is for the user's own file; the
// pictures found show as thumbnails, TIFF too, and preview as pictures.
TEST_F(RawPage, NamesItsVolumeAndShowsThePicturesAsThumbnails) {
    RawRecoveryDialog* page = open();
    EXPECT_EQ(page->volumeLine()->text().toStdString(),
              "Volume: carving-card.img    File system: RAW    Size: " +
                  sizeText(fs::file_size(fixtureImage("carving-card.img"))));
    page->parseButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return !page->running() && page->tree()->topLevelItemCount() == 1; }));
    QTreeWidgetItem* root = page->tree()->topLevelItem(0);
    QTreeWidgetItem* images = nullptr;
    for (int c = 0; c < root->childCount(); ++c)
        if (root->child(c)->text(0).startsWith("Images"))
            images = root->child(c);
    ASSERT_NE(images, nullptr);
    emit page->tree()->itemClicked(images, 0);
    const int rows = page->list()->rowCount();
    ASSERT_GT(rows, 0);
    page->thumbnailsBox()->setChecked(true);
    ASSERT_EQ(page->thumbnails()->pictureCount(), rows);
    ASSERT_TRUE(waitUntil([&] { return page->thumbnails()->nextPending() < 0; }));
    int tiffs = 0;
    for (int i = 0; i < page->thumbnails()->pictureCount(); ++i) {
        const QString name = page->list()->item(page->thumbnails()->rowOf(i), 0)->text();
        EXPECT_TRUE(page->thumbnails()->hasThumbnail(i)) << name.toStdString();
        if (name.endsWith(".tif")) {
            ++tiffs;
            page->list()->setCurrentCell(page->thumbnails()->rowOf(i), 0);
            EXPECT_EQ(page->preview()->kind(), ui::PreviewPane::Kind::Picture)
                << name.toStdString();
        }
    }
    EXPECT_GT(tiffs, 0);
    // A tile's tick is its row's.
    emit page->thumbnails()->rowTickToggled(page->thumbnails()->rowOf(0));
    EXPECT_EQ(page->list()->item(page->thumbnails()->rowOf(0), 0)->checkState(), Qt::Checked);
    EXPECT_TRUE(page->thumbnails()->tileTicked(0));

    // A new page leaves the signature box to the user's own file.
    VolumeRow row;
    row.fileSystem = "RAW";
    auto* fresh = new RawRecoveryDialog(*window, row);
    EXPECT_TRUE(fresh->path()->text().isEmpty());
    delete fresh;
}

// The tree fills while the scan runs: the engine is held inside its third find, and the
// first two are listed, counted in their category's label, before the scan goes on.
TEST_F(RawPage, FindsAppearWhileTheScanRuns) {
    RawRecoveryDialog* page = open();
    std::atomic<int> seen{0};
    std::atomic<bool> release{false};
    page->setFindObserver([&](const raw::CarveFind&) {
        if (++seen != 3)
            return;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    page->parseButton()->click();
    ASSERT_EQ(page->tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* root = page->tree()->topLevelItem(0);
    EXPECT_EQ(root->text(0).toStdString(), raw::kRootText);
    auto listed = [&] { return shownBelow(root).size(); };
    ASSERT_TRUE(waitUntil([&] { return listed() == 2; }));
    EXPECT_TRUE(page->running());
    EXPECT_FALSE(page->parseButton()->isEnabled());
    EXPECT_FALSE(page->stopButton()->isHidden());
    // The first file of the card is a JPEG: Images counts what has arrived so far.
    bool counted = false;
    for (int c = 0; c < root->childCount(); ++c) {
        QTreeWidgetItem* node = root->child(c);
        if (node->childCount() > 0) {
            EXPECT_EQ(node->text(0).toStdString(),
                      node->text(0).toStdString().substr(0, node->text(0).indexOf(" (")) + " (" +
                          std::to_string(node->childCount()) + ")");
            counted = true;
        }
    }
    EXPECT_TRUE(counted);
    // A list showing a category gains the finds that arrive in it.
    QTreeWidgetItem* first = nullptr;
    for (int c = 0; c < root->childCount() && !first; ++c) {
        if (root->child(c)->childCount() > 0)
            first = root->child(c);
    }
    emit page->tree()->itemClicked(first, 0);
    const int rowsBefore = page->list()->rowCount();
    EXPECT_EQ(rowsBefore, first->childCount());

    // A category ticked while the scan runs takes in the finds that arrive later ticked.
    first->setCheckState(0, Qt::Checked);

    // Paused, the scan holds after the find it is in; Resume lets it end.
    page->pauseButton()->click();
    EXPECT_EQ(page->status()->text().toStdString(), "Pause button pressed");
    release = true;
    EXPECT_FALSE(waitUntil([&] { return !page->running(); }, 300));
    page->resumeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    EXPECT_EQ(shownBelow(root), wantNames());
    EXPECT_EQ(page->list()->rowCount(), first->childCount());
    EXPECT_GT(page->list()->rowCount(), rowsBefore);
    EXPECT_EQ(first->checkState(0), Qt::Checked);
    for (int i = 0; i < first->childCount(); ++i)
        EXPECT_EQ(first->child(i)->checkState(0), Qt::Checked);
}

// Every Parse adds its own root and keeps its finds: a tick on an earlier Parse's items
// saves them, read through the engine of that Parse.
TEST_F(RawPage, FindsOfAnEarlierParseCanBeSaved) {
    RawRecoveryDialog* page = open();
    page->parseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    page->parseButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return !page->running() && page->tree()->topLevelItemCount() == 2; }));
    QTreeWidgetItem* earlier = page->tree()->topLevelItem(0);
    EXPECT_EQ(shownBelow(earlier), wantNames());
    EXPECT_EQ(shownBelow(page->tree()->topLevelItem(1)), wantNames());

    earlier->setCheckState(0, Qt::Checked);
    const fs::path out = fixtureTempDir() / "raw-page-earlier";
    fs::remove_all(out);
    prompter.folders.push_back(QString::fromStdString(out.string()));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    EXPECT_TRUE(prompter.saw("saved " + std::to_string(files().size()) + " files, 0 failed"));
    expectSavedByteExact(out);

    // Both Parses ticked: the same files again, under names of their own, nothing replaced.
    page->tree()->topLevelItem(1)->setCheckState(0, Qt::Checked);
    prompter.folders.push_back(QString::fromStdString(out.string()));
    prompter.forget();
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    EXPECT_TRUE(prompter.saw("saved " + std::to_string(2 * files().size()) + " files, 0 failed"));
    expectSavedByteExact(out);
    size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        written += e.is_regular_file();
    EXPECT_EQ(written, 3 * files().size());
}

TEST_F(RawPage, HelpMenuAndTheHiddenControls) {
    RawRecoveryDialog* page = open();
    ASSERT_NE(page->helpButton()->menu(), nullptr);
    QStringList entries;
    for (QAction* a : page->helpButton()->menu()->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Help", "Software Webpage", "About"}));
    EXPECT_EQ(page->helpButton()->text(), "Help");
    for (QPushButton* b : {page->pauseButton(), page->resumeButton(), page->stopButton()})
        EXPECT_TRUE(b->isHidden());
    EXPECT_EQ(page->pauseButton()->toolTip(), "Pause");
    EXPECT_EQ(page->resumeButton()->toolTip(), "Resume");
    EXPECT_EQ(page->stopButton()->toolTip(), "Stop");

    // Hidden "Browse": a folder chooser whose choice fills the hidden folder box, where
    // Save's own folder question then starts.
    EXPECT_TRUE(page->outputBrowseButton()->isHidden());
    EXPECT_TRUE(page->outputFolder()->isHidden());
    EXPECT_EQ(page->outputBrowseButton()->text(), "Browse");
    prompter.folders.push_back("/tmp/raw-chosen");
    page->outputBrowseButton()->click();
    EXPECT_EQ(prompter.folderTitles.back(), kRawChooseFolderTitle);
    EXPECT_EQ(page->outputFolder()->text(), "/tmp/raw-chosen");

    // Hidden "EXIT" ends the application with exit code 0.
    EXPECT_TRUE(page->exitButton()->isHidden());
    EXPECT_EQ(page->exitButton()->text(), "EXIT");
    page->exitButton()->click();
    EXPECT_EQ(quitCode, 0);
}

TEST_F(RawPage, ARefusedUserFileEndsTheParse) {
    RawRecoveryDialog* page = open();
    const fs::path bad = fixtureTempDir() / "raw-page-170.sig";
    std::ofstream(bad, std::ios::binary) << std::string(170, '\0');
    page->path()->setText(QString::fromStdString(bad.string()));
    page->parseButton()->click();
    EXPECT_TRUE(prompter.saw("not a valid file.."));
    EXPECT_FALSE(page->running());
    EXPECT_EQ(page->tree()->topLevelItemCount(), 0);
    EXPECT_EQ(page->status()->text().toStdString(), kProcessingDoneText);
    EXPECT_TRUE(page->backButton()->isEnabled());
}

TEST_F(RawPage, EditorSaveAppendsThePngRecord) {
    const fs::path file = fixtureTempDir() / "raw-editor.sig";
    prompter.newFiles.push_back(QString::fromStdString(file.string()));
    RawSettingDlg editor(prompter, nullptr);
    editor.saveRecord();  // no file chosen yet: the user is told to choose one
    EXPECT_TRUE(prompter.saw(kChooseSignatureFileText));
    editor.chooseFile();
    editor.extension()->setText("png");
    editor.saveRecord();
    EXPECT_TRUE(prompter.saw(raw::kSignatureEmptyText));
    editor.startSignature()->setText("0x89,0x50,0x4E,0x47");
    editor.endSignature()->setText("0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82");
    editor.category()->setText("Images");
    editor.saveRecord();
    EXPECT_TRUE(prompter.saw(raw::kRecordSavedText));
    editor.saveRecord();
    editor.close();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 2 * raw::kSignatureRecordSize);
    EXPECT_EQ(bytes.substr(0, 8), std::string("p\0n\0g\0\0\0", 8));
    EXPECT_EQ(static_cast<uint8_t>(bytes[33]), 0);
    EXPECT_EQ(static_cast<uint8_t>(bytes[171 + 33]), 1);
}

// OK with an entry typed in the boxes but never saved asks before dropping it (No being
// the default); after a Save, or with empty boxes, it closes at once.
TEST_F(RawPage, EditorOkAsksBeforeDroppingAnUnsavedEntry) {
    RawSettingDlg editor(prompter, nullptr);
    QPushButton* ok = editor.findChild<QPushButton*>("okButton");
    ASSERT_NE(ok, nullptr);
    QTest::keyClicks(editor.extension(), "png");
    QTest::keyClicks(editor.startSignature(), "0x89,0x50");
    prompter.answers = {false};
    ok->click();
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_EQ(prompter.questions.back(), kEntryWithoutFileQuestion);
    EXPECT_EQ(prompter.questionDefaults.back(), ui::Prompter::Default::No);
    EXPECT_NE(editor.result(), QDialog::Accepted);

    const fs::path file = fixtureTempDir() / "raw-editor-ok.sig";
    prompter.newFiles.push_back(QString::fromStdString(file.string()));
    editor.chooseFile();
    prompter.answers = {false};
    ok->click();
    EXPECT_EQ(prompter.questions.back(), kEntryNotSavedQuestion);
    editor.saveRecord();
    ASSERT_TRUE(prompter.saw(raw::kRecordSavedText));
    prompter.forget();
    ok->click();
    EXPECT_TRUE(prompter.questions.empty());
    EXPECT_EQ(editor.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace lazarine::testing
