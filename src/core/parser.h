#pragma once
// The one interface through which scanning, saving, search and recycle-bin restoration
// reach a file-system parser. A scan fills the parser's EntryTree once; everything after
// it (tree, columns, JSON, search, saving's walk) reads the entries without touching the
// disk. Only SaveEntry goes back to the volume, to copy one file's data into a sink.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_sink.h"
#include "core/entry.h"
#include "core/entry_tree.h"
#include "core/extent_writer.h"
#include "core/file_extents.h"
#include "core/job_control.h"
#include "core/scan_event.h"
#include "core/times.h"

namespace lazarine {

// A setting one file system's scans take beyond the shared ones. Its row declares it; the
// command line offers it as `--KEY N`, or as `--no-KEY` for a switch that is on unless
// asked otherwise, and the pages set it by its key.
struct ScanOption {
    const char* key;
    const char* help;
    int defaultValue = 0;
    int min = 0;
    int max = INT_MAX;
    bool isSwitch = false;  // 0 or 1
};

// What the recovery-mode and advanced input pages chose.
struct ScanRequest {
    int recoveryMode = 1;         // 1 Standard, 2 Advanced, 3 Deep
    int candidate = 0;            // Advanced: index of the chosen candidate
    int sectorsPerCluster = 0;    // Advanced: positive overrides the cluster size
    int maxCandidates = 3;        // Advanced: how many candidates the search collects
    bool driveFormatted = false;  // "Is Drive Formated..?"
    // The values of the file system's own options, by key.
    std::map<std::string, int, std::less<>> options;

    // The value given for `option`, else its default.
    int option(const ScanOption& option) const {
        const auto it = options.find(std::string_view(option.key));
        return it != options.end() ? it->second : option.defaultValue;
    }
};

// The first stage of an Advanced scan, as the advanced input page shows it: the
// structures found, listed in search order ("MFT_ENTRY:0", "FAT_ENTRY:0", ...), the
// sectors-per-cluster values offered, first one preselected, and the closing message.
struct AdvancedCandidates {
    std::vector<std::string> entries;
    std::vector<int> sectorsPerCluster;
    // Formats whose data area is searched for besides: the starts found
    // ("HEAP_OFFSET_ENTRY:0", ...), and the cluster sizes offered as powers of two
    // (sectorsPerCluster then holds 2^shift of each).
    std::vector<std::string> startEntries;
    std::vector<int> clusterShifts;
    // What was searched for, as the entries name it ("MFT", "FAT", "FAT32", "FAT64"): the
    // front ends say how many were found in their own words.
    std::string entryKind;
    // Finding none is said in a sentence of its own ("NO FAT  FAT32-ENTRY found ..").
    bool noneFoundSentence = false;
};

// How a recycle bin is laid out on this file system: NTFS keeps one sub-folder per user
// account below $RECYCLE.BIN, FAT32 and exFAT keep the $I/$R pairs in it directly.
enum class RecycleLayout { None, PerUserFolders, Flat };

// How the date columns show an entry's times.
struct ColumnStyle {
    // True: converted to the machine's time zone (formats that store UTC instants).
    // False: the wall-clock reading as stored (formats that store local time).
    bool localZone = true;
    // The access column shows the date alone (FAT keeps no access time of day).
    bool accessDateOnly = false;
};

class FileSystemParser {
public:
    virtual ~FileSystemParser() = default;

    // Runs the parser's steps of its scan job on its volume and fills entries(). Returns
    // false when the volume failed the job's first check; `failure` then says why.
    virtual bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) = 0;
    // Why the last scan returned false: an event of no kind when it was stopped, or when
    // it said why in its own steps.
    const ScanEvent& failure() const { return failure_; }
    std::string failureText() const { return eventText(failure_); }

    // Advanced mode's candidate search on the volume. A later Advanced scan() of the same
    // object reuses its finds; ScanRequest::candidate indexes `entries`, and a
    // ScanRequest::sectorsPerCluster of 0 leaves the cluster size to the parser (the boot
    // sector's, else the first value offered). Formats without an Advanced mode answer
    // nothing.
    virtual std::optional<AdvancedCandidates> searchCandidates(const ScanRequest&, Reporter&,
                                                               JobControl&) {
        return std::nullopt;
    }

    // Copies the data of file `id` into `sink`, entry.size bytes in all. False when the
    // data could not be read from the volume or the sink refused it; what was written
    // before the failure stays in the sink.
    virtual bool SaveEntry(EntryId id, DataSink& sink) = 0;

    // Where the data of file `id` lies: its extents from its first byte on, cut at its
    // size; nothing when that cannot be known (no file, a record gone since the scan).
    std::optional<FileExtents> fileExtents(EntryId id) {
        if (!isValid(id))
            return std::nullopt;
        if (std::optional<FileExtents> kept = entries_.keptExtents(entries_.dataSource(id)))
            return kept;
        FileExtents file(entries_.at(id).size);
        if (!describeFile(id, file))
            return std::nullopt;
        return file;
    }

    // The results, read from memory.
    const EntryTree& entries() const { return entries_; }
    std::span<const EntryId> rootEntries() const { return entries_.children(kRootEntry); }
    std::span<const EntryId> children(EntryId folder) const { return entries_.children(folder); }
    bool hasChildren(EntryId folder) const { return !children(folder).empty(); }

    bool isValid(EntryId id) const {
        return entries_.contains(id) && entries_.at(id).parent != kNoParent;
    }
    const std::string& name(EntryId id) const;
    // The folder test of saving and search.
    bool isFolder(EntryId id) const { return isValid(id) && entries_.at(id).isFolder(); }
    bool isDeleted(EntryId id) const { return isValid(id) && entries_.at(id).isDeleted(); }
    bool isDamaged(EntryId id) const {
        return isValid(id) && (entries_.at(id).flags & kEntryDamaged) != 0;
    }
    uint64_t unreadableBytes(EntryId id) const {
        return isValid(id) ? entries_.at(id).unreadableBytes : 0;
    }
    // Marks a file damaged, with the bytes a save could not read.
    void markDamaged(EntryId id, uint64_t unreadable) {
        if (!isValid(id))
            return;
        Entry& e = entries_.at(id);
        e.flags |= kEntryDamaged;
        e.unreadableBytes = std::max(e.unreadableBytes, unreadable);
    }
    // The parent the tree shows the entry under (kRootEntry at the top level).
    EntryId parentOf(EntryId id) const { return isValid(id) ? entries_.at(id).parent : kRootEntry; }

    EntryColumns columns(EntryId id) const;
    std::string sizeText(EntryId id) const;
    uint64_t sizeBytes(EntryId id) const { return isValid(id) ? entries_.at(id).size : 0; }
    FileTimes times(EntryId id) const { return isValid(id) ? entries_.at(id).times : FileTimes{}; }
    void rename(EntryId id, std::string newName) {
        if (isValid(id))
            entries_.at(id).name = std::move(newName);
    }
    // Whether the file's clusters after the first were chosen by reading on, not by a
    // chain: its recovery is a guess that may hold other files' bytes.
    bool clustersGuessed(EntryId id) const {
        return isValid(id) && (entries_.at(id).flags & kEntryGuessedClusters) != 0;
    }
    // A deleted name whose first character the disk no longer holds.
    bool lostFirstLetter(EntryId id) const {
        return isValid(id) && (entries_.at(id).flags & kEntryLostFirstLetter) != 0;
    }
    // Gives such a name the first character the user remembers.
    void fillFirstLetter(EntryId id, std::string newName) {
        if (!lostFirstLetter(id))
            return;
        Entry& e = entries_.at(id);
        e.name = std::move(newName);
        e.flags &= static_cast<uint16_t>(~kEntryLostFirstLetter);
    }

    // Walker hooks: a folder the save and search walks must not descend ("." on NTFS),
    // and a file that is counted but not written ("$BadClus" on NTFS).
    bool descendInto(EntryId id) const {
        return isValid(id) && (entries_.at(id).flags & kEntryNoDescend) == 0;
    }
    bool skipSave(EntryId id) const {
        return isValid(id) && (entries_.at(id).flags & kEntrySkipSave) != 0;
    }

protected:
    FileSystemParser() = default;
    explicit FileSystemParser(ColumnStyle style) : columnStyle_(style) {}

    // Records why the scan ends.
    void fail(const EventKind& kind, uint64_t first = 0, uint64_t second = 0,
              std::string subject = {}) {
        failure_ = {&kind, first, second, std::move(subject)};
    }
    void clearFailure() { failure_ = {}; }
    bool failed() const { return failure_.kind != nullptr; }

    // Describes file `id` as extents of its volume; false when where its data lies cannot
    // be known. A parser that describes its files saves them with saveDescribed.
    virtual bool describeFile(EntryId /*id*/, FileExtents& /*file*/) { return false; }
    // SaveEntry of such a parser: the description, written by the one writer reading the
    // volume through `read` up to `volumeEnd`.
    bool saveDescribed(EntryId id, DataSink& sink, uint64_t volumeEnd, ExtentWriter::Read read) {
        std::optional<FileExtents> file = fileExtents(id);
        return file && ExtentWriter(file->size(), volumeEnd, std::move(read), sink).write(*file);
    }

    EntryTree entries_;
    ColumnStyle columnStyle_;
    ScanEvent failure_;
};

// Reports an event of `kind` to `reporter`, when there is one.
inline void reportEvent(Reporter* reporter, const EventKind& kind, uint64_t first = 0,
                        uint64_t second = 0, std::string subject = {}) {
    if (reporter != nullptr)
        reporter->event({&kind, first, second, std::move(subject)});
}

// Children of `folder`, or the root entries for kRootEntry.
inline std::span<const EntryId> entryChildren(const FileSystemParser& parser, EntryId folder) {
    return parser.children(folder);
}

// True for kRootEntry and for every entry that passes the parser's folder test.
bool isFolderEntry(const FileSystemParser& parser, EntryId id);

// Files below `folder` (or kRootEntry) at all depths; folders are descended, not counted.
uint64_t countFilesBelow(const FileSystemParser& parser, EntryId folder);

// The files of a whole scan, counted once: below every folder at all depths (as
// countFilesBelow counts them, so a folder's figure is what saving it offers), and in all.
struct FileCounts {
    std::vector<uint64_t> below;  // by EntryId; 0 for files and for folders not reached
    uint64_t files = 0;           // every file of the tree (those below kRootEntry)
    uint64_t deleted = 0;         // the deleted ones among them
    uint64_t filesBelow(EntryId folder) const {
        if (folder == kRootEntry)
            return files;
        return folder < below.size() ? below[folder] : 0;
    }
};
FileCounts countAllFiles(const FileSystemParser& parser);

}  // namespace lazarine
