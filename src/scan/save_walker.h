#pragma once
// Saving a folder's contents, mirrored into the output folder, and single files. The
// parser only copies a file's data into a sink; creating the file (never over an existing
// one), closing it, restoring its times, and removing what a failed file left are done
// here, once for every parser.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_control.h"
#include "core/parser.h"
#include "platform/output_folder.h"
#include "scan/recovery_log.h"

namespace lazarine {

inline constexpr const char* kSelectOutputFolderText = "select output folder";
inline constexpr const char* kWorkDoneText = "work done";
inline constexpr const char* kOutputFullText =
    "The output folder's disk is full: the save stopped. Free some space or choose another "
    "output folder.";

struct SaveTotals {
    uint64_t saved = 0;    // whole
    uint64_t damaged = 0;  // saved, with zeros where bytes could not be read
    uint64_t failed = 0;
    uint64_t unreadableBytes = 0;  // of the damaged files
    bool stopped = false;          // the user stopped it
    bool outputFull = false;       // the output file system filled up; the save stopped
    // One line per file that failed: its path in the output folder and why.
    std::vector<std::string> failures;
    // One line per damaged file: its path in the output folder and the bytes lost.
    std::vector<std::string> damages;

    enum class Outcome { Whole, Damaged, Failed };
    // Counts one file saved at `path`: `reason` says why it failed, `lost` what a damaged
    // one lacks.
    void count(Outcome outcome, const std::filesystem::path& path, const std::string& reason,
               uint64_t lost);
};

// What saveNewFile made: the name the file was created under, why it failed, the bytes
// it could not have (zeros in their place) and, where `hash` asks for it, the SHA-256 of
// what was written.
struct NewFile {
    bool hash = true;
    std::string createdName{};
    std::string reason{};
    uint64_t lost = 0;
    std::string sha256{};
};

// The one way a recovered file is written: created in `folder` under `name` (or a unique
// variant, never over an existing file), filled by `copy`, dated with `times` (nullptr:
// not dated) and closed. A copy that failed leaves nothing that could pass for a
// recovered file; one that could not read some bytes is kept, Damaged.
SaveTotals::Outcome saveNewFile(platform::OutputFolder& folder, const std::string& name,
                                const FileTimes* times, const std::function<bool(DataSink&)>& copy,
                                NewFile& made);

// Reports the per-file size label ("File size: %ld kb", cleared after each file).
class SizeLabel {
public:
    virtual ~SizeLabel() = default;
    virtual void setSizeText(std::string_view text) = 0;
};

// Turns a name read from disk into one safe path component: separators, NUL and other
// control characters become '_', "." and ".." and names that are empty or blank get a
// replacement, leading and trailing white space is removed.
std::string safeFileName(std::string_view name);

// The folder walk: recreates `folder`'s sub-folders below `destination` and saves every
// file through the parser, with the status "saving File  <path>", the size label and the
// progress position. `counter` counts files handed to SaveEntry. When `only` is not
// empty, only the entries in it (ticked files, and the folders leading to them) are
// saved. A name already present in the output folder (from this save or an earlier one)
// is saved as "name (2).ext".
SaveTotals saveFolder(FileSystemParser& parser, EntryId folder,
                      const std::filesystem::path& destination, uint64_t& counter,
                      Reporter& reporter, JobControl& control, SizeLabel* sizeLabel = nullptr,
                      const std::vector<EntryId>* only = nullptr, RecoveryLog* log = nullptr);

// Both saves below keep their record in the output folder's recovery log, naming `source`
// in its summary line.

// SaveSelectedFolder: refuses an empty output folder, counts the files, asks the question
// "number of files found inside this folder = %lld .do u want to continue dumping these
// files..?" with the line "Total size: ..." under it, walks, sets the progress to the count and
// shows "work done", followed by the counts when a file failed. Returns the totals (nothing saved
// when the user answered No). With `only`, the count and the save cover just those files (ticked
// ones), mirrored with the folders that lead to them.
SaveTotals saveSelectedFolder(FileSystemParser& parser, EntryId folder,
                              const std::filesystem::path& outputFolder, Reporter& reporter,
                              JobControl& control, SizeLabel* sizeLabel = nullptr,
                              const std::vector<EntryId>* only = nullptr,
                              const RecoverySource* source = nullptr);

// SaveDoubleClickedFile: one file into the output folder under its safe name.
SaveTotals saveSingleFile(FileSystemParser& parser, EntryId file,
                          const std::filesystem::path& outputFolder, Reporter& reporter,
                          const RecoverySource* source = nullptr);

// The entries a save would name (files and the folders leading to them) whose deleted
// name lost its first letter on the disk: below `folder` at all depths, or with `only`
// just those files and their folders up to `folder`. In entry order.
std::vector<EntryId> namesMissingFirstLetter(const FileSystemParser& parser, EntryId folder,
                                             const std::vector<EntryId>* only = nullptr);

// Checks the output folder's free space against the bytes a save writes; when it is
// short, asks whether to go on (sparse files claim more than they write).
bool enoughSpace(const std::filesystem::path& outputFolder, uint64_t bytes, Reporter& reporter);

// "Total size: 1.50 MB": the line under the save question.
std::string saveSizeLine(uint64_t bytes);

// "saved %llu files, %llu failed" and, for failures, their lines: the closing report. With
// damaged files: "saved 25 files, 2 saved with unreadable parts, 0 failed" and their lines.
std::string saveSummary(const SaveTotals& totals);
// The first line of it alone.
std::string saveCounts(const SaveTotals& totals);
// The lines after it: the failed files, then the damaged ones.
std::string saveDetails(const SaveTotals& totals);

}  // namespace lazarine
