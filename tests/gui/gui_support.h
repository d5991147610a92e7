#pragma once
// What the GUI tests share: a prompter that answers from a script and records what it
// was shown, a parser over files kept in memory, and waiting with the event loop running.

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/main_window.h"
#include "core/parser.h"
#include "scan/result_tree.h"
#include "ui/prompter.h"

namespace lazarine::app {
class ParceModeNtfsDlg;
class VolumeScanDlg;
}  // namespace lazarine::app

namespace lazarine::ui {
class CCheckListCtrl;
}

namespace lazarine::testing {

class ScriptedPrompter final : public ui::Prompter {
public:
    void message(QWidget*, const QString& text, Icon icon) override;
    // Recorded as a message of the text and the details, and apart.
    void warning(QWidget*, const QString& title, const QString& text,
                 const QString& details) override;
    bool ask(QWidget*, const QString& text, Icon icon, Default preset) override;
    QString chooseFolder(QWidget*, const QString& title, const QString& start) override;
    QString chooseFile(QWidget*, const QString& title) override;
    QString chooseNewFile(QWidget*, const QString& title) override;
    // Records the names and answers through `nameEditor` (cancelled without one).
    std::optional<QStringList> editNames(QWidget*, const QString& text,
                                         const QStringList& names) override;

    std::vector<std::string> messages;
    std::vector<QStringList> editedNames;
    std::function<std::optional<QStringList>(const QStringList&)> nameEditor;
    std::vector<std::string> questions;
    struct Warning {
        std::string title, text, details;
    };
    std::vector<Warning> warnings;
    std::vector<Icon> questionIcons;
    std::vector<Default> questionDefaults;
    std::vector<std::string> folderTitles;
    std::deque<bool> answers;  // then `defaultAnswer`
    bool defaultAnswer = true;
    std::deque<QString> folders;
    std::deque<QString> files;
    std::deque<QString> newFiles;  // answers of chooseNewFile
    // Runs inside message(), for tests that act while a message box would be open.
    std::function<void(const std::string&)> onMessage;

    bool saw(const std::string& text) const;
    void forget() {
        messages.clear();
        questions.clear();
    }
};

// Pumps events until `done` holds or `ms` passed; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int ms = 10000);

// A volume kept in memory: folders and files with their bytes.
class MemoryParser final : public FileSystemParser {
public:
    // ROOT: docs/ (a.txt, b.txt, deep/ (c.txt)), photo.jpg (deleted), empty/
    MemoryParser();

    // The scan loop polls the job control this many times; blocking while `hold` is set.
    int scanSteps = 3;
    std::atomic<bool> hold{false};
    std::atomic<int> stepsDone{0};
    // SaveEntry waits while `holdSave` is set (after counting the call).
    std::atomic<bool> holdSave{false};
    std::atomic<int> saveCalls{0};
    // Entries whose data cannot be read: SaveEntry fails for them.
    std::vector<EntryId> unreadable;

    bool scan(const ScanRequest&, Reporter& reporter, JobControl& control) override;
    bool SaveEntry(EntryId id, DataSink& sink) override;

    EntryId idOf(const std::string& name) const;
    // Adds a file (or folder) after the fixed ones, optionally with its own modification
    // time (seconds since 1970).
    EntryId addFile(std::string name, EntryId parent, std::string bytes, bool deleted = false,
                    std::optional<int64_t> modified = std::nullopt, bool folder = false);
    const std::string& bytesOf(const std::string& name) const { return bytes_.at(idOf(name)); }
    // Leaves the folders only: a volume on which the scan finds no file.
    void removeFiles();
    // Marks a deleted name as one whose first letter the disk lost.
    void markLostFirstLetter(EntryId id) { entries_.at(id).flags |= kEntryLostFirstLetter; }

private:
    EntryId add(std::string name, EntryId parent, bool folder, bool deleted, std::string bytes);
    std::vector<std::string> bytes_;
};

// A scan backend around a MemoryParser, for volumes whose file system is "MEMFS"; any
// other volume goes to the program's own scan job. `lastRequest`, when given, receives
// what every scan page asked for.
app::ScanBackendFactory memoryBackends(MemoryParser*& lastParser,
                                       ScanRequest* lastRequest = nullptr,
                                       std::function<void(MemoryParser&)> setup = {});

// The wizard on a machine without drives or volumes, driven as a user drives it: a disk
// image is added on the first page and the pages are clicked through.
class ImageWalk {
public:
    ImageWalk();

    // "Open disk image..." with `image` (a bare volume), Next, Next: the recovery-mode
    // page, or nullptr when another page shows (`failure` then says where it went wrong).
    app::ParceModeNtfsDlg* openVolume(const std::filesystem::path& image);
    // Next on the recovery-mode page (in Advanced mode also Next on the advanced input
    // page, with its first finds), then waits for the scan to end: the scan page, or
    // nullptr when it did not come or did not end in time.
    app::VolumeScanDlg* scan(app::ParceModeNtfsDlg* modes);

    ScriptedPrompter prompter;
    std::string failure;

private:
    app::DriveSource noDrives_;

public:
    app::MainWindow window;
};

// The first item, in item order, with the text `text`; below `parent` only (direct
// children) when one is given. kNoItem when there is none.
ItemId itemNamed(const ResultTree& model, const std::string& text, ItemId parent = kNoItem);
// The texts of the direct children of `parent`.
std::vector<std::string> childTexts(const ResultTree& model, ItemId parent);
// The row of the list whose name column is `name`, or -1.
int listRow(const ui::CCheckListCtrl& list, const std::string& name);

// The bytes of a file, or an empty string.
std::string readFile(const std::filesystem::path& path);
// A fresh empty folder below the fixtures' temporary folder.
std::filesystem::path freshFolder(const std::string& name);

}  // namespace lazarine::testing
