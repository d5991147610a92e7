// Walks through the wizard on the real-tool FAT volumes: add the image, choose Standard,
// scan, browse the tree and the list, tick a folder and save it; every expected name,
// column text, byte and time comes from the fixture manifest.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <sys/stat.h>

#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include "app/parce_mode_ntfs_dlg.h"
#include "app/volume_scan_dlg.h"
#include "core/display_format.h"
#include "gui/gui_support.h"
#include "scan/recovery_log.h"
#include "support/fixture.h"
#include "support/sha256.h"
#include "ui/check_list_ctrl.h"
#include "ui/cx_html_tree.h"

namespace lazarine::testing {
namespace {

using namespace lazarine::app;
namespace fs = std::filesystem;
using nlohmann::json;

struct FatImage {
    const char* image;
    const char* fileSystem;  // as the volume information page names it
};

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastPart(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// How the scan shows a manifest entry: recycled data files under the name their $I
// partner records; a deleted short entry without its first character.
struct ShownName {
    std::string name;
    bool firstCharLost = false;

    bool matches(const std::string& text) const {
        if (!firstCharLost)
            return text == name;
        // Short names are ASCII: one stand-in character, then the rest.
        return text.size() == name.size() && text.compare(1, std::string::npos, name, 1) == 0;
    }
};

ShownName shownName(const json& file) {
    if (file.contains("originalName") && file["originalName"].is_string())
        return {file["originalName"].get<std::string>(), false};
    return {lastPart(file["path"]), file["nameFirstCharLost"].get<bool>()};
}

// "MM/DD/YYYY  hh:mm AM|PM" of a time kept as stored (the manifest holds it as UTC):
// hours 13 and up print hour - 12 with PM, the others unchanged with AM.
std::string listDateTime(int64_t seconds) {
    std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    return printfText("%02d/%02d/%d  %02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                      hour, tm.tm_min, tm.tm_hour >= 12 ? "PM" : "AM");
}

std::string listDate(int64_t seconds) {
    std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    return printfText("%02d/%02d/%d ", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
}

std::string attributeText(int attributes) {
    std::string text;
    if (attributes & 0x01)
        text += "-R";
    if (attributes & 0x02)
        text += "-H";
    if (attributes & 0x04)
        text += "-S";
    if (attributes & 0x20)
        text += "-A";
    return text;
}

bool drawnRed(const QTreeWidgetItem* view) {
    return view->foreground(0).style() != Qt::NoBrush &&
           view->foreground(0).color() == QColor(Qt::red);
}

class FatWalk : public ::testing::TestWithParam<FatImage> {
protected:
    const json& files() const { return manifestImage(GetParam().image)["partitions"][0]["files"]; }
    const json& partition() const { return manifestImage(GetParam().image)["partitions"][0]; }

    // The manifest entries directly inside `folder` ("" for the root).
    std::vector<const json*> entriesIn(const std::string& folder) const {
        std::vector<const json*> out;
        for (const json& file : files())
            if (parentOf(file["path"]) == folder)
                out.push_back(&file);
        return out;
    }

    // Adds the image, checks the pages on the way, and scans in Standard mode.
    VolumeScanDlg* scanStandard() {
        auto* modes = walk.openVolume(fixtureImage(GetParam().image));
        if (modes == nullptr) {
            ADD_FAILURE() << walk.failure;
            return nullptr;
        }
        QString summary = modes->findChild<QLabel*>("volumeSummary")->text();
        EXPECT_TRUE(summary.contains(QString(" File system: ") + GetParam().fileSystem + " "))
            << summary.toStdString();
        EXPECT_TRUE(modes->deep()->isHidden());
        EXPECT_TRUE(modes->standard()->isChecked());
        VolumeScanDlg* page = walk.scan(modes);
        if (page == nullptr)
            ADD_FAILURE() << walk.failure;
        return page;
    }

    // The children of `item` are exactly the manifest entries of `folder`, deleted ones
    // (and only they) drawn red.
    void expectChildrenAsInManifest(VolumeScanDlg* page, ItemId item, const std::string& folder) {
        const ResultTree& model = page->tree()->model();
        std::vector<std::string> texts = childTexts(model, item);
        std::vector<const json*> want = entriesIn(folder);
        EXPECT_EQ(texts.size(), want.size()) << "in '" << folder << "'";
        std::set<ItemId> matched;
        for (const json* file : want) {
            ShownName shown = shownName(*file);
            ItemId found = kNoItem;
            for (ItemId child : model.item(item).children) {
                if (model.valid(child) && shown.matches(model.item(child).text))
                    found = child;
            }
            if (found == kNoItem) {
                ADD_FAILURE() << (*file)["path"] << " is not shown as '" << shown.name << "'";
                continue;
            }
            matched.insert(found);
            bool deleted = (*file)["deleted"];
            EXPECT_EQ(model.item(found).deleted, deleted) << (*file)["path"];
            EXPECT_EQ(drawnRed(page->tree()->viewItem(found)), deleted) << (*file)["path"];
            EXPECT_EQ(model.isFolderItem(found), (*file)["folder"].get<bool>()) << (*file)["path"];
        }
        EXPECT_EQ(matched.size(), want.size()) << "in '" << folder << "'";
    }

    ItemId expand(VolumeScanDlg* page, ItemId item) {
        if (QTreeWidgetItem* view = page->tree()->viewItem(item))
            view->setExpanded(true);
        return item;
    }

    ImageWalk walk;
};

TEST_P(FatWalk, ScanShowsTheTreeAndTheListColumnsOfTheManifest) {
    VolumeScanDlg* page = scanStandard();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(walk.prompter.saw(ui::kScanDoneText))
        << (walk.prompter.messages.empty() ? "" : walk.prompter.messages[0]);
    EXPECT_EQ(walk.prompter.messages.size(), 1u);
    EXPECT_TRUE(page->backButton()->isEnabled());

    const ResultTree& model = page->tree()->model();
    ASSERT_EQ(model.topLevel().size(), 1u);
    ItemId root = model.topLevel()[0];
    EXPECT_EQ(model.item(root).text, kRootItemText);
    // The root directory's files and folders; not the volume label, nor the root's own
    // record.
    expectChildrenAsInManifest(page, root, "");
    std::string label = partition()["label"];
    EXPECT_EQ(itemNamed(model, label, root), kNoItem);
    EXPECT_EQ(itemNamed(model, "DUMMY ENTRY", root), kNoItem);

    // Expanding a folder shows its children, live and deleted, folders among them.
    ItemId docs = expand(page, itemNamed(model, "docs", root));
    ASSERT_NE(docs, kNoItem);
    expectChildrenAsInManifest(page, docs, "docs");
    EXPECT_NE(itemNamed(model, "2023", docs), kNoItem);
    // A deleted folder is read like a live one.
    ItemId oldProjects = expand(page, itemNamed(model, "Old Projects", root));
    ASSERT_NE(oldProjects, kNoItem);
    expectChildrenAsInManifest(page, oldProjects, "Old Projects");

    // A click on the folder's label lists its files, not its folders, with the FAT texts.
    emit page->tree()->itemClicked(page->tree()->viewItem(docs), 0);
    ui::CCheckListCtrl* list = page->list();
    int listed = 0;
    for (const json* file : entriesIn("docs")) {
        if ((*file)["folder"])
            continue;
        ++listed;
        ShownName shown = shownName(*file);
        int row = -1;
        for (int r = 0; r < list->rowCount(); ++r)
            if (shown.matches(list->rowText(r, 0).toStdString()))
                row = r;
        ASSERT_GE(row, 0) << (*file)["path"];
        std::string path = (*file)["path"];
        EXPECT_EQ(list->rowText(row, 1).toStdString(),
                  listDateTime((*file)["crtime"].get<int64_t>()))
            << path;
        EXPECT_EQ(list->rowText(row, 2).toStdString(), listDate((*file)["atime"].get<int64_t>()))
            << path;
        EXPECT_EQ(list->rowText(row, 3).toStdString(),
                  listDateTime((*file)["mtime"].get<int64_t>()))
            << path;
        EXPECT_EQ(list->rowText(row, 4).toStdString(), sizeText((*file)["size"].get<uint64_t>()))
            << path;
        // A deleted file of more than one cluster is read on past its first cluster by a
        // guess, and its row says so.
        const bool guessed =
            (*file)["deleted"].get<bool>() &&
            (*file)["size"].get<uint64_t>() > partition()["clusterSize"].get<uint64_t>();
        EXPECT_EQ(list->rowText(row, 5).toStdString(),
                  attributeText((*file)["attributes"].get<int>()) + (guessed ? "  guessed" : ""))
            << path;
    }
    EXPECT_EQ(list->rowCount(), listed);
    // The texts themselves, for two rows: a morning and an evening time, a hidden
    // read-only file.
    int priv = listRow(*list, "private.txt");
    ASSERT_GE(priv, 0);
    EXPECT_EQ(list->rowText(priv, 1), "02/04/2023  10:19 AM");
    EXPECT_EQ(list->rowText(priv, 2), "02/04/2023 ");
    EXPECT_EQ(list->rowText(priv, 4), "900 Bytes");
    EXPECT_EQ(list->rowText(priv, 5), "-R-H-A");
    int notes = listRow(*list, "Meeting notes 2023.txt");
    ASSERT_GE(notes, 0);
    EXPECT_EQ(list->rowText(notes, 3), "01/22/2023  09:50 PM");
    EXPECT_EQ(list->rowText(notes, 4), "4.88 KB");
    EXPECT_EQ(list->rowText(notes, 5), "-A");

    // FAT32 keeps recycled files directly in $RECYCLE.BIN: their data files show under
    // their original names.
    ItemId bin = itemNamed(model, "$RECYCLE.BIN", root);
    if (bin != kNoItem) {
        expand(page, bin);
        expectChildrenAsInManifest(page, bin, "$RECYCLE.BIN");
        EXPECT_NE(itemNamed(model, "report.txt", bin), kNoItem);
        EXPECT_NE(itemNamed(model, "holiday photo.jpg", bin), kNoItem);
        EXPECT_EQ(itemNamed(model, "$RAB12CD.txt", bin), kNoItem);
    }
}

TEST_P(FatWalk, TickedFolderIsSavedWithTheBytesAndTimesOfTheManifest) {
    VolumeScanDlg* page = scanStandard();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(walk.prompter.saw(ui::kScanDoneText));
    const ResultTree& model = page->tree()->model();
    ItemId docs = itemNamed(model, "docs", model.topLevel()[0]);
    ASSERT_NE(docs, kNoItem);
    // As a click on the folder's box; its sub-folders were never expanded.
    page->tree()->viewItem(docs)->setCheckState(0, Qt::Checked);

    fs::path out = freshFolder(std::string("fat-walk-") + GetParam().image);
    walk.prompter.forget();
    walk.prompter.folders.push_back(QString::fromStdString(out.string()));
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->saveRunning(); }, 60000));
    EXPECT_TRUE(walk.prompter.saw("work done"));

    int expected = 0;
    for (const json& file : files()) {
        std::string path = file["path"];
        if (file["folder"] || path.rfind("docs/", 0) != 0)
            continue;
        ++expected;
        // The saved file's name as the tree shows it, folder by folder.
        fs::path saved = out;
        std::string prefix;
        for (size_t at = 0; at <= path.size();) {
            size_t slash = std::min(path.find('/', at), path.size());
            prefix = path.substr(0, slash);
            const json* entry = nullptr;
            for (const json& f : files())
                if (f["path"] == prefix)
                    entry = &f;
            ShownName shown = shownName(*entry);
            fs::path next;
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(saved, ec))
                if (shown.matches(e.path().filename().string()))
                    next = e.path();
            saved = next;
            if (saved.empty())
                break;
            at = slash + 1;
        }
        ASSERT_FALSE(saved.empty()) << path << " was not saved";
        struct stat st {};
        ASSERT_EQ(stat(saved.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtime, file["mtime"].get<int64_t>()) << path;
        EXPECT_EQ(sha256OfFile(saved), file["sha256"]) << path;
    }
    int written = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(out))
        written += e.is_regular_file() && e.path().filename() != kRecoveryLogName;
    EXPECT_EQ(written, expected);
    EXPECT_GE(expected, 8);
}

// "Is Drive Formated..?" is offered with Advanced; a scan asked for with it ticked runs
// to its end.
TEST_P(FatWalk, AdvancedScanWithDriveFormattedTickedEnds) {
    auto* modes = walk.openVolume(fixtureImage(GetParam().image));
    ASSERT_NE(modes, nullptr) << walk.failure;
    modes->advanced()->click();
    ASSERT_FALSE(modes->driveFormatted()->isHidden());
    modes->driveFormatted()->setChecked(true);
    EXPECT_TRUE(walk.window.state().driveFormatted);
    VolumeScanDlg* page = walk.scan(modes);
    ASSERT_NE(page, nullptr) << walk.failure;
    EXPECT_TRUE(walk.prompter.saw(ui::kScanDoneText))
        << (walk.prompter.messages.empty() ? "" : walk.prompter.messages[0]);
    EXPECT_TRUE(page->backButton()->isEnabled());
    EXPECT_TRUE(page->tree()->isEnabled());
    ASSERT_EQ(page->tree()->model().topLevel().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Gui, FatWalk,
                         ::testing::Values(FatImage{"fat32-volume.img", "FAT32"},
                                           FatImage{"fat12-volume.img", "FAT"}),
                         [](const ::testing::TestParamInfo<FatImage>& param) {
                             std::string name = param.param.image;
                             return name.substr(0, name.find('-'));
                         });

}  // namespace
}  // namespace lazarine::testing
