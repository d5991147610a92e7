/*
 * Backs the GUI tests with a prompter that records every dialog request and answers from queues
 * filled in advance, an in-memory file system parser, a scan-backend factory that sends "MEMFS"
 * volumes to that parser, and a driver that clicks the wizard from an added image to the scan
 * page. Each queue is read from the front, and when a queue is empty its method returns an empty
 * result or `defaultAnswer`, which reads like a cancelled dialog, so a test must push answers
 * before the click that raises the prompt. waitUntil keeps the Qt event loop running, so worker
 * results and queued signals reach the pages while a test waits.
 */
#include "gui/gui_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/advance_options.h"
#include "app/drive_page.h"
#include "app/parce_mode_ntfs_dlg.h"
#include "app/volume_operations.h"
#include "app/volume_scan_dlg.h"
#include "core/display_format.h"
#include "platform/output_file.h"
#include "support/fixture.h"
#include "ui/check_list_ctrl.h"

namespace lazarine::testing {

// The hook runs synchronously after the text is recorded, so a test can act on the window as if
// the box were still open.
void ScriptedPrompter::message(QWidget*, const QString& text, Icon) {
    messages.push_back(text.toStdString());
    if (onMessage)
        onMessage(text.toStdString());
}

void ScriptedPrompter::warning(QWidget* parent, const QString& title, const QString& text,
                               const QString& details) {
    warnings.push_back({title.toStdString(), text.toStdString(), details.toStdString()});
    // A warning with text "Disk" and details "busy" is recorded as the message "Disk\nbusy"; with
    // empty details it is just "Disk", so saw() must be given the joined form.
    message(parent, details.isEmpty() ? text : text + "\n" + details, Icon::Information);
}

// Text, icon and preset go into three parallel vectors at the same index. With answers {false,
// true}, the first call returns false, the second true, and every later call returns
// defaultAnswer.
bool ScriptedPrompter::ask(QWidget*, const QString& text, Icon icon, Default preset) {
    questions.push_back(text.toStdString());
    questionIcons.push_back(icon);
    questionDefaults.push_back(preset);
    if (answers.empty())
        return defaultAnswer;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

// The title is recorded even when no folder is queued; the empty QString then reads as a cancelled
// dialog.
QString ScriptedPrompter::chooseFolder(QWidget*, const QString& title, const QString&) {
    folderTitles.push_back(title.toStdString());
    if (folders.empty())
        return {};
    QString f = folders.front();
    folders.pop_front();
    return f;
}

// Unlike chooseFolder, no title is recorded here.
QString ScriptedPrompter::chooseNewFile(QWidget*, const QString&) {
    if (newFiles.empty())
        return {};
    QString f = newFiles.front();
    newFiles.pop_front();
    return f;
}

std::optional<QStringList> ScriptedPrompter::editNames(QWidget*, const QString&,
                                                       const QStringList& names) {
    // The names are recorded before the editor is checked, so they are kept even when the edit is
    // cancelled.
    editedNames.push_back(names);
    if (!nameEditor)
        return std::nullopt;
    return nameEditor(names);
}

QString ScriptedPrompter::chooseFile(QWidget*, const QString&) {
    if (files.empty())
        return {};
    QString f = files.front();
    files.pop_front();
    return f;
}

// The match is on the whole message, not a substring.
bool ScriptedPrompter::saw(const std::string& text) const {
    for (const auto& m : messages)
        if (m == text)
            return true;
    return false;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // A condition that already holds returns true without pumping any events. The timeout is
    // checked only after a failed check, so a condition that comes true at the last moment still
    // counts.
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Each round processes events for at most 20 ms and then sleeps 2 ms, so queued signals
        // from worker threads are delivered while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

MemoryParser::MemoryParser() : FileSystemParser(ColumnStyle{false, false}) {
    // Entry ids follow the order of the add calls. The tree is only linked once, at the end.
    EntryId docs = add("docs", kRootEntry, true, false, {});
    add("a.txt", docs, false, false, "alpha contents\n");
    add("b.txt", docs, false, true, std::string(3000, 'b'));
    EntryId deep = add("deep", docs, true, false, {});
    add("c.txt", deep, false, false, "gamma");
    add("photo.jpg", kRootEntry, false, true, "\xFF\xD8\xFF jpeg");
    add("empty", kRootEntry, true, false, {});
    // Linking has to follow the adds so that children lists reflect every parent set above;
    // addFile and removeFiles link again for the same reason.
    entries_.link(ChildOrder::Discovery);
}

EntryId MemoryParser::add(std::string name, EntryId parent, bool folder, bool deleted,
                          std::string bytes) {
    // Shown as "01/02/2024  10:00 AM", "01/03/2024  11:00 AM", "01/04/2024  01:05 PM".
    auto at = [](int day, int hour, int minute) {
        // Seconds are (days * 24 + hour) * 3600 + minute * 60; at(4, 13, 5) adds 13 * 3600 + 5 *
        // 60 = 47100 seconds to the start of its day.
        return Timestamp{(daysFromCivil(2024, 1, day) * 24 + hour) * 3600 + minute * 60, 0};
    };
    Entry e;
    e.name = std::move(name);
    e.parent = parent;
    e.size = bytes.size();
    // The three times are hours and days apart, so a test can tell which column shows which.
    e.times = FileTimes{at(2, 10, 0), at(4, 13, 5), at(3, 11, 0)};
    e.attributes = deleted ? "deleted" : "file";
    e.flags = static_cast<uint8_t>((folder ? kEntryFolder : 0) | (deleted ? kEntryDeleted : 0));
    // One bytes_ string is pushed for each entry added; SaveEntry and bytesOf read bytes_ by entry
    // id.
    bytes_.push_back(std::move(bytes));
    return entries_.add(std::move(e));
}

bool MemoryParser::scan(const ScanRequest&, Reporter& reporter, JobControl& control) {
    reporter.setStatus("scanning memory volume");
    // The request is ignored; the progress range spans the configured step count.
    reporter.setProgressRange(0, static_cast<uint32_t>(scanSteps));
    for (int i = 0; i < scanSteps; ++i) {
        // Setting `hold` freezes the scan mid-way, and a stop request still breaks the wait, so a
        // test can stop a held scan.
        while (hold.load() && !control.stopRequested())
            QThread::msleep(1);
        if (control.shouldStop())
            break;
        stepsDone.fetch_add(1);
        // Only steps 0, 1000, 2000 and so on report progress: with the default 3 steps only
        // position 1 is sent, and with 2500 steps 1, 1001 and 2001.
        if (i % 1000 == 0)
            reporter.setProgressPosition(static_cast<uint32_t>(i + 1));
        QThread::usleep(20);
    }
    return true;
}

bool MemoryParser::SaveEntry(EntryId id, DataSink& sink) {
    // The call is counted before the hold, so a test can see saveCalls rise while the save is
    // blocked. The hold ignores any stop request.
    saveCalls.fetch_add(1);
    while (holdSave.load())
        QThread::msleep(1);
    if (std::find(unreadable.begin(), unreadable.end(), id) != unreadable.end())
        return false;
    const std::string& bytes = bytes_.at(id);
    return sink.write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

EntryId MemoryParser::addFile(std::string name, EntryId parent, std::string bytes, bool deleted,
                              std::optional<int64_t> modified, bool folder) {
    EntryId id = add(std::move(name), parent, folder, deleted, std::move(bytes));
    // Only the modified time is replaced; the fraction part is zero.
    if (modified)
        entries_.at(id).times.modified = Timestamp{*modified, 0};
    entries_.link(ChildOrder::Discovery);
    return id;
}

void MemoryParser::removeFiles() {
    for (EntryId id = 0; id < entries_.size(); ++id) {
        // Files stay in the table with their bytes but lose their parent, so relinking drops them
        // from every folder.
        if (!entries_.at(id).isFolder())
            entries_.at(id).parent = kNoParent;
    }
    entries_.link(ChildOrder::Discovery);
}

EntryId MemoryParser::idOf(const std::string& name) const {
    // Names that repeat resolve to the lowest id. An unknown name gives kRootEntry, not an error.
    for (EntryId id = 0; id < entries_.size(); ++id)
        if (entries_.at(id).name == name)
            return id;
    return kRootEntry;
}

namespace {

// Owns the parser for one scan. The constructor publishes the parser's address through `last` and
// runs `setup` before any scan, so the test's pointer is valid only while this backend lives.
class MemoryBackend final : public app::ScanBackend {
public:
    MemoryBackend(MemoryParser*& last, const std::function<void(MemoryParser&)>& setup) {
        last = &parser_;
        if (setup)
            setup(parser_);
    }
    bool prepare(Reporter&) override { return true; }
    bool run(Reporter& reporter, JobControl& control,
             const std::function<void(FileSystemParser&)>& topLevelReady) override {
        // A failed scan returns before the top-level callback and before the job's end is
        // reported.
        if (!parser_.scan({}, reporter, control))
            return false;
        // The callback gets the parser after the scan and before jobEnded.
        if (topLevelReady)
            topLevelReady(parser_);
        // As the scan job ends: a stopped scan, or one that found nothing, says so.
        reporter.jobEnded(scanJobEnd(parser_, control));
        return true;
    }
    FileSystemParser* parser() override { return &parser_; }

private:
    MemoryParser parser_;
};

}  // namespace

app::ScanBackendFactory memoryBackends(MemoryParser*& lastParser, ScanRequest* lastRequest,
                                       std::function<void(MemoryParser&)> setup) {
    // lastParser is captured by reference, so the caller's pointer variable must outlive the
    // factory. lastRequest is captured as a pointer and setup is copied.
    return
        [&lastParser, lastRequest, setup](
            readWriteInterface* reader, const ScanSelection& selection, const ScanRequest& request,
            bool isVolumeSelected) -> std::unique_ptr<app::ScanBackend> {
            // Every request is recorded before dispatch, including those for volumes that are not
            // in memory.
            if (lastRequest != nullptr)
                *lastRequest = request;
            // The match is exact and case-sensitive.
            if (selection.volume.fileSystem == "MEMFS")
                return std::make_unique<MemoryBackend>(lastParser, setup);
            return app::makeScanJobBackend(reader, selection, request, isVolumeSelected);
        };
}

namespace {

app::DriveSource emptyMachine() {
    // Both lists are empty, so the drive page lists nothing until an image is added.
    app::DriveSource none;
    none.drives = [] { return std::vector<PhysicalDrive>{}; };
    none.volumes = [] { return std::vector<VolumeRow>{}; };
    return none;
}

}  // namespace

// noDrives_ and prompter are declared before window, so both exist when the window's constructor
// takes them. quit is replaced so that an exit request from the window does nothing during the
// test.
ImageWalk::ImageWalk() : noDrives_(emptyMachine()), window(prompter, noDrives_) {
    window.quit = [](int) {};
}

app::ParceModeNtfsDlg* ImageWalk::openVolume(const std::filesystem::path& image) {
    auto* drives = dynamic_cast<app::Physical_DriveDialog*>(window.currentPage());
    if (drives == nullptr) {
        failure = "the drive page is not showing";
        return nullptr;
    }
    // The path must be queued before the click, because the click's file dialog takes it from the
    // queue at once.
    prompter.files.push_back(QString::fromStdString(image.string()));
    drives->findChild<QPushButton*>("openImageButton")->click();
    // An image taken for a whole disk is listed under drives, leaves no selected volume and stops
    // here.
    if (drives->selectedVolume() == nullptr) {
        failure = image.string() + " was not added as a volume";
        return nullptr;
    }
    drives->nextButton()->click();
    if (dynamic_cast<app::VolumeOperations*>(window.currentPage()) == nullptr) {
        failure = "the volume information page is not showing";
        return nullptr;
    }
    window.currentPage()->nextButton()->click();
    auto* modes = dynamic_cast<app::ParceModeNtfsDlg*>(window.currentPage());
    if (modes == nullptr)
        failure = "the recovery-mode page is not showing";
    return modes;
}

app::VolumeScanDlg* ImageWalk::scan(app::ParceModeNtfsDlg* modes) {
    modes->nextButton()->click();
    // Advanced mode: the advanced input page's first choices.
    if (auto* advanced = dynamic_cast<app::advanceOptions*>(window.currentPage())) {
        // The candidate search runs for up to 60 s; Next then keeps the page's first choices.
        if (!waitUntil([&] { return !advanced->searchRunning(); }, 60000)) {
            failure = "the candidate search did not end";
            return nullptr;
        }
        advanced->nextButton()->click();
    }
    auto* page = dynamic_cast<app::VolumeScanDlg*>(window.currentPage());
    if (page == nullptr) {
        failure = "the scan page is not showing";
        return nullptr;
    }
    if (!waitUntil([&] { return !page->scanRunning(); }, 60000)) {
        failure = "the scan did not end";
        return nullptr;
    }
    return page;
}

ItemId itemNamed(const ResultTree& model, const std::string& text, ItemId parent) {
    // With a parent, only its direct children are searched, and an invalid parent gives kNoItem.
    // Without one, every id from 0 is tried in order, skipping invalid ones.
    if (parent != kNoItem) {
        if (!model.valid(parent))
            return kNoItem;
        for (ItemId id : model.item(parent).children)
            if (model.valid(id) && model.item(id).text == text)
                return id;
        return kNoItem;
    }
    for (ItemId id = 0; id < model.size(); ++id)
        if (model.valid(id) && model.item(id).text == text)
            return id;
    return kNoItem;
}

std::vector<std::string> childTexts(const ResultTree& model, ItemId parent) {
    std::vector<std::string> out;
    // An invalid parent gives an empty list; invalid children are skipped.
    if (!model.valid(parent))
        return out;
    for (ItemId id : model.item(parent).children)
        if (model.valid(id))
            out.push_back(model.item(id).text);
    return out;
}

int listRow(const ui::CCheckListCtrl& list, const std::string& name) {
    // Only column 0 is compared, by exact text.
    for (int row = 0; row < list.rowCount(); ++row)
        if (list.rowText(row, 0).toStdString() == name)
            return row;
    return -1;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path freshFolder(const std::string& name) {
    std::filesystem::path p = fixtureTempDir() / name;
    // Files left by an earlier run are removed, so they cannot satisfy a later existence check.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace lazarine::testing
