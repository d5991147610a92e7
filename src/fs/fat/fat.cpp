// The FAT parsers' volume side: the boot-sector check, the geometry, the FAT lookups, the
// scan's step order and the tree's texts.

#include "fs/fat/fat.h"

#include <algorithm>
#include <array>
#include <new>

#include "core/display_format.h"

namespace lazarine {

namespace {
// A bound on the entries of one scan, whatever the volume's size (each costs a little
// under 200 bytes of memory).
constexpr size_t kMaxEntries = size_t{1} << 24;

}  // namespace

FatParser::FatParser(const Volume& volume, bool fat32)
    : FatFamilyParser(volume, ColumnStyle{false, true}), fat32_(fat32) {}

std::unique_ptr<FileSystemParser> createFat16Parser(const Volume& volume) {
    return std::make_unique<Fat16Class>(volume);
}

std::unique_ptr<FileSystemParser> createFat32Parser(const Volume& volume) {
    return std::make_unique<Fat32Class>(volume);
}

void FatParser::resetResults() {
    entries_ = EntryTree();
    visitedDirClusters_ = {};
    rootFrame_.reset();
    orphanFolder_.reset();
    candidates_ = nullptr;
}

void FatParser::useGeometry(const FatGeometry& geometry) {
    geometry_ = geometry;
    fat_.bind(&volume_, geometry.type, geometry.fatOffset, geometry.fatBytes, geometry.fatCopies);
    visitedDirClusters_ = {};
    limitEntries();
}

void FatParser::limitEntries() {
    // One entry per 32-byte slot in front of the data area's end, the two an Advanced
    // scan adds of its own, and the fixed bound.
    const uint64_t slots = (geometry_.dataOffset + dataAreaBytes()) / kDirEntryBytes + 2;
    maxEntries_ = static_cast<size_t>(std::min<uint64_t>(slots, kMaxEntries));
}

bool FatParser::CheckBootSector() {
    std::array<uint8_t, kSectorSize> sector{};
    volume_.readExact(0, sector.data(), sector.size());
    boot_ = decodeFatBootSector(sector);
    // Any valid BIOS parameter block is accepted, whatever tool wrote it; the layout must
    // be the one this object reads.
    std::optional<FatGeometry> g = geometryFromBootSector(boot_);
    if (!g || (g->type == FatType::Fat32) != fat32_)
        return false;
    // The reserved sectors, the FAT copies and the fixed root directory must lie within
    // the volume. A fixed root directory ends at a sector's end: formatting tools round
    // its entry count up to fill whole sectors, and FAT drivers refuse a volume whose
    // count does not. A count that does not points to a damaged sector, whose root area
    // would run over file data and read it as entries.
    const uint64_t areasEnd =
        g->fatOffset + uint64_t{boot_.numberOfFats} * g->fatBytes + g->rootBytes;
    const uint64_t limit = volume_.knownBytes();
    if (limit != 0 && areasEnd > limit)
        return false;
    if (g->type != FatType::Fat32 && g->rootBytes % g->bytesPerSector != 0)
        return false;
    useGeometry(*g);
    return true;
}

void FatParser::LoadFat() {
    // The FAT is read in blocks as lookups need it.
    fat_.bind(&volume_, geometry_.type, geometry_.fatOffset, geometry_.fatBytes,
              geometry_.fatCopies);
}

uint32_t FatParser::NextCluster(uint32_t cluster) {
    const uint32_t end = endOfChainMark(geometry_.type);
    if (driveFormatted_ || !geometry_.isDataCluster(cluster))
        return end;
    return fat_.entry(cluster);
}

uint32_t FatParser::firstClusterOf(const FatDirectoryEntry& slot) const {
    // FAT12/16 entries keep other data (extended-attribute handles) in the high word.
    if (geometry_.type != FatType::Fat32)
        return slot.firstClusterLow;
    return (uint32_t{slot.firstClusterHigh} << 16) | slot.firstClusterLow;
}

EntryId FatParser::addEntry(const FatDirectoryEntry& slot, std::string name, EntryId parent) {
    Entry e;
    e.name = std::move(name);
    e.parent = parent;
    // A size field beyond the data area is damage: no file holds more than the area does.
    e.size = std::min<uint64_t>(slot.fileSize, dataAreaBytes());
    // FAT keeps the date of the last access, not its time.
    e.times.created = dosTimestamp(slot.createDate, slot.createTime);
    e.times.modified = dosTimestamp(slot.writeDate, slot.writeTime);
    e.times.accessed = dosTimestamp(slot.accessDate, 0);
    e.attributes = dosAttributeText(slot.attributes);
    e.locator = firstClusterOf(slot);
    if (isFolderAttribute(slot.attributes))
        e.flags |= kEntryFolder;
    if (slot.isDeleted())
        e.flags |= kEntryDeleted;
    if (namedByLostShortName(slot, e.name))
        e.flags |= kEntryLostFirstLetter;
    return entries_.add(std::move(e));
}

bool FatParser::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    driveFormatted_ = request.driveFormatted;
    clearFailure();
    try {
        resetResults();
        const bool scanned =
            request.recoveryMode == 2 ? scanAdvanced(request) : scanStandard(reporter);
        if (scanned)
            markGuessedClusters();
        return scanned;
    } catch (const std::bad_alloc&) {
        resetResults();
        fail(kFatOutOfMemory);
        return false;
    }
}

bool FatParser::scanStandard(Reporter& reporter) {
    if (!CheckBootSector()) {
        fail(fat32_ ? kFat32Not : kFat16Not);
        return false;
    }
    LoadFat();
    LoadRootDirectory();
    report(fat32_ ? kFat32Finding : kFat16Finding);
    CollectEntries();
    markCrossLinks(geometry_.clusterBytes, geometry_.maxCluster());
    report(kFatLinking);
    LinkEntries();
    report(kFatCreatingTree);
    BuildRootItems();
    report(kFatTreeCreated);
    if (!fat32_) {
        reporter.setProgressRange(0, 100);
        reporter.setProgressPosition(100);
    }
    return true;
}

void FatParser::LinkEntries() {
    const bool progress = !fat32_ && reporter_ != nullptr;
    if (progress) {
        reporter_->setProgressRange(0, 1000);
        reporter_->setProgressPosition(0);
    }
    entries_.link(ChildOrder::Discovery, orphanFolder_);
    if (progress)
        reporter_->setProgressPosition(1000);
}

}  // namespace lazarine
