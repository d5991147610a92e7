// The raw recovery page and the signature editor, offscreen: carving the fixture card
// lists every file under its category and saves the ticked ones byte-exact.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/main_window.h"
#include "app/raw_recovery_dialog.h"
#include "app/raw_setting_dlg.h"
#include "gui_support.h"
#include "raw/signature_record.h"
#include "support/fixture.h"
#include "support/sha256.h"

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
        window->quit = [](int) {};
    }

    RawRecoveryDialog* open() {
        window->replaceReader();
        EXPECT_TRUE(window->state().currentReader->Open(fixtureImage("carving-card.img").string()));
        VolumeRow row;
        row.fileSystem = "RAW";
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

    ScriptedPrompter prompter;
    std::unique_ptr<MainWindow> window;
};

TEST_F(RawPage, ParseListsTheFindsByCategoryAndSavesTheTickedOnes) {
    RawRecoveryDialog* page = open();
    page->saveButton()->click();
    EXPECT_TRUE(prompter.saw(kSelectTreeItemText));

    page->parseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running() && page->tree()->topLevelItemCount() == 1; }));
    EXPECT_EQ(page->status()->text().toStdString(), kProcessingDoneText);
    EXPECT_TRUE(prompter.saw(raw::kScanDoneText));
    QTreeWidgetItem* root = page->tree()->topLevelItem(0);
    EXPECT_EQ(root->text(0).toStdString(), raw::kRootText);

    std::map<std::string, int> perCategory;
    std::set<std::string> wantNames;
    for (const auto& f : files()) {
        perCategory[f.at("category")]++;
        wantNames.insert(std::to_string(f.at("offset").get<int64_t>()) + " ." + f.at("extension").get<std::string>());
    }
    std::set<std::string> shown;
    for (int c = 0; c < root->childCount(); ++c) {
        QTreeWidgetItem* node = root->child(c);
        for (int i = 0; i < node->childCount(); ++i) shown.insert(node->child(i)->text(0).toStdString());
        std::string label = node->text(0).toStdString();
        std::string category = label.substr(0, label.find(" ("));
        if (perCategory.count(category)) {
            EXPECT_EQ(label, category + " (" + std::to_string(perCategory[category]) + ")");
        }
        if (category == "Images") {
            page->tree()->itemClicked(node, 0);
            EXPECT_EQ(page->list()->count(), perCategory["Images"]);
        }
    }
    EXPECT_EQ(shown, wantNames);

    // Ticking the root ticks everything below it.
    root->setCheckState(0, Qt::Checked);
    const fs::path out = fixtureTempDir() / "raw-page-out";
    fs::remove_all(out);
    prompter.folders.push_back(QString::fromStdString(out.string()));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->running(); }));
    EXPECT_TRUE(prompter.saw("saved " + std::to_string(files().size()) + " files, 0 failed"));
    for (const auto& f : files()) {
        fs::path saved = out / f.at("carvedAs").get<std::string>();
        ASSERT_TRUE(fs::exists(saved)) << saved;
        EXPECT_EQ(sha256OfFile(saved), f.at("sha256").get<std::string>()) << saved;
    }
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
    editor.saveRecord();  // no file chosen yet: nothing happens
    EXPECT_TRUE(prompter.messages.empty());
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

}  // namespace
}  // namespace lazarine::testing
