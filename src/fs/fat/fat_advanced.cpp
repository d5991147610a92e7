// The Advanced scan of a damaged or re-formatted FAT volume. Its first stage searches the
// volume for sectors where a FAT begins; the scan takes the layout from the chosen one (or
// from the boot sector, when the find is one of the FAT copies the boot sector describes),
// then reads the whole volume for slots that look like directory entries. The root
// directory and every folder reachable from it are read as in the standard scan; folders
// and files found nowhere below the root are listed under "ORPHAN ENTRY", each folder with
// what its directory still holds.

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "core/display_format.h"
#include "fs/fat/fat.h"
#include "fs/fat_family/loose_folders.h"

namespace lazarine {

namespace {

// Sectors per cluster offered after the boot sector's own value, in this order.
constexpr int kOffered16[] = {4, 8, 16, 2, 32, 64, 128};
constexpr int kOffered32[] = {2, 4, 16, 8};

// The largest FAT copies: 65,536 entries of 2 bytes; 2^28 entries of 4 bytes.
constexpr uint64_t kMaxFat16Bytes = 65536 * 2;
constexpr uint64_t kMaxFat32Bytes = (uint64_t{1} << 28) * 4;
// The cluster counts the entry widths allow; their top values are marks.
constexpr uint64_t kMaxClustersFat12 = 4084;
constexpr uint64_t kMaxClustersFat16 = 65524;
constexpr uint64_t kMaxClustersFat32 = 0x0FFFFFF5;
// Every FAT12/16 volume whose boot sector is lost is assumed to have had 512 root entries.
constexpr uint64_t kAssumedRootBytes = 512 * kDirEntryBytes;
// The entry search reads this much at a time and keeps at most this many candidates.
constexpr uint64_t kEntryScanChunk = 1 << 20;
constexpr size_t kMaxCandidates = size_t{1} << 22;
// Bounds of the map that orders the folders found outside the tree.
constexpr uint32_t kMaxMappedChain = 4096;
// How far around the expected place the root directory's volume label is looked for when
// the FAT size had to be estimated.
constexpr uint64_t kLabelWindow = 64 * 1024;

uint64_t fatEntriesIn(FatType type, uint64_t fatBytes) {
    return type == FatType::Fat12 ? fatBytes * 2 / 3 : fatBytes / fatEntryBytes(type);
}

uint64_t maxClusters(FatType type) {
    switch (type) {
        case FatType::Fat12:
            return kMaxClustersFat12;
        case FatType::Fat16:
            return kMaxClustersFat16;
        case FatType::Fat32:
        case FatType::ExFat:
            return kMaxClustersFat32;
    }
    return 0;
}

// FAT bytes that describe `clusters` clusters and the two reserved entries, in sectors.
uint64_t fatBytesFor(FatType type, uint64_t clusters) {
    uint64_t entries = clusters + 2;
    uint64_t bytes = type == FatType::Fat12   ? (entries * 3 + 1) / 2
                     : type == FatType::Fat16 ? entries * 2
                                              : entries * 4;
    return (bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
}

// The data clusters that fit between the data area's start and `volumeEnd`, no more than
// the FAT describes and the entry width allows.
void fitClusterCount(FatGeometry& g, uint64_t volumeEnd) {
    uint64_t clusters = g.clusterBytes != 0 && g.dataOffset < volumeEnd
                            ? (volumeEnd - g.dataOffset) / g.clusterBytes
                            : 0;
    uint64_t entries = fatEntriesIn(g.type, g.fatBytes);
    clusters = std::min({clusters, entries > 2 ? entries - 2 : 0, maxClusters(g.type)});
    g.clusterCount = static_cast<uint32_t>(clusters);
}

uint64_t distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

std::vector<int> FatParser::offeredSectorsPerCluster() const {
    std::vector<int> out;
    // A boot sector that still holds a valid parameter block names the cluster size the
    // volume was formatted with. A valid block's value is a power of two, and 1 is common
    // on small FAT32 volumes, so it is offered whether even or not.
    if (bootAccepted_ && boot_.sectorsPerCluster != 0)
        out.push_back(boot_.sectorsPerCluster);
    // Each value once: the boot sector's stays first and is not repeated from the list.
    auto offer = [&out](int value) {
        if (std::find(out.begin(), out.end(), value) == out.end())
            out.push_back(value);
    };
    if (fat32_)
        std::for_each(std::begin(kOffered32), std::end(kOffered32), offer);
    else
        std::for_each(std::begin(kOffered16), std::end(kOffered16), offer);
    return out;
}

std::optional<AdvancedCandidates> FatParser::searchCandidates(const ScanRequest& request,
                                                              Reporter& reporter,
                                                              JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    bootAccepted_ = CheckBootSector();
    const uint64_t searched = volume_.knownBytes();
    // The form of FAT start looked for. A FAT12 FAT's fourth byte belongs to cluster 2's
    // entry, so only three bytes are fixed; without a boot sector to tell the width, that
    // form is used wherever a FAT12 volume could be (its clusters hold 32 KiB at most).
    int bits = 32;
    if (!fat32_) {
        bool fat12 = bootAccepted_ ? geometry_.type == FatType::Fat12
                                   : searched <= kMaxClustersFat12 * 32 * 1024;
        bits = fat12 ? 12 : 16;
    }
    report(kFatFindingFats);
    fatStartList_ =
        FindFatStarts(volume_, searched, request.maxCandidates, bits, reporter, control);
    candidatesSearched_ = true;

    AdvancedCandidates out;
    const int n = static_cast<int>(fatStartList_.size());
    for (int i = 0; i < n; ++i)
        out.entries.push_back(printfText(fat32_ ? "FAT32_ENTRY:%d" : "FAT_ENTRY:%d", i));
    out.sectorsPerCluster = offeredSectorsPerCluster();
    out.entryKind = fat32_ ? "FAT32" : "FAT";
    out.noneFoundSentence = fat32_;
    return out;
}

std::optional<FatParser::AdvancedLayout> FatParser::GeometryFromFatStart(
    const ScanRequest& request) {
    std::optional<FatGeometry> boot =
        bootAccepted_ ? geometryFromBootSector(boot_) : std::optional<FatGeometry>{};
    // The cluster size: the user's choice, else the boot sector's, else the first offered.
    uint32_t clusterBytes = 0;
    if (request.sectorsPerCluster > 0 && request.sectorsPerCluster <= 255)
        clusterBytes = kSectorSize * static_cast<uint32_t>(request.sectorsPerCluster);
    else if (boot)
        clusterBytes = boot->clusterBytes;
    else
        clusterBytes = kSectorSize * static_cast<uint32_t>(offeredSectorsPerCluster().front());

    const bool chosen =
        request.candidate >= 0 && static_cast<size_t>(request.candidate) < fatStartList_.size();
    if (!chosen && (!fatStartList_.empty() || !boot))
        return std::nullopt;
    if (boot) {
        // A find at one of the FAT copies the boot sector describes (a quick format keeps
        // the layout): the boot sector's geometry, reading the copy chosen.
        for (unsigned k = 0; k < boot_.numberOfFats; ++k) {
            const uint64_t copy = boot->fatOffset + uint64_t{k} * boot->fatBytes;
            if (chosen && static_cast<uint64_t>(fatStartList_[request.candidate]) != copy)
                continue;
            AdvancedLayout layout;
            layout.geometry = *boot;
            layout.geometry.fatOffset = copy;
            layout.fatAreaBegin = boot->fatOffset;
            layout.fatAreaEnd = boot->fatOffset + uint64_t{boot_.numberOfFats} * boot->fatBytes;
            if (clusterBytes != boot->clusterBytes) {
                layout.geometry.clusterBytes = clusterBytes;
                fitClusterCount(layout.geometry,
                                uint64_t{boot_.totalSectors()} * boot_.bytesPerSector);
                if (layout.geometry.clusterCount == 0)
                    return std::nullopt;
            }
            return layout;
        }
    }
    if (!chosen)
        return std::nullopt;
    return layoutFromFinds(static_cast<size_t>(request.candidate), clusterBytes);
}

std::optional<FatParser::AdvancedLayout> FatParser::layoutFromFinds(size_t choice,
                                                                    uint32_t clusterBytes) {
    const uint64_t volume = volume_.knownBytes();
    const uint64_t start = static_cast<uint64_t>(fatStartList_[choice]);
    const uint64_t maxFat = fat32_ ? kMaxFat32Bytes : kMaxFat16Bytes;

    // Another copy of the same FAT: a find within a FAT's reach whose first sector holds
    // the same entries. Entries 0 and 1 are left out: their flag bits may differ.
    std::array<uint8_t, kSectorSize> first{};
    volume_.readExact(start, first.data(), first.size());
    auto isCopy = [&](int64_t at) {
        std::array<uint8_t, kSectorSize> other{};
        volume_.readExact(static_cast<uint64_t>(at), other.data(), other.size());
        return std::equal(first.begin() + 8, first.end(), other.begin() + 8);
    };
    uint64_t copyBytes = 0;
    uint64_t groupStart = start;
    for (size_t j = choice + 1; j < fatStartList_.size() && !copyBytes; ++j) {
        const uint64_t d = static_cast<uint64_t>(fatStartList_[j]) - start;
        if (d > maxFat)
            break;
        if (isCopy(fatStartList_[j]))
            copyBytes = d;
    }
    for (size_t j = choice; j-- > 0 && !copyBytes;) {
        const uint64_t d = start - static_cast<uint64_t>(fatStartList_[j]);
        if (d > maxFat)
            break;
        if (isCopy(fatStartList_[j])) {
            copyBytes = d;
            groupStart = static_cast<uint64_t>(fatStartList_[j]);
        }
    }

    FatGeometry g;
    g.type = fat32_ ? FatType::Fat32 : FatType::Fat16;
    g.clusterBytes = clusterBytes;
    g.fatOffset = start;
    const uint64_t rootBytes = fat32_ ? 0 : kAssumedRootBytes;
    uint64_t fatsEnd = 0;
    if (copyBytes != 0) {
        // The copies follow one another; count those the search found.
        unsigned copies = 2;
        for (size_t j = 0; j < fatStartList_.size(); ++j) {
            if (static_cast<uint64_t>(fatStartList_[j]) == groupStart + copies * copyBytes &&
                isCopy(fatStartList_[j]))
                ++copies;
        }
        g.fatBytes = copyBytes;
        fatsEnd = groupStart + copies * copyBytes;
    } else {
        // No second copy among the finds: a FAT just large enough for the clusters that
        // follow two copies of it (the usual number).
        uint64_t fatBytes = kSectorSize;
        for (int round = 0; round < 32; ++round) {
            const uint64_t dataStart = start + 2 * fatBytes + rootBytes;
            const uint64_t clusters = dataStart < volume ? (volume - dataStart) / clusterBytes : 0;
            if (!fat32_)
                g.type = clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
            const uint64_t need = std::min(fatBytesFor(g.type, clusters), maxFat);
            if (need == fatBytes)
                break;
            fatBytes = need;
        }
        g.fatBytes = fatBytes;
        fatsEnd = start + 2 * fatBytes;
    }
    if (fat32_) {
        g.rootCluster = bootAccepted_ && boot_.rootCluster >= 2 ? boot_.rootCluster : 2;
        g.dataOffset = fatsEnd;
    } else {
        g.rootOffset = fatsEnd;
        g.rootBytes = rootBytes;
        g.dataOffset = fatsEnd + rootBytes;
    }
    if (copyBytes == 0) {
        // An estimate may miss by the alignment a formatting tool added. The volume label,
        // the first entry of most root directories, tells where the root begins.
        const uint64_t rootShift = fat32_ ? uint64_t{g.rootCluster - 2} * clusterBytes : 0;
        const uint64_t expected = fat32_ ? g.dataOffset + rootShift : g.rootOffset;
        std::optional<uint64_t> label = findRootLabel(expected);
        if (label && *label > start + rootShift) {
            if (fat32_) {
                g.dataOffset = *label - rootShift;
            } else {
                g.rootOffset = *label;
                g.dataOffset = *label + rootBytes;
            }
            fatsEnd = std::min(fatsEnd, fat32_ ? g.dataOffset : g.rootOffset);
        }
    }
    if (!fat32_) {
        const uint64_t clusters =
            g.dataOffset < volume ? (volume - g.dataOffset) / clusterBytes : 0;
        g.type = clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
    }
    fitClusterCount(g, volume);
    if (g.clusterCount == 0)
        return std::nullopt;
    AdvancedLayout layout;
    layout.geometry = g;
    layout.fatAreaBegin = groupStart;
    layout.fatAreaEnd = fatsEnd;
    return layout;
}

std::optional<uint64_t> FatParser::findRootLabel(uint64_t expected) {
    const uint64_t from =
        (expected > kLabelWindow ? expected - kLabelWindow : 0) / kSectorSize * kSectorSize;
    std::vector<uint8_t> window(static_cast<size_t>(2 * kLabelWindow), 0);
    const size_t got = volume_.read(from, window.data(), window.size());
    std::optional<uint64_t> best;
    for (size_t s = 0; s + kDirEntryBytes <= got; s += kSectorSize) {
        std::span<const uint8_t> slot(window.data() + s, kDirEntryBytes);
        if (slot[11] != kAttrVolumeLabel || !marksRootDirectory(slot))
            continue;
        const uint64_t at = from + s;
        if (!best || distance(at, expected) < distance(*best, expected))
            best = at;
    }
    return best;
}

std::vector<EntryCandidate> FatParser::ScanForEntries(const AdvancedLayout& layout) {
    std::vector<EntryCandidate> found;
    const FatGeometry& g = layout.geometry;
    const uint64_t total = volume_.knownBytes();
    if (g.clusterBytes == 0 || total == 0)
        return found;
    const uint64_t chunkBytes = std::max<uint64_t>(g.clusterBytes, kEntryScanChunk);
    const uint32_t range = fat32_ ? 1000 : 100000;
    const uint64_t clusterLimit = uint64_t{g.maxCluster()} + 1;
    if (reporter_)
        reporter_->setProgressRange(0, range);
    // Each candidate becomes an entry: no more are kept than the volume can hold.
    const size_t most = std::min(kMaxCandidates, maxEntries_);
    // FAT32 counts the finds on the status line, a few times a second and the last one.
    StatusThrottle throttle;
    size_t shownCount = 0;
    auto showCount = [&] {
        report(kFatEntriesFound, found.size());
        shownCount = found.size();
    };
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(chunkBytes, total)));
    for (uint64_t offset = 0; offset < total && found.size() < most; offset += chunkBytes) {
        if (stopping())
            break;
        report(kFatSearchSector, offset / kSectorSize, total / kSectorSize);
        if (reporter_)
            reporter_->setProgressPosition(static_cast<uint32_t>(
                static_cast<double>(offset) / static_cast<double>(total) * range));
        const size_t want = static_cast<size_t>(std::min(chunkBytes, total - offset));
        // The FAT copies hold cluster numbers, never entries.
        if (offset >= layout.fatAreaBegin && offset + want <= layout.fatAreaEnd)
            continue;
        const size_t got = volume_.read(offset, chunk.data(), want);
        for (size_t s = 0; s + kDirEntryBytes <= got; s += kDirEntryBytes) {
            const uint64_t at = offset + s;
            if (at >= layout.fatAreaBegin && at < layout.fatAreaEnd)
                continue;
            std::span<const uint8_t> slot(chunk.data() + s, kDirEntryBytes);
            // Long-name slots are read with the short entry they stand before.
            const SlotKind kind = candidateSlotKind(slot, clusterLimit, fat32_);
            if (kind != SlotKind::File && kind != SlotKind::Folder)
                continue;
            if (found.size() >= most)
                break;
            found.push_back({at, slotFirstCluster(slot, fat32_), kind, false});
            if (fat32_ && throttle.due())
                showCount();
        }
    }
    if (fat32_ && shownCount != found.size())
        showCount();
    if (reporter_)
        reporter_->setProgressPosition(range);
    return found;
}

std::vector<size_t> FatParser::looseFolderOrder(const std::vector<EntryCandidate>& found) {
    // A folder's directory is its first cluster and chain.
    std::vector<LooseCandidate> loose(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const EntryCandidate& c = found[i];
        loose[i] = {c.offset, c.firstCluster,
                    c.kind == SlotKind::Folder && !c.visited ? kMaxMappedChain : 0};
    }
    const ClusterLayout layout{geometry_.dataOffset, geometry_.clusterBytes,
                               geometry_.maxCluster()};
    return lazarine::looseFolderOrder(
        loose, layout, [this](size_t, uint32_t cluster) { return NextCluster(cluster); });
}

void FatParser::recordLoose(EntryCandidate& c) {
    c.visited = true;
    if (!canAppend())
        return;
    // The slot and the long-name slots that may stand before it.
    const uint64_t before = std::min<uint64_t>(c.offset, kMaxLongNameEntries * kDirEntryBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(before + kDirEntryBytes), 0);
    if (!volume_.readExact(c.offset - before, bytes.data(), bytes.size()))
        return;
    const std::span<const uint8_t> slot(bytes.data() + before, kDirEntryBytes);
    const FatDirectoryEntry entry = decodeDirectoryEntry(slot);
    size_t runStart = static_cast<size_t>(before);
    while (runStart >= kDirEntryBytes && bytes[runStart - kDirEntryBytes + 11] == kAttrLongName)
        runStart -= kDirEntryBytes;
    LongNameRun run;
    for (size_t at = runStart; at < before; at += kDirEntryBytes)
        run.add(decodeLongNameEntry(std::span<const uint8_t>(bytes.data() + at, kDirEntryBytes)));

    std::optional<std::string> longName = run.nameFor(entry.shortName);
    std::string name = longName ? std::move(*longName) : shortNameText(entry);
    const EntryId id = addEntry(entry, std::move(name), *orphanFolder_);
    const uint32_t first = firstClusterOf(entry);
    if (c.kind != SlotKind::Folder || !geometry_.isDataCluster(first))
        return;
    if (std::optional<DirectoryFrame> frame = openDirectory(id, first, 1))
        walk(std::move(*frame));
}

void FatParser::RebuildFromCandidates(std::vector<EntryCandidate>& found) {
    // Entry 0 stands for the root directory and is shown nowhere; entry 1 is the orphan
    // folder, shown first at the top level.
    startRebuild(kFatOrphanEntryName, true);
    // `found` is in disk order.
    candidates_ = &found;
    // The root directory, and the folders below it, keep their places.
    LoadRootDirectory();
    if (rootFrame_) {
        DirectoryFrame frame = std::move(*rootFrame_);
        rootFrame_.reset();
        walk(std::move(frame));
    }
    recordLooseFinds(
        found, [this](const std::vector<EntryCandidate>& f) { return looseFolderOrder(f); },
        [](const EntryCandidate& c) { return c.visited; },
        [](const EntryCandidate& c) { return c.kind == SlotKind::File; },
        [this](EntryCandidate& c) { recordLoose(c); });
    candidates_ = nullptr;
}

bool FatParser::scanAdvanced(const ScanRequest& request) {
    // The search runs first when the advanced input page did not run it on this object.
    if (!candidatesSearched_)
        searchCandidates(request, *reporter_, *control_);
    else
        bootAccepted_ = CheckBootSector();
    std::optional<AdvancedLayout> layout = GeometryFromFatStart(request);
    // Without a FAT to start from nothing can be placed: the tree stays empty.
    if (!layout)
        return true;
    useGeometry(layout->geometry);
    std::vector<EntryCandidate> found = ScanForEntries(*layout);
    const ListingFound listing(*this);
    report(kFatRebuilding);
    RebuildFromCandidates(found);
    report(fat32_ ? kFat32Linking : kFat16Linking);
    LinkEntries();
    BuildRootItems();
    return true;
}

}  // namespace lazarine
