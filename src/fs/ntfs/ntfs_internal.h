#pragma once
// What the NTFS parser's source files share and nothing else needs: the parts of a record
// the scan keeps, where a record's data lives, and the per-slot state of a running scan.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/times.h"
#include "fs/ntfs/ntfs.h"

namespace lazarine {

// slotState_ bits.
inline constexpr uint8_t kSlotNamed = 1 << 0;     // a $FILE_NAME gave the entry its name
inline constexpr uint8_t kSlotListSize = 1 << 1;  // its size needs the $ATTRIBUTE_LIST

struct ntfs::ParsedRecord {
    bool isFile = false;           // signed "FILE"
    bool named = false;            // a $FILE_NAME was found (its name may still be empty)
    std::string name;              // UTF-8
    uint64_t parent = 0;           // parent's record number, from the first $FILE_NAME
    uint64_t parentReference = 0;  // the same with the parent's sequence number
    bool directory = false;
    uint16_t headerFlags = 0;
    uint64_t baseRecord = 0;     // the base record's number; 0 in a base record
    uint64_t baseReference = 0;  // the same with the base's sequence number
    uint16_t sequence = 0;       // the record's own sequence number
    uint64_t number = kUnknownRecord;
    FileTimes times;            // from $STANDARD_INFORMATION
    std::string attributeText;  // from the last $FILE_NAME
    uint64_t size = 0;          // bytes of the unnamed $DATA (without an attribute list)
    uint64_t reusedBytes = 0;   // of those, a deleted record's in clusters now in use
    bool attributeList = false;
    // The names the record has in other folders (hard links): parent reference, name.
    std::vector<std::pair<uint64_t, std::string>> links;
};

// The folders one record may be named in: a record holds only a few $FILE_NAMEs.
inline constexpr size_t kMaxLinks = 64;

// Whether a record whose header gives `sequence` is the one a reference with sequence
// `wanted` names. `exact` refuses the sequence number a freed record moves on to.
bool sequenceMatches(uint16_t wanted, uint16_t sequence, bool inUse, bool exact);

inline uint64_t saturatingMul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

struct ntfs::FileData {
    enum class Kind { None, Resident, NonResident } kind = Kind::None;
    std::vector<uint8_t> resident;
    std::vector<ClusterRun> runs;
    uint64_t realSize = 0;
    bool realSizeKnown = false;
    bool compressed = false;
    uint32_t unitClusters = 0;  // 0: not decoded as compression units
};

// The whole-volume searches read 10 MiB at a time; MFT reads are batched up to 4 MiB; no
// volume holds more MFT records than kMaxMftRecords; Deep mode tries this many copies of
// one record number.
inline constexpr uint64_t kSearchChunkBytes = 10ull << 20;
inline constexpr size_t kMftBatchBytes = 4u << 20;
inline constexpr uint64_t kMaxMftRecords = 1ull << 28;
inline constexpr int kMaxDeepNumberMatches = 16;

// What one step of a whole-volume search found.
enum class RecordStep { NotRecord, Record, Finish };

inline bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A deleted file `reused` of whose bytes lie in clusters another file holds now.
inline void markOverwritten(Entry& e, uint64_t reused) {
    if (reused == 0)
        return;
    e.attributes = kNtfsOverwrittenText;
    e.flags |= kEntryDamaged;
    e.unreadableBytes = reused;
}

// Walks [0, limit) in 10 MiB chunks and 512-byte steps. `onStep(offset, rest)` gets the
// chunk from the step on and says whether the step held a record (the next step then
// starts one record further) or the search is over. A chunk that cannot be read is passed
// over.
template <typename OnStep>
void ntfs::scanChunks(uint64_t limit, bool progressEvery100, OnStep onStep) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kSearchChunkBytes, limit)));
    uint64_t c = 0;
    for (uint64_t start = 0; start < limit; start += kSearchChunkBytes, ++c) {
        if (stopping())
            return;
        if (reporter_ && (!progressEvery100 || c % 100 == 0))
            reporter_->setProgressPosition(static_cast<uint32_t>(c));
        size_t want = static_cast<size_t>(std::min<uint64_t>(kSearchChunkBytes, limit - start));
        size_t got = volume_.read(start, chunk.data(), want);
        if (got == 0)
            continue;
        size_t pos = 0;
        while (pos + kSectorSize <= got) {
            if (stopping())
                return;
            RecordStep s = onStep(start + pos, std::span<uint8_t>(chunk.data() + pos, got - pos));
            if (s == RecordStep::Finish)
                return;
            pos += s == RecordStep::Record ? recordSize_ : kSectorSize;
        }
    }
}

}  // namespace lazarine
