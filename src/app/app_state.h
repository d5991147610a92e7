#pragma once
// What the pages share: the one reader and the choices made on earlier pages.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/display_format.h"
#include "disk/drive_list.h"
#include "disk/reader.h"
#include "scan/formats.h"
#include "scan/scan_job.h"

namespace lazarine::app {

// Page ids: a page records the id of the page that created it.
enum PageId : int {
    kDrivePageId = 130,
    kPartitionListPageId = 134,
    kVolumeInfoPageId = 135,
    kRecoveryModePageId = 136,
    kScanPageId = 139,
    kDriveParseModePageId = 152,
    kAdvanceOptionsPageId = 153,
};

struct AppState {
    std::unique_ptr<FileReadSeek> currentReader;
    bool isVolumeSelected = false;  // the drive page's choice was a volume
    bool driveFormatted = false;    // "Is Drive Formated..?"
    int previousPageId = 0;         // set to the drive page's id by its Next
    std::string rootItemText = kRootItemText;
};

// The bytes a job over `volume` goes through: the volume's own size, within what `reader`
// holds past its start; the rest of the source when the row gives no size. A progress
// bar over the job stands for these bytes, so that its rate reads as bytes per second.
inline uint64_t jobBytes(const VolumeRow& volume, const FileReadSeek* reader) {
    const uint64_t start =
        volume.startSector > 0 ? static_cast<uint64_t>(volume.startSector) * 512 : 0;
    const uint64_t held =
        reader != nullptr && reader->sizeBytes() > start ? reader->sizeBytes() - start : 0;
    const uint64_t bytes = volumeRowBytes(volume);
    if (bytes == 0)
        return held;
    return held > 0 ? std::min(bytes, held) : bytes;
}

// A volume's size as every page shows it, with its unit ("24.00 MB"); the row's own text
// when it gives no size in sectors.
inline std::string shownVolumeSize(const VolumeRow& volume) {
    const uint64_t bytes = volume.sectorCount > 0 ? volumeRowBytes(volume) : 0;
    return bytes > 0 ? sizeText(bytes) : volume.sizeText;
}

// Where the drive page's lists come from (the machine, or a test's fakes).
struct DriveSource {
    std::function<std::vector<PhysicalDrive>()> drives = [] { return listPhysicalDrives(); };
    std::function<std::vector<VolumeRow>()> volumes = [] { return listVolumes(systemVolumeName); };
};

// The scan page's job: dispatch, parser and the worker part. ScanJob in the program; tests
// may put a parser of their own behind it.
class ScanBackend {
public:
    virtual ~ScanBackend() = default;
    virtual bool prepare(Reporter& reporter) = 0;
    virtual bool run(Reporter& reporter, JobControl& control,
                     const std::function<void(FileSystemParser&)>& topLevelReady) = 0;
    virtual FileSystemParser* parser() = 0;

    // Advanced mode: the candidate search the advanced input page runs on the parser that
    // prepare() made, and the hand-over of that parser to the scan page's backend.
    virtual std::optional<AdvancedCandidates> searchCandidates(Reporter&, JobControl&) {
        return std::nullopt;
    }
    virtual std::unique_ptr<FileSystemParser> takeParser() { return nullptr; }
    virtual void adoptParser(std::unique_ptr<FileSystemParser>) {}
};

using ScanBackendFactory = std::function<std::unique_ptr<ScanBackend>(
    readWriteInterface* reader, const ScanSelection& selection, const ScanRequest& request,
    bool isVolumeSelected)>;

std::unique_ptr<ScanBackend> makeScanJobBackend(readWriteInterface* reader,
                                                const ScanSelection& selection,
                                                const ScanRequest& request, bool isVolumeSelected);

}  // namespace lazarine::app
