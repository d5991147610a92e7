// The Advanced scan of a damaged or re-formatted exFAT volume. Its first stage searches the
// volume for sectors where an exFAT FAT begins and for sectors where the cluster heap may
// begin; the scan takes the chosen FAT start, heap start and cluster size, reads the whole
// volume for entry sets, and rebuilds the tree from them: the root directory (the boot
// sector's when the choices are the boot sector's own, else the directory a volume label
// marks) and every folder reachable from it as in the standard scan; the folders and files
// found nowhere below it are listed under "ORPHAN ENTRY", each folder with what its
// directory still holds.

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "core/bytes.h"
#include "core/display_format.h"
#include "fs/exfat/exfat.h"
#include "fs/fat_family/fat_starts.h"
#include "fs/fat_family/loose_folders.h"

namespace lazarine {

namespace {

// The shifts offered after the boot sector's own: the large clusters first, then the rest
// from the smallest (4 KiB and 32 KiB are what formatting tools choose below 256 GiB).
constexpr int kOfferedShifts[] = {8, 9, 10, 11, 3, 6, 0, 1, 2, 4, 5, 7, 12, 13, 14, 15, 16};
// Clusters hold at most 32 MiB.
constexpr unsigned kMaxClusterBytesShift = 25;
// The most clusters a FAT entry can name before the bad and end marks.
constexpr uint64_t kMaxClusterCount = 0xFFFFFFF5u - 2;
// However many finds are asked for, a volume full of matching sectors must not fill memory.
constexpr size_t kMostFinds = 4096;
// The entry search reads this much at a time, keeps at most this many candidates and this
// many volume labels.
constexpr uint64_t kEntryScanChunk = 1 << 20;
constexpr size_t kMaxCandidates = size_t{1} << 22;
constexpr size_t kMaxRootMarkers = 1024;
// The bytes one entry set may take: the file entry and up to 18 secondary entries.
constexpr size_t kMaxSetBytes = (2 + kExfatMaxNameEntries) * kExfatEntryBytes;
// An up-case table holds at most 65,536 two-byte entries.
constexpr uint64_t kMaxUpcaseBytes = 128 * 1024;
// How many clusters apart a root directory and its up-case table are looked for, and how
// many root directories are tried.
constexpr int kRootTableSpan = 16;
constexpr size_t kMaxRootsTried = 8;
// A bound on the entries of one scan, whatever the volume's size.
constexpr size_t kMaxEntries = size_t{1} << 24;
// Bounds of the map that orders the folders found outside the tree.
constexpr uint64_t kMaxMappedRun = 4096;

unsigned clusterShiftOf(const ExfatGeometry& g) {
    unsigned shift = 0;
    while (shift < 32 && (g.bytesPerSector << shift) < g.clusterBytes)
        ++shift;
    return shift;
}

}  // namespace

std::vector<int> Fat64Class::offeredClusterShifts() const {
    std::vector<int> out;
    if (bootAccepted_)
        out.push_back(static_cast<int>(clusterShiftOf(bootGeometry_)));
    else if (!derivedLayouts_.empty())
        out.push_back(derivedLayouts_.front().shift);
    for (int shift : kOfferedShifts) {
        if (std::find(out.begin(), out.end(), shift) == out.end())
            out.push_back(shift);
    }
    return out;
}

namespace {

// The checksum an up-case table entry records: rotate right by one bit, add the byte.
uint32_t tableChecksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
    return sum;
}

// True when the bitmap length `bitmapBytes` has a bit for each cluster of `clusterBytes`
// from `heap` to `total` (the volume may end a little before the device does).
bool bitmapFits(uint64_t bitmapBytes, uint64_t heap, uint64_t clusterBytes, uint64_t total) {
    if (heap >= total || clusterBytes == 0)
        return false;
    const uint64_t expected = ((total - heap) / clusterBytes + 7) / 8;
    return expected > 0 && bitmapBytes <= expected && bitmapBytes + expected / 8 + 8 >= expected;
}

}  // namespace

std::optional<Fat64Class::DerivedLayout> Fat64Class::layoutFromRoot(
    uint64_t at, std::span<const uint8_t> slots) {
    // The bitmap and up-case table entries among the directory's first entries.
    const uint8_t* bitmap = nullptr;
    const uint8_t* upcase = nullptr;
    for (size_t s = 0; s + kExfatEntryBytes <= slots.size() && s < 8 * kExfatEntryBytes;
         s += kExfatEntryBytes) {
        const uint8_t type = slots[s];
        if (type < 0x80)
            break;
        if (type == kExfatBitmapType && !bitmap)
            bitmap = &slots[s];
        if (type == 0x82 && !upcase)
            upcase = &slots[s];
    }
    if (!bitmap || !upcase)
        return std::nullopt;
    const uint64_t bitmapBytes = le64(bitmap + 24);
    const uint32_t tableSum = le32(upcase + 4);
    const uint32_t tableCluster = le32(upcase + 20);
    const uint64_t tableBytes = le64(upcase + 24);
    if (tableCluster < 2 || tableBytes < 2 || tableBytes > kMaxUpcaseBytes || tableSum == 0)
        return std::nullopt;
    const uint64_t total = volume_.knownBytes();
    std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
    // The table lies a few clusters before (or after) the root directory; each cluster size
    // whose heap the bitmap's length fits is tried, and the table's checksum decides.
    for (unsigned shift = 0; shift + 9 <= kMaxClusterBytesShift; ++shift) {
        const uint64_t cb = uint64_t{512} << shift;
        for (int k = -kRootTableSpan; k <= kRootTableSpan; ++k) {
            if (k == 0)
                continue;
            const uint64_t distance = static_cast<uint64_t>(k < 0 ? -k : k) * cb;
            if (k > 0 && distance > at)
                continue;
            const uint64_t tableAt = k > 0 ? at - distance : at + distance;
            const uint64_t before = uint64_t{tableCluster - 2} * cb;
            if (before > tableAt)
                continue;
            const uint64_t heap = tableAt - before;
            if (!bitmapFits(bitmapBytes, heap, cb, total))
                continue;
            if (!volume_.readExact(tableAt, table.data(), table.size()))
                continue;
            if (tableChecksum(table.data(), table.size()) == tableSum)
                return DerivedLayout{heap, static_cast<int>(shift)};
        }
    }
    return std::nullopt;
}

std::vector<int64_t> Fat64Class::FindHeapStarts(int maxFinds) {
    const size_t wanted = maxFinds <= 0 ? 3 : std::min(static_cast<size_t>(maxFinds), kMostFinds);
    std::vector<int64_t> finds;
    derivedLayouts_.clear();
    const uint64_t total = volume_.knownBytes();
    if (total == 0)
        return finds;
    size_t rootsTried = 0;
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(kFatSearchChunkBytes, total)));
    // The search goes on past the finds wanted until a root directory gave its layout.
    for (uint64_t pos = 0; pos < total; pos += kFatSearchChunkBytes) {
        if (stopping())
            break;
        if (finds.size() >= wanted && (!derivedLayouts_.empty() || rootsTried >= kMaxRootsTried))
            break;
        const size_t want = static_cast<size_t>(std::min(kFatSearchChunkBytes, total - pos));
        const size_t got = volume_.read(pos, chunk.data(), want);
        for (size_t s = 0; s + kSectorSize <= got; s += kSectorSize) {
            const uint8_t* p = chunk.data() + s;
            if (finds.size() < wanted && std::all_of(p, p + 8, [](uint8_t b) { return b == 0xFF; }))
                finds.push_back(static_cast<int64_t>(pos + s));
            // A root directory begins with the label, bitmap or up-case table entry.
            if (derivedLayouts_.empty() && rootsTried < kMaxRootsTried &&
                (p[0] == 0x83 || p[0] == kExfatBitmapType || p[0] == 0x82)) {
                const auto slots = std::span<const uint8_t>(p, kSectorSize);
                bool hasTable = false;
                for (size_t t = 0; t < 8 * kExfatEntryBytes; t += kExfatEntryBytes)
                    hasTable |= p[t] == 0x82;
                if (!hasTable)
                    continue;
                ++rootsTried;
                if (std::optional<DerivedLayout> layout = layoutFromRoot(pos + s, slots))
                    derivedLayouts_.push_back(*layout);
            }
        }
    }
    // A heap a root directory's up-case table places comes before the guesses.
    for (auto it = derivedLayouts_.rbegin(); it != derivedLayouts_.rend(); ++it) {
        const auto heap = static_cast<int64_t>(it->heap);
        std::erase(finds, heap);
        finds.insert(finds.begin(), heap);
    }
    return finds;
}

std::optional<AdvancedCandidates> Fat64Class::searchCandidates(const ScanRequest& request,
                                                               Reporter& reporter,
                                                               JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    bootAccepted_ = CheckBootSector();
    if (bootAccepted_)
        bootGeometry_ = geometry_;
    report(kExfatFindingEntries);
    fatStartList_ =
        FindFatStarts(volume_, volume_.knownBytes(), request.maxCandidates, 64, reporter, control);
    heapStartList_ = FindHeapStarts(request.maxCandidates);
    if (bootAccepted_) {
        // The boot sector's heap comes first, and once.
        const auto bootHeap = static_cast<int64_t>(bootGeometry_.heapOffset);
        std::erase(heapStartList_, bootHeap);
        heapStartList_.insert(heapStartList_.begin(), bootHeap);
    }
    candidatesSearched_ = true;

    AdvancedCandidates out;
    for (size_t i = 0; i < fatStartList_.size(); ++i)
        out.entries.push_back(printfText("FAT64_ENTRY:%d", static_cast<int>(i)));
    for (size_t i = 0; i < heapStartList_.size(); ++i)
        out.startEntries.push_back(printfText("HEAP_OFFSET_ENTRY:%d", static_cast<int>(i)));
    out.clusterShifts = offeredClusterShifts();
    for (int shift : out.clusterShifts)
        out.sectorsPerCluster.push_back(1 << shift);
    out.entryKind = "FAT64";
    return out;
}

bool Fat64Class::SetGeometryFromChoice(const ScanRequest& request) {
    const uint64_t total = volume_.knownBytes();
    ExfatGeometry g;
    // Sectors of the boot sector's size when it was accepted, else of 512 bytes.
    g.bytesPerSector = bootAccepted_ ? bootGeometry_.bytesPerSector : 512;
    unsigned sectorShift = 9;
    while ((1u << sectorShift) < g.bytesPerSector)
        ++sectorShift;

    // The cluster size: the shift chosen, else a sectors-per-cluster value chosen, else the
    // boot sector's, else the first offered.
    int shift = -1;
    if (request.option(kExfatClusterShiftOption) >= 0) {
        shift = request.option(kExfatClusterShiftOption);
    } else if (request.sectorsPerCluster > 0 &&
               (request.sectorsPerCluster & (request.sectorsPerCluster - 1)) == 0) {
        shift = 0;
        while ((1 << shift) < request.sectorsPerCluster)
            ++shift;
    } else {
        shift = offeredClusterShifts().front();
    }
    if (shift < 0 || sectorShift + static_cast<unsigned>(shift) > kMaxClusterBytesShift)
        return false;
    g.clusterBytes = g.bytesPerSector << shift;

    // The heap start chosen; without finds, the boot sector's.
    const int heap = request.option(kExfatHeapCandidateOption);
    if (heap >= 0 && static_cast<size_t>(heap) < heapStartList_.size())
        g.heapOffset = static_cast<uint64_t>(heapStartList_[heap]);
    else if (heapStartList_.empty() && bootAccepted_)
        g.heapOffset = bootGeometry_.heapOffset;
    else
        return false;
    if (g.heapOffset == 0 || g.heapOffset >= total)
        return false;

    // The FAT start chosen; without finds, the boot sector's; without either, no FAT (every
    // file is then read as the run of clusters from its first one).
    bool haveFat = true;
    if (request.candidate >= 0 && static_cast<size_t>(request.candidate) < fatStartList_.size())
        g.fatOffset = static_cast<uint64_t>(fatStartList_[request.candidate]);
    else if (fatStartList_.empty() && bootAccepted_)
        g.fatOffset = bootGeometry_.fatOffset;
    else if (fatStartList_.empty())
        haveFat = false;
    else
        return false;

    g.volumeBytes = total;
    g.clusterCount =
        static_cast<uint32_t>(std::min((total - g.heapOffset) / g.clusterBytes, kMaxClusterCount));
    if (g.clusterCount == 0)
        return false;
    if (haveFat && g.fatOffset < total) {
        uint64_t fatBytes = (uint64_t{g.clusterCount} + 2) * 4;
        // A FAT in front of the heap ends where the heap begins.
        if (g.fatOffset < g.heapOffset)
            fatBytes = std::min(fatBytes, g.heapOffset - g.fatOffset);
        g.fatBytes = std::min(fatBytes, total - g.fatOffset);
    } else {
        g.fatOffset = 0;
        g.fatBytes = 0;
    }
    const bool bootLayout = bootAccepted_ && g.heapOffset == bootGeometry_.heapOffset &&
                            g.clusterBytes == bootGeometry_.clusterBytes &&
                            g.fatOffset == bootGeometry_.fatOffset;
    // The boot sector's own layout keeps its root directory and bitmap; any other reading
    // trusts neither, and reads every file on past the end of its chain.
    g.rootCluster = bootLayout ? bootGeometry_.rootCluster : 0;
    if (bootLayout)
        g.clusterCount = std::min(g.clusterCount, bootGeometry_.clusterCount);
    bitmapTrusted_ = bootLayout;
    readOnPastChain_ = !bootLayout;
    geometry_ = g;
    fat_.bind(&volume_, FatType::ExFat, g.fatOffset, g.fatBytes);
    bitmap_.clear();
    visitedDirClusters_.clear();
    maxEntries_ =
        static_cast<size_t>(std::min<uint64_t>(total / kExfatEntryBytes + 2, kMaxEntries));
    return true;
}

std::vector<ExfatCandidate> Fat64Class::ScanForEntrySets() {
    std::vector<ExfatCandidate> found;
    rootMarkers_.clear();
    const uint64_t total = volume_.knownBytes();
    if (total == 0)
        return found;
    if (reporter_)
        reporter_->setProgressRange(0, 1000);
    const size_t most = std::min(kMaxCandidates, maxEntries_);
    StatusThrottle throttle;
    size_t shown = 0;
    auto showCount = [&] {
        report(kExfatEntriesFound, found.size());
        shown = found.size();
    };
    // Each chunk is read with the bytes a set starting in its last slot may need.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(kEntryScanChunk, total)) +
                               kMaxSetBytes);
    for (uint64_t offset = 0; offset < total && found.size() < most; offset += kEntryScanChunk) {
        if (stopping())
            break;
        if (reporter_)
            reporter_->setProgressPosition(static_cast<uint32_t>(
                static_cast<double>(offset) / static_cast<double>(total) * 1000));
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(kEntryScanChunk + kMaxSetBytes, total - offset));
        const size_t got = volume_.read(offset, chunk.data(), want);
        const size_t slotsEnd = std::min<size_t>(got, kEntryScanChunk);
        const std::span<const uint8_t> bytes(chunk.data(), got);
        for (size_t s = 0; s + kExfatEntryBytes <= slotsEnd; s += kExfatEntryBytes) {
            const uint8_t type = chunk[s];
            if (type == 0x83) {
                if (rootMarkers_.size() < kMaxRootMarkers && looksLikeVolumeLabel(bytes.subspan(s)))
                    rootMarkers_.push_back(offset + s);
                continue;
            }
            if ((type & 0x7F) != (kExfatFileType & 0x7F))
                continue;
            const std::span<const uint8_t> slots = bytes.subspan(s);
            if (!looksLikeEntrySet(slots))
                continue;
            if (found.size() >= most)
                break;
            const uint8_t* st = slots.data() + kExfatEntryBytes;
            ExfatCandidate c;
            c.offset = offset + s;
            c.firstCluster = le32(st + 20);
            c.dataLength = le64(st + 24);
            c.folder = (le16(slots.data() + 4) & kExfatAttrDirectory) != 0;
            c.contiguous = (st[1] & 0x02) != 0;
            found.push_back(c);
            if (throttle.due())
                showCount();
        }
    }
    if (shown != found.size())
        showCount();
    if (reporter_)
        reporter_->setProgressPosition(1000);
    return found;
}

bool Fat64Class::candidateRead(const ExfatCandidate& c) const {
    // A candidate inside a cluster read as a directory became an entry of that directory.
    const ExfatGeometry& g = geometry_;
    if (c.offset < g.heapOffset || visitedDirClusters_.empty())
        return false;
    const uint64_t cluster = (c.offset - g.heapOffset) / g.clusterBytes + 2;
    return g.isDataCluster(cluster) && visitedDirClusters_[cluster];
}

std::vector<size_t> Fat64Class::looseFolderOrder(const std::vector<ExfatCandidate>& found) {
    // A folder's directory is taken as the run its data length covers, or as its chain.
    const ExfatGeometry& g = geometry_;
    std::vector<LooseCandidate> loose(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const ExfatCandidate& c = found[i];
        const uint64_t run = std::min<uint64_t>(
            std::max<uint64_t>((c.dataLength + g.clusterBytes - 1) / g.clusterBytes, 1),
            kMaxMappedRun);
        loose[i] = {c.offset, c.firstCluster, c.folder && !candidateRead(c) ? run : 0};
    }
    const ClusterLayout layout{g.heapOffset, g.clusterBytes, g.clusterCount + 1};
    return lazarine::looseFolderOrder(loose, layout, [&](size_t i, uint32_t cluster) {
        if (found[i].contiguous)
            return cluster + 1;
        const uint32_t next = fat_.entry(cluster);
        return g.isDataCluster(next) ? next : cluster + 1;
    });
}

void Fat64Class::recordLoose(const ExfatCandidate& c) {
    if (entries_.size() >= maxEntries_)
        return;
    std::array<uint8_t, kMaxSetBytes> bytes{};
    const size_t got = volume_.read(c.offset, bytes.data(), bytes.size());
    std::optional<ExfatEntrySet> set = decodeExfatEntrySet(
        std::span<const uint8_t>(bytes.data(), got / kExfatEntryBytes * kExfatEntryBytes));
    if (!set)
        return;
    Entry e;
    describeSet(*set, *orphanFolder_, e);
    const ExfatData data = dataOf(e);
    const bool folder = e.isFolder();
    const uint64_t dataLength = set->dataLength;
    const EntryId id = entries_.add(std::move(e));
    if (!folder || !geometry_.isDataCluster(data.firstCluster))
        return;
    liveFolders_.push_back({id, data, dataLength});
    readPendingFolders();
}

bool Fat64Class::rootFitsGeometry(uint64_t at) {
    // A root directory holds the allocation bitmap's entry; the bitmap has a bit for each
    // cluster, so its length tells whether the volume had clusters of the size chosen. A
    // volume formatted since with another cluster size has its root elsewhere, and the
    // label of a root written with this size fits.
    const ExfatGeometry& g = geometry_;
    std::vector<uint8_t> bytes(std::min<size_t>(g.clusterBytes, 4096), 0);
    const size_t got = volume_.read(at, bytes.data(), bytes.size());
    const uint64_t expected = (uint64_t{g.clusterCount} + 7) / 8;
    for (size_t s = 0; s + kExfatEntryBytes <= got; s += kExfatEntryBytes) {
        if (bytes[s] == kExfatEndOfDirectory)
            break;
        if (bytes[s] != kExfatBitmapType)
            continue;
        const uint64_t length = le64(&bytes[s + 24]);
        // The heap chosen may run on past the volume's own clusters to the device's end.
        return length <= expected && length + expected / 8 + 8 >= expected;
    }
    return false;
}

void Fat64Class::RebuildFromCandidates(std::vector<ExfatCandidate>& found) {
    startRebuild(kExfatOrphanEntryName, false);
    liveFolders_.clear();
    deletedFolders_.clear();

    // The root directory: the boot sector's, else the first directory a volume label
    // begins under the chosen geometry.
    const ExfatGeometry& g = geometry_;
    uint32_t root = g.rootCluster;
    if (!g.isDataCluster(root)) {
        for (uint64_t at : rootMarkers_) {
            if (stopping())
                break;
            if (at < g.heapOffset || (at - g.heapOffset) % g.clusterBytes != 0)
                continue;
            const uint64_t cluster = (at - g.heapOffset) / g.clusterBytes + 2;
            if (!g.isDataCluster(cluster) || !rootFitsGeometry(at))
                continue;
            root = static_cast<uint32_t>(cluster);
            break;
        }
    }
    if (g.isDataCluster(root)) {
        ExfatData rootData;
        rootData.firstCluster = root;
        // The root directory has no stream entry: its length is its chain's.
        std::vector<uint8_t> bytes = readDirectory(rootData, uint64_t{256} << 20);
        parseDirectory(kRootEntry, bytes, true);
        bytes = {};
        readPendingFolders();
    }
    recordLooseFinds(
        found, [this](const std::vector<ExfatCandidate>& f) { return looseFolderOrder(f); },
        [this](const ExfatCandidate& c) { return candidateRead(c); },
        [](const ExfatCandidate& c) { return !c.folder; },
        [this](const ExfatCandidate& c) { recordLoose(c); });
    liveFolders_ = {};
    deletedFolders_ = {};
}

bool Fat64Class::scanAdvanced(const ScanRequest& request) {
    // The search runs first when the advanced input page did not run it on this object.
    if (!candidatesSearched_) {
        searchCandidates(request, *reporter_, *control_);
    } else {
        bootAccepted_ = CheckBootSector();
        if (bootAccepted_)
            bootGeometry_ = geometry_;
    }
    // Without a heap to place clusters in nothing can be read: the tree stays empty.
    if (!SetGeometryFromChoice(request))
        return true;
    std::vector<ExfatCandidate> found = ScanForEntrySets();
    const ListingFound listing(*this);
    report(kExfatLinking);
    RebuildFromCandidates(found);
    found = {};
    visitedDirClusters_ = {};
    LinkEntries();
    BuildRootItems();
    return true;
}

}  // namespace lazarine
