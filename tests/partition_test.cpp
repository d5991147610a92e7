#include "disk/partition.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "core/bytes.h"
#include "scan/formats.h"
#include "support/recording_reporter.h"
#include "support/sector_builders.h"

namespace lazarine {
namespace {

using testing::DiskBuilder;
using testing::RecordingReporter;
using testing::Sector;

// A large disk of zeros with a few sectors set, without holding it in memory. Sectors
// marked bad fail to read as a failing disk's do: a read returns what lies before the
// first bad sector it touches and sets an I/O error.
class SparseReader : public readWriteInterface {
public:
    explicit SparseReader(uint64_t sectors) : size_(sectors * 512) {}
    bool Open(std::string) override { return true; }
    uint64_t sizeBytes() const override { return size_; }
    void put(uint64_t sector, const Sector& s) { sectors_[sector] = s; }
    void markBad(uint64_t first, uint64_t last) { bad_[first] = last; }

    size_t largestRead = 0;  // the longest single read asked for, in bytes

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        largestRead = std::max(largestRead, count);
        if (offset >= size_)
            return 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
        for (const auto& [first, last] : bad_) {
            if (last * 512 + 512 <= offset || first * 512 >= offset + n)
                continue;
            n = first * 512 > offset ? static_cast<size_t>(first * 512 - offset) : 0;
            setError(EIO, "Input/output error");
        }
        auto* out = static_cast<uint8_t*>(buffer);
        if (n > 0)
            std::memset(out, 0, n);
        uint64_t first = offset / 512;
        for (auto it = sectors_.lower_bound(first); it != sectors_.end(); ++it) {
            uint64_t at = it->first * 512;
            if (at >= offset + n)
                break;
            std::memcpy(out + (at - offset), it->second.data(),
                        std::min<uint64_t>(512, offset + n - at));
        }
        return n;
    }

private:
    uint64_t size_;
    std::map<uint64_t, Sector> sectors_;
    std::map<uint64_t, uint64_t> bad_;  // first bad sector -> last bad sector
};

struct Found {
    std::string fileSystem;
    std::string sizeText;
    int64_t start;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.fileSystem << ", '" << f.sizeText << "', " << f.start << "}";
}

std::vector<Found> found(const Partition& p) {
    std::vector<Found> out;
    for (const VolumeRow& r : p.rows)
        out.push_back({r.fileSystem, r.sizeText, r.startSector});
    return out;
}

struct Job {
    RecordingReporter reporter;
    JobControl control;
    Partition partition{reporter, control, volumeProbes()};
};

// --------------------------------------------------------------------------------------
// MBR and extended chain

TEST(ReadPartitionTable, ExaminesEveryPrimaryEntryAndEveryLogicalVolume) {
    // [empty, FAT32, extended, NTFS]: the empty slot and the extended entry hide nothing.
    DiskBuilder disk(400000);
    disk.entry(0, 1, 0x0C, 2048, 81920)
        .entry(0, 2, 0x05, 100000, 200000)
        .entry(0, 3, 0x07, 300000, 40960);
    // Three logical volumes: EBR at 100000 -> 150000 -> 200000, links relative to 100000.
    disk.entry(100000, 0, 0x83, 63, 20480).entry(100000, 1, 0x05, 50000, 30000);
    disk.entry(150000, 0, 0x07, 63, 24576).entry(150000, 1, 0x05, 100000, 30000);
    disk.entry(200000, 0, 0x06, 2048, 8192);
    disk.put(300000, testing::exfatBootSector(40960));  // type 0x07 that holds exFAT
    MemoryReader reader(disk.bytes());
    Job run;
    ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
    std::vector<Found> expected = {
        {"FAT32", "40   MB", 2048},  {"FAT64", "20   MB", 300000}, {"extX", "10   MB", 100063},
        {"NTFS", "12   MB", 150063}, {"FAT16", "4   MB", 202048},
    };
    EXPECT_EQ(found(run.partition), expected);
    EXPECT_EQ(run.partition.rows[2].sectorCount, 20480u);
    EXPECT_EQ(run.reporter.statuses,
              (std::vector<std::string>{"found FAT 32...", "found FAT64...", "found extx...",
                                        "found NTFS...", "found FAT 16..."}));
    EXPECT_EQ(reader.baseOffset, 0);
}

TEST(ReadPartitionTable, TypeBytesSuggestAndTheProbeDecides) {
    const Sector fat12 = testing::fatBootSector(4096, 4, 4, false);
    const Sector fat32 = testing::fatBootSector(81920, 1, 630, true);
    struct Case {
        uint8_t type;
        const Sector* inside;  // the partition's first sector; nullptr: zeros
        const char* fileSystem;
        const char* status;  // empty: none shown
    } cases[] = {
        {0x01, nullptr, "FAT12", ""},
        {0x04, nullptr, "FAT16", "found FAT 16..."},
        {0x0E, nullptr, "FAT16", "found FAT 16..."},
        {0x07, nullptr, "NTFS", "found NTFS 1..."},
        {0x0B, nullptr, "FAT32", "found FAT 32..."},
        {0x42, nullptr, "NTFS", "NTFS..."},
        {0x83, nullptr, "extX", "found ext2..."},
        {0x8E, nullptr, "Unknown", "found UNKNOWN..."},
        // A variant of the suggested file system keeps the entry's name.
        {0x06, &fat12, "FAT16", "found FAT 16..."},
        // Another file system is named by what the probe found.
        {0x83, &fat32, "FAT32", "found FAT 32..."},
        {0x8E, &fat32, "FAT32", "found FAT 32..."},
    };
    for (const Case& c : cases) {
        DiskBuilder disk(2048 + 8);
        disk.entry(0, 0, c.type, 2048, 4096 + 100);
        if (c.inside != nullptr)
            disk.put(2048, *c.inside);
        MemoryReader reader(disk.bytes());
        Job run;
        ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
        ASSERT_EQ(run.partition.rows.size(), 1u);
        EXPECT_EQ(run.partition.rows[0].fileSystem, c.fileSystem) << int(c.type);
        EXPECT_EQ(run.partition.rows[0].sizeText, "2   MB");
        std::vector<std::string> status;
        if (*c.status)
            status.push_back(c.status);
        EXPECT_EQ(run.reporter.statuses, status) << int(c.type);
    }
}

TEST(ReadPartitionTable, EndsLoopingAndEndlessChains) {
    DiskBuilder disk(300);
    disk.entry(0, 0, 0x0F, 10, 200);
    disk.entry(10, 0, 0x83, 1, 50).entry(10, 1, 0x05, 0, 200);  // links back to itself
    MemoryReader loop(disk.bytes());
    Job run;
    EXPECT_EQ(run.partition.ReadPartitionTable(loop), 0u);
    EXPECT_EQ(run.partition.rows.size(), 1u);

    // A chain of 60 records stops after 50.
    DiskBuilder longChain(200);
    longChain.entry(0, 0, 0x05, 2, 190);
    for (uint32_t i = 0; i < 60; ++i) {
        longChain.entry(2 + i, 0, 0x83, 100, 1).entry(2 + i, 1, 0x05, i + 1, 1);
    }
    MemoryReader chain(longChain.bytes());
    Job run2;
    EXPECT_EQ(run2.partition.ReadPartitionTable(chain), 0u);
    EXPECT_EQ(run2.partition.rows.size(), 50u);
}

TEST(ReadPartitionTable, FailedReadsKeepEarlierRowsAndReportTheError) {
    DiskBuilder disk(16);
    disk.entry(0, 0, 0x0C, 2048, 4096).entry(0, 1, 0x05, 5000, 4096);  // chain past the end
    MemoryReader reader(disk.bytes());
    Job run;
    EXPECT_NE(run.partition.ReadPartitionTable(reader), 0u);
    EXPECT_EQ(run.partition.rows.size(), 1u);

    MemoryReader tiny(std::vector<uint8_t>(100));
    Job run2;
    EXPECT_NE(run2.partition.ReadPartitionTable(tiny), 0u);

    // Without the 0x55AA signature sector 0 holds no partition table.
    DiskBuilder unsigned_(16);
    unsigned_.entry(0, 0, 0x0C, 2, 4);
    unsigned_.at(510)[0] = 0;
    MemoryReader garbage(unsigned_.bytes());
    Job run3;
    EXPECT_EQ(run3.partition.ReadPartitionTable(garbage), 0u);
    EXPECT_TRUE(run3.partition.rows.empty());
}

// --------------------------------------------------------------------------------------
// GUID partition table

void gptEntry(DiskBuilder& disk, int index, const uint8_t firstTypeByte, uint64_t first,
              uint64_t last, const std::u16string& name) {
    uint8_t* e = disk.at(2 * 512 + 128 * index);
    e[0] = firstTypeByte;
    e[15] = 0x01;
    testing::put64(e + 32, first);
    testing::put64(e + 40, last);
    for (size_t i = 0; i < name.size() && i < 36; ++i)
        testing::put16(e + 56 + 2 * i, name[i]);
}

DiskBuilder gptDisk(uint64_t sectors) {
    DiskBuilder disk(sectors);
    disk.entry(0, 0, 0xEE, 1, static_cast<uint32_t>(sectors - 1));
    uint8_t* h = disk.at(512);
    std::memcpy(h, "EFI PART", 8);
    testing::put64(h + 72, 2);    // entry array LBA
    testing::put32(h + 80, 128);  // entries
    testing::put32(h + 84, 128);  // entry size
    return disk;
}

// --------------------------------------------------------------------------------------
// Apple partition map

// An Apple partition map entry of a map with `blockSize`-byte blocks, placed in its block.
Sector apmEntry(uint32_t mapEntries, uint32_t startBlock, uint32_t blocks, const char* type) {
    Sector s{};
    s[0] = 'P';
    s[1] = 'M';
    testing::putBe32(s.data() + 4, mapEntries);
    testing::putBe32(s.data() + 8, startBlock);
    testing::putBe32(s.data() + 12, blocks);
    std::memcpy(s.data() + 48, type, std::strlen(type));
    return s;
}

Sector apmDriverDescriptor(uint16_t blockSize) {
    Sector s{};
    s[0] = 'E';
    s[1] = 'R';
    s[2] = static_cast<uint8_t>(blockSize >> 8);
    s[3] = static_cast<uint8_t>(blockSize);
    return s;
}

TEST(ReadApm, ListsTheHfsPartitionAtItsStartInMapBlocks) {
    // 2048-byte map blocks, as a hybrid ISO writes them: entry k sits at sector 4k.
    SparseReader reader(40000);
    reader.put(0, apmDriverDescriptor(2048));
    reader.put(4, apmEntry(3, 1, 3, "Apple_partition_map"));
    reader.put(8, apmEntry(3, 16, 41, "ISO9660_data"));
    reader.put(12, apmEntry(3, 57, 5120, "Apple_HFS"));
    reader.put(228 + 2, testing::hfsPlusHeader(2048, 5120));
    Job run;
    ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
    std::vector<Found> expected = {{"ISO9660_data", "0", 64}, {"HFS+", "10", 228}};
    EXPECT_EQ(found(run.partition), expected);
    EXPECT_EQ(run.partition.rows[1].sectorCount, 5120u * 4);
}

TEST(ReadApm, HostileMapsEndAtTheCapOrTheFirstNonEntry) {
    {
        // A map that claims 2^32 - 1 entries and holds one in every block.
        SparseReader reader(2000);
        reader.put(0, apmDriverDescriptor(512));
        for (uint64_t b = 1; b < 1000; ++b)
            reader.put(b, apmEntry(0xFFFFFFFF, 1500, 10, "Apple_UFS"));
        Job run;
        ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
        EXPECT_EQ(run.partition.rows.size(), 256u);
    }
    {
        // "ER" without entries is no map: the MBR is read as usual.
        DiskBuilder disk(100000);
        disk.entry(0, 0, 0x0C, 2048, 81920);
        std::vector<uint8_t> bytes = disk.bytes();
        bytes[0] = 'E';
        bytes[1] = 'R';
        MemoryReader reader(bytes);
        Job run;
        ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
        EXPECT_EQ(found(run.partition), (std::vector<Found>{{"FAT32", "40   MB", 2048}}));
    }
}

TEST(ReadGpt, ListsEntriesByBootSectorOrName) {
    DiskBuilder disk = gptDisk(120000);
    gptEntry(disk, 0, 0x16, 40, 2087, u"Microsoft reserved partition");
    gptEntry(disk, 1, 0xA2, 2088, 22567, u"Basic data partition");
    gptEntry(disk, 2, 0xA2, 22568, 104487, u"Basic data partition");
    // Entry 3 is unused; entry 4 behind it still counts.
    gptEntry(disk, 4, 0xAF, 104488, 110631, u"Linux filesystem");
    gptEntry(disk, 5, 0xAF, 110632, 114727, u"Apple HFS/HFS+");
    gptEntry(disk, 6, 0xAF, 114728, 118823, u"data \u00e9t\u00e9");
    disk.put(2088, testing::ntfsBootSector(20479));
    disk.put(22568, testing::fatBootSector(81920, 1, 630, true));
    disk.put(104490, testing::extSuperblock(3072, 1));
    disk.put(110634, testing::hfsPlusHeader(4096, 512));
    MemoryReader reader(disk.bytes());
    for (bool useGpt : {false, true}) {
        Job run;
        run.partition.useGpt = useGpt;
        ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
        std::vector<Found> expected = {
            {"NTFS", "9   MB", 2088}, {"FAT32", "40  MB", 22568},          {"extX", "2", 104488},
            {"HFS+", "1", 110632},    {"data \u00e9t\u00e9", "1", 114728},
        };
        EXPECT_EQ(found(run.partition), expected) << useGpt;
        EXPECT_EQ(run.partition.rows[2].sectorCount, 6144u);
        EXPECT_EQ(run.reporter.statuses,
                  (std::vector<std::string>{"found NTFS 1...", "found FAT 32..."}));
    }
}

TEST(ReadGpt, DamagedPrimaryHeaderFallsBackToTheBackupThenToTheMbr) {
    DiskBuilder disk = gptDisk(50000);
    gptEntry(disk, 0, 0xA2, 2048, 43007, u"Basic data partition");
    disk.put(2048, testing::fatBootSector(40960, 1, 320, false));
    // Backup header in the last sector, pointing at the same entry array.
    std::memcpy(disk.at(49999 * 512), disk.at(512), 512);
    std::memset(disk.at(512), 0, 8);
    MemoryReader reader(disk.bytes());
    Job run;
    ASSERT_EQ(run.partition.ReadPartitionTable(reader), 0u);
    EXPECT_EQ(found(run.partition), (std::vector<Found>{{"FAT16", "20  MB", 2048}}));

    // With both headers gone only the protective entry remains.
    std::memset(reader.bytes().data() + 49999 * 512, 0, 8);
    Job run2;
    run2.partition.useGpt = true;
    ASSERT_EQ(run2.partition.ReadPartitionTable(reader), 0u);
    EXPECT_EQ(found(run2.partition), (std::vector<Found>{{"Unknown", "24   MB", 1}}));
}

TEST(ReadGpt, SurvivesHostileHeaderFields) {
    for (uint32_t entrySize : {0u, 7u, 100u, 1u << 30}) {
        DiskBuilder disk = gptDisk(64);
        testing::put32(disk.at(512 + 84), entrySize);
        testing::put32(disk.at(512 + 80), 0xFFFFFFFF);
        MemoryReader reader(disk.bytes());
        Job run;
        EXPECT_EQ(run.partition.ReadPartitionTable(reader), 0u) << entrySize;
    }
    DiskBuilder disk = gptDisk(64);
    testing::put32(disk.at(512 + 80), 0xFFFFFFFF);  // entry array runs past the end
    gptEntry(disk, 0, 0xA2, 1ULL << 62, (1ULL << 62) + 5, u"x");
    MemoryReader reader(disk.bytes());
    Job run;
    run.partition.ReadPartitionTable(reader);
    EXPECT_TRUE(run.partition.rows.empty());
}

// A reader over bytes in memory that remembers the longest single read asked of it.
class RequestSizeReader final : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    size_t largestRead = 0;

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        largestRead = std::max(largestRead, count);
        return MemoryReader::readRaw(offset, buffer, count);
    }
};

TEST(ReadGpt, EntryArrayIsBoundedByTheDevice) {
    // A 64-sector disk whose entry 0 is a volume at sector 8 without a boot sector (listed
    // by its entry). The entry array is read at most up to the end of the device, whatever
    // count and size the header states.
    struct Case {
        uint32_t count;
        uint32_t size;
        uint64_t arrayLba;
        size_t rows;  // from the GUID table; SIZE_MAX: no table, the MBR is listed
    } cases[] = {
        {0, 128, 2, 0},  // no entries: nothing is read
        {1, 128, 2, 1},
        {0xFFFFFFFF, 128, 2, 1},  // count x size far beyond 32 bits
        {0x02000000, 128, 2, 1},  // count x size exactly 2^32
        {0xFFFFFFFF, 4096, 2, 1},
        {0xFFFFFFFF, 128, 63, 1},       // one sector of entries left before the end
        {0xFFFFFFFF, 64, 2, SIZE_MAX},  // entries smaller than 128 bytes
        {0xFFFFFFFF, 0xFFFFFFF8, 2, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<uint64_t>{c.count, c.size, c.arrayLba}));
        DiskBuilder disk = gptDisk(64);
        testing::put64(disk.at(512 + 72), c.arrayLba);
        testing::put32(disk.at(512 + 80), c.count);
        testing::put32(disk.at(512 + 84), c.size);
        uint8_t* e = disk.at(c.arrayLba * 512);
        e[0] = 0xA2;
        testing::put64(e + 32, 8);
        testing::put64(e + 40, 8 + 2047);
        RequestSizeReader reader(disk.bytes());
        Job run;
        run.partition.useGpt = true;
        EXPECT_EQ(run.partition.ReadPartitionTable(reader), 0u);
        EXPECT_LE(reader.largestRead, (64 - c.arrayLba) * 512);
        // Without a usable table the protective MBR entry is listed instead.
        if (c.rows == SIZE_MAX) {
            EXPECT_EQ(found(run.partition), (std::vector<Found>{{"Unknown", "0   MB", 1}}));
        } else {
            EXPECT_EQ(run.partition.rows.size(), c.rows);
        }
    }
}

// --------------------------------------------------------------------------------------
// Whole-disk search

// Probes of regions anywhere in a volume: 4 KiB at 64 KiB, and the last sector.
VolumeMatch probeFar(std::span<const uint8_t> bytes, bool) {
    return {nullptr, bytes.size() == 4096 ? le32(bytes.data() + 8) : 0u};
}
VolumeMatch probeTail(std::span<const uint8_t> bytes, bool) {
    return {nullptr, std::memcmp(bytes.data() + 500, "TAILMARK", 8) == 0 ? 1u : 0u};
}
extern const VolumeProbe kFarProbe;
extern const VolumeProbe kTailProbe;
VolumeMatch farMatch(std::span<const uint8_t> bytes, bool strict) {
    VolumeMatch m = probeFar(bytes, strict);
    if (m.sizeSectors != 0)
        m.probe = &kFarProbe;
    return m;
}
VolumeMatch tailMatch(std::span<const uint8_t> bytes, bool strict) {
    VolumeMatch m = probeTail(bytes, strict);
    if (m.sizeSectors != 0)
        m.probe = &kTailProbe;
    return m;
}
const VolumeProbe kFarProbe{"FAR", "found far...", {65536, 4096, false}, farMatch, 1, 0, 0,
                            0,     {'F', 'R'}};
const VolumeProbe kTailProbe{"TAIL", "found tail...", {-512, 512, false}, tailMatch, 1};

std::string nameOf(const VolumeMatch& m) {
    return m ? m.probe->listName : "";
}

TEST(ProbeVolume, ReadsWhatEachProbeAsksForAnywhereInTheVolume) {
    const VolumeProbe* const probes[] = {&kTailProbe, &kFarProbe};
    std::vector<uint8_t> bytes(128 * 1024);
    {
        SpanSource volume(bytes);
        EXPECT_EQ(nameOf(probeVolume(probes, volume, true)), "");
    }
    std::memcpy(bytes.data() + bytes.size() - 12, "TAILMARK", 8);
    {
        SpanSource volume(bytes);
        EXPECT_EQ(nameOf(probeVolume(probes, volume, true)), "TAIL");
    }
    bytes[65536] = 'F';
    bytes[65537] = 'R';
    bytes[65536 + 8] = 200;
    {
        // The probes are tried in their order; each sees only its own region.
        SpanSource volume(bytes);
        EXPECT_EQ(nameOf(probeVolume(probes, volume, true)), "TAIL");
        const VolumeProbe* const farFirst[] = {&kFarProbe, &kTailProbe};
        EXPECT_EQ(probeVolume(farFirst, volume, true).sizeSectors, 200u);
        // A region past the end of the volume is offered to no probe.
        SpanSource shorter(std::span<const uint8_t>(bytes).first(65536 + 2048));
        EXPECT_EQ(nameOf(probeVolume(farFirst, shorter, true)), "");
    }
    // The disk search looks for a region at a known distance from its volume's start,
    // never one counted from the end.
    ProbeFilter filter(probes);
    ASSERT_EQ(filter.headerReads().size(), 1u);
    EXPECT_EQ(filter.headerReads()[0].offset, 65536);
    EXPECT_TRUE(filter.mayBeHeader(filter.headerReads()[0],
                                   std::span<const uint8_t>(bytes).subspan(65536, 512)));
    EXPECT_FALSE(filter.mayBeHeader(filter.headerReads()[0],
                                    std::span<const uint8_t>(bytes).subspan(0, 512)));
}

TEST(ScanDiskForVolumes, FindsAVolumeByARegionFarFromItsStartAcrossReadChunks) {
    // The volume begins 16 sectors before the 1 MiB the search reads at a time ends, so
    // its region at 64 KiB lies in the next chunk.
    const uint64_t start = 2048 - 16;
    SparseReader reader(8192);
    Sector far{};
    far[0] = 'F';
    far[1] = 'R';
    far[8] = 200;
    reader.put(start + 128, far);
    const VolumeProbe* const probes[] = {&kTailProbe, &kFarProbe};
    Job run;
    Partition partition{run.reporter, run.control, probes};
    partition.ScanDiskForVolumes(reader);
    ASSERT_EQ(partition.rows.size(), 1u);
    EXPECT_EQ(partition.rows[0].fileSystem, "FAR");
    EXPECT_EQ(partition.rows[0].startSector, static_cast<int64_t>(start));
    EXPECT_EQ(partition.rows[0].sectorCount, 200u);
}

TEST(ScanDiskForVolumes, FindsEveryKindAndSkipsTheirExtents) {
    SparseReader reader(70000);
    reader.put(100, testing::fatBootSector(4096, 4, 4, false));         // FAT12, ends at 4196
    reader.put(4196, testing::fatBootSector(16384, 1, 64, false));      // FAT16 right behind it
    reader.put(4196 + 6, testing::fatBootSector(16384, 1, 64, false));  // inside: skipped
    reader.put(20582, testing::exfatBootSector(4096));
    reader.put(24680, testing::ntfsBootSector(4095));
    reader.put(24680 + 4095, testing::ntfsBootSector(4095));           // backup boot sector
    reader.put(28776 + 2, testing::extSuperblock(1024, 1));            // ext at 28776, 2 MiB
    reader.put(32872 + 2, testing::hfsPlusHeader(4096, 1024));         // HFS+ at 32872, 4 MiB
    reader.put(32872 + 2 + 16, testing::hfsPlusHeader(4096, 1024));    // inside: skipped
    reader.put(41064 + 2, testing::hfsPlusHeader(65536, 0x80000000));  // 128 TiB: ignored
    reader.put(69998, testing::fatBootSector(2048, 1, 8, false));      // in the last partial chunk
    Job run;
    std::vector<std::string> listed;
    run.partition.onRowFound = [&](const VolumeRow& r) { listed.push_back(r.fileSystem); };
    run.partition.ScanDiskForVolumes(reader);
    std::vector<Found> expected = {
        {"FAT12", "2  MB", 100},   {"FAT16", "8  MB", 4196}, {"FAT64", "2  MB", 20582},
        {"NTFS", "1   MB", 24680}, {"extX", "2  MB", 28776}, {"HFS+", "4  MB", 32872},
        {"FAT12", "1  MB", 69998},
    };
    EXPECT_EQ(found(run.partition), expected);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(run.reporter.statuses.front(), "Scanning partition.....");
    EXPECT_EQ(run.reporter.events[1], "range: 0-1000");
    EXPECT_EQ(run.reporter.positions.back(), 1000u);
}

TEST(ScanDiskForVolumes, WithoutSkippingFindsCopiesInsideVolumes) {
    SparseReader reader(8192);
    reader.put(100, testing::ntfsBootSector(4095));
    reader.put(100 + 4095, testing::ntfsBootSector(4095));
    Job run;
    run.partition.skipFoundVolumes = false;
    run.partition.ScanDiskForVolumes(reader);
    EXPECT_EQ(run.partition.rows.size(), 2u);
    EXPECT_EQ(run.reporter.statuses.back(), "found NTFS 2...");
}

TEST(ScanDiskForVolumes, SkipContinuesBehindTheNtfsBackupBootSector) {
    // NTFS at 2048 stating 209,715,200 sectors: the next sector examined is 209,717,249.
    const uint64_t behind = 2048 + 209715200 + 1;
    SparseReader reader(behind + 4096);
    reader.put(2048, testing::ntfsBootSector(209715200));
    reader.put(behind - 1, testing::ntfsBootSector(209715200));  // backup: not a volume
    reader.put(behind, testing::fatBootSector(2048, 1, 8, false));
    Job run;
    run.partition.ScanDiskForVolumes(reader);
    EXPECT_EQ(found(run.partition),
              (std::vector<Found>{{"NTFS", "102400   MB", 2048},
                                  {"FAT12", "1  MB", static_cast<int64_t>(behind)}}));
}

TEST(ScanDiskForVolumes, HonoursBoundsAndStop) {
    SparseReader reader(20000);
    reader.put(100, testing::fatBootSector(2048, 1, 8, false));
    reader.put(9000, testing::fatBootSector(2048, 1, 8, false));
    reader.put(16000, testing::fatBootSector(2048, 1, 8, false));
    Job run;
    run.partition.scanStartSector = 1000;
    run.partition.scanEndSector = 9500;
    run.partition.ScanDiskForVolumes(reader);
    // The chunk holding the end is examined whole: 9000 is found, 16000 is not.
    EXPECT_EQ(found(run.partition), (std::vector<Found>{{"FAT12", "1  MB", 9000}}));

    Job stopped;
    stopped.control.requestStop();
    stopped.partition.ScanDiskForVolumes(reader);
    EXPECT_TRUE(stopped.partition.rows.empty());
    EXPECT_EQ(stopped.reporter.statuses.back(), "Scanned Partitions");
}

TEST(ScanDiskForVolumes, StopsAtTheFirstFoundVolumeWhenAskedFromItsCallback) {
    SparseReader reader(20000);
    reader.put(100, testing::fatBootSector(2048, 1, 8, false));
    reader.put(9000, testing::fatBootSector(2048, 1, 8, false));
    Job run;
    run.partition.onRowFound = [&](const VolumeRow&) { run.control.requestStop(); };
    run.partition.ScanDiskForVolumes(reader);
    EXPECT_EQ(run.partition.rows.size(), 1u);
    EXPECT_EQ(run.reporter.statuses.back(), "Scanned Partitions");
}

TEST(ScanDiskForVolumes, StatedSizesNeverWrapTheSkipNorCarryItPastTheDevice) {
    // A volume stating an absurd size at sector 100 and an ordinary FAT12 volume at 9000.
    // With skipping, the search goes on behind the stated extent, at most to the end of
    // the device, and never stays where it is; without, it finds the FAT12 volume too.
    Sector ext = testing::extSuperblock(0xFFFFFFFF, 2);
    testing::put32(ext.data() + 96, 0x80);  // 64-bit block counts
    testing::put32(ext.data() + 0x150, 0x000FFFFF);
    struct Case {
        const char* name;
        uint64_t sector;
        Sector volume;
        std::vector<Found> skipping;  // rows before the FAT12 volume's
        bool fatFoundWhenSkipping;
    } cases[] = {
        {"NTFS of 2^64 - 1 sectors",
         100,
         testing::ntfsBootSector(UINT64_MAX),
         {{"NTFS", "-1   MB", 100}},
         false},
        {"NTFS of 2^64 - 2 sectors",
         100,
         testing::ntfsBootSector(UINT64_MAX - 1),
         {{"NTFS", "-1   MB", 100}},
         false},
        {"exFAT of 2^64 - 1 4-KiB sectors",
         100,
         testing::exfatBootSector(UINT64_MAX, 12),
         {{"FAT64", "9007199254740991  MB", 100}},
         false},
        {"ext4 of 2^52 blocks", 102, ext, {{"extX", "17592186044415  MB", 100}}, false},
        // Larger than any HFS+ volume outside a GUID table: no row, and nothing skipped.
        {"HFS+ of 2^32 - 1 2-GiB blocks",
         102,
         testing::hfsPlusHeader(0x80000000, 0xFFFFFFFF),
         {},
         true},
    };
    for (const Case& c : cases) {
        for (bool skip : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (skip ? ", skipping" : ", not skipping"));
            SparseReader reader(20000);
            reader.put(c.sector, c.volume);
            reader.put(9000, testing::fatBootSector(2048, 1, 8, false));
            Job run;
            run.partition.skipFoundVolumes = skip;
            // Ends a search that would otherwise add the same row forever.
            run.partition.onRowFound = [&](const VolumeRow&) {
                if (run.partition.rows.size() > 8)
                    run.control.requestStop();
            };
            run.partition.ScanDiskForVolumes(reader);
            std::vector<Found> expected = c.skipping;
            if (!skip || c.fatFoundWhenSkipping)
                expected.push_back({"FAT12", "1  MB", 9000});
            EXPECT_EQ(found(run.partition), expected);
            ASSERT_FALSE(run.reporter.positions.empty());
            EXPECT_EQ(run.reporter.positions.back(), 1000u);
        }
    }
}

TEST(ScanDiskForVolumes, SkipsUnreadableSectorsAndGoesOnToTheEnd) {
    // An unreadable sector costs the rest of its MiB (2048 sectors counted from sector 0);
    // a run of unreadable MiBs is reported once, when the search is past it.
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> bad;
        std::vector<std::string> reported;
        std::vector<int64_t> starts;  // of the rows found
    } cases[] = {
        {"one bad sector",
         {{3000, 3000}},
         {"could not read sectors 3000 to 4095; skipped"},
         {100, 5000, 12000, 19990}},
        {"bad run over several MiB",
         {{3000, 9000}},
         {"could not read sectors 3000 to 10239; skipped"},
         {100, 12000, 19990}},
        {"two bad places",
         {{0, 0}, {11000, 11000}},
         {"could not read sectors 0 to 2047; skipped",
          "could not read sectors 11000 to 12287; skipped"},
         {5000, 19990}},
        {"bad end of the device",
         {{19000, 19100}},
         {"could not read sectors 19000 to 19999; skipped"},
         {100, 5000, 12000}},
        // Inside a found volume nothing is read, so nothing fails.
        {"bad sectors inside a found volume", {{1000, 2000}}, {}, {100, 5000, 12000, 19990}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseReader reader(20000);
        for (int64_t at : {100, 5000, 12000, 19990}) {
            reader.put(static_cast<uint64_t>(at), testing::fatBootSector(2048, 1, 8, false));
        }
        for (auto [first, last] : c.bad)
            reader.markBad(first, last);
        Job run;
        run.partition.ScanDiskForVolumes(reader);
        std::vector<int64_t> starts;
        for (const VolumeRow& r : run.partition.rows)
            starts.push_back(r.startSector);
        EXPECT_EQ(starts, c.starts);
        std::vector<std::string> reported;
        for (const std::string& s : run.reporter.statuses) {
            if (s.starts_with("could not read"))
                reported.push_back(s);
        }
        EXPECT_EQ(reported, c.reported);
        uint64_t sectors = 0;
        for (const Partition::SectorRange& r : run.partition.unreadable) {
            sectors += r.last - r.first + 1;
        }
        EXPECT_EQ(run.partition.unreadable.size(), c.reported.size());
        EXPECT_EQ(run.partition.unreadableSectors, sectors);
        ASSERT_FALSE(run.reporter.positions.empty());
        EXPECT_EQ(run.reporter.positions.back(), 1000u);
    }
}

TEST(ScanDiskForVolumes, UnreadableSummaryNamesTheSkippedSectors) {
    JobControl control;
    NullReporter reporter;
    Partition p(reporter, control, volumeProbes());
    EXPECT_EQ(p.unreadableSummary(), "");
    p.unreadable = {{3000, 4095}};
    p.unreadableSectors = 1096;
    EXPECT_EQ(p.unreadableSummary(), "could not read sectors 3000 to 4095; skipped");
    p.unreadable = {{0, 2047}, {3000, 4095}};
    p.unreadableSectors = 2048 + 1096;
    EXPECT_EQ(p.unreadableSummary(),
              "could not read 3144 sectors (0 to 2047 and 3000 to 4095); skipped");
    p.unreadable = {{0, 2047}, {3000, 4095}, {8192, 8192}, {9000, 9001}, {20000, 20000}};
    p.unreadableSectors = 2048 + 1096 + 1 + 2 + 1;
    EXPECT_EQ(p.unreadableSummary(),
              "could not read 3148 sectors (0 to 2047, 3000 to 4095, 8192 to 8192, 9000 to "
              "9001 and more); skipped");
}

TEST(VolumeRowBytes, SaturatesInsteadOfWrapping) {
    struct Case {
        uint64_t sectors;
        uint64_t bytes;
    } cases[] = {
        {81920, 81920ULL * 512},
        {UINT64_MAX / 512, (UINT64_MAX / 512) * 512},
        {UINT64_MAX / 512 + 1, UINT64_MAX},  // 2^55 sectors: 2^64 bytes wrapped to 0
        {UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        VolumeRow row;
        row.sectorCount = c.sectors;
        EXPECT_EQ(volumeRowBytes(row), c.bytes) << c.sectors;
    }
}

}  // namespace
}  // namespace lazarine
