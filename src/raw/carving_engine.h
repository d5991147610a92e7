#pragma once
// The carving engine: finds files on a byte range of a device without any file-system
// metadata, from the start and end byte patterns and header size fields of signature
// records. Start patterns are tested at every 512-byte boundary (files on the volumes
// carved begin on a cluster); end patterns are searched at every byte after a start,
// across read boundaries, up to the start's approximate size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "raw/format_checks.h"
#include "raw/signature_record.h"

namespace lazarine::raw {

inline constexpr size_t kMaxSignatures = 128;
inline constexpr const char* kRootText = "RAW RECOVERY ";
inline constexpr const char* kTooManySignaturesText =
    "too many signatures: one scan can use at most 128";

// A found file: where its bytes begin on the scanned range and how many there are.
struct CarvedItem {
    int64_t start = 0;
    int64_t size = 0;
};

struct CarveFind {
    CarvedItem item;
    size_t signature = 0;   // index of the record that found it, in load order
    size_t category = 0;    // index into categories()
    std::string text;       // "%lld ." and the extension: the tree item and file name
    std::string extension;  // the record's, or the one the content calls for ("docx")
};

struct CarveCategory {
    std::string text;
    uint64_t count = 0;
    std::vector<size_t> finds;  // indices into finds()
    // "%s (%lld)" of the text and the count, as the category's tree node shows it.
    std::string label() const;
};

// First position in `data` where `pattern` matches (0x2A matching any byte), or
// `data.size()` when none does. An empty pattern never matches.
size_t findPattern(std::span<const uint8_t> data, std::span<const uint8_t> pattern);
// Whether `pattern` matches at the start of `data` (which may be shorter than the pattern:
// then it does not). Patterns of fewer than 2 bytes never match.
bool patternMatchesAt(std::span<const uint8_t> data, std::span<const uint8_t> pattern);

class myJpg {
public:
    myJpg();

    // Appends one record, in load order. Refused (with `error`) beyond 128 records or for a
    // record whose size field the scan could not read safely.
    bool addRecord(const SignatureRecord& record, std::string& error);
    // Whether the format checks size finds of the types they know (on by default); off,
    // only the records decide.
    void setFormatChecks(bool on) { useChecks_ = on; }
    size_t recordCount() const { return records_.size(); }
    const std::vector<SignatureRecord>& records() const { return records_; }

    // The range to carve: `length` bytes from byte `startByte` of `reader`'s device.
    void setScanInputs(readWriteInterface& reader, uint64_t startByte, uint64_t length);
    // Called for every find as it is made (from the scanning thread).
    void setFindCallback(std::function<void(const CarveFind&)> onFind) {
        onFind_ = std::move(onFind);
    }

    // Runs the scan: progress through `reporter`, stop and pause through `control`, and
    // the final message. True when it ran (also when stopped), false when it cannot start.
    bool scan(Reporter& reporter, JobControl& control);

    // One per distinct category text of the records, in the order first loaded; known
    // before the scan, so that a view can show them while the finds arrive.
    const std::vector<CarveCategory>& categories() const { return categories_; }
    const std::vector<CarveFind>& finds() const { return finds_; }

private:
    struct Pending {
        uint64_t start;
        size_t signature;
    };
    // What is known of one signature's end pattern: every position m with from <= m and
    // m + length <= to was tried, and `match` is the first that matched (or none).
    struct EndCursor {
        uint64_t from = 0;
        uint64_t to = 0;
        uint64_t match = UINT64_MAX;
        bool valid = false;
    };

    void prepareCategories();
    void buildStartTable();
    int matchStartAt(uint64_t at, const uint8_t* data, size_t available) const;
    bool startMatches(size_t signature, std::span<const uint8_t> data) const;
    uint64_t handleStart(size_t signature, uint64_t start);
    uint64_t findEnd(size_t signature, uint64_t from, uint64_t limit);
    uint64_t searchRange(std::span<const uint8_t> pattern, uint64_t from, uint64_t limit);
    bool headerSize(size_t signature, uint64_t start, uint64_t& size);
    CheckResult runCheck(FormatCheck check, uint64_t start, uint64_t bound);
    CheckResult runStructureCheck(StructureCheck check, uint64_t start);
    // PDF and ZIP end in a trailer found by searching: these share that search among the
    // starts of a scan, so that starts packed close together do not search the same bytes
    // again and again.
    CheckResult pdfCheck(size_t signature, uint64_t start, uint64_t bound);
    CheckResult zipCheck(uint64_t start, uint64_t bound);
    // An MP3 behind an ID3v2 tag: the tag's header gives its length, and only the frames
    // behind it are read, so that tags packed close together, each claiming megabytes, do
    // not make every start read those megabytes.
    CheckResult mp3Check(uint64_t start, uint64_t bound);
    // The category of files of `extension`: a record's of that extension, the documents'
    // for office files, else `fallback`.
    size_t categoryOfExtension(const std::string& extension, size_t fallback) const;
    // The first byte at or after `at` and before `limit` that is not zero (or `limit`).
    uint64_t pastZeros(uint64_t at, uint64_t limit);
    // The first sector after `after` and before `limit` where the start pattern of
    // `signature` matches again, or `limit`: a file found by a search for its trailer
    // ends before another file of its type begins.
    uint64_t nextSameStart(size_t signature, uint64_t after, uint64_t limit);
    // `count` bytes from `at` (fewer at the end of the range or where reading failed),
    // from the chunk in memory or the look-ahead buffer, which keeps what it read for the
    // next start's request.
    std::span<const uint8_t> bytesAt(uint64_t at, uint64_t count);
    void resolvePendingBefore(uint64_t at);
    // `extension`, when given, names the find instead of the record's extension.
    void makeFind(size_t signature, uint64_t start, uint64_t size, const char* extension = nullptr);
    uint64_t boundOf(size_t signature, uint64_t start) const;
    uint64_t afterFind(size_t signature, uint64_t start, uint64_t size) const;
    size_t readAt(uint64_t at, uint8_t* buffer, size_t count);

    std::vector<SignatureRecord> records_;
    std::vector<size_t> categoryOf_;
    std::vector<std::string> extensions_;
    std::vector<FormatCheck> checks_;
    std::vector<StructureCheck> structureChecks_;
    std::vector<bool> caseless_;  // the start matches whatever the case of its letters
    bool useChecks_ = true;
    readWriteInterface* reader_ = nullptr;
    uint64_t startByte_ = 0;
    uint64_t length_ = 0;
    std::function<void(const CarveFind&)> onFind_;

    // Signatures whose start pattern can match data beginning with the two bytes b0 b1,
    // in load order: startSignatures_[startSlots_[v] .. startSlots_[v + 1]) for
    // v = b0 << 8 | b1.
    std::vector<uint32_t> startSlots_;
    std::vector<uint8_t> startSignatures_;
    std::vector<EndCursor> endCursors_;
    std::vector<Pending> pending_;

    std::vector<uint8_t> chunk_;
    uint64_t chunkStart_ = 0;
    size_t chunkLength_ = 0;
    std::vector<uint8_t> aux_;
    std::vector<uint8_t> look_;
    uint64_t lookStart_ = 0;
    size_t lookLength_ = 0;
    // What the last PDF search of each signature found: from `from`, the first "%%EOF" that
    // ends a PDF lies at `eof` and the PDF ends at `end`; or, with `end` none, there is none
    // before `to`.
    struct TrailerMemo {
        uint64_t from = 0;
        uint64_t to = 0;
        uint64_t eof = UINT64_MAX;
        uint64_t end = UINT64_MAX;
        bool valid = false;
    };
    std::vector<TrailerMemo> pdfMemos_;
    // Per signature: sectors in [from, to) were tested for its start; `matches` are the
    // ones that matched, in order.
    struct StartMemo {
        uint64_t from = 0;
        uint64_t to = 0;
        std::vector<uint64_t> matches;
    };
    std::vector<StartMemo> startMemos_;
    // ZIP end records searched up to `zipSearched_`, each by the start its central
    // directory points back to, with the end of its ZIP.
    uint64_t zipSearched_ = 0;
    std::unordered_map<uint64_t, uint64_t> zipEnds_;
    // The last run of zeros pastZeros() found: [zerosFrom_, zerosTo_), ended by a byte
    // that is not zero when `zerosEnded_`, else by the limit of that call.
    uint64_t zerosFrom_ = 0;
    uint64_t zerosTo_ = 0;
    bool zerosEnded_ = false;

    std::vector<CarveCategory> categories_;
    std::vector<CarveFind> finds_;
    // Finds kept and finds past the cap, per record.
    static constexpr uint64_t kMaxFindsPerSignature = 200000;
    std::vector<uint64_t> findsOf_;
    std::vector<uint64_t> overCap_;
};

}  // namespace lazarine::raw
