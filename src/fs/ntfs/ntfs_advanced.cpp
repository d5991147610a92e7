// The Advanced search for MFT copies and the Deep search for records anywhere on the
// volume.

#include "fs/ntfs/ntfs.h"

#include <algorithm>
#include <set>

#include "core/bytes.h"
#include "core/display_format.h"
#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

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
    const uint64_t chunks = volumeBytes_ / kSearchChunkBytes;
    reporter.setProgressRange(0, static_cast<uint32_t>(chunks));
    const uint64_t limit = scanLimit(volumeBytes_ > 1024 ? volumeBytes_ - 1024 : 0);
    bool found = false;
    uint64_t shownCount = 0;  // the candidate found last, 0 before one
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
        uint64_t chunk = offset / kSearchChunkBytes;
        if (chunk != chunkOfLastStep) {
            chunkOfLastStep = chunk;
            if (found && mftCandidates_.size() >= static_cast<size_t>(std::max(maximum, 0)))
                return RecordStep::Finish;
        }
        if (!isRecordCandidate(rest.first(kSectorSize)))
            return RecordStep::NotRecord;
        if (!textShown) {
            if (shownCount == 0)
                report(kNtfsSearching);
            else
                report(kNtfsCandidate, shownCount);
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
                shownCount = foundCount;
                textShown = false;
            }
        }
        return RecordStep::Record;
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
    const uint64_t chunks = volumeBytes_ / kSearchChunkBytes;
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(chunks));
    StatusThrottle throttle;  // the last record found is always shown
    bool lastShown = true;
    std::vector<uint8_t> scratch;
    scanChunks(scanLimit(volumeBytes_), false, [&](uint64_t offset, std::span<uint8_t> rest) {
        if (!isRecordCandidate(rest.first(kSectorSize)))
            return RecordStep::NotRecord;
        std::span<uint8_t> record = recordAt(offset, rest, scratch);
        if (record.empty())
            return RecordStep::Record;
        ParsedRecord r = parseRecord(record);
        if (r.number != kUnknownRecord)
            deepNumbers_.emplace_back(r.number, offset);
        if (!r.named)
            return RecordStep::Record;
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
            report(kNtfsDeepRecord, entries_.size());
        return RecordStep::Record;
    });
    if (!lastShown)
        report(kNtfsDeepRecord, entries_.size());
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
         it != deepNumbers_.end() && it->first == number && tries < kMaxDeepNumberMatches;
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

}  // namespace lazarine
