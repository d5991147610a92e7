// lazarine-cli scan / recover / search: run the scan job on one volume of a TARGET, then
// list its tree, save from it, or search it.

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cli/cli_reporter.h"
#include "cli/commands.h"
#include "cli/selection.h"
#include "cli/tree_listing.h"
#include "core/display_format.h"
#include "core/safe_text.h"
#include "disk/reader.h"
#include "platform/output_folder.h"
#include "scan/formats.h"
#include "scan/save_walker.h"
#include "scan/scan_job.h"
#include "search/search.h"

namespace lazarine::cli {

namespace {

struct ScanOptions {
    std::string target;
    SelectionOptions selection;
    // Checked against the three names by the --mode option; modeNumber turns it into the number
    // that both the mode check in prepareJob and the ScanJob selection use.
    std::string mode = "standard";
    int candidate = 0;
    int sectorsPerCluster = 0;
    // Must be at least 1, as the --max option checks; copied unchanged into the ScanRequest.
    int maxCandidates = 3;
    bool driveFormatted = false;
    // The values given for the file systems' own options, by key.
    std::map<std::string, int, std::less<>> rowOptions;
    // When set, runScan hands the whole command to listCandidates, so the report and listing
    // options below are never looked at.
    bool listCandidates = false;
    bool json = false;
    bool jsonLines = false;
    bool recursive = false;
    std::string bodyfile;
    std::string dfxml;
    // Accepted from 0 to 100 and applied to the reader before the volume is selected, so the
    // selection's own reads are retried too.
    unsigned retries = 1;
    // Empty means no map is forced on the reader; a map the reader finds beside the image may
    // still be used.
    std::string rescueMap;
    // recover
    std::string outputFolder;
    // Empty means the whole volume is saved, from the root entry.
    std::string path;
    bool deletedOnly = false;
    // search
    std::string pattern;
};

// --json wins over --jsonl if both were set; the subcommands also make the two flags exclude each
// other.
ListingFormat listingFormat(const ScanOptions& options) {
    if (options.json)
        return ListingFormat::Json;
    if (options.jsonLines)
        return ListingFormat::JsonLines;
    return ListingFormat::Text;
}

// Any other text gives 1, Standard; the --mode check leaves only "standard" to reach that line.
int modeNumber(const std::string& mode) {
    if (mode == "advanced")
        return 2;
    if (mode == "deep")
        return 3;
    return 1;
}

// One scanned volume, ready for listing, saving and search.
struct Scanned {
    // The ScanJob is given this reader's address, so a Scanned is filled in place and must stay
    // where it is while the job uses it.
    FileReadSeek reader;
    std::unique_ptr<FileSystemParser> parser;
    VolumeRow volume;
};

// How many candidates the search found, as the advanced input page says it less what it
// says of its own lists and buttons.
std::string candidatesFoundText(const AdvancedCandidates& found) {
    // Counted once and used in every branch below.
    const int n = static_cast<int>(found.entries.size());
    // A non-empty shift list selects the two-count sentence, which also counts the heap entries.
    if (!found.clusterShifts.empty()) {
        return printfText(
            "Number of %s-ENTRY found = %d and Number of HeapOffset-ENTRY found =  %d",
            found.entryKind.c_str(), n, static_cast<int>(found.startEntries.size()));
    }
    // With nothing found, the "NO ..." sentence is used only when the result asks for it;
    // otherwise the plain count of 0 is printed.
    if (n == 0 && found.noneFoundSentence)
        return printfText("NO FAT  %s-ENTRY found ..", found.entryKind.c_str());
    return printfText("Number of %s-ENTRY found = %d", found.entryKind.c_str(), n);
}

void printCandidates(const AdvancedCandidates& found, ListingFormat format) {
    // Both JSON formats print one object here; only the indent differs.
    if (format != ListingFormat::Text) {
        nlohmann::json out = {{"entries", found.entries},
                              {"sectorsPerCluster", found.sectorsPerCluster},
                              {"message", candidatesFoundText(found)}};
        if (!found.clusterShifts.empty()) {
            out["heapEntries"] = found.startEntries;
            out["clusterShifts"] = found.clusterShifts;
        }
        // An indent of -1 makes the dump compact, so JSON Lines gets the whole object on one line.
        int indent = format == ListingFormat::Json ? 2 : -1;
        // The replace handler puts U+FFFD in place of invalid UTF-8 in names instead of throwing
        // from dump.
        std::puts(out.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    // In text, the candidate entries come first and the heap entries after them, one per line.
    for (const std::string& entry : found.entries)
        std::printf("%s\n", entry.c_str());
    for (const std::string& entry : found.startEntries)
        std::printf("%s\n", entry.c_str());
    if (!found.clusterShifts.empty()) {
        std::printf("cluster shifts:");
        for (int value : found.clusterShifts)
            std::printf(" %d", value);
        std::printf("\n");
    }
    // The sectors-per-cluster line is always printed, even when it lists no values.
    std::printf("sectors per cluster:");
    for (int value : found.sectorsPerCluster)
        std::printf(" %d", value);
    std::printf("\n%s\n", candidatesFoundText(found).c_str());
}

// The volume the options select, opened, and the job prepared on it.
int prepareJob(const ScanOptions& options, CliReporter& reporter, Scanned& out,
               std::unique_ptr<ScanJob>& job) {
    std::string error;
    std::string path = resolveTarget(options.target, error);
    if (path.empty()) {
        printError(error);
        return kExitCannotOpen;
    }
    if (int code = openTarget(out.reader, path); code != kExitOk)
        return code;
    // Set before any read, so that resolving the selection already uses the retry count.
    out.reader.setRetries(options.retries);
    // A map named with --map that cannot be used ends the command as bad usage, before any volume
    // is chosen.
    if (!options.rescueMap.empty() && !out.reader.useRescueMap(options.rescueMap, error)) {
        printError(error);
        return kExitUsage;
    }
    // A map found beside the image that cannot be used is only reported; the scan goes on without
    // it.
    if (!out.reader.rescueMapError().empty())
        printError("the rescue map beside the image was not used: " + out.reader.rescueMapError());
    std::optional<VolumeRow> volume = resolveSelection(out.reader, options.selection, error);
    if (!volume) {
        printError(error);
        return kExitNoVolume;
    }
    // Only the modes the file system's row offers: ext would otherwise quietly run its
    // Standard scan where Deep was asked for.
    if (const FormatRow* format = findFormat(volume->fileSystem)) {
        // Each mode is one bit in the row's mode set; a mode the row lacks is refused rather than
        // run as another mode.
        if (!(format->modes & recoveryModeBit(modeNumber(options.mode)))) {
            printError(
                printfText("%s volumes offer only the %s mode%s, not --mode %s",
                           volume->fileSystem.c_str(), offeredModesText(format->modes).c_str(),
                           (format->modes & (format->modes - 1)) ? "s" : "", options.mode.c_str()));
            return kExitUsage;
        }
    }
    ScanRequest request;
    request.candidate = options.candidate;
    request.sectorsPerCluster = options.sectorsPerCluster;
    request.maxCandidates = options.maxCandidates;
    request.driveFormatted = options.driveFormatted;
    request.options = options.rowOptions;
    out.volume = *volume;
    // The job keeps a pointer to out.reader, not a copy; see Scanned.
    job = std::make_unique<ScanJob>(&out.reader, ScanSelection{*volume, modeNumber(options.mode)},
                                    request);
    // A volume the job cannot prepare counts as no volume found, status 4.
    return job->prepare(reporter) ? kExitOk : kExitNoVolume;
}

// Says once how much of the source could not be read.
void reportUnreadable(const FileReadSeek& reader) {
    // Derived from the reader's record of failed reads, so it counts only the sectors the reads so
    // far met.
    const uint64_t sectors = reader.unreadableSectors().sectors();
    if (sectors == 0)
        return;
    // The size is sectors times the reader's own sector size; the words follow the count, so 1
    // gives "1 sector ... what it held" and 2 gives "2 sectors ... what they held".
    printError(
        printfText("could not read %llu sector%s (%s) of the source; what %s held is "
                   "missing or saved as zeros",
                   static_cast<unsigned long long>(sectors), sectors == 1 ? "" : "s",
                   sizeText(sectors * reader.sectorBytes()).c_str(), sectors == 1 ? "it" : "they"));
}

// Whether or not the scan succeeds, the progress is finished and the unreadable sectors are
// reported before returning.
int scanVolume(const ScanOptions& options, CliReporter& reporter, Scanned& out) {
    std::unique_ptr<ScanJob> job;
    if (int code = prepareJob(options, reporter, out, job); code != kExitOk)
        return code;
    JobControl control;
    bool scanned = job->run(reporter, control);
    reporter.finish();
    reportUnreadable(out.reader);
    // On failure out.parser stays empty, so callers must return on any status other than kExitOk
    // before using it.
    if (!scanned)
        return kExitNoVolume;
    // Ownership of the parser moves out of the job, which is destroyed on return while the parser
    // lives on in out.
    out.parser = job->takeParser();
    return kExitOk;
}

// Whether the source had sectors that could not be read (said once, after the scan).
bool metUnreadable(const FileReadSeek& reader) {
    return !reader.unreadableSectors().empty();
}

// Whether a live folder could not be listed (its entry is flagged damaged): the files in
// it are missing from the listing and from a save, so the job cannot end as a success.
// Says so once.
bool missedFolders(const FileSystemParser& parser) {
    size_t count = 0;
    // Ids run from 0 to entries().size() - 1; each bool adds 0 or 1, so count is the number of
    // live, damaged folders.
    for (EntryId id = 0; id < parser.entries().size(); ++id) {
        count += parser.isFolder(id) && !parser.isDeleted(id) && parser.isDamaged(id);
    }
    if (count == 0)
        return false;
    printError(
        printfText("%zu live folder(s) could not be listed, so the files in them are "
                   "missing; Advanced mode searches the volume for them",
                   count));
    return true;
}

// Advanced mode's first stage alone: what the advanced input page would offer.
int listCandidates(const ScanOptions& options, CliReporter& reporter) {
    // Checked before the target is opened, so a wrong mode costs no reads.
    if (options.mode != "advanced") {
        printError("--list-candidates needs --mode advanced");
        return kExitUsage;
    }
    Scanned scanned;
    std::unique_ptr<ScanJob> job;
    if (int code = prepareJob(options, reporter, scanned, job); code != kExitOk)
        return code;
    JobControl control;
    // Runs only the candidate search; job->run is never called, so nothing is scanned.
    std::optional<AdvancedCandidates> found = job->searchCandidates(reporter, control);
    reporter.finish();
    // nullopt means the file system has no Advanced mode, which is treated as bad usage.
    if (!found) {
        printError("this file system has no Advanced mode");
        return kExitUsage;
    }
    printCandidates(*found, listingFormat(options));
    return kExitOk;
}

// The entry named by PATH ("ROOT/docs/a.txt" or "docs/a.txt"), or nullopt.
std::optional<EntryId> findPathWith(FileSystemParser& parser, std::string path, char separator) {
    // The prefix is stripped only at the very start: rfind(root, 0) == 0 tests whether the path
    // begins with it.
    const std::string root = std::string(kRootItemText) + separator;
    if (path.rfind(root, 0) == 0)
        path.erase(0, root.size());
    EntryId current = kRootEntry;
    size_t at = 0;
    // The loop ends when at passes the end: the last part sets at to size + 1. For "docs/a.txt"
    // the parts are "docs", then "a.txt".
    while (at <= path.size()) {
        size_t slash = path.find(separator, at);
        std::string part =
            path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? path.size() + 1 : slash + 1;
        // Empty parts from a leading, trailing or doubled separator are skipped; an empty path
        // gives one empty part and returns the root entry.
        if (part.empty())
            continue;
        // A file that is reached while parts still remain cannot hold them, so the path has no
        // entry.
        if (!isFolderEntry(parser, current))
            return std::nullopt;
        std::optional<EntryId> next;
        // The names are compared exactly, so case matters, and the first child with the name wins
        // when names repeat.
        for (EntryId id : entryChildren(parser, current)) {
            if (parser.name(id) == part) {
                next = id;
                break;
            }
        }
        if (!next)
            return std::nullopt;
        current = *next;
    }
    return current;
}

// A path as search prints it ("ROOT/dir/name"), or with backslashes as the page's search
// results show it.
std::optional<EntryId> findPath(FileSystemParser& parser, const std::string& path) {
    // Slashes are tried first; backslashes are tried only when the slash split fails and the path
    // holds one.
    if (std::optional<EntryId> found = findPathWith(parser, path, '/'))
        return found;
    if (path.find('\\') != std::string::npos)
        return findPathWith(parser, path, '\\');
    return std::nullopt;
}

// Deleted files below `folder`: those marked deleted and those inside deleted folders.
std::vector<EntryId> deletedFiles(FileSystemParser& parser, EntryId folder) {
    std::vector<EntryId> files;
    // Each folder is queued at most once, so a folder reached again through another entry is
    // neither searched twice nor looped on.
    std::unordered_set<EntryId> visited{folder};
    // The bool carries "inside a deleted folder" down, so every file below a deleted folder is
    // collected even when the file itself is not marked deleted.
    std::vector<std::pair<EntryId, bool>> pending{{folder, false}};
    while (!pending.empty()) {
        auto [current, insideDeleted] = pending.back();
        pending.pop_back();
        for (EntryId id : entryChildren(parser, current)) {
            // Deleted folders themselves are never added to the list; only the files found below
            // them are.
            bool deleted = insideDeleted || parser.isDeleted(id);
            if (!parser.isFolder(id)) {
                if (deleted)
                    files.push_back(id);
            } else if (parser.descendInto(id) && visited.insert(id).second) {
                pending.emplace_back(id, deleted);
            }
        }
    }
    return files;
}

// The command's last line, with its counts: after a text listing on standard output; after
// JSON on standard error (unless --quiet), so that the output stays one document.
void printResultLine(const std::string& line, ListingFormat format, const GlobalOptions& global) {
    if (format == ListingFormat::Text) {
        // The flush puts the line out before any later message on standard error.
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    } else if (!global.quiet) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Writes one report of the scanned volume into a new file `path` ("-": standard output);
// an existing file is kept, not overwritten.
bool writeReport(const std::string& path, const char* what,
                 const std::function<bool(std::FILE*)>& print) {
    // Standard output is written but not closed, so later output can still follow.
    if (path == "-")
        return print(stdout);
    // The "x" in "wx" makes fopen fail with EEXIST when the file exists, so nothing is
    // overwritten.
    std::FILE* file = std::fopen(path.c_str(), "wx");
    if (file == nullptr) {
        printError(printfText(
            "cannot write the %s %s: %s", what, path.c_str(),
            errno == EEXIST ? "the file exists (it is kept)" : platform::errorText(errno).c_str()));
        return false;
    }
    bool written = print(file);
    // fclose runs even when print failed, and its result counts, since buffered data may fail to
    // reach the file only at close.
    written = std::fclose(file) == 0 && written;
    if (!written)
        printError(printfText("cannot write the %s %s", what, path.c_str()));
    return written;
}

bool writeReports(const ScanOptions& options, Scanned& scanned) {
    FileSystemParser& parser = *scanned.parser;
    bool written = true;
    if (!options.bodyfile.empty()) {
        // writeReport is called before the && written test, so a failed bodyfile does not stop the
        // DFXML report from being tried.
        written = writeReport(options.bodyfile, "bodyfile",
                              [&](std::FILE* out) { return printBodyfile(parser, out); }) &&
                  written;
    }
    if (!options.dfxml.empty()) {
        // The start sector is widened to 64 bits before the multiply, so the byte offset of a
        // volume far into a large disk is computed in 64 bits.
        ReportSource source{scanned.reader.path(), scanned.reader.sizeBytes(),
                            static_cast<uint64_t>(scanned.volume.startSector) * kSectorSize,
                            scanned.volume.fileSystem};
        written = writeReport(options.dfxml, "DFXML report",
                              [&](std::FILE* out) { return printDfxml(parser, source, out); }) &&
                  written;
    }
    return written;
}

int runScan(const ScanOptions& options, const GlobalOptions& global) {
    CliReporter reporter(global.quiet);
    // --list-candidates bypasses the report checks and the scan entirely.
    if (options.listCandidates)
        return listCandidates(options, reporter);
    // A report written to standard output takes it alone: the listing is left out, and
    // the counts go to stderr as they do after JSON.
    const bool reportOnStdout = options.bodyfile == "-" || options.dfxml == "-";
    // Two reports cannot share standard output; this is refused before anything is opened.
    if (options.bodyfile == "-" && options.dfxml == "-") {
        printError("only one report can go to standard output ('-')");
        return kExitUsage;
    }
    // Like the JSON listings, a recursive listing would mix with the report on standard output, so
    // the two cannot be combined.
    if (reportOnStdout && (options.json || options.jsonLines || options.recursive)) {
        printError("a report on standard output ('-') leaves no room for the listing");
        return kExitUsage;
    }
    Scanned scanned;
    if (int code = scanVolume(options, reporter, scanned); code != kExitOk)
        return code;
    if (!reportOnStdout &&
        !printListing(*scanned.parser, listingFormat(options), options.recursive, stdout)) {
        printError("cannot write the listing: the output was refused");
        return kExitWriteError;
    }
    printResultLine(countsLine(countTree(*scanned.parser)),
                    reportOnStdout ? ListingFormat::Json : listingFormat(options), global);
    if (!writeReports(options, scanned))
        return kExitWriteError;
    // Called on its own line so its message is printed even when unreadable sectors already decide
    // the status.
    const bool missed = missedFolders(*scanned.parser);
    return metUnreadable(scanned.reader) || missed ? kExitUnreadable : kExitOk;
}

int runRecover(const ScanOptions& options, const GlobalOptions& global) {
    // An empty folder is refused before the target is opened.
    if (options.outputFolder.empty()) {
        printError(kSelectOutputFolderText);
        return kExitUsage;
    }
    {
        // Writing onto the disk being recovered would overwrite the very data sought.
        std::string error;
        std::string why;
        // If the target cannot be resolved here, the check is skipped; scanVolume resolves it
        // again and reports the error with its own status.
        std::string source = resolveTarget(options.target, error);
        if (!source.empty() && platform::outputIsOnDevice(options.outputFolder, source, why)) {
            printError(why);
            return kExitUsage;
        }
    }
    CliReporter reporter(global.quiet);
    Scanned scanned;
    if (int code = scanVolume(options, reporter, scanned); code != kExitOk)
        return code;
    FileSystemParser& parser = *scanned.parser;
    EntryId chosen = kRootEntry;
    if (!options.path.empty()) {
        std::optional<EntryId> found = findPath(parser, options.path);
        if (!found) {
            printError("no entry " + options.path + " in the scanned volume");
            return kExitUsage;
        }
        chosen = *found;
    }
    // The error from making the folder is not checked here.
    std::error_code ignored;
    std::filesystem::create_directories(options.outputFolder, ignored);
    SaveTotals totals;
    JobControl control;
    const RecoverySource source = describeSource(scanned.reader);
    if (!isFolderEntry(parser, chosen)) {
        // With --deleted-only, a live file chosen by --path saves nothing, and the totals stay
        // zero.
        if (!options.deletedOnly || parser.isDeleted(chosen)) {
            totals = saveSingleFile(parser, chosen, options.outputFolder, reporter, &source);
        }
    } else if (options.deletedOnly) {
        // The deleted files found below the chosen folder are passed as the set to save.
        std::vector<EntryId> only = deletedFiles(parser, chosen);
        totals = saveSelectedFolder(parser, chosen, options.outputFolder, reporter, control,
                                    nullptr, &only, &source);
    } else {
        totals = saveSelectedFolder(parser, chosen, options.outputFolder, reporter, control,
                                    nullptr, nullptr, &source);
    }
    reporter.finish();
    // The failed and damaged files are named on standard error here only under --quiet.
    if (global.quiet) {
        for (const std::string& line : totals.failures)
            printError("failed: " + line);
        for (const std::string& line : totals.damages)
            printError("damaged: " + line);
    }
    // The counts line always goes to standard output, even under --quiet.
    std::printf("%s, into %s\n", saveCounts(totals).c_str(), options.outputFolder.c_str());
    // Files that failed to save take precedence: status 3 is returned before the damaged and
    // unreadable checks, and missedFolders is not reached, so its message is not printed.
    if (totals.failed != 0)
        return kExitReadError;
    const bool missed = missedFolders(parser);
    return totals.damaged != 0 || metUnreadable(scanned.reader) || missed ? kExitUnreadable
                                                                          : kExitOk;
}

int runSearch(const ScanOptions& options, const GlobalOptions& global) {
    // A pattern that cannot be searched is refused before the volume is scanned.
    try {
        // The regex is compiled with the same flags the PATTERN help names, only to test it; the
        // compiled object is discarded.
        std::regex check(options.pattern, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        printError(std::string(kBadPatternText) +
                   " The pattern is a regular expression: for names ending in .jpg, write "
                   "'\\.jpg$'; for two kinds, 'jpg|png'.");
        return kExitUsage;
    }
    CliReporter reporter(global.quiet);
    Scanned scanned;
    if (int code = scanVolume(options, reporter, scanned); code != kExitOk)
        return code;
    FileSystemParser& parser = *scanned.parser;
    JobControl control;
    std::vector<EntryId> matches;
    bool valid = searchEntries(parser, options.pattern, reporter, control,
                               [&](const SearchMatch& m) { matches.push_back(m.entry); });
    reporter.finish();
    // A false result from searchEntries is treated as a bad pattern, after the scan has run.
    if (!valid)
        return kExitUsage;
    if (!printEntries(parser, matches, listingFormat(options), stdout)) {
        printError("cannot write the search results");
        return kExitWriteError;
    }
    uint64_t deleted = 0;
    for (EntryId id : matches)
        if (parser.isDeleted(id))
            ++deleted;
    // For example one deleted match gives "1 match (1 deleted) among " followed by the volume's
    // counts.
    printResultLine(std::to_string(matches.size()) + (matches.size() == 1 ? " match" : " matches") +
                        " (" + std::to_string(deleted) + " deleted) among " +
                        countsLine(countTree(parser)),
                    listingFormat(options), global);
    // Unlike scan and recover, search does not check for live folders that could not be listed.
    return metUnreadable(scanned.reader) ? kExitUnreadable : kExitOk;
}

// TARGET is added before any other positional, so it is always the first word after the
// subcommand.
void addScanOptions(CLI::App& cmd, ScanOptions& options) {
    cmd.add_option("TARGET", options.target, "Device path, image file, or drive number")
        ->required();
}

void addModeOptions(CLI::App& cmd, ScanOptions& options) {
    addSelectionOptions(cmd, options.selection);
    cmd.add_option("--mode", options.mode, "Recovery mode")
        ->check(CLI::IsMember({"standard", "advanced", "deep"}));
    cmd.add_option("--candidate", options.candidate, "Advanced mode: the candidate to use")
        ->check(CLI::NonNegativeNumber);
    cmd.add_option("--sectors-per-cluster", options.sectorsPerCluster,
                   "Advanced mode: sectors per cluster (overrides the boot sector)")
        ->check(CLI::NonNegativeNumber);
    cmd.add_option("--max", options.maxCandidates,
                   "Advanced mode: how many candidates the search collects")
        ->check(CLI::PositiveNumber);
    // The reader itself also looks for IMAGE.map beside the image when --map is not given.
    cmd.add_option("--map", options.rescueMap,
                   "A rescue map (GNU ddrescue mapfile) of the image: the areas it does not mark "
                   "finished are read as unreadable; IMAGE.map beside the image is used unasked");
    cmd.add_option("--retries", options.retries,
                   "How many more times a sector that cannot be read is tried (default 1)")
        ->check(CLI::Range(0, 100));
    cmd.add_flag("--formatted", options.driveFormatted,
                 "FAT: the drive was formatted since the files were written (its FAT no "
                 "longer describes them; files are read contiguously)");
    // Each file system's own options, as its row declares them.
    for (const ScanOption* option : rowScanOptions()) {
        // The key is copied into each lambda, since the loop's option pointer changes from one
        // pass to the next.
        const std::string key = option->key;
        if (option->isSwitch) {
            // A switch gets only a --no-KEY flag, which stores 0; there is no flag that turns a
            // switch on.
            cmd.add_flag_callback(
                "--no-" + key, [&options, key] { options.rowOptions[key] = 0; }, option->help);
            continue;
        }
        // Only the keys given on the command line enter rowOptions; each value is range-checked
        // against that row's own limits.
        cmd.add_option_function<int>(
               "--" + key, [&options, key](int value) { options.rowOptions[key] = value; },
               option->help)
            ->check(CLI::Range(option->min, option->max));
    }
}

}  // namespace

// Each subcommand gets its own ScanOptions, kept alive by the shared pointer that its callback
// captures, so the references captured in addModeOptions stay valid.
void registerScanCommands(CLI::App& app, GlobalOptions& global) {
    auto scan = std::make_shared<ScanOptions>();
    CLI::App* cmd = app.add_subcommand("scan", "Scan a volume and print its files and folders");
    addScanOptions(*cmd, *scan);
    addModeOptions(*cmd, *scan);
    // The pointer is kept so that --jsonl can exclude it; it is reused for the search command
    // below.
    CLI::Option* json =
        cmd->add_flag("--json", scan->json, "Print every entry at every depth as one JSON array");
    cmd->add_flag("--jsonl", scan->jsonLines,
                  "Print every entry at every depth as JSON lines: one object per line")
        ->excludes(json);
    cmd->add_flag("-r,--recursive", scan->recursive, "Print every entry at every depth");
    cmd->add_option("--bodyfile", scan->bodyfile,
                    "Also write every entry as a bodyfile (for mactime) into this new file ('-': "
                    "standard output)");
    cmd->add_option("--dfxml", scan->dfxml,
                    "Also write every entry, with each file's byte runs, as a DFXML document "
                    "into this new file ('-': standard output)");
    cmd->add_flag("--list-candidates", scan->listCandidates,
                  "With --mode advanced: print the candidates the search finds (on exFAT also "
                  "the heap starts and cluster shifts) and the sectors-per-cluster values "
                  "offered, then stop without scanning");
    cmd->callback([scan, &global] { global.exitCode = runScan(*scan, global); });

    auto recover = std::make_shared<ScanOptions>();
    cmd = app.add_subcommand("recover", "Scan a volume and save its files into OUTDIR");
    addScanOptions(*cmd, *recover);
    // Added after TARGET, so OUTDIR is the second positional.
    cmd->add_option("OUTDIR", recover->outputFolder, "Output folder")->required();
    addModeOptions(*cmd, *recover);
    cmd->add_option("--path", recover->path, "Save only this folder or file (ROOT/dir/name)");
    cmd->add_flag("--deleted-only", recover->deletedOnly, "Save only deleted files");
    cmd->callback([recover, &global] { global.exitCode = runRecover(*recover, global); });

    auto search = std::make_shared<ScanOptions>();
    cmd = app.add_subcommand("search", "Scan a volume and list the files whose names match");
    addScanOptions(*cmd, *search);
    // Added after TARGET, so PATTERN is the second positional.
    cmd->add_option("PATTERN", search->pattern,
                    "Regular expression (ECMAScript, case-insensitive, found anywhere in the "
                    "name; use | for alternatives)")
        ->required();
    addModeOptions(*cmd, *search);
    json = cmd->add_flag("--json", search->json, "Print the matches as one JSON array");
    cmd->add_flag("--jsonl", search->jsonLines, "Print the matches as JSON lines")->excludes(json);
    cmd->callback([search, &global] { global.exitCode = runSearch(*search, global); });
}

}  // namespace lazarine::cli
