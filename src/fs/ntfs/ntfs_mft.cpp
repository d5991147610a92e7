// Finding the MFT from the boot sector and its mirror, and reading its records in bulk.

#include "fs/ntfs/ntfs.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/display_format.h"
#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

// ---------------------------------------------------------------------------------------
// Volume and MFT

void ntfs::ReadBootSector() {
    std::vector<uint8_t> sector = readBytes(0, kSectorSize);
    if (sector.empty())
        sector.assign(kSectorSize, 0);
    boot_ = decodeNtfsBootSector(sector);
    if (boot_.oemIsNtfs) {
        // The factor is 512, not the bytes-per-sector field.
        volumeBytes_ = saturatingMul(boot_.totalSectors, kSectorSize);
    } else {
        volumeBytes_ = volume_.length();
    }
    // A damaged boot sector gives no record size; 1024 bytes is what nearly every volume
    // uses.
    uint32_t rs = boot_.oemIsNtfs ? boot_.recordBytes() : 0;
    recordSize_ = rs ? rs : kDefaultRecordSize;
}

// The runs of the unnamed $DATA extents a record holds, in record order.
std::vector<ClusterRun> ntfs::runListOf(std::span<const uint8_t> fixedUp) const {
    std::vector<ClusterRun> runs;
    for (const AttributeHeader& a : walkAttributes(fixedUp)) {
        if (a.type != kAttrData || !a.nonResident || a.nameLength != 0)
            continue;
        auto more = decodeRunList(a.runList(fixedUp), {a.vcnCount(), volumeClusters()});
        runs.insert(runs.end(), more.begin(), more.end());
    }
    return runs;
}

// Where MFT record `number` lies on the volume, following `runs`; nothing when the runs
// do not reach it or map it to no cluster.
std::optional<uint64_t> ntfs::mftSlotOffset(uint64_t number,
                                            const std::vector<ClusterRun>& runs) const {
    uint64_t at = 0;
    if (__builtin_mul_overflow(number, uint64_t{recordSize_}, &at))
        return std::nullopt;
    for (const ClusterRun& r : runs) {
        const uint64_t bytes = saturatingMul(r.clusterCount, clusterSize_);
        if (at < bytes) {
            uint64_t start = 0;
            if (r.sparse ||
                __builtin_mul_overflow(static_cast<uint64_t>(r.startCluster), clusterSize_, &start))
                return std::nullopt;
            return start + at;
        }
        at -= bytes;
    }
    return std::nullopt;
}

// The MFT's runs from its record 0. A large, fragmented MFT keeps only its first extents
// in record 0; the $ATTRIBUTE_LIST there names the extension records that hold the
// others, which lie in the part of the MFT mapped before them.
std::vector<ClusterRun> ntfs::mftRunsOf(std::span<const uint8_t> record0) {
    std::vector<ClusterRun> runs = runListOf(record0);
    LoadedRecord base;
    base.bytes.assign(record0.begin(), record0.end());
    base.attributes = walkAttributes(base.bytes);
    if (runs.empty() ||
        std::none_of(base.attributes.begin(), base.attributes.end(),
                     [](const AttributeHeader& a) { return a.type == kAttrAttributeList; }))
        return runs;
    const uint64_t runBudget = 2 * volumeClusters() + 16;
    uint64_t nextVcn = totalClusters(runs);
    for (const AttributeListEntry& e : dataListEntries(base)) {
        if (e.recordNumber == 0 || e.startVcn < nextVcn)
            continue;  // held by record 0
        if (e.startVcn > nextVcn || runs.size() > runBudget)
            break;  // a gap: no slot after it is placed
        std::optional<uint64_t> at = mftSlotOffset(e.recordNumber, runs);
        if (!at)
            break;
        LoadedRecord extension = loadAt(*at);
        // An extension record of record 0: base reference 0 with a sequence number, where
        // a base record's is all zero.
        if (!extension.valid || extension.header.baseRecord == 0 ||
            (extension.header.baseRecord & kRecordNumberMask) != 0)
            break;
        bool extended = false;
        for (const AttributeHeader& a : extension.attributes) {
            if (a.type != kAttrData || !a.nonResident || a.nameLength != 0 || a.firstVcn < 0 ||
                static_cast<uint64_t>(a.firstVcn) != nextVcn)
                continue;
            auto more =
                decodeRunList(a.runList(extension.span()), {a.vcnCount(), volumeClusters()});
            runs.insert(runs.end(), more.begin(), more.end());
            // Runs cut at the volume's end would shift every later slot: stop there.
            extended = totalClusters(more) == a.vcnCount();
            nextVcn += a.vcnCount();
            break;
        }
        if (!extended)
            break;
    }
    return runs;
}

std::vector<ClusterRun> ntfs::ReadMftRuns(uint64_t recordOffset) {
    std::vector<uint8_t> bytes(recordSize_);
    if (volume_.readAround(recordOffset, bytes.data(), bytes.size()) != 0 &&
        !readMirrorRecord(0, bytes))
        return {};
    ApplyFixups(bytes);
    return mftRunsOf(bytes);
}

// The copy of record `number` (0 to 3) that $MFTMirr keeps, where the boot sector puts it.
bool ntfs::readMirrorRecord(uint64_t number, std::span<uint8_t> into) {
    if (!boot_.oemIsNtfs || number >= kMirroredRecords || into.size() != recordSize_)
        return false;
    uint64_t at = 0;
    if (__builtin_mul_overflow(boot_.mftMirrorCluster, clusterSize_, &at) ||
        __builtin_add_overflow(at, number * recordSize_, &at))
        return false;
    return volume_.readAround(at, into.data(), into.size()) == 0;
}

// Finds the MFT's runs: from record 0 where the boot sector puts it, else by searching the
// volume for a record named "$MF...". False when the MFT cannot be read.
bool ntfs::LocateMft() {
    clusterSizeFromBoot();
    mftRuns_.clear();
    if (boot_.oemIsNtfs) {
        mftLocated_ = true;
        uint64_t mftOffset = 0;
        if (__builtin_mul_overflow(boot_.mftCluster, clusterSize_, &mftOffset))
            return false;
        report(kNtfsBootSound);
        mftRuns_ = ReadMftRuns(mftOffset);
        report(kNtfsGotRun);
        return !mftRuns_.empty();
    }

    report(kNtfsBootCorrupt);
    clusterSize_ = kDefaultClusterSize;
    mftLocated_ = false;
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(volumeBytes_ / kSearchChunkBytes));
    bool found = false;
    bool sawRecord = false;
    std::vector<uint8_t> scratch;
    scanChunks(scanLimit(volumeBytes_), true, [&](uint64_t offset, std::span<uint8_t> rest) {
        if (std::memcmp(rest.data(), "FILE", 4) != 0)
            return RecordStep::NotRecord;
        sawRecord = true;
        std::span<uint8_t> record = recordAt(offset, rest, scratch);
        if (record.empty())
            return RecordStep::Record;
        ParsedRecord r = parseRecord(record);
        if (mftNameCheck_ && r.named && startsWith(r.name, "$MF")) {
            report(kNtfsMftFound);
            std::vector<ClusterRun> runs = mftRunsOf(record);
            report(kNtfsMftRunRead);
            if (!runs.empty()) {
                mftRuns_ = std::move(runs);
                mftLocated_ = true;
                found = true;
                return RecordStep::Finish;
            }
        }
        return RecordStep::Record;
    });
    // A volume without a single record is no NTFS at all and simply shows nothing; one
    // with records but no usable $MFT among them needs Deep mode.
    return found || !sawRecord;
}

// One entry per MFT slot along the MFT's runs, with the slot's place on the volume; the
// slots are read and parsed by ParseAllRecords().
void ntfs::EnumerateMftRecords() {
    if (!mftLocated_ || stopping())
        return;
    if (clusterSize_ == 0)
        clusterSize_ = kDefaultClusterSize;

    // The MFT is the concatenation of its runs, cut into records; slot k is record k, so
    // that a parent reference can be used as an index. It cannot hold more records than
    // the volume has room for.
    const uint64_t rs = recordSize_;
    uint64_t cap = scanLimit(volumeBytes_) / rs;
    cap = std::min(cap == 0 ? kMaxMftRecords : cap, kMaxMftRecords);
    uint64_t mftBytes = 0;
    for (const ClusterRun& run : mftRuns_) {
        uint64_t bytes = saturatingMul(run.clusterCount, clusterSize_);
        mftBytes = bytes > UINT64_MAX - mftBytes ? UINT64_MAX : mftBytes + bytes;
    }
    const uint64_t slots = std::min(cap, mftBytes / rs + 1);
    entries_.reserve(static_cast<size_t>(slots) + 1);
    slotState_.reserve(static_cast<size_t>(slots) + 1);

    uint64_t streamPos = 0;  // bytes of the MFT before the current run
    for (const ClusterRun& run : mftRuns_) {
        report(kNtfsMftRun, static_cast<uint64_t>(run.startCluster));
        if (stopping())
            return;
        uint64_t runBytes = saturatingMul(run.clusterCount, clusterSize_);
        uint64_t firstSlot = (streamPos + rs - 1) / rs;
        uint64_t runEnd = runBytes > UINT64_MAX - streamPos ? UINT64_MAX : streamPos + runBytes;
        uint64_t diskStart = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(run.startCluster), clusterSize_,
                                   &diskStart))
            break;
        for (uint64_t slot = firstSlot; slot * rs < runEnd && entries_.size() < cap; ++slot) {
            Entry e;
            e.parent = kNoParent;
            if (run.sparse) {
                // No clusters behind this slot: kept so that the numbering holds.
                e.flags = kEntryInvalid;
            } else {
                e.locator = diskStart + (slot * rs - streamPos);
            }
            entries_.add(std::move(e));
            slotState_.push_back(0);
        }
        streamPos = runEnd;
        if (entries_.size() >= cap)
            break;
    }
}

void ntfs::ParseAllRecords() {
    const uint64_t n = entries_.size();
    if (n == 0 || stopping())
        return;
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(n));
    const uint64_t rs = recordSize_;
    // The per-record status is shown a few times a second, and for the last record.
    StatusThrottle throttle;
    std::vector<uint8_t> batch;
    uint64_t batchStart = 0;  // first slot held in `batch`
    uint64_t batchCount = 0;
    std::vector<ByteRange> batchLost;  // the batch's bytes that could not be read
    for (uint64_t i = 0; i < n; ++i) {
        if (throttle.due() || i + 1 == n) {
            report(kNtfsRecord, i);
            if (reporter_)
                reporter_->setProgressPosition(static_cast<uint32_t>(i));
        }
        if (entries_.at(i).flags & kEntryInvalid)
            continue;
        if (i >= batchStart + batchCount) {
            // Read this slot and those that follow it contiguously on disk at once.
            const uint64_t first = entries_.at(i).locator;
            uint64_t count = 1;
            while (i + count < n && count < kMftBatchBytes / rs &&
                   !(entries_.at(i + count).flags & kEntryInvalid) &&
                   entries_.at(i + count).locator == first + count * rs)
                ++count;
            batch.assign(static_cast<size_t>(count * rs), 0);
            batchLost.clear();
            volume_.readAround(first, batch.data(), batch.size(), &batchLost);
            batchStart = i;
            batchCount = count;
        }
        if (i < batchStart + batchCount) {
            std::span<uint8_t> one(batch.data() + (i - batchStart) * rs, rs);
            // An unreadable sector costs only the records in it; $MFTMirr has the first four.
            if (!overlapsAny(batchLost, entries_.at(i).locator, rs) || readMirrorRecord(i, one)) {
                ApplyFixups(one);
                storeRecord(i, parseRecord(one));
            } else {
                ++unreadableRecords_;
                lostRecords_.push_back(i);
            }
        }
        if (stopping())
            break;
    }
}

// Sizes that need extension records, once every slot is known.
void ntfs::finishSizes() {
    for (EntryId id = 0; id < slotState_.size(); ++id) {
        if ((slotState_[id] & (kSlotListSize | kSlotNamed)) != (kSlotListSize | kSlotNamed))
            continue;
        if (stopping())
            return;
        LoadedRecord record = LoadRecord(id);
        if (!record.valid)
            continue;
        const FileData data = resolveData(record);
        Entry& e = entries_.at(id);
        e.size = dataBytes(data);
        if (e.isDeleted())
            markOverwritten(e, std::min(e.size, reusedBytes(data)));
    }
}

}  // namespace lazarine
