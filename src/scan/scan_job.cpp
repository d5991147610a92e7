/*
 * Runs one scan. prepare() looks up the format row for the volume's file-system name, opens the
 * volume's own device when it was chosen on the first page, and creates a parser unless one was
 * adopted. run() then calls the parser's scan, hands the parser to the caller's top-level
 * callback, restores recycle-bin names and reports how the job ended. Both run() and
 * searchCandidates() return at once without a parser, so prepare() must succeed first. scanJobEnd
 * and entryPath only read the parser's entries.
 */
#include "scan/scan_job.h"

#include "disk/volume.h"
#include "scan/recycle_bin.h"

namespace lazarine {

ScanJob::ScanJob(readWriteInterface* reader, ScanSelection selection, ScanRequest request,
                 bool isVolumeSelected)
    : reader_(reader),
      selection_(std::move(selection)),
      request_(std::move(request)),
      isVolumeSelected_(isVolumeSelected) {
    // The mode chosen on the recovery-mode page replaces whatever mode the caller's request
    // carried, so the parser always scans in the selected mode.
    request_.recoveryMode = selection_.recoveryMode;
}

bool ScanJob::prepare(Reporter& reporter) {
    row_ = findFormat(selection_.volume.fileSystem);
    auto refuse = [&] {
        reporter.message(kNotValidDriveText);
        reporter.setStatus(kNotValidDriveStatus);
        return false;
    };
    if (row_ == nullptr)
        return refuse();
    if (row_->selectedStatus != nullptr)
        reporter.setStatus(row_->selectedStatus);
    // A missing reader for a format that reads the volume device asks for a restart; for other
    // formats it is refused as not a valid drive.
    if (reader_ == nullptr && row_->readsVolumeDevice) {
        reporter.message(kRestartText);
        return false;
    }
    if (reader_ == nullptr)
        return refuse();

    // A volume chosen on the first page is read through its own device, in every mode:
    // nothing before the scan page opened it.
    if (isVolumeSelected_ && row_->readsVolumeDevice) {
        if (!reader_->Open(selection_.volume.volumeText))
            return false;
    }
    // A parser adopted in advanced mode is kept; one is created only when none exists.
    if (!parser_ && row_->create != nullptr)
        parser_ = row_->create(Volume(*reader_, selection_.volume));
    if (!parser_)
        return refuse();
    return true;
}

std::optional<AdvancedCandidates> ScanJob::searchCandidates(Reporter& reporter,
                                                            JobControl& control) {
    if (!parser_)
        return std::nullopt;
    return parser_->searchCandidates(request_, reporter, control);
}

bool ScanJob::run(Reporter& reporter, JobControl& control,
                  const std::function<void(FileSystemParser&)>& topLevelReady) {
    if (!parser_)
        return false;
    // On failure the row's abort status is shown first, then the parser's failure event, but only
    // when that failure has a kind.
    if (!parser_->scan(request_, reporter, control)) {
        if (row_ != nullptr && row_->abortStatus != nullptr)
            reporter.setStatus(row_->abortStatus);
        if (parser_->failure().kind != nullptr)
            reporter.event(parser_->failure());
        return false;
    }
    if (topLevelReady)
        topLevelReady(*parser_);
    if (row_ != nullptr)
        RestoreRecycleBinNames(*parser_, row_->recycle, reporter);
    const JobEnd end = scanJobEnd(*parser_, control);
    if (end != JobEnd::Scan) {
        reporter.jobEnded(end);
        return true;
    }
    // A row with a done status shows it instead of the Scan ending; stopped and found-nothing
    // endings always go through jobEnded above.
    if (row_ != nullptr && row_->doneStatus != nullptr) {
        reporter.setStatus(row_->doneStatus);
        return true;
    }
    reporter.jobEnded(JobEnd::Scan);
    return true;
}

JobEnd scanJobEnd(const FileSystemParser& parser, JobControl& control) {
    // A stopped scan must not read as a finished one: what it lists is only part.
    if (control.shouldStop())
        return JobEnd::ScanStopped;
    // Any valid entry that is not a folder counts as found, so a tree holding only folders ends as
    // ScanFoundNothing.
    for (EntryId id = 0; id < parser.entries().size(); ++id) {
        if (parser.isValid(id) && !parser.isFolder(id))
            return JobEnd::Scan;
    }
    return JobEnd::ScanFoundNothing;
}

std::string entryPath(const FileSystemParser& parser, EntryId id) {
    // The linked tree has no cycles, so the walk up ends at the top level.
    std::vector<const std::string*> names;
    // Names are gathered from the entry upward, excluding the root, and joined in reverse; a file
    // "a.txt" in folder "dir" gives "ROOT/dir/a.txt", and the root itself gives "ROOT".
    for (EntryId at = id; at != kRootEntry && parser.isValid(at); at = parser.parentOf(at))
        names.push_back(&parser.name(at));
    std::string path = kRootItemText;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path += '/';
        path += **name;
    }
    return path;
}

}  // namespace lazarine
