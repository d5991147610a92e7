// Extraction: a record's unnamed $DATA copied into a sink, resident, through its run list
// (sparse runs as holes), LZNT1-compressed, or gathered from extension records named by an
// $ATTRIBUTE_LIST. The scan measures a file with the same code, so that the size it lists
// is the number of bytes a save delivers.

#include <algorithm>
#include <cstring>
#include <new>

#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

namespace {
constexpr uint64_t kMaxUnitBytes = 4u << 20;    // larger compression units are not real
constexpr size_t kMaxAttributeList = 4u << 20;  // a non-resident $ATTRIBUTE_LIST is read up to this
constexpr int kMaxNumberMatches = 16;           // Deep mode: copies of one record number tried

uint64_t saturatingClusters(const std::vector<ClusterRun>& runs) {
    uint64_t n = 0;
    for (const ClusterRun& r : runs)
        n = r.clusterCount > UINT64_MAX - n ? UINT64_MAX : n + r.clusterCount;
    return n;
}
}  // namespace

bool ntfs::readClusters(int64_t cluster, uint64_t count, uint8_t* into) {
    uint64_t at = 0;
    uint64_t bytes = 0;
    if (cluster < 0 || __builtin_mul_overflow(static_cast<uint64_t>(cluster), clusterSize_, &at) ||
        __builtin_mul_overflow(count, clusterSize_, &bytes))
        return false;
    return volume_.readExact(at, into, static_cast<size_t>(bytes));
}

// A file cannot keep more clusters on disk than the volume has: runs past that (the same
// clusters listed over and over) are cut, so that a damaged run list cannot fill the
// output disk.
void ntfs::clampRuns(std::vector<ClusterRun>& runs) const {
    const uint64_t limit = volumeClusters();
    if (limit == 0)
        return;
    uint64_t onDisk = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].sparse)
            continue;
        if (runs[i].clusterCount > limit - onDisk) {
            runs[i].clusterCount = limit - onDisk;
            runs.resize(runs[i].clusterCount > 0 ? i + 1 : i);
            return;
        }
        onDisk += runs[i].clusterCount;
    }
}

std::vector<uint8_t> ntfs::readAttributeListBytes(const LoadedRecord& record,
                                                  const AttributeHeader& list) {
    if (!list.nonResident) {
        auto c = list.content(record.span());
        return {c.begin(), c.end()};
    }
    // A long list lives in clusters of its own.
    auto runs = decodeRunList(list.runList(record.span()), {list.vcnCount(), volumeClusters()});
    uint64_t size = std::min<uint64_t>(
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(list.realSize, 0)),
                           saturatingMul(saturatingClusters(runs), clusterSize_)),
        kMaxAttributeList);
    std::vector<uint8_t> out(static_cast<size_t>(size), 0);
    size_t pos = 0;
    std::vector<uint8_t> cluster(clusterSize_);
    for (const ClusterRun& r : runs) {
        for (uint64_t k = 0; k < r.clusterCount && pos < out.size(); ++k) {
            // An unreadable cluster reads as zeros, which end the list's walk.
            if (r.sparse ||
                !readClusters(r.startCluster + static_cast<int64_t>(k), 1, cluster.data()))
                std::fill(cluster.begin(), cluster.end(), 0);
            size_t n = std::min<size_t>(cluster.size(), out.size() - pos);
            std::memcpy(out.data() + pos, cluster.data(), n);
            pos += n;
        }
    }
    return out;
}

// The extension record `number` of the base record `baseNumber`, or an invalid record when
// it cannot be found or belongs to another file (a reused slot).
LoadedRecord ntfs::loadExtension(uint64_t number, uint64_t baseNumber) {
    auto belongs = [&](const LoadedRecord& r) {
        return r.valid && (r.header.baseRecord & kRecordNumberMask) == baseNumber;
    };
    if (!deepIds_) {
        if (number < entries_.size()) {
            LoadedRecord r = LoadRecord(number);
            if (belongs(r))
                return r;
        }
        return {};
    }
    // Deep mode: the records that state this number, first found first.
    auto it = std::lower_bound(deepNumbers_.begin(), deepNumbers_.end(),
                               std::pair<uint64_t, uint64_t>{number, 0});
    for (int tries = 0;
         it != deepNumbers_.end() && it->first == number && tries < kMaxNumberMatches;
         ++it, ++tries) {
        LoadedRecord r = loadAt(it->second);
        r.number = number;
        if (belongs(r))
            return r;
    }
    return {};
}

// Gathers the extents of the unnamed $DATA listed in the record's $ATTRIBUTE_LIST, in VCN
// order, from whichever records hold them (the base record included). False when the
// list names no usable extent.
bool ntfs::readExtents(const LoadedRecord& base, FileData& data) {
    std::vector<AttributeListEntry> entries = dataListEntries(base);
    if (entries.empty())
        return false;
    // A run maps at least one cluster, and sparse runs lie between runs on disk: no file
    // of this volume has more runs than this.
    const uint64_t clusters = volumeClusters();
    const uint64_t runBudget = clusters == 0 ? (uint64_t{1} << 24) : 2 * clusters + 16;
    LoadedRecord holder;
    bool holderLoaded = false;
    uint64_t nextVcn = 0;
    bool any = false;
    for (const AttributeListEntry& e : entries) {
        if (data.runs.size() > runBudget)
            break;
        const LoadedRecord* rec = &base;
        if (e.recordNumber != base.number) {
            if (!holderLoaded || holder.number != e.recordNumber) {
                holder = loadExtension(e.recordNumber, base.number);
                holder.number = e.recordNumber;
                holderLoaded = true;
            }
            if (!holder.valid)
                continue;
            rec = &holder;
        }
        for (const AttributeHeader& a : rec->attributes) {
            if (a.type != kAttrData || a.nameLength != 0)
                continue;
            if (!a.nonResident) {
                if (e.startVcn == 0 && !any) {
                    auto c = a.content(rec->span());
                    data.kind = FileData::Kind::Resident;
                    data.resident.assign(c.begin(), c.end());
                    return true;
                }
                continue;
            }
            if (static_cast<uint64_t>(a.firstVcn) != e.startVcn || a.firstVcn < 0)
                continue;
            const uint64_t first = static_cast<uint64_t>(a.firstVcn);
            if (first < nextVcn)
                break;  // listed twice, or overlapping: already have it
            if (first > nextVcn)
                data.runs.push_back({0, first - nextVcn, true});  // a gap reads as zeros
            auto runs = decodeRunList(a.runList(rec->span()), {a.vcnCount(), volumeClusters()});
            data.runs.insert(data.runs.end(), runs.begin(), runs.end());
            nextVcn = first + a.vcnCount();
            if (first == 0) {
                // Sizes and the compression unit are kept in the first extent only.
                data.realSize = static_cast<uint64_t>(std::max<int64_t>(a.realSize, 0));
                data.realSizeKnown = true;
                data.compressed = (a.flags & kAttrFlagCompressionMask) != 0;
                data.unitClusters = a.compressionUnit < 16 ? 1u << a.compressionUnit : 0;
            }
            any = true;
            break;
        }
    }
    if (!any)
        return false;
    data.kind = FileData::Kind::NonResident;
    clampRuns(data.runs);
    if (!data.realSizeKnown)
        data.realSize = saturatingMul(saturatingClusters(data.runs), clusterSize_);
    return true;
}

ntfs::FileData ntfs::directData(std::span<const uint8_t> bytes,
                                const std::vector<AttributeHeader>& attributes) const {
    FileData data;
    for (const AttributeHeader& a : attributes) {
        // Only the unnamed stream is the file's data; named streams (such as a
        // download-zone marker) are not.
        if (a.type != kAttrData || a.nameLength != 0)
            continue;
        if (!a.nonResident) {
            // The content is taken from the fixed-up record, so bytes 510-511 of each
            // sector are the file's own.
            auto c = a.content(bytes);
            data.kind = FileData::Kind::Resident;
            data.resident.assign(c.begin(), c.end());
            continue;  // a later resident $DATA replaces the description
        }
        data.kind = FileData::Kind::NonResident;
        data.runs = decodeRunList(a.runList(bytes), {a.vcnCount(), volumeClusters()});
        clampRuns(data.runs);
        data.realSize = static_cast<uint64_t>(std::max<int64_t>(a.realSize, 0));
        data.realSizeKnown = true;
        // Any compression bit selects the LZNT1 path, also for a sparse compressed file.
        data.compressed = (a.flags & kAttrFlagCompressionMask) != 0;
        data.unitClusters = a.compressionUnit < 16 ? 1u << a.compressionUnit : 0;
        break;
    }
    return data;
}

ntfs::FileData ntfs::resolveData(const LoadedRecord& record) {
    if (record.attributeList && record.number != kUnknownRecord) {
        FileData data;
        if (readExtents(record, data))
            return data;
    }
    return directData(record.span(), record.attributes);
}

bool ntfs::decodesUnits(const FileData& data) const {
    return data.compressed && data.unitClusters > 0 &&
           saturatingMul(data.unitClusters, clusterSize_) <= kMaxUnitBytes;
}

// The bytes a save delivers: the real size, but no more than the runs map (the rest of a
// damaged file is unknown, not zeros).
uint64_t ntfs::dataBytes(const FileData& data) const {
    switch (data.kind) {
        case FileData::Kind::None:
            return 0;
        case FileData::Kind::Resident:
            return data.resident.size();
        case FileData::Kind::NonResident:
            break;
    }
    uint64_t clusters = saturatingClusters(data.runs);
    if (decodesUnits(data)) {
        // A unit cut short by the run list's end is completed with unallocated clusters.
        const uint64_t units = clusters / data.unitClusters + (clusters % data.unitClusters != 0);
        clusters = saturatingMul(units, data.unitClusters);
    }
    return std::min(data.realSize, saturatingMul(clusters, clusterSize_));
}

void ntfs::describeRuns(const FileData& data, FileExtents& out, bool deleted) const {
    for (const ClusterRun& r : data.runs) {
        if (out.full())
            break;
        const uint64_t bytes = saturatingMul(r.clusterCount, clusterSize_);
        if (r.sparse) {
            out.hole(bytes);
            continue;
        }
        uint64_t at = 0;
        // A run before the volume or beyond any offset cannot be read: its bytes are lost.
        if (r.startCluster < 0 ||
            __builtin_mul_overflow(static_cast<uint64_t>(r.startCluster), clusterSize_, &at)) {
            out.lost(bytes);
            continue;
        }
        if (!deleted || clustersInUse(r.startCluster, r.clusterCount) == 0) {
            out.stored(at, bytes);
            continue;
        }
        // Pieces of the run alternate between clusters still free (this file's bytes) and
        // clusters in use (another file's now: lost).
        for (uint64_t k = 0; k < r.clusterCount && !out.full();) {
            const bool taken = clusterInUse(r.startCluster + static_cast<int64_t>(k));
            uint64_t len = 1;
            while (k + len < r.clusterCount && len < (64u << 20) / clusterSize_ &&
                   clusterInUse(r.startCluster + static_cast<int64_t>(k + len)) == taken)
                ++len;
            const uint64_t pieceBytes = len * clusterSize_;
            if (taken)
                out.lost(pieceBytes);
            else
                out.stored(at + k * clusterSize_, pieceBytes);
            k += len;
        }
    }
}

// The volume's cluster bitmap: the unnamed $DATA of record 6, as many bytes as the
// volume's clusters need, and no more than any volume this reader handles could.
void ntfs::loadClusterBitmap() {
    constexpr EntryId kBitmapRecord = 6;
    constexpr uint64_t kMaxBitmapBytes = 256ull << 20;  // 8 TiB of 512-byte clusters
    clusterBitmap_.clear();
    const uint64_t need = (volumeClusters() + 7) / 8;
    if (need == 0 || need > kMaxBitmapBytes || !entries_.contains(kBitmapRecord))
        return;
    LoadedRecord record = LoadRecord(kBitmapRecord);
    if (!record.valid || parseRecord(record.span()).name != "$Bitmap")
        return;
    const FileData data = resolveData(record);
    std::vector<uint8_t> bits(static_cast<size_t>(need), 0);
    if (data.kind == FileData::Kind::Resident) {
        std::copy_n(data.resident.begin(), std::min<size_t>(data.resident.size(), bits.size()),
                    bits.begin());
    } else if (data.kind == FileData::Kind::NonResident && !data.compressed) {
        uint64_t pos = 0;
        for (const ClusterRun& r : data.runs) {
            if (pos >= need || stopping())
                break;
            const uint64_t n = std::min(saturatingMul(r.clusterCount, clusterSize_), need - pos);
            uint64_t at = 0;
            // Bytes that cannot be read stay zero: their clusters count as free.
            if (!r.sparse && r.startCluster >= 0 &&
                !__builtin_mul_overflow(static_cast<uint64_t>(r.startCluster), clusterSize_, &at))
                volume_.readAround(at, bits.data() + pos, static_cast<size_t>(n));
            pos += n;
        }
    } else {
        return;
    }
    clusterBitmap_ = std::move(bits);
}

bool ntfs::clusterInUse(int64_t cluster) const {
    if (cluster < 0)
        return false;
    const uint64_t c = static_cast<uint64_t>(cluster);
    return c / 8 < clusterBitmap_.size() &&
           (clusterBitmap_[static_cast<size_t>(c / 8)] >> (c % 8) & 1) != 0;
}

// How many of `count` clusters from `start` the bitmap marks in use; whole bytes at once.
uint64_t ntfs::clustersInUse(int64_t start, uint64_t count) const {
    if (start < 0 || clusterBitmap_.empty())
        return 0;
    const uint64_t first = static_cast<uint64_t>(start);
    const uint64_t end = std::min(count > UINT64_MAX - first ? UINT64_MAX : first + count,
                                  uint64_t{clusterBitmap_.size()} * 8);
    uint64_t used = 0;
    for (uint64_t c = first; c < end;) {
        if (c % 8 == 0 && end - c >= 8) {
            used += static_cast<uint64_t>(
                __builtin_popcount(clusterBitmap_[static_cast<size_t>(c / 8)]));
            c += 8;
        } else {
            used += clusterInUse(static_cast<int64_t>(c)) ? 1 : 0;
            ++c;
        }
    }
    return used;
}

// The bytes of a deleted file that lie in clusters now in use.
uint64_t ntfs::reusedBytes(const FileData& data) const {
    if (data.kind != FileData::Kind::NonResident || clusterBitmap_.empty())
        return 0;
    uint64_t clusters = 0;
    for (const ClusterRun& r : data.runs)
        if (!r.sparse)
            clusters += clustersInUse(r.startCluster, r.clusterCount);
    return saturatingMul(clusters, clusterSize_);
}

// Compressed data comes in units of 2^n clusters: a unit without clusters on disk is all
// zeros (a hole in the output), a unit whose last cluster is on disk is stored as is, any
// other holds LZNT1 chunks in its allocated clusters.
void ntfs::describeCompressed(const FileData& data, FileExtents& out, bool deleted) const {
    const uint64_t unitClusters = data.unitClusters;
    const uint64_t unitBytes = unitClusters * clusterSize_;
    constexpr UnitDecoder kLznt1 = [](std::span<const uint8_t> in, std::span<uint8_t> unit) {
        DecompressUnit(in, unit);
    };
    std::vector<int64_t> lcns(unitClusters);  // -1 = no cluster on disk
    std::vector<UnitPiece> pieces;
    size_t runIndex = 0;
    uint64_t inRun = 0;
    while (!out.full()) {
        // The clusters of the next unit; a unit cut short by the run list's end is
        // completed with unallocated clusters.
        uint64_t filled = 0;
        while (filled < unitClusters && runIndex < data.runs.size()) {
            const ClusterRun& r = data.runs[runIndex];
            uint64_t n = std::min(unitClusters - filled, r.clusterCount - inRun);
            for (uint64_t k = 0; k < n; ++k)
                lcns[filled + k] = r.sparse ? -1 : r.startCluster + static_cast<int64_t>(inRun + k);
            filled += n;
            inRun += n;
            if (inRun == r.clusterCount) {
                ++runIndex;
                inRun = 0;
            }
        }
        if (filled == 0)
            break;
        std::fill(lcns.begin() + static_cast<ptrdiff_t>(filled), lcns.end(), -1);

        uint64_t used = 0;
        for (uint64_t k = unitClusters; k > 0; --k)
            if (lcns[k - 1] >= 0) {
                used = k;
                break;
            }
        if (used == 0) {
            out.hole(unitBytes);
            continue;
        }
        // A unit with clusters that another file holds now cannot be decoded: all of it is
        // lost (as is one the writer cannot read).
        bool lostUnit = false;
        for (uint64_t k = 0; k < used && deleted && !lostUnit; ++k)
            lostUnit = clusterInUse(lcns[k]);
        pieces.clear();
        for (uint64_t k = 0; k < used && !lostUnit;) {
            uint64_t len = 1;
            uint64_t at = 0;
            if (lcns[k] < 0) {
                pieces.push_back({0, clusterSize_, true});
            } else if (__builtin_mul_overflow(static_cast<uint64_t>(lcns[k]), clusterSize_, &at)) {
                lostUnit = true;
            } else {
                while (k + len < used && lcns[k + len] == lcns[k] + static_cast<int64_t>(len))
                    ++len;
                pieces.push_back({at, len * clusterSize_, false});
            }
            k += len;
        }
        if (lostUnit)
            out.lost(unitBytes);
        else
            out.compressed(pieces, unitBytes, kLznt1);
    }
}

bool ntfs::describeFile(EntryId id, FileExtents& out) {
    if (!isValid(id) || (entries_.at(id).flags & kEntryInvalid))
        return false;
    try {
        // A hard link's data is its file record's.
        LoadedRecord record = LoadRecord(entries_.dataSource(id));
        // Overwritten since the scan: not a record any more.
        if (!record.valid)
            return false;
        const bool deleted = !(record.header.flags & kRecordInUse);
        const FileData data = resolveData(record);
        switch (data.kind) {
            case FileData::Kind::None:  // no $DATA: an empty file
                break;
            case FileData::Kind::Resident:
                out.bytes(data.resident);
                break;
            case FileData::Kind::NonResident:
                if (decodesUnits(data))
                    describeCompressed(data, out, deleted);
                else
                    describeRuns(data, out, deleted);
                break;
        }
        // Data that ends before the size: the rest is not known.
        return out.finish(FileExtents::Tail::Missing);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ntfs::SaveEntry(EntryId id, DataSink& sink) {
    return saveDescribed(id, sink, volume_.end(), volume_.extentReader());
}

}  // namespace lazarine
