// The advanced input page: its candidate search on a worker, the lists it fills, its run
// controls, and the hand-over of the parser and the choices to the scan page. The real
// volumes come from the fixture manifest; a scripted backend makes stops and waits exact.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/advance_options.h"
#include "app/parce_mode_ntfs_dlg.h"
#include "app/volume_scan_dlg.h"
#include "gui/gui_support.h"
#include "support/fixture.h"
#include "support/sha256.h"
#include "ui/cx_html_tree.h"
#include "ui/rate_label.h"

#include <sys/stat.h>

namespace lazarine::testing {
namespace {

using namespace lazarine::app;
namespace fs = std::filesystem;
using nlohmann::json;

QStringList itemsOf(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// Recovery-mode page → Advanced (with "Is Drive Formated..?" when given) → Next: the
// advanced input page once its search has ended, or nullptr.
advanceOptions* openAdvanced(MainWindow& window, ParceModeNtfsDlg* modes, bool formatted) {
    modes->advanced()->click();
    if (formatted)
        modes->driveFormatted()->setChecked(true);
    modes->nextButton()->click();
    auto* page = dynamic_cast<advanceOptions*>(window.currentPage());
    if (page == nullptr)
        return nullptr;
    if (!waitUntil([&] { return !page->searchRunning(); }, 60000))
        return nullptr;
    return page;
}

void expectSearchEndedControls(advanceOptions* page) {
    EXPECT_TRUE(page->progress()->isHidden());
    EXPECT_TRUE(page->pauseButton()->isHidden());
    EXPECT_TRUE(page->resumeButton()->isHidden());
    EXPECT_TRUE(page->stopButton()->isHidden());
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_TRUE(page->backButton()->isEnabled());
}

// ---------------------------------------------------------------------------------------
// Real volumes.

constexpr const char* kReformatted = "fat16-reformatted.img";
constexpr const char* kExfatReformatted = "exfat-reformatted.img";

// On a re-formatted volume the old folders' entries were in the wiped root directory:
// what they held is under ORPHAN ENTRY. Ticks it, saves it, and compares every old file
// whose data survived with the manifest; returns how many were compared.
int saveOrphansAndCompare(ImageWalk& walk, VolumeScanDlg* scan, const char* image) {
    const ResultTree& model = scan->tree()->model();
    if (model.topLevel().size() != 1u) {
        ADD_FAILURE() << "no ROOT";
        return 0;
    }
    ItemId orphans = itemNamed(model, "ORPHAN ENTRY", model.topLevel()[0]);
    if (orphans == kNoItem) {
        ADD_FAILURE() << "no ORPHAN ENTRY";
        return 0;
    }
    scan->tree()->viewItem(orphans)->setCheckState(0, Qt::Checked);
    fs::path out = freshFolder(std::string("advanced-") + image);
    walk.prompter.folders.push_back(QString::fromStdString(out.string()));
    scan->saveButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !scan->saveRunning(); }, 60000));

    int saved = 0;
    for (const json& file : manifestImage(image)["partitions"][0]["files"]) {
        if (file["generation"] != "old" || file["folder"].get<bool>() ||
            !file["recoverable"].get<bool>())
            continue;
        // Saved below the ticked folder, under the path that survived the new format.
        fs::path path = out / "ORPHAN ENTRY" / fs::u8path(file["foundAs"].get<std::string>());
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            ADD_FAILURE() << path << " was not saved";
            continue;
        }
        EXPECT_EQ(sha256OfFile(path), file["sha256"]) << path;
        EXPECT_EQ(st.st_mtime, file["mtime"].get<int64_t>()) << path;
        ++saved;
    }
    return saved;
}

// A FAT16 volume formatted again over its old files: the search finds the two FAT copies;
// the second one with the boot sector's cluster size and "Is Drive Formated..?" brings
// the old files back byte-exact, all from the wizard.
TEST(AdvancedPage, ReformattedFat16FromTheSecondFatStartSavesTheOldFiles) {
    ImageWalk walk;
    ParceModeNtfsDlg* modes = walk.openVolume(fixtureImage(kReformatted));
    ASSERT_NE(modes, nullptr) << walk.failure;
    advanceOptions* page = openAdvanced(walk.window, modes, true);
    ASSERT_NE(page, nullptr);

    const json& volume = manifestImage(kReformatted)["partitions"][0];
    const QString bootValue = QString::number(volume["sectorsPerCluster"].get<int>());
    EXPECT_EQ(page->row(), findFormat("fat16"));
    EXPECT_EQ(page->entriesLabel()->text(), kFat16EntriesLabelText);
    EXPECT_EQ(itemsOf(page->entries()), QStringList({"FAT_ENTRY:0", "FAT_ENTRY:1"}));
    // The boot sector's value first, then the fixed values, each listed once.
    QStringList values = itemsOf(page->sectorsPerCluster());
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.front(), bootValue);
    EXPECT_EQ(QSet<QString>(values.begin(), values.end()).size(), values.size())
        << values.join(' ').toStdString();
    for (const char* fixed : {"4", "8", "16", "2", "32", "64", "128"})
        EXPECT_TRUE(values.contains(fixed)) << fixed;
    EXPECT_EQ(page->entries()->currentIndex(), 0);
    EXPECT_EQ(page->sectorsPerCluster()->currentIndex(), 0);
    EXPECT_FALSE(page->sectorsPerCluster()->isHidden());
    EXPECT_TRUE(page->heapOffsets()->isHidden());
    EXPECT_TRUE(walk.prompter.saw(
        "Number of FAT-ENTRY found = 2 . Please select the choice from combo box and click "
        "Next button to proceed."));
    EXPECT_EQ(page->status()->text(), "Parsing done.Click Next to continue.");
    expectSearchEndedControls(page);
    // The search's rate is the volume's bytes per second, not a share of the bar.
    const uint64_t volumeBytes = fs::file_size(fixtureImage(kReformatted));
    EXPECT_EQ(page->findChild<ui::RateLabel*>()->bytesInAll(), volumeBytes);

    // The second FAT start; the scan runs on the parser that found it.
    page->entries()->setCurrentIndex(1);
    FileSystemParser* searched = page->parser();
    ASSERT_NE(searched, nullptr);
    page->nextButton()->click();
    auto* scan = dynamic_cast<VolumeScanDlg*>(walk.window.currentPage());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->parser(), searched);
    EXPECT_EQ(page->parser(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !scan->scanRunning(); }, 60000));
    EXPECT_TRUE(walk.prompter.saw(ui::kScanDoneText));
    EXPECT_EQ(scan->findChild<ui::RateLabel*>()->bytesInAll(), volumeBytes);

    EXPECT_GE(saveOrphansAndCompare(walk, scan, kReformatted), 5);

    // Back on the scan page returns to this page with its choices; Next again scans with
    // a parser of the scan page's own, which searches again and lands on the same find.
    scan->backButton()->click();
    ASSERT_EQ(walk.window.currentPage(), page);
    EXPECT_EQ(page->entries()->currentIndex(), 1);
    page->nextButton()->click();
    auto* again = dynamic_cast<VolumeScanDlg*>(walk.window.currentPage());
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !again->scanRunning(); }, 60000));
    const ResultTree& model2 = again->tree()->model();
    ASSERT_EQ(model2.topLevel().size(), 1u);
    EXPECT_NE(itemNamed(model2, "ORPHAN ENTRY", model2.topLevel()[0]), kNoItem);
}

// exFAT formatted again with larger clusters: the search offers the FAT, the heap starts
// and the cluster shifts (the new format's first); the old shift, not the first, brings
// the old files back.
TEST(AdvancedPage, ReformattedExfatWithTheOldClusterShiftSavesTheOldFiles) {
    ImageWalk walk;
    ParceModeNtfsDlg* modes = walk.openVolume(fixtureImage(kExfatReformatted));
    ASSERT_NE(modes, nullptr) << walk.failure;
    advanceOptions* page = openAdvanced(walk.window, modes, false);
    ASSERT_NE(page, nullptr);

    const json& volume = manifestImage(kExfatReformatted)["partitions"][0];
    EXPECT_EQ(page->row(), findFormat("fat64"));
    EXPECT_EQ(page->entriesLabel()->text(), kFat64EntriesLabelText);
    EXPECT_EQ(itemsOf(page->entries()), QStringList({"FAT64_ENTRY:0"}));
    QStringList heaps = itemsOf(page->heapOffsets());
    ASSERT_FALSE(heaps.isEmpty());
    for (int i = 0; i < heaps.size(); ++i)
        EXPECT_EQ(heaps[i], QString("HEAP_OFFSET_ENTRY:%1").arg(i));
    EXPECT_FALSE(page->heapOffsets()->isHidden());
    EXPECT_FALSE(page->sectorsPerCluster()->isHidden());
    // The boot sector's shift first, each shift once, the old one among them.
    QStringList shifts = itemsOf(page->sectorsPerCluster());
    ASSERT_FALSE(shifts.isEmpty());
    EXPECT_EQ(512 << shifts.front().toInt(), volume["clusterSize"].get<int>());
    EXPECT_EQ(QSet<QString>(shifts.begin(), shifts.end()).size(), shifts.size());
    const QString oldShift = QString::number(volume["oldClusterShift"].get<int>());
    const int oldAt = static_cast<int>(shifts.indexOf(oldShift));
    ASSERT_GT(oldAt, 0);
    for (QComboBox* list : {page->entries(), page->heapOffsets(), page->sectorsPerCluster()})
        EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(walk.prompter.saw(
        QString("Number of FAT64-ENTRY found = 1 and Number of HeapOffset-ENTRY found =  %1  . "
                "Please select the choice from ( Entry and Heap ) Combobox and click Next "
                "button to proceed.")
            .arg(heaps.size())
            .toStdString()));
    EXPECT_EQ(page->status()->text(), "Parsing done.Click Next to continue.");
    expectSearchEndedControls(page);

    page->sectorsPerCluster()->setCurrentIndex(oldAt);
    ScanRequest asked = page->chosenRequest();
    EXPECT_EQ(asked.candidate, 0);
    const FormatRow* row = findFormat("fat64");
    EXPECT_EQ(asked.option(*row->advancedStartOption), 0);
    EXPECT_EQ(asked.option(*row->advancedShiftOption), oldShift.toInt());
    FileSystemParser* searched = page->parser();
    page->nextButton()->click();
    auto* scan = dynamic_cast<VolumeScanDlg*>(walk.window.currentPage());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->parser(), searched);
    ASSERT_TRUE(waitUntil([&] { return !scan->scanRunning(); }, 60000));
    EXPECT_TRUE(walk.prompter.saw(ui::kScanDoneText));
    EXPECT_GE(saveOrphansAndCompare(walk, scan, kExfatReformatted), 7);
}

TEST(AdvancedPage, NtfsOffersTheMftCopiesAndTheFixedClusterSizes) {
    ImageWalk walk;
    ParceModeNtfsDlg* modes = walk.openVolume(fixtureImage("ntfs-volume.img"));
    ASSERT_NE(modes, nullptr) << walk.failure;
    EXPECT_TRUE(modes->driveFormatted()->isHidden());
    advanceOptions* page = openAdvanced(walk.window, modes, false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->row(), findFormat("ntfs"));
    EXPECT_EQ(page->entriesLabel()->text(), kEntriesLabelText);
    EXPECT_EQ(itemsOf(page->entries()), QStringList({"MFT_ENTRY:0"}));
    EXPECT_EQ(itemsOf(page->sectorsPerCluster()), QStringList({"8", "4", "2", "16", "32", "64"}));
    EXPECT_TRUE(walk.prompter.saw(
        "Number of MFT-ENTRY found = 1 . Please select the choice from combo box and click "
        "Next button to proceed."));
    EXPECT_EQ(page->status()->text(), "Parsing done.Click next to continue.");
    expectSearchEndedControls(page);

    page->nextButton()->click();
    auto* scan = dynamic_cast<VolumeScanDlg*>(walk.window.currentPage());
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !scan->scanRunning(); }, 60000));
    EXPECT_TRUE(walk.prompter.saw(ui::kScanDoneText));
    const ResultTree& model = scan->tree()->model();
    ASSERT_EQ(model.topLevel().size(), 1u);
    // Every top-level name of the manifest is found through the chosen MFT copy.
    for (const json& file : manifestImage("ntfs-volume.img")["partitions"][0]["files"]) {
        std::string path = file["path"];
        if (path.find('/') != std::string::npos || path.starts_with('$'))
            continue;
        EXPECT_NE(itemNamed(model, path, model.topLevel()[0]), kNoItem) << path;
    }
}

// ---------------------------------------------------------------------------------------
// A scripted search: finds one entry at once, then (when told) waits for a stop.

struct Script {
    std::vector<std::string> entries{"FAT_ENTRY:0"};
    std::vector<int> sectorsPerCluster{4, 8};
    bool waitForStop = true;
    std::atomic<int> polls{0};
    std::atomic<bool> searchEnded{false};
    // What the scan page's backend was given.
    std::vector<ScanRequest> requests;
    FileSystemParser* made = nullptr;
    FileSystemParser* adopted = nullptr;
};

class ScriptedBackend final : public ScanBackend {
public:
    explicit ScriptedBackend(Script& script) : script_(script) {}
    bool prepare(Reporter&) override {
        if (!parser_)
            parser_ = std::make_unique<MemoryParser>();
        if (script_.made == nullptr)
            script_.made = parser_.get();
        return true;
    }
    bool run(Reporter& reporter, JobControl& control,
             const std::function<void(FileSystemParser&)>& topLevelReady) override {
        if (!parser_->scan({}, reporter, control))
            return false;
        if (topLevelReady)
            topLevelReady(*parser_);
        return true;
    }
    FileSystemParser* parser() override { return parser_.get(); }
    std::optional<AdvancedCandidates> searchCandidates(Reporter& reporter,
                                                       JobControl& control) override {
        reporter.setProgressRange(0, 100);
        reporter.setProgressPosition(30);
        while (script_.waitForStop && !control.shouldStop()) {
            ++script_.polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // As a real search does, the bar is filled at its end, stopped or not.
        reporter.setProgressPosition(100);
        script_.searchEnded = true;
        AdvancedCandidates out;
        out.entries = script_.entries;
        out.sectorsPerCluster = script_.sectorsPerCluster;
        out.entryKind = "MEM";
        return out;
    }
    std::unique_ptr<FileSystemParser> takeParser() override { return std::move(parser_); }
    void adoptParser(std::unique_ptr<FileSystemParser> parser) override {
        script_.adopted = parser.get();
        parser_ = std::move(parser);
    }

private:
    Script& script_;
    std::unique_ptr<FileSystemParser> parser_;
};

class ScriptedSearch : public ::testing::Test {
protected:
    ScriptedSearch() {
        DriveSource none;
        none.drives = [] { return std::vector<PhysicalDrive>{}; };
        none.volumes = [] { return std::vector<VolumeRow>{}; };
        window = std::make_unique<MainWindow>(
            prompter, none,
            [this](readWriteInterface*, const ScanSelection&, const ScanRequest& request,
                   bool) -> std::unique_ptr<ScanBackend> {
                script.requests.push_back(request);
                return std::make_unique<ScriptedBackend>(script);
            });
        window->quit = [](int) {};
    }

    // The recovery-mode page of a volume named `fileSystem`, Advanced chosen, Next: the
    // advanced input page with its search started.
    advanceOptions* open(const char* fileSystem, bool formatted = false) {
        VolumeRow row;
        row.fileSystem = fileSystem;
        row.rootPath = "/media/card";
        row.sizeText = "15  MB";
        modes = new ParceModeNtfsDlg(*window, row);
        window->showPage(modes);
        modes->advanced()->click();
        if (formatted)
            modes->driveFormatted()->setChecked(true);
        modes->maxFileSystems()->setText("0");
        modes->nextButton()->click();
        return dynamic_cast<advanceOptions*>(window->currentPage());
    }

    Script script;
    ScriptedPrompter prompter;
    std::unique_ptr<MainWindow> window;
    ParceModeNtfsDlg* modes = nullptr;
};

// Pause holds the search, Resume lets it go on, Stop keeps what was found so far and
// lets the user go on with it; Next hands the parser and the three choices over.
TEST_F(ScriptedSearch, StopKeepsTheFindsAndNextHandsThemToTheScan) {
    advanceOptions* page = open("FAT32", true);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return script.polls.load() > 0; }));
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_FALSE(page->pauseButton()->isHidden());
    // A maximum below 1 is taken as 3.
    EXPECT_EQ(script.requests.at(0).maxCandidates, 3);

    page->pauseButton()->click();
    EXPECT_EQ(page->status()->text(), "Pause button pressed");
    waitUntil([] { return false; }, 30);
    int held = script.polls.load();
    waitUntil([] { return false; }, 50);
    EXPECT_LE(script.polls.load(), held + 1);
    page->resumeButton()->click();
    EXPECT_EQ(page->status()->text(), "Resume button pressed");
    ASSERT_TRUE(waitUntil([&] { return script.polls.load() > held + 1; }));
    // Next does nothing while the search runs.
    page->nextButton()->click();
    EXPECT_EQ(window->currentPage(), page);

    ASSERT_TRUE(waitUntil([&] { return page->progress()->value() == 30; }));
    page->stopButton()->click();
    EXPECT_EQ(page->status()->text(), "stop button pressed");
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    EXPECT_EQ(itemsOf(page->entries()), QStringList({"FAT_ENTRY:0"}));
    EXPECT_EQ(itemsOf(page->sectorsPerCluster()), QStringList({"4", "8"}));
    EXPECT_TRUE(
        prompter.saw("Number of MEM-ENTRY found = 1 . Please select the choice from combo "
                     "box and click Next button to proceed."));
    // It says where it stopped, and the bar stays there: it did not finish.
    EXPECT_EQ(page->status()->text(), QString(kSearchStoppedText).arg(30));
    EXPECT_FALSE(page->progress()->isHidden());
    EXPECT_EQ(page->progress()->value(), 30);
    EXPECT_TRUE(page->findChild<ui::RateLabel*>()->isHidden());
    EXPECT_TRUE(page->stopButton()->isHidden());
    EXPECT_TRUE(page->nextButton()->isEnabled());

    page->sectorsPerCluster()->setCurrentIndex(1);
    page->nextButton()->click();
    auto* scan = dynamic_cast<VolumeScanDlg*>(window->currentPage());
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !scan->scanRunning(); }));
    ASSERT_EQ(script.requests.size(), 2u);
    const ScanRequest& asked = script.requests[1];
    EXPECT_EQ(asked.recoveryMode, 2);
    EXPECT_EQ(asked.candidate, 0);
    EXPECT_EQ(asked.sectorsPerCluster, 8);
    EXPECT_EQ(asked.maxCandidates, 3);
    EXPECT_TRUE(asked.driveFormatted);
    EXPECT_EQ(script.adopted, script.made);
    EXPECT_EQ(scan->parser(), script.made);
}

// Back during the search stops it and waits for the worker: the recovery-mode page shows
// at once, and nothing of the abandoned search is shown afterwards.
TEST_F(ScriptedSearch, BackStopsTheSearchAndReturnsToTheRecoveryModePage) {
    advanceOptions* page = open("NTFS");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return script.polls.load() > 0; }));
    ASSERT_TRUE(page->backButton()->isEnabled());
    page->backButton()->click();
    EXPECT_TRUE(script.searchEnded.load());
    EXPECT_EQ(window->currentPage(), modes);
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(modes->selection().recoveryMode, 2);
}

// Enter asks first; on Yes a paused search is stopped and the application ends.
TEST_F(ScriptedSearch, EnterAsksThenStopsAPausedSearchAndEnds) {
    std::vector<int> codes;
    window->quit = [&codes](int code) { codes.push_back(code); };
    advanceOptions* page = open("FAT32");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return script.polls.load() > 0; }));
    page->pauseSearch();
    prompter.answers = {false, true};
    page->enterPressed();
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(page->searchRunning());
    page->enterPressed();
    EXPECT_EQ(prompter.questions.size(), 2u);
    EXPECT_TRUE(script.searchEnded.load());
    EXPECT_EQ(page->status()->text(), kAllThreadsStoppedText);
    EXPECT_EQ(codes, std::vector<int>{0});
}

// Nothing found: Next stays where it is until both lists have a selection.
TEST_F(ScriptedSearch, NextDoesNothingWithoutAFind) {
    script.entries.clear();
    script.waitForStop = false;
    advanceOptions* page = open("FAT16");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !page->searchRunning(); }));
    EXPECT_EQ(page->entries()->count(), 0);
    EXPECT_EQ(page->sectorsPerCluster()->count(), 2);
    page->nextButton()->click();
    EXPECT_EQ(window->currentPage(), page);
    EXPECT_EQ(script.requests.size(), 1u);
}

// "Please Enter Max File Systems to Find :" takes any text; its leading number is the
// maximum of finds, and anything below 1 is the default 3.
TEST_F(ScriptedSearch, TheMaximumIsTheLeadingNumberOfTheFieldOrThree) {
    advanceOptions* page = open("FAT32");
    ASSERT_NE(page, nullptr);
    page->stopSearch();
    const std::pair<const char*, int> cases[] = {{"5", 5},  {" 7", 7}, {"5 copies", 5}, {"0", 3},
                                                 {"-2", 3}, {"", 3},   {"many", 3}};
    for (const auto& [text, expected] : cases) {
        modes->maxFileSystems()->setText(text);
        EXPECT_EQ(modes->request().maxCandidates, expected) << '"' << text << '"';
    }
}

// A volume the page has no search for is refused with the page's message.
TEST_F(ScriptedSearch, AnUnknownFileSystemIsNotSearched) {
    advanceOptions* page = open("unknown");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(prompter.saw(kUnknownPartitionText));
    EXPECT_TRUE(script.requests.empty());
    EXPECT_FALSE(page->searchRunning());
    EXPECT_TRUE(page->backButton()->isEnabled());
    page->nextButton()->click();
    EXPECT_EQ(window->currentPage(), page);
}

}  // namespace
}  // namespace lazarine::testing
