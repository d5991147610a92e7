#pragma once
// Finds the volumes on a physical drive: from the MBR with its extended chain, from the
// GUID partition table, from the Apple partition map, or by searching every sector for
// boot sectors.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume_probe.h"
#include "disk/volume_row.h"

namespace lazarine {

struct TableEntryName;

class Partition {
public:
    // `probes` recognise the file systems, in the order they are tried.
    Partition(Reporter& reporter, JobControl& control, VolumeProbes probes)
        : reporter_(reporter), control_(control), probes_(probes), filter_(probes) {}

    // Disk search bounds in 512-byte sectors; 0 means the start or end of the drive.
    int64_t scanStartSector = 0;
    int64_t scanEndSector = 0;
    // Disk search: after a volume is found, continue behind its whole extent.
    bool skipFoundVolumes = true;
    // Partition table: read the GUID partition table rather than the MBR. A protective MBR
    // (type 0xEE) leads to the GUID table as well.
    bool useGpt = false;

    // The rows found, in discovery order.
    std::vector<VolumeRow> rows;

    // Sectors first to last, both included.
    struct SectorRange {
        uint64_t first = 0;
        uint64_t last = 0;
    };
    // Disk search: the sectors that could not be read and were skipped, in disk order, with
    // adjacent ones merged; at most kMaxUnreadableRanges are kept, every one is counted.
    static constexpr size_t kMaxUnreadableRanges = 1024;
    std::vector<SectorRange> unreadable;
    uint64_t unreadableSectors = 0;
    // One sentence naming the skipped sectors ("could not read sectors 3000 to 4095;
    // skipped"), or "" when every sector was read.
    std::string unreadableSummary() const;
    // Disk search: called for each row as soon as it is found (the page's list).
    std::function<void(const VolumeRow&)> onRowFound;

    // 0 when the table was read, else the reader's error code of the failed read; rows
    // found before a failure stay. Leaves baseOffset at 0.
    uint32_t ReadPartitionTable(readWriteInterface& reader);
    // Searches from scanStartSector to scanEndSector, 1 MiB at a time. Sectors that cannot
    // be read cost the rest of their MiB; each run of them is reported once ("could not
    // read sectors 3000 to 4095; skipped") and listed in `unreadable`, and the search goes
    // on, to its end or until stopped.
    void ScanDiskForVolumes(readWriteInterface& reader);

private:
    enum class GptResult { Read, NoTable, Failed };
    GptResult readGpt(readWriteInterface& reader, uint32_t& error);
    bool readGptHeader(readWriteInterface& reader, uint64_t headerLba,
                       std::vector<uint8_t>& header);
    uint32_t readMbr(readWriteInterface& reader);
    // The Apple partition map: "ER" in block 0, one "PM" entry per block after it. False
    // when the disk has none.
    bool readApm(readWriteInterface& reader);
    uint32_t walkExtendedChain(readWriteInterface& reader, uint64_t base);
    TableEntryName nameTableEntry(readWriteInterface& reader, uint8_t type, int64_t start,
                                  uint64_t count, bool logical);
    void addTableEntry(readWriteInterface& reader, uint8_t type, uint64_t start, uint64_t count,
                       bool logical);
    // Adds a row identified from a boot sector; returns false when none was added.
    bool addBootSectorRow(const VolumeMatch& match, int64_t start, bool gpt);
    // What a GUID or Apple table entry of `count` sectors starting at `sector` holds.
    VolumeMatch probePartition(readWriteInterface& reader, uint64_t sector, uint64_t count);
    // Disk search: the `length` bytes from sector `at`, out of the chunk read from sector
    // `chunkStart` (readable up to sector `readEnd`) where it holds them all.
    std::span<const uint8_t> regionAt(readWriteInterface& reader, const std::vector<uint8_t>& chunk,
                                      uint64_t chunkStart, uint64_t readEnd, uint64_t at,
                                      uint32_t length);
    // For such an entry: a boot sector's volume is added (or refused) from the boot
    // sector's own fields, and true returned; false leaves the row to the caller, named by
    // the HFS+ or ext header behind it or by the table itself.
    bool addTableRow(const VolumeMatch& match, int64_t start);
    void addRow(std::string fileSystem, std::string sizeText, int64_t start, uint64_t sectors);
    void status(const std::string& text) { reporter_.setStatus(text); }
    // Disk search: adds sectors that could not be read to the run being collected, which
    // is reported once it ends.
    void noteUnreadable(uint64_t first, uint64_t last);
    void reportUnreadable();

    Reporter& reporter_;
    JobControl& control_;
    VolumeProbes probes_;
    ProbeFilter filter_;
    std::vector<uint8_t> region_;
    // Finds whose status is numbered ("found NTFS 2..."), counted across the list.
    int numberedFinds_ = 0;
    std::optional<SectorRange> pendingUnreadable_;
};

}  // namespace lazarine
