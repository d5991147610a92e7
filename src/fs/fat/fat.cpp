// The FAT parsers' volume side: binding, the boot-sector check, the geometry, the FAT
// lookups, and the scan's step order.

#include "fs/fat/fat.h"

#include <limits>

#include "core/display_format.h"

namespace lazarine {

namespace {
constexpr const char* kLinkingText = "maintaining tree Structure in vector...";
constexpr const char* kCreatingTreeText = "Creating Tree Structure....";
constexpr const char* kTreeCreatedText = "Tree Structure Created.";
}  // namespace

FatParser::FatParser(readWriteInterface& reader, const VolumeRow& volume, bool fat32)
    : reader_(reader),
      volume_(volume),
      fat32_(fat32),
      findingText_(fat32 ? "Finding Fat32 File And Directory entries recursively...."
                         : "Finding Fat16 File And Directory entries recursively...."),
      failureMessage_(fat32 ? "Selected Drive is not in Fat32 Format"
                            : "Selected Drive is not in Fat16 Format") {}

std::unique_ptr<FileSystemParser> createFat16Parser(readWriteInterface& reader,
                                                    const VolumeRow& volume) {
    return std::make_unique<Fat16Class>(reader, volume);
}

std::unique_ptr<FileSystemParser> createFat32Parser(readWriteInterface& reader,
                                                    const VolumeRow& volume) {
    return std::make_unique<Fat32Class>(reader, volume);
}

void FatParser::status(const std::string& text) {
    if (reporter_) reporter_->setStatus(text);
}

bool FatParser::stopping() { return control_ && control_->shouldStop(); }

bool FatParser::readBytes(uint64_t offset, uint8_t* into, size_t count) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return reader_.ReadAt(static_cast<int64_t>(offset), into, count) == count;
}

uint64_t FatParser::availableBytes() const {
    const uint64_t device = reader_.sizeBytes();
    if (device == 0) return UINT64_MAX;
    const uint64_t base = reader_.baseOffset > 0 ? static_cast<uint64_t>(reader_.baseOffset) : 0;
    return device > base ? device - base : 0;
}

void FatParser::resetResults() {
    entryList_.clear();
    rootItems_.clear();
    visitedDirClusters_.clear();
    rootFrame_.reset();
    descend_ = {};
}

void FatParser::useGeometry(const FatGeometry& geometry) {
    geometry_ = geometry;
    fat_.bind(&reader_, geometry.type, geometry.fatOffset, geometry.fatBytes);
    visitedDirClusters_.clear();
}

bool FatParser::BindReader() {
    reader_.baseOffset = volume_.startSector * int64_t{kSectorSize};
    reader_.Seek(0, 0);
    return true;
}

bool FatParser::CheckBootSector() {
    bootBuffer_.assign(kSectorSize, 0);
    readBytes(0, bootBuffer_.data(), bootBuffer_.size());
    boot_ = decodeFatBootSector(bootBuffer_);
    // Any valid BIOS parameter block is accepted, whatever tool wrote it; the layout must
    // be the one this object reads.
    std::optional<FatGeometry> g = geometryFromBootSector(boot_);
    if (!g || (g->type == FatType::Fat32) != fat32_) return false;
    useGeometry(*g);
    return true;
}

void FatParser::LoadFat() {
    // The FAT is read in blocks as lookups need it.
    fat_.bind(&reader_, geometry_.type, geometry_.fatOffset, geometry_.fatBytes);
}

uint32_t FatParser::NextCluster(uint32_t cluster) {
    const uint32_t end = endOfChainMark(geometry_.type);
    if (driveFormatted_ || !geometry_.isDataCluster(cluster)) return end;
    return fat_.entry(cluster);
}

uint32_t FatParser::firstClusterOf(const FatEntryRecord& r) const {
    // FAT12/16 entries keep other data (extended-attribute handles) in the high word.
    if (geometry_.type != FatType::Fat32) return r.firstClusterLow;
    return (uint32_t{r.firstClusterHigh} << 16) | r.firstClusterLow;
}

bool FatParser::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    driveFormatted_ = request.driveFormatted;
    failureText_.clear();
    resetResults();
    BindReader();
    partitionBytes_ = volumeRowBytes(volume_);
    if (request.recoveryMode == 2) return scanAdvanced(request);

    if (!CheckBootSector()) {
        failureText_ = failureMessage_;
        return false;
    }
    LoadFat();
    LoadRootDirectory();
    status(findingText_);
    CollectEntries();
    status(kLinkingText);
    LinkEntries();
    status(kCreatingTreeText);
    BuildRootItems();
    status(kTreeCreatedText);
    if (!fat32_) {
        reporter.setProgressRange(0, 100);
        reporter.setProgressPosition(100);
    }
    return true;
}

}  // namespace lazarine
