#include "disk/partition.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>

#include "core/bytes.h"
#include "core/display_format.h"

namespace lazarine {

namespace {

constexpr uint32_t kMbrSignature = 0xAA55;
constexpr size_t kMbrEntries = 446;      // four 16-byte entries
constexpr int kMaxExtendedRecords = 50;  // EBR chain length limit
constexpr uint32_t kMaxGptEntries = 1024;
constexpr uint32_t kMaxGptArrayBytes = 1u << 20;
constexpr uint32_t kMaxApmEntries = 256;
constexpr uint64_t kChunkSectors = 2048;           // the disk search reads 1 MiB at a time
constexpr uint64_t kUnreadableStepSectors = 2048;  // skipped behind an unreadable sector

bool isExtendedType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

long long megabytes(uint64_t sectors) {
    return static_cast<long long>(sectors >> 11);
}

// Low 32 bits as a signed int, as the "%d" size texts print them.
int megabytesInt(uint64_t sectors) {
    return static_cast<int>(static_cast<uint32_t>(sectors >> 11));
}

struct MbrEntry {
    uint8_t type;
    uint64_t start;
    uint64_t count;
};

MbrEntry mbrEntry(const uint8_t* sector, int index) {
    const uint8_t* e = sector + kMbrEntries + 16 * index;
    return {e[4], le32(e + 8), le32(e + 12)};
}

bool readSector(readWriteInterface& reader, uint64_t sector, uint8_t* out) {
    if (sector > static_cast<uint64_t>(INT64_MAX) / kSectorSize)
        return false;
    return reader.ReadExact(static_cast<int64_t>(sector * kSectorSize), out, kSectorSize);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

void Partition::addRow(std::string fileSystem, std::string sizeText, int64_t start,
                       uint64_t sectors) {
    VolumeRow row;
    row.fileSystem = std::move(fileSystem);
    row.volumeText = std::to_string(rows.size());
    row.sizeText = std::move(sizeText);
    row.startSector = start;
    row.sectorCount = sectors;
    rows.push_back(std::move(row));
    if (onRowFound)
        onRowFound(rows.back());
}

bool Partition::addBootSectorRow(const VolumeMatch& match, int64_t start, bool gpt) {
    const VolumeProbe& kind = *match.probe;
    if (kind.foundText == nullptr) {  // numbered finds, a 32-bit size text
        if (match.sizeSectors < kind.minSectors)
            return false;
        addRow(kind.listName, printfText("%d   MB", megabytesInt(match.sizeSectors)), start,
               match.sizeSectors);
        status(printfText("found %s %d...", kind.listName, ++numberedFinds_));
        return true;
    }
    status(kind.foundText);
    if (match.sizeSectors < kind.minSectors)
        return false;
    if (!gpt && kind.maxSectorsUntabled != 0 && match.sizeSectors > kind.maxSectorsUntabled)
        return false;
    addRow(kind.listName, printfText("%lld  MB", megabytes(match.sizeSectors)), start,
           match.sizeSectors);
    return true;
}

VolumeMatch Partition::probePartition(readWriteInterface& reader, uint64_t sector, uint64_t count) {
    if (sector > UINT64_MAX / kSectorSize)
        return {};
    SourceWindow partition(reader, sector * kSectorSize,
                           count > UINT64_MAX / kSectorSize ? 0 : count * kSectorSize);
    return probeVolume(probes_, partition, false);
}

std::span<const uint8_t> Partition::regionAt(readWriteInterface& reader,
                                             const std::vector<uint8_t>& chunk, uint64_t chunkStart,
                                             uint64_t readEnd, uint64_t at, uint32_t length) {
    const uint64_t from = (at - chunkStart) * kSectorSize;
    if (from + length <= (readEnd - chunkStart) * kSectorSize)
        return {chunk.data() + from, length};
    // The region runs past what the chunk holds: read it whole, or give what there is.
    region_.resize(length);
    return {region_.data(),
            reader.ReadAt(static_cast<int64_t>(at * kSectorSize), region_.data(), length)};
}

bool Partition::addTableRow(const VolumeMatch& match, int64_t start) {
    if (!match || !match.probe->reads.bootJump)
        return false;
    addBootSectorRow(match, start, true);
    return true;
}

// ---------------------------------------------------------------------------------------
// Partition tables

uint32_t Partition::ReadPartitionTable(readWriteInterface& reader) {
    reader.baseOffset = 0;
    if (useGpt) {
        uint32_t error = 0;
        GptResult r = readGpt(reader, error);
        if (r == GptResult::Read)
            return 0;
        if (r == GptResult::Failed)
            return error;
    }
    // Hybrid images carry an Apple partition map beside (or instead of) an MBR; the map
    // is the one that names the HFS+ volume.
    if (readApm(reader))
        return 0;
    return readMbr(reader);
}

bool Partition::readApm(readWriteInterface& reader) {
    std::array<uint8_t, kSectorSize> block0{};
    if (!readSector(reader, 0, block0.data()) || block0[0] != 'E' || block0[1] != 'R')
        return false;
    // Entries sit one per map block; the block size is the driver descriptor's.
    uint32_t blockSize = be16(block0.data() + 2);
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048 && blockSize != 4096) {
        blockSize = kSectorSize;
    }
    const uint64_t sectorsPerBlock = blockSize / kSectorSize;
    std::array<uint8_t, kSectorSize> entry{};
    // The first entry states the map's length; each entry repeats it. The count is taken
    // no larger than the cap and the device, so a damaged map cannot run on.
    uint32_t count = 1;
    bool any = false;
    for (uint32_t i = 1; i <= count && i <= kMaxApmEntries; ++i) {
        if (!readSector(reader, i * sectorsPerBlock, entry.data()))
            break;
        if (entry[0] != 'P' || entry[1] != 'M')
            break;
        if (i == 1)
            count = be32(entry.data() + 4);
        any = true;
        uint64_t start = uint64_t{be32(entry.data() + 8)} * sectorsPerBlock;
        uint64_t sectors = uint64_t{be32(entry.data() + 12)} * sectorsPerBlock;
        std::string type(reinterpret_cast<const char*>(entry.data() + 48),
                         strnlen(reinterpret_cast<const char*>(entry.data() + 48), 32));
        if (type == "Apple_partition_map" || type == "Apple_Free" || type == "Apple_Void" ||
            sectors == 0 || start >= reader.deviceSectorCount()) {
            continue;
        }
        auto first = static_cast<int64_t>(start);
        VolumeMatch match = probePartition(reader, start, sectors);
        if (!addTableRow(match, first)) {
            addRow(match ? match.probe->listName : type,
                   printfText("%lld", static_cast<long long>(sectors / 2048)), first, sectors);
        }
        if (control_.shouldStop())
            return true;
    }
    return any;
}

bool Partition::readGptHeader(readWriteInterface& reader, uint64_t headerLba,
                              std::vector<uint8_t>& header) {
    header.assign(kSectorSize, 0);
    if (!readSector(reader, headerLba, header.data()))
        return false;
    return std::memcmp(header.data(), "EFI PART", 8) == 0;
}

Partition::GptResult Partition::readGpt(readWriteInterface& reader, uint32_t& error) {
    std::vector<uint8_t> header;
    // The primary header is at LBA 1; a damaged one is replaced by the backup in the last
    // sector of the disk.
    if (!readGptHeader(reader, 1, header)) {
        uint64_t last = reader.deviceSectorCount();
        if (last < 3 || !readGptHeader(reader, last - 1, header))
            return GptResult::NoTable;
    }
    uint64_t entryLba = le64(header.data() + 72);
    uint32_t entryCount = le32(header.data() + 80);
    uint32_t entrySize = le32(header.data() + 84);
    if (entrySize < 128 || entrySize > 4096 || entrySize % 8 != 0 || entryLba < 2 ||
        entryLba >= reader.deviceSectorCount()) {
        return GptResult::NoTable;
    }
    // The count comes from a header that may be damaged: the array is taken no longer than
    // the fixed limits and than what the device holds behind its first sector.
    const uint64_t available = reader.sizeBytes() - entryLba * kSectorSize;
    entryCount = static_cast<uint32_t>(std::min<uint64_t>(
        {entryCount, kMaxGptEntries, kMaxGptArrayBytes / entrySize, available / entrySize}));
    if (entryCount == 0)
        return GptResult::Read;
    std::vector<uint8_t> entries(static_cast<size_t>(entryCount) * entrySize);
    // A short read of the entry array keeps the entries that arrived whole.
    size_t got =
        reader.ReadAt(static_cast<int64_t>(entryLba * kSectorSize), entries.data(), entries.size());
    entryCount = static_cast<uint32_t>(got / entrySize);

    std::array<uint8_t, kSectorSize> boot{};
    for (uint32_t i = 0; i < entryCount; ++i) {
        const uint8_t* e = entries.data() + static_cast<size_t>(i) * entrySize;
        // An all-zero type GUID marks an unused entry; later entries may still be used.
        if (std::all_of(e, e + 16, [](uint8_t b) { return b == 0; }))
            continue;
        uint64_t first = le64(e + 32);
        uint64_t last = le64(e + 40);
        if (first < 1 || last < first || first > static_cast<uint64_t>(INT64_MAX) / kSectorSize) {
            continue;
        }
        if (!readSector(reader, first, boot.data())) {
            error = static_cast<uint32_t>(reader.lastError());
            return GptResult::Failed;
        }
        std::string name = utf16leToUtf8({e + 56, 72}, 36);
        if (name == "Microsoft reserved partition")
            continue;

        auto start = static_cast<int64_t>(first);
        VolumeMatch match = probePartition(reader, first, last - first + 1);
        if (!addTableRow(match, start)) {
            addRow(match ? match.probe->listName : name,
                   printfText("%lld", static_cast<long long>((last - first) / 2048)), start,
                   last - first + 1);
        }
        if (control_.shouldStop())
            return GptResult::Read;
    }
    return GptResult::Read;
}

uint32_t Partition::readMbr(readWriteInterface& reader) {
    std::array<uint8_t, kSectorSize> mbr{};
    if (!readSector(reader, 0, mbr.data()))
        return static_cast<uint32_t>(reader.lastError());
    if (le16(mbr.data() + 510) != kMbrSignature)
        return 0;  // no partition table

    if (!useGpt) {
        for (int i = 0; i < 4; ++i) {
            if (mbrEntry(mbr.data(), i).type == 0xEE) {
                uint32_t error = 0;
                GptResult r = readGpt(reader, error);
                if (r == GptResult::Read)
                    return 0;
                if (r == GptResult::Failed)
                    return error;
                break;  // no usable GUID table: list the MBR as it stands
            }
        }
    }

    // Every primary entry is examined: an empty slot or an extended entry does not hide
    // the entries behind it.
    std::vector<uint64_t> extendedStarts;
    for (int i = 0; i < 4; ++i) {
        MbrEntry e = mbrEntry(mbr.data(), i);
        if (e.type == 0)
            continue;
        if (isExtendedType(e.type)) {
            extendedStarts.push_back(e.start);
            continue;
        }
        addTableEntry(reader, e.type, e.start, e.count, false);
    }
    for (uint64_t base : extendedStarts) {
        uint32_t error = walkExtendedChain(reader, base);
        if (error != 0)
            return error;
    }
    return 0;
}

uint32_t Partition::walkExtendedChain(readWriteInterface& reader, uint64_t base) {
    std::set<uint64_t> visited;
    std::array<uint8_t, kSectorSize> ebr{};
    uint64_t current = base;
    for (int record = 0; record < kMaxExtendedRecords; ++record) {
        if (!visited.insert(current).second)
            break;  // the chain loops back
        reader.baseOffset = 0;
        if (!readSector(reader, current, ebr.data())) {
            return static_cast<uint32_t>(reader.lastError());
        }
        if (le16(ebr.data() + 510) != kMbrSignature)
            break;  // not an extended boot record
        bool haveLink = false;
        uint64_t next = 0;
        for (int i = 0; i < 4; ++i) {
            MbrEntry e = mbrEntry(ebr.data(), i);
            if (e.type == 0)
                continue;
            if (isExtendedType(e.type)) {
                // Links are relative to the start of the extended partition.
                if (!haveLink) {
                    haveLink = true;
                    next = base + e.start;
                }
                continue;
            }
            // Logical volumes are relative to their own extended boot record.
            addTableEntry(reader, e.type, current + e.start, e.count, true);
        }
        if (!haveLink)
            break;
        current = next;
    }
    return 0;
}

// File-system name and status text of an MBR or EBR entry. The type byte suggests file
// systems (0x07 serves NTFS and exFAT alike); the probe of the partition decides. A probe
// that finds a variant of a suggested file system (FAT12 in a FAT16 entry) keeps the
// entry's name; one that finds another file system names it; finding nothing leaves the
// first suggestion, else "Unknown".
struct TableEntryName {
    std::string fileSystem;
    std::string status;  // empty: none shown
};

TableEntryName Partition::nameTableEntry(readWriteInterface& reader, uint8_t type, int64_t start,
                                         uint64_t count, bool logical) {
    auto named = [&](const VolumeProbe& probe, const MbrTypeName* t) -> TableEntryName {
        const char* text = t == nullptr ? probe.foundText
                           : logical    ? t->logicalText
                                        : t->primaryText;
        if (text == nullptr)
            return {probe.listName, printfText("found %s %d...", probe.listName, ++numberedFinds_)};
        std::string status(text);
        if (status.find("%d") != std::string::npos)
            status = printfText(text, ++numberedFinds_);
        return {probe.listName, std::move(status)};
    };
    const VolumeProbe* suggested = nullptr;
    for (const VolumeProbe* probe : probes_) {
        if (probe->mbrType(type, logical) != nullptr) {
            suggested = probe;
            break;
        }
    }
    const VolumeMatch found =
        start < 0 ? VolumeMatch{} : probePartition(reader, static_cast<uint64_t>(start), count);
    if (found && found.probe != &kUnknownBootSector) {
        for (const VolumeProbe* probe : probes_) {
            const MbrTypeName* t = probe->mbrType(type, logical);
            if (t != nullptr && probe->familyName() == found.probe->familyName())
                return named(*probe, t);
        }
        return named(*found.probe, found.probe->mbrType(type, logical));
    }
    if (suggested != nullptr)
        return named(*suggested, suggested->mbrType(type, logical));
    return {"Unknown", "found UNKNOWN..."};
}

void Partition::addTableEntry(readWriteInterface& reader, uint8_t type, uint64_t start,
                              uint64_t count, bool logical) {
    auto first = static_cast<int64_t>(start);
    TableEntryName name = nameTableEntry(reader, type, first, count, logical);
    addRow(name.fileSystem,
           logical ? printfText("%d   MB", megabytesInt(count))
                   : printfText("%lld   MB", megabytes(count)),
           first, count);
    if (!name.status.empty())
        status(name.status);
}

// ---------------------------------------------------------------------------------------
// Whole-disk search

namespace {

// Where the search goes on after a volume found while examining sector `at`: behind the
// volume's stated extent, but never past the end of the device, and always at least one
// sector on, whatever size a damaged header states (an NTFS boot sector stating 2^64 - 1
// sectors plus its backup boot sector would wrap to an extent of 0).
uint64_t sectorBehindVolume(uint64_t at, uint64_t volumeStart, uint64_t extent, uint64_t total) {
    return std::min(std::max(saturatingAdd(volumeStart, extent), at + 1), total);
}

// An unreadable sector costs the rest of its MiB (counted from sector 0): a failing disk
// loses sectors in clusters and each failed read may take seconds, so the sectors behind
// it are not tried one by one.
uint64_t endOfUnreadableStep(uint64_t sector, uint64_t total) {
    return std::min((sector / kUnreadableStepSectors + 1) * kUnreadableStepSectors, total);
}

}  // namespace

std::string Partition::unreadableSummary() const {
    auto range = [](const SectorRange& r) {
        return printfText("%llu to %llu", static_cast<unsigned long long>(r.first),
                          static_cast<unsigned long long>(r.last));
    };
    if (unreadable.empty())
        return {};
    if (unreadable.size() == 1) {
        return "could not read sectors " + range(unreadable[0]) + "; skipped";
    }
    // At most four places are named; a dying disk can have thousands.
    constexpr size_t kNamed = 4;
    const size_t named = std::min(unreadable.size(), kNamed);
    const bool more = unreadable.size() > kNamed;
    std::string places;
    for (size_t i = 0; i < named; ++i) {
        if (i > 0)
            places += (i + 1 == named && !more) ? " and " : ", ";
        places += range(unreadable[i]);
    }
    if (more)
        places += " and more";
    return printfText("could not read %llu sectors (",
                      static_cast<unsigned long long>(unreadableSectors)) +
           places + "); skipped";
}

void Partition::noteUnreadable(uint64_t first, uint64_t last) {
    unreadableSectors += last - first + 1;
    if (pendingUnreadable_ && pendingUnreadable_->last + 1 == first) {
        pendingUnreadable_->last = last;
        return;
    }
    reportUnreadable();
    pendingUnreadable_ = SectorRange{first, last};
}

void Partition::reportUnreadable() {
    if (!pendingUnreadable_)
        return;
    const SectorRange r = *pendingUnreadable_;
    pendingUnreadable_.reset();
    status(printfText("could not read sectors %llu to %llu; skipped",
                      static_cast<unsigned long long>(r.first),
                      static_cast<unsigned long long>(r.last)));
    if (unreadable.size() < kMaxUnreadableRanges)
        unreadable.push_back(r);
}

void Partition::ScanDiskForVolumes(readWriteInterface& reader) {
    status("Scanning partition.....");
    reporter_.setProgressRange(0, 1000);
    unreadable.clear();
    unreadableSectors = 0;
    pendingUnreadable_.reset();
    const uint64_t total = reader.deviceSectorCount();
    const uint64_t first = scanStartSector > 0 ? static_cast<uint64_t>(scanStartSector) : 0;
    const bool haveEnd = scanEndSector > 0;
    const auto end = static_cast<uint64_t>(std::max<int64_t>(scanEndSector, 0));
    std::vector<uint8_t> chunk(kChunkSectors * kSectorSize);

    auto stopped = [this] {
        if (!control_.shouldStop())
            return false;
        reportUnreadable();
        status("Scanned Partitions");
        return true;
    };

    uint64_t current = first;
    while (current < total) {
        if (haveEnd && end < current)
            break;  // the chunk holding the end was examined whole
        const uint64_t sectors = std::min(kChunkSectors, total - current);
        // A failing disk delivers what lies before the first sector it cannot read.
        const uint64_t readable = reader.ReadAt(static_cast<int64_t>(current * kSectorSize),
                                                chunk.data(), sectors * kSectorSize) /
                                  kSectorSize;
        // Sectors were read since the last unreadable ones: that run has ended.
        if (readable > 0)
            reportUnreadable();
        const uint64_t readEnd = current + readable;
        uint64_t at = current;
        while (at < readEnd) {
            if (stopped())
                return;
            std::span<const uint8_t> s(chunk.data() + (at - current) * kSectorSize, kSectorSize);
            uint64_t next = at + 1;
            bool accepted = false;

            bool bootSector = false;
            if (ProbeFilter::mayBeBoot(s)) {
                VolumeMatch boot = classifyBootSector(probes_, s, true);
                bootSector = static_cast<bool>(boot);
                if (boot) {
                    accepted = addBootSectorRow(boot, static_cast<int64_t>(at), false);
                    // A backup boot sector may follow the stated size.
                    uint64_t extent = saturatingAdd(boot.sizeSectors, boot.probe->trailingSectors);
                    if (accepted && skipFoundVolumes)
                        next = sectorBehindVolume(at, at, extent, total);
                }
            }
            for (const ProbeRead& where : filter_.headerReads()) {
                // A superblock or volume header at a fixed distance from its volume's
                // start (byte 1024 for ext and HFS+).
                const uint64_t back = static_cast<uint64_t>(where.offset) / kSectorSize;
                if (bootSector || accepted || at < back)
                    continue;
                std::span<const uint8_t> region =
                    regionAt(reader, chunk, current, readEnd, at, where.length);
                if (!filter_.mayBeHeader(
                        where, region.first(std::min<size_t>(region.size(), kSectorSize))))
                    continue;
                VolumeMatch header = classifyHeader(probes_, where, region);
                if (!header)
                    continue;
                accepted = addBootSectorRow(header, static_cast<int64_t>(at - back), false);
                if (accepted && skipFoundVolumes) {
                    next = sectorBehindVolume(at, at - back, header.sizeSectors, total);
                }
            }
            if (accepted && stopped())
                return;
            at = next;
        }
        // The examination ended at the first sector that could not be read, unless a found
        // volume's extent already reaches past it (its sectors are not searched anyway; the
        // next read starts behind the volume).
        if (readable < sectors && at == readEnd) {
            const uint64_t skipTo = endOfUnreadableStep(at, total);
            noteUnreadable(at, skipTo - 1);
            at = skipTo;
        }
        current = at;
        double fraction = total ? static_cast<double>(current) / static_cast<double>(total) : 1;
        reporter_.setProgressPosition(static_cast<uint32_t>(std::min(fraction, 1.0) * 1000));
        if (stopped())
            return;
    }
    reportUnreadable();
}

}  // namespace lazarine
