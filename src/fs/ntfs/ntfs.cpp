#include "fs/ntfs/ntfs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <set>

#include "core/bytes.h"
#include "core/display_format.h"
#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/ntfs_internal.h"
#include "fs/ntfs/standard_information.h"

namespace lazarine {

namespace {

constexpr uint64_t kChunkBytes = 10ull << 20;  // the whole-volume searches read 10 MiB at a time
constexpr size_t kBatchBytes = 4u << 20;       // MFT reads are batched up to 4 MiB
constexpr uint64_t kMaxRecords = 1ull << 28;   // no volume holds more MFT records than this
constexpr int kMaxNumberMatches = 16;          // Deep mode: copies of one record number tried

enum class Step { NotRecord, Record, Finish };

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A deleted file `reused` of whose bytes lie in clusters another file holds now.
void markOverwritten(Entry& e, uint64_t reused) {
    if (reused == 0)
        return;
    e.attributes = kNtfsOverwrittenText;
    e.flags |= kEntryDamaged;
    e.unreadableBytes = reused;
}

}  // namespace

ntfs::ntfs(const Volume& volume) : FileSystemParser(ColumnStyle{true, false}), volume_(volume) {}

std::unique_ptr<FileSystemParser> createNtfsParser(const Volume& volume) {
    return std::make_unique<ntfs>(volume);
}

// ---------------------------------------------------------------------------------------
// Helpers

void ntfs::status(const std::string& text) {
    if (reporter_)
        reporter_->setStatus(text);
}

bool ntfs::stopping() {
    return control_ && control_->shouldStop();
}

// `count` bytes at `offset`, the part past the device's end zero; empty when nothing
// could be read.
std::vector<uint8_t> ntfs::readBytes(uint64_t offset, size_t count) {
    std::vector<uint8_t> buf(count, 0);
    if (volume_.read(offset, buf.data(), count) == 0)
        return {};
    return buf;
}

// The part of `bytes` that the device actually holds after the volume's start: a damaged
// size field must not send a search through terabytes of nothing.
uint64_t ntfs::scanLimit(uint64_t bytes) const {
    if (volume_.source().sizeBytes() == 0)
        return bytes;  // a device that does not say
    return std::min(bytes, volume_.availableBytes());
}

// The clusters the volume states it has. Run lists are bounded by them, not by the
// device: a cluster past the end of a truncated image is a read that fails, so its file
// is reported as failed instead of being saved short.
uint64_t ntfs::volumeClusters() const {
    uint64_t cs = clusterSize_ ? clusterSize_ : kDefaultClusterSize;
    uint64_t bytes = volumeBytes_ ? volumeBytes_ : scanLimit(UINT64_MAX);
    return bytes == UINT64_MAX ? 0 : bytes / cs;
}

void ntfs::clusterSizeFromBoot() {
    uint64_t bytes = boot_.oemIsNtfs ? boot_.clusterBytes() : 0;
    clusterSize_ = bytes ? bytes : kDefaultClusterSize;
}

// Walks [0, limit) in 10 MiB chunks and 512-byte steps. `onStep(offset, rest)` gets the
// chunk from the step on and says whether the step held a record (the next step then
// starts one record further) or the search is over. A chunk that cannot be read is passed
// over.
template <typename OnStep>
void ntfs::scanChunks(uint64_t limit, bool progressEvery100, OnStep onStep) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kChunkBytes, limit)));
    uint64_t c = 0;
    for (uint64_t start = 0; start < limit; start += kChunkBytes, ++c) {
        if (stopping())
            return;
        if (reporter_ && (!progressEvery100 || c % 100 == 0))
            reporter_->setProgressPosition(static_cast<uint32_t>(c));
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, limit - start));
        size_t got = volume_.read(start, chunk.data(), want);
        if (got == 0)
            continue;
        size_t pos = 0;
        while (pos + kSectorSize <= got) {
            if (stopping())
                return;
            Step s = onStep(start + pos, std::span<uint8_t>(chunk.data() + pos, got - pos));
            if (s == Step::Finish)
                return;
            pos += s == Step::Record ? recordSize_ : kSectorSize;
        }
    }
}

std::span<uint8_t> ntfs::recordAt(uint64_t offset, std::span<uint8_t> inChunk,
                                  std::vector<uint8_t>& scratch) {
    std::span<uint8_t> record;
    if (inChunk.size() >= recordSize_) {
        // The search steps past the record once it is parsed, so fixing it up in the
        // chunk itself changes nothing the search still looks at.
        record = inChunk.first(recordSize_);
    } else {
        scratch = readBytes(offset, recordSize_);
        record = scratch;
    }
    ApplyFixups(record);
    return record;
}

// ---------------------------------------------------------------------------------------
// Records

ntfs::ParsedRecord ntfs::parseRecord(std::span<const uint8_t> bytes) const {
    ParsedRecord p;
    MftRecordHeader header = decodeMftRecordHeader(bytes);
    if (!header.isFile())
        return p;
    p.isFile = true;
    p.headerFlags = header.flags;
    p.baseRecord = header.baseRecord & kRecordNumberMask;
    p.baseReference = header.baseRecord;
    p.sequence = header.sequenceNumber;
    p.number = header.recordNumberKnown ? header.recordNumber : kUnknownRecord;
    std::vector<AttributeHeader> attributes = walkAttributes(bytes);
    // One name per folder the record is in: a hard-linked file has a $FILE_NAME in each.
    // Within a folder a later long name replaces an earlier one; a DOS 8.3 name never
    // replaces a long one.
    std::vector<FileNameAttribute> names;
    for (const AttributeHeader& a : attributes) {
        if (a.type == kAttrAttributeList)
            p.attributeList = true;
        if (a.nonResident)
            continue;
        if (a.type == kAttrStandardInformation) {
            if (auto si = decodeStandardInformation(a.content(bytes))) {
                p.times.created = filetimeTimestamp(si->created);
                p.times.modified = filetimeTimestamp(si->modified);
                p.times.accessed = filetimeTimestamp(si->accessed);
            }
        } else if (a.type == kAttrFileName) {
            auto fn = decodeFileName(a.content(bytes));
            if (!fn)
                continue;
            // The Attribute column shows the flags of the record's last $FILE_NAME.
            p.attributeText = attributeText(static_cast<uint16_t>(fn->fileAttributes));
            if (fn->isDirectory())
                p.directory = true;
            auto same = std::find_if(names.begin(), names.end(), [&](const FileNameAttribute& n) {
                return n.parentRecord() == fn->parentRecord();
            });
            if (same == names.end()) {
                if (names.size() < kMaxLinks)
                    names.push_back(std::move(*fn));
            } else if (!fn->isDosOnly() || same->isDosOnly()) {
                *same = std::move(*fn);
            }
        }
    }
    if (!names.empty()) {
        // The first folder is the entry's; the others are its hard links.
        p.named = true;
        p.parent = names[0].parentRecord();
        p.parentReference = names[0].parentReference;
        p.name = std::move(names[0].name);
        for (size_t i = 1; i < names.size(); ++i)
            p.links.emplace_back(names[i].parentReference, std::move(names[i].name));
    }
    // With an $ATTRIBUTE_LIST the size needs the extension records: it is taken once
    // every record of the MFT is known.
    if (!p.attributeList) {
        const FileData data = directData(bytes, attributes);
        p.size = dataBytes(data);
        if (!(header.flags & kRecordInUse))
            p.reusedBytes = std::min(p.size, reusedBytes(data));
    }
    return p;
}

// Fills entry `id` (slot `id` of the MFT) from its parsed record. The name and parent go
// to the base record when this is an extension record that holds its base's $FILE_NAME
// (the base ran out of room); times, attributes and size stay with the record that holds
// them.
void ntfs::storeRecord(EntryId id, ParsedRecord&& p) {
    if (!p.isFile)
        return;
    ++fileRecords_;
    Entry& own = entries_.at(id);
    own.times = p.times;
    if (!p.attributeText.empty() || !(slotState_[id] & kSlotNamed))
        own.attributes = p.attributeText;
    own.flags = static_cast<uint16_t>(own.flags & ~kEntryDeleted);
    if (!(p.headerFlags & kRecordInUse))
        own.flags |= kEntryDeleted;
    own.size = p.size;
    markOverwritten(own, p.reusedBytes);
    if (p.attributeList)
        slotState_[id] |= kSlotListSize;
    if (!p.named)
        return;

    EntryId target = id;
    const uint64_t base = p.baseRecord;
    // Deep mode's ids are not record numbers: there the name stays where it was found.
    if (!deepIds_ && base != 0 && base != id && base < entries_.size() &&
        !(slotState_[base] & kSlotNamed))
        target = base;
    Entry& owner = entries_.at(target);
    if (target != id) {
        // Until the base record itself is parsed, its flags are taken from here.
        if (base > id) {
            owner.flags = static_cast<uint16_t>(owner.flags & ~kEntryDeleted);
            if (!(p.headerFlags & kRecordInUse))
                owner.flags |= kEntryDeleted;
        }
        if (owner.attributes.empty())
            owner.attributes = p.attributeText;
    }
    owner.name = std::move(p.name);
    owner.parent = p.parent;  // the record number; buildTree() turns it into the tree
    if (!deepIds_ && id < sequences_.size()) {
        sequences_[id] = p.sequence;
        parentSequences_[target] = static_cast<uint16_t>(p.parentReference >> 48);
    }
    owner.flags = static_cast<uint16_t>(owner.flags & ~kEntryFolder);
    if (p.directory)
        owner.flags |= kEntryFolder;
    slotState_[target] |= kSlotNamed;
    // A file's other names become entries of their own once the tree is built; a folder
    // has one name (its other $FILE_NAMEs would make cycles).
    if (!deepIds_ && !p.directory) {
        for (auto& [parent, name] : p.links)
            pendingLinks_.push_back({target, parent & kRecordNumberMask,
                                     static_cast<uint16_t>(parent >> 48), std::move(name)});
    }
}

// The record at byte `offset` of the volume, fixed up.
LoadedRecord ntfs::loadAt(uint64_t offset, uint64_t mirrored) {
    LoadedRecord r;
    r.recordOffset = offset;
    r.bytes.assign(recordSize_, 0);
    if (volume_.readAround(offset, r.bytes.data(), r.bytes.size()) != 0 &&
        !readMirrorRecord(mirrored, r.bytes)) {
        r.bytes.clear();
        return r;
    }
    ApplyFixups(r.bytes);
    r.header = decodeMftRecordHeader(r.bytes);
    r.attributes = walkAttributes(r.bytes);
    r.valid = r.header.isFile();
    for (const AttributeHeader& a : r.attributes)
        if (a.type == kAttrAttributeList)
            r.attributeList = true;
    return r;
}

LoadedRecord ntfs::LoadRecord(EntryId id) {
    if (!entries_.contains(id) || (entries_.at(id).flags & kEntryInvalid)) {
        LoadedRecord none;
        none.id = id;
        return none;
    }
    // Without Deep mode's own numbering, the slot is the record number: $MFTMirr has a
    // copy of the first four.
    LoadedRecord r = loadAt(entries_.at(id).locator, deepIds_ ? kMirroredRecords : id);
    r.id = id;
    if (!deepIds_)
        r.number = id;
    else
        r.number = r.header.recordNumberKnown ? r.header.recordNumber : kUnknownRecord;
    return r;
}

std::vector<AttributeListEntry> ntfs::dataListEntries(const LoadedRecord& record) {
    std::vector<AttributeListEntry> out;
    for (const AttributeHeader& a : record.attributes) {
        if (a.type != kAttrAttributeList)
            continue;
        std::vector<uint8_t> bytes = readAttributeListBytes(record, a);
        for (const AttributeListEntry& e : walkAttributeList(bytes))
            if (e.type == kAttrData && e.nameLength == 0)
                out.push_back(e);
        break;
    }
    return out;
}

std::vector<uint64_t> ntfs::CollectExtensionRecords(const LoadedRecord& record) {
    std::vector<uint64_t> numbers;
    for (const AttributeListEntry& e : dataListEntries(record))
        if (numbers.empty() || numbers.back() != e.recordNumber)
            numbers.push_back(e.recordNumber);
    return numbers;
}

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
        status("boot sector is fine.Getting run of mft entry...");
        mftRuns_ = ReadMftRuns(mftOffset);
        status("Got run...");
        return !mftRuns_.empty();
    }

    status("boot sector corrupt.Scanning for first mft entry...");
    clusterSize_ = kDefaultClusterSize;
    mftLocated_ = false;
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(volumeBytes_ / kChunkBytes));
    bool found = false;
    bool sawRecord = false;
    std::vector<uint8_t> scratch;
    scanChunks(scanLimit(volumeBytes_), true, [&](uint64_t offset, std::span<uint8_t> rest) {
        if (std::memcmp(rest.data(), "FILE", 4) != 0)
            return Step::NotRecord;
        sawRecord = true;
        std::span<uint8_t> record = recordAt(offset, rest, scratch);
        if (record.empty())
            return Step::Record;
        ParsedRecord r = parseRecord(record);
        if (mftNameCheck_ && r.named && startsWith(r.name, "$MF")) {
            status("found mft entry.getting its run ...");
            std::vector<ClusterRun> runs = mftRunsOf(record);
            status("got run ...");
            if (!runs.empty()) {
                mftRuns_ = std::move(runs);
                mftLocated_ = true;
                found = true;
                return Step::Finish;
            }
        }
        return Step::Record;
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
    cap = std::min(cap == 0 ? kMaxRecords : cap, kMaxRecords);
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
        status(printfText("parsing %lld cluster of MFT run.",
                          static_cast<long long>(run.startCluster)));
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
            status(printfText("parsing MFT entry %llu...", static_cast<unsigned long long>(i)));
            if (reporter_)
                reporter_->setProgressPosition(static_cast<uint32_t>(i));
        }
        if (entries_.at(i).flags & kEntryInvalid)
            continue;
        if (i >= batchStart + batchCount) {
            // Read this slot and those that follow it contiguously on disk at once.
            const uint64_t first = entries_.at(i).locator;
            uint64_t count = 1;
            while (i + count < n && count < kBatchBytes / rs &&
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

// ---------------------------------------------------------------------------------------
// Advanced and Deep searches

size_t ntfs::SearchMftCandidates(int maximum, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    clusterSizeFromBoot();
    mftLocated_ = false;
    // The size the partition list shows, not the boot sector's.
    volumeBytes_ = volume_.length();
    if (volumeBytes_ == 0)
        return mftCandidates_.size();
    const uint64_t chunks = volumeBytes_ / kChunkBytes;
    reporter.setProgressRange(0, static_cast<uint32_t>(chunks));
    const uint64_t limit = scanLimit(volumeBytes_ > 1024 ? volumeBytes_ - 1024 : 0);
    bool found = false;
    std::string candidateText;
    bool textShown = false;
    uint64_t chunkOfLastStep = UINT64_MAX;
    // The last eight records found: $MFT is looked for seven records before $Boot.
    struct Found {
        uint64_t offset = 0;
        bool named = false;
        std::string name;
    };
    std::array<Found, 8> recent;
    uint64_t foundCount = 0;
    std::vector<uint8_t> scratch;
    scanChunks(limit, false, [&](uint64_t offset, std::span<uint8_t> rest) {
        // The maximum is checked only at chunk boundaries.
        uint64_t chunk = offset / kChunkBytes;
        if (chunk != chunkOfLastStep) {
            chunkOfLastStep = chunk;
            if (found && mftCandidates_.size() >= static_cast<size_t>(std::max(maximum, 0)))
                return Step::Finish;
        }
        if (!isRecordCandidate(rest.first(kSectorSize)))
            return Step::NotRecord;
        if (!textShown) {
            status(candidateText);
            textShown = true;
        }
        Found& f = recent[foundCount % recent.size()];
        ++foundCount;
        f = Found{offset, false, {}};
        std::span<uint8_t> record = recordAt(offset, rest, scratch);
        if (!record.empty()) {
            ParsedRecord r = parseRecord(record);
            f.named = r.named;
            f.name = std::move(r.name);
        }
        if (f.named && startsWith(f.name, "$Boot") && foundCount >= 8) {
            // $Boot is record 7: a healthy MFT's record 0 lies seven records before it.
            const Found& m = recent[(foundCount - 8) % recent.size()];
            if (m.named && startsWith(m.name, "$MFT") && (m.name.size() < 5 || m.name[4] != 'M')) {
                mftCandidates_.push_back(MftCandidate{m.offset, m.name});
                found = true;
                candidateText =
                    printfText("MFT ENTRY %d Found.Parsing it ...", static_cast<int>(foundCount));
                textShown = false;
            }
        }
        return Step::Record;
    });
    mftNameCheck_ = false;
    reporter.setProgressPosition(static_cast<uint32_t>(chunks));
    return mftCandidates_.size();
}

std::vector<std::string> ntfs::candidateTexts() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < mftCandidates_.size(); ++i)
        out.push_back(printfText("MFT_ENTRY:%d", static_cast<int>(i)));
    return out;
}

std::optional<AdvancedCandidates> ntfs::searchCandidates(const ScanRequest& request,
                                                         Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    ReadBootSector();
    mftCandidates_.clear();
    SearchMftCandidates(request.maxCandidates < 1 ? 3 : request.maxCandidates, reporter, control);
    AdvancedCandidates out;
    out.entries = candidateTexts();
    out.sectorsPerCluster = {8, 4, 2, 16, 32, 64};
    out.entryKind = "MFT";
    return out;
}

bool ntfs::UseMftCandidate(int choice) {
    mftLocated_ = false;
    if (choice >= 0 && static_cast<size_t>(choice) < mftCandidates_.size())
        mftRuns_ = ReadMftRuns(mftCandidates_[choice].recordOffset);
    else
        mftRuns_.clear();
    if (mftRuns_.empty())
        return false;
    mftLocated_ = true;
    return true;
}

// Deep mode: every named record on the volume, in the order found; buildDeepTree() groups
// them.
void ntfs::DeepScanRecords() {
    clusterSizeFromBoot();
    mftLocated_ = false;
    deepIds_ = true;
    const uint64_t chunks = volumeBytes_ / kChunkBytes;
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(chunks));
    StatusThrottle throttle;  // the last record found is always shown
    bool lastShown = true;
    std::vector<uint8_t> scratch;
    auto foundText = [&] {
        return printfText("MFT ENTRY %d Found.Parsing it ..", static_cast<int>(entries_.size()));
    };
    scanChunks(scanLimit(volumeBytes_), false, [&](uint64_t offset, std::span<uint8_t> rest) {
        if (!isRecordCandidate(rest.first(kSectorSize)))
            return Step::NotRecord;
        std::span<uint8_t> record = recordAt(offset, rest, scratch);
        if (record.empty())
            return Step::Record;
        ParsedRecord r = parseRecord(record);
        if (r.number != kUnknownRecord)
            deepNumbers_.emplace_back(r.number, offset);
        if (!r.named)
            return Step::Record;
        const EntryId id = entries_.add(Entry{});
        slotState_.push_back(0);
        DeepLink link;
        link.number = r.number;
        link.sequence = r.sequence;
        link.inUse = (r.headerFlags & kRecordInUse) != 0;
        link.parentReference = r.parentReference;
        link.baseReference = r.baseReference;
        deepLinks_.push_back(link);
        entries_.at(id).locator = offset;
        storeRecord(id, std::move(r));
        lastShown = throttle.due();
        if (lastShown)
            status(foundText());
        return Step::Record;
    });
    if (!lastShown)
        status(foundText());
    std::sort(deepNumbers_.begin(), deepNumbers_.end());
    if (reporter_)
        reporter_->setProgressPosition(static_cast<uint32_t>(chunks));
}

// Whether a record whose header gives `sequence` is the one a reference with `wanted` names:
// the same sequence number, or, for a record no longer in use, the next one (freeing a
// record moves its sequence number on, skipping 0). A reference without a sequence number
// names any record of its number.
bool sequenceMatches(uint16_t wanted, uint16_t sequence, bool inUse, bool exact) {
    if (wanted == 0 || sequence == wanted)
        return true;
    if (exact || inUse)
        return false;
    const uint16_t next = static_cast<uint16_t>(wanted + 1);
    return sequence == (next == 0 ? 1 : next);
}

// Deep mode: the offset of the base record `reference` names, among the records that state
// its number; the exact sequence number is preferred.
std::optional<uint64_t> ntfs::deepBaseOffset(uint64_t reference) {
    const uint64_t number = reference & kRecordNumberMask;
    const auto wanted = static_cast<uint16_t>(reference >> 48);
    auto it = std::lower_bound(deepNumbers_.begin(), deepNumbers_.end(),
                               std::pair<uint64_t, uint64_t>{number, 0});
    std::optional<uint64_t> freedSince;
    for (int tries = 0;
         it != deepNumbers_.end() && it->first == number && tries < kMaxNumberMatches;
         ++it, ++tries) {
        LoadedRecord r = loadAt(it->second);
        if (!r.valid || r.header.baseRecord != 0)
            continue;
        const bool inUse = (r.header.flags & kRecordInUse) != 0;
        if (sequenceMatches(wanted, r.header.sequenceNumber, inUse, true))
            return it->second;
        if (!freedSince && sequenceMatches(wanted, r.header.sequenceNumber, inUse, false))
            freedSince = it->second;
    }
    return freedSince;
}

// Deep mode: a named extension record holds the $FILE_NAME its base record had no room
// for. Once its base is found by the base reference, the entry stands for the base record:
// its times, deleted mark and data (through the base's $ATTRIBUTE_LIST) are the base's. When
// the base is listed under a name of its own, the extension record is not listed again.
void ntfs::joinDeepExtensions() {
    // The offsets of the listed records: found in disk order, so already sorted.
    std::vector<uint64_t> listed;
    listed.reserve(deepLinks_.size());
    for (EntryId id = 0; id < deepLinks_.size(); ++id)
        listed.push_back(entries_.at(id).locator);
    std::set<uint64_t> joined;  // bases that an extension record now stands for
    for (EntryId id = 0; id < deepLinks_.size(); ++id) {
        DeepLink& link = deepLinks_[id];
        if (link.baseReference == 0 || stopping())
            continue;
        std::optional<uint64_t> at = deepBaseOffset(link.baseReference);
        if (!at)
            continue;  // listed as found, with the part of the data it holds
        if (std::binary_search(listed.begin(), listed.end(), *at) || joined.contains(*at)) {
            link.hidden = true;
            continue;
        }
        std::vector<uint8_t> bytes = readBytes(*at, recordSize_);
        if (bytes.empty())
            continue;
        ApplyFixups(bytes);
        ParsedRecord base = parseRecord(bytes);
        if (!base.isFile)
            continue;
        Entry& e = entries_.at(id);
        e.locator = *at;
        e.times = base.times;
        e.size = base.size;
        e.flags = static_cast<uint16_t>(e.flags & ~kEntryDeleted);
        if (!(base.headerFlags & kRecordInUse))
            e.flags |= kEntryDeleted;
        slotState_[id] =
            static_cast<uint8_t>(kSlotNamed | (base.attributeList ? kSlotListSize : 0));
        link.number = base.number;
        link.sequence = base.sequence;
        link.inUse = (base.headerFlags & kRecordInUse) != 0;
        link.baseReference = 0;
        joined.insert(*at);
    }
}

// ---------------------------------------------------------------------------------------
// The scan

bool ntfs::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    failure_.clear();
    try {
        if (scanSteps(request))
            return true;
        if (failure_.empty())
            failure_ = kMftUnreadableText;
    } catch (const std::bad_alloc&) {
        failure_ = kNtfsOutOfMemoryText;
    }
    entries_.clear();
    slotState_ = {};
    deepNumbers_ = {};
    deepLinks_ = {};
    return false;
}

bool ntfs::scanSteps(const ScanRequest& request) {
    recoveryMode_ = request.recoveryMode;
    entries_.clear();
    slotState_.clear();
    deepNumbers_.clear();
    deepLinks_.clear();
    deepIds_ = false;
    fileRecords_ = 0;
    unreadableRecords_ = 0;
    lostRecords_.clear();
    mftSlots_ = 0;
    orphanIndex_ = kRootEntry;
    pendingLinks_.clear();
    linkRecord_.clear();
    sequences_.clear();
    parentSequences_.clear();
    clusterBitmap_.clear();
    ReadBootSector();
    bool mftReadable = true;
    if (recoveryMode_ == 2) {
        if (mftCandidates_.empty())
            SearchMftCandidates(request.maxCandidates, *reporter_, *control_);
        // Without a usable candidate nothing is shown.
        UseMftCandidate(request.candidate);
        if (request.sectorsPerCluster > 0)
            clusterSize_ = static_cast<uint64_t>(request.sectorsPerCluster) * kSectorSize;
    } else if (recoveryMode_ == 3) {
        status(" scanning for mft entries in deep mode ....");
        DeepScanRecords();
    } else {
        status(" ParsingBasedOnMFT is going on....");
        mftReadable = LocateMft();
    }
    if (recoveryMode_ != 3 && mftReadable) {
        EnumerateMftRecords();
        // An MFT the Advanced search chose may be an older volume's, whose bitmap the
        // volume written since may have overwritten: only the volume's own is trusted.
        if (recoveryMode_ != 2)
            loadClusterBitmap();
        sequences_.assign(entries_.size(), 0);
        parentSequences_.assign(entries_.size(), 0);
        ParseAllRecords();
    }
    // Standard mode on a volume whose MFT gives not a single record has nothing to build
    // a tree from; Deep mode finds the records without it.
    if (recoveryMode_ != 2 && recoveryMode_ != 3 && mftLocated_ && fileRecords_ == 0)
        mftReadable = false;
    if (!mftReadable && !stopping())
        return false;
    if (recoveryMode_ == 3)
        joinDeepExtensions();
    finishSizes();
    if (recoveryMode_ != 3)
        listLostFromIndexes();
    if (recoveryMode_ == 3)
        buildDeepTree();
    else
        buildTree();
    slotState_ = {};
    deepLinks_ = {};
    sequences_ = {};
    parentSequences_ = {};
    return true;
}

}  // namespace lazarine
