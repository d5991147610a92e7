#include "raw/carving_engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/bytes.h"
#include "core/display_format.h"
#include "raw/signature_file.h"

namespace lazarine::raw {

namespace {

constexpr uint64_t kSector = 512;
// Large reads keep the scan at the speed of the page cache; the extra bytes let a start
// pattern at the last sector of a chunk be tested without a second read.
constexpr size_t kChunkSize = size_t{8} << 20;
constexpr size_t kChunkSlack = 16;
constexpr size_t kAuxSize = size_t{4} << 20;
constexpr uint64_t kMib = uint64_t{1} << 20;
constexpr uint64_t kNone = UINT64_MAX;
// A format check first sees this much, then four times more each time it asks, up to the
// type's approximate size, or this cap when the type gives none.
constexpr uint64_t kFirstWindow = uint64_t{1} << 20;
constexpr uint64_t kWindowCap = uint64_t{256} << 20;
constexpr uint64_t kFirstTextWindow = uint64_t{64} << 10;
// The bytes before a sector that tell whether text there continues a run.
constexpr size_t kTextLead = 32;
// The look-ahead buffer is kept between starts up to this size.
constexpr size_t kLookKeep = size_t{64} << 20;

bool hasWildcard(std::span<const uint8_t> pattern) {
    return std::find(pattern.begin(), pattern.end(), kWildcard) != pattern.end();
}

}  // namespace

std::string CarveCategory::label() const {
    return printfText("%s (%lld)", text.c_str(), static_cast<long long>(count));
}

bool patternMatchesAt(std::span<const uint8_t> data, std::span<const uint8_t> pattern) {
    if (pattern.size() < 2 || data.size() < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != kWildcard && pattern[i] != data[i])
            return false;
    }
    return true;
}

size_t findPattern(std::span<const uint8_t> data, std::span<const uint8_t> pattern) {
    const size_t n = data.size();
    const size_t len = pattern.size();
    if (len < 2 || len > n)
        return n;  // as at a start: patterns under 2 bytes never match
    if (!hasWildcard(pattern)) {
        const void* hit = memmem(data.data(), n, pattern.data(), len);
        return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - data.data()) : n;
    }
    // Anchor on the first literal byte with memchr, then compare the rest.
    size_t anchor = 0;
    while (anchor < len && pattern[anchor] == kWildcard)
        ++anchor;
    if (anchor == len)
        return 0;  // all wildcards: matches at once
    const size_t lastStart = n - len;
    size_t at = anchor;
    while (at <= lastStart + anchor) {
        const void* hit =
            std::memchr(data.data() + at, pattern[anchor], lastStart + anchor - at + 1);
        if (!hit)
            return n;
        size_t pos = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data.data()) - anchor;
        if (patternMatchesAt(data.subspan(pos), pattern))
            return pos;
        at = pos + anchor + 1;
    }
    return n;
}

myJpg::myJpg() = default;

bool myJpg::addRecord(const SignatureRecord& record, std::string& error) {
    if (records_.size() >= kMaxSignatures) {
        error = kTooManySignaturesText;
        return false;
    }
    std::string problem = recordProblem(record);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    records_.push_back(record);
    std::string text = categoryText(record);
    size_t index = 0;
    while (index < categories_.size() && categories_[index].text != text)
        ++index;
    if (index == categories_.size())
        categories_.push_back(CarveCategory{text, 0, {}});
    categoryOf_.push_back(index);
    extensions_.push_back(extensionText(record));
    checks_.push_back(formatCheckFor(extensions_.back()));
    structureChecks_.push_back(structureCheckFor(extensions_.back()));
    caseless_.push_back(startIgnoresCase(extensions_.back()));
    return true;
}

void myJpg::setScanInputs(readWriteInterface& reader, uint64_t startByte, uint64_t length) {
    reader_ = &reader;
    startByte_ = startByte;
    length_ = length;
}

size_t myJpg::readAt(uint64_t at, uint8_t* buffer, size_t count) {
    if (at >= length_)
        return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, length_ - at));
    if (startByte_ > UINT64_MAX - at)
        return 0;
    return reader_->ReadAbsolute(startByte_ + at, buffer, count);
}

void myJpg::prepareCategories() {
    // The categories follow from the records alone (they are made as records are added);
    // a scan starts them empty.
    for (CarveCategory& c : categories_) {
        c.count = 0;
        c.finds.clear();
    }
}

// The table is flat (an offset per two-byte value into one list of signature numbers):
// a start pattern that begins with wildcards lands in thousands of slots, and one small
// allocation per slot would cost more than the scan of a small range.
void myJpg::buildStartTable() {
    // The values each of a pattern's first two bytes may take.
    auto values = [](uint8_t b, bool caseless) {
        std::vector<uint8_t> out;
        if (b == kWildcard) {
            for (int v = 0; v < 256; ++v)
                out.push_back(static_cast<uint8_t>(v));
        } else {
            out.push_back(b);
            if (caseless && std::isalpha(b))
                out.push_back(static_cast<uint8_t>(b ^ 0x20));
        }
        return out;
    };
    std::vector<std::vector<uint8_t>> first(records_.size()), second(records_.size());
    std::vector<uint32_t> counts(65536 + 1, 0);
    for (size_t s = 0; s < records_.size(); ++s) {
        std::span<const uint8_t> pattern = records_[s].startPattern();
        if (pattern.size() < 2)
            continue;  // a one-byte pattern would match everywhere
        first[s] = values(pattern[0], caseless_[s]);
        second[s] = values(pattern[1], caseless_[s]);
        for (uint8_t b0 : first[s]) {
            for (uint8_t b1 : second[s])
                counts[static_cast<size_t>(b0 << 8 | b1) + 1]++;
        }
    }
    for (size_t i = 1; i < counts.size(); ++i)
        counts[i] += counts[i - 1];
    startSlots_ = counts;
    startSignatures_.assign(counts.back(), 0);
    // Filled in load order, so that within a slot the record loaded first comes first.
    for (size_t s = 0; s < records_.size(); ++s) {
        for (uint8_t b0 : first[s]) {
            for (uint8_t b1 : second[s]) {
                startSignatures_[counts[static_cast<size_t>(b0 << 8 | b1)]++] =
                    static_cast<uint8_t>(s);
            }
        }
    }
}

bool myJpg::startMatches(size_t signature, std::span<const uint8_t> data) const {
    const std::span<const uint8_t> pattern = records_[signature].startPattern();
    if (!caseless_[signature])
        return patternMatchesAt(data, pattern);
    if (pattern.size() < 2 || data.size() < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != kWildcard && std::tolower(pattern[i]) != std::tolower(data[i]))
            return false;
    }
    return true;
}

int myJpg::matchStartAt(uint64_t, const uint8_t* data, size_t available) const {
    if (available < 2)
        return -1;
    const size_t slot = size_t{data[0]} << 8 | data[1];
    for (uint32_t k = startSlots_[slot]; k < startSlots_[slot + 1]; ++k) {
        uint8_t s = startSignatures_[k];
        if (startMatches(s, {data, available}))
            return s;
    }
    return -1;
}

uint64_t myJpg::boundOf(size_t signature, uint64_t start) const {
    int64_t approx = records_[signature].approxFileSize;
    uint64_t rest = length_ - start;
    return approx > 0 ? std::min<uint64_t>(static_cast<uint64_t>(approx), rest) : rest;
}

uint64_t myJpg::afterFind(size_t signature, uint64_t start, uint64_t size) const {
    int64_t skip = records_[signature].skipSize;
    uint64_t skipped = skip > static_cast<int64_t>(kSector)
                           ? static_cast<uint64_t>(skip) / kSector * kSector
                           : kSector;
    uint64_t end = start + size;
    uint64_t aligned =
        end > UINT64_MAX - (kSector - 1) ? end : (end + kSector - 1) / kSector * kSector;
    uint64_t next = start > UINT64_MAX - skipped ? UINT64_MAX : start + skipped;
    return std::max(aligned, next);
}

size_t myJpg::categoryOfExtension(const std::string& extension, size_t fallback) const {
    for (size_t i = 0; i < extensions_.size(); ++i) {
        if (extensions_[i] == extension)
            return categoryOf_[i];
    }
    // The types named only by their content: office documents and books inside a ZIP.
    static const std::pair<const char*, const char*> kContentTypes[] = {
        {"docx", "Documents"}, {"xlsx", "Documents"}, {"pptx", "Documents"}, {"odt", "Documents"},
        {"ods", "Documents"},  {"odp", "Documents"},  {"epub", "Documents"},
    };
    for (const auto& [type, category] : kContentTypes) {
        if (extension != type)
            continue;
        for (size_t c = 0; c < categories_.size(); ++c) {
            if (categories_[c].text == category)
                return c;
        }
    }
    return fallback;
}

void myJpg::makeFind(size_t signature, uint64_t start, uint64_t size, const char* extension) {
    // A signature that matches everywhere (a record too loose for the data) would fill
    // memory with finds: beyond the cap its finds are counted, not kept.
    if (findsOf_[signature] >= kMaxFindsPerSignature) {
        ++overCap_[signature];
        return;
    }
    ++findsOf_[signature];
    CarveFind find;
    find.item = {static_cast<int64_t>(start), static_cast<int64_t>(size)};
    find.signature = signature;
    find.extension = extension != nullptr ? std::string(extension) : extensions_[signature];
    // A file its content names as another type (a ZIP that is a DOCX) is filed where that
    // type belongs.
    find.category = extension != nullptr
                        ? categoryOfExtension(find.extension, categoryOf_[signature])
                        : categoryOf_[signature];
    find.text = printfText("%lld .", static_cast<long long>(start)) + find.extension;
    CarveCategory& category = categories_[find.category];
    category.count++;
    category.finds.push_back(finds_.size());
    finds_.push_back(std::move(find));
    if (onFind_)
        onFind_(finds_.back());
}

// A start left without its end is sized to the next start after it: the bytes up to there
// are the most that can belong to it.
void myJpg::resolvePendingBefore(uint64_t at) {
    for (const Pending& p : pending_) {
        uint64_t size = std::min(at - p.start, boundOf(p.signature, p.start));
        if (records_[p.signature].approxFileSize <= 0)
            size = 0;  // no bound to trust
        if (size > 0)
            makeFind(p.signature, p.start, size);
    }
    pending_.clear();
}

uint64_t myJpg::searchRange(std::span<const uint8_t> pattern, uint64_t from, uint64_t limit) {
    const size_t len = pattern.size();
    uint64_t at = from;
    while (at < limit && limit - at >= len) {
        const uint8_t* data = nullptr;
        size_t n = 0;
        if (at >= chunkStart_ && at - chunkStart_ < chunkLength_) {
            n = static_cast<size_t>(chunkStart_ + chunkLength_ - at);
            data = chunk_.data() + (at - chunkStart_);
        }
        if (n < len)
            n = 0;  // the pattern would straddle the chunk's end: read afresh
        if (n == 0) {
            n = readAt(at, aux_.data(),
                       static_cast<size_t>(std::min<uint64_t>(aux_.size(), limit - at)));
            data = aux_.data();
            if (n < len)
                return kNone;  // unreadable or the end: nothing more to find
        }
        n = static_cast<size_t>(std::min<uint64_t>(n, limit - at));
        size_t hit = findPattern({data, n}, pattern);
        if (hit < n)
            return at + hit;
        if (at + n >= limit)
            break;
        at += n - (len - 1);
    }
    return kNone;
}

uint64_t myJpg::findEnd(size_t signature, uint64_t from, uint64_t limit) {
    std::span<const uint8_t> pattern = records_[signature].endPattern();
    const uint64_t len = pattern.size();
    EndCursor& c = endCursors_[signature];
    // Reuse what an earlier start of the same type found, so that a run of starts without
    // ends does not search the same bytes again and again.
    if (c.valid && c.from <= from) {
        if (c.match != kNone && c.match >= from) {
            return c.match + len <= limit ? c.match : kNone;
        }
        if (c.match == kNone && c.to >= from + len) {
            if (c.to >= limit)
                return kNone;
            uint64_t resume = c.to - len + 1;
            uint64_t match = searchRange(pattern, resume, limit);
            c = {from, match == kNone ? limit : match + len, match, true};
            return match;
        }
    }
    uint64_t match = searchRange(pattern, from, limit);
    c = {from, match == kNone ? limit : match + len, match, true};
    return match;
}

bool myJpg::headerSize(size_t signature, uint64_t start, uint64_t& size) {
    const SignatureRecord& r = records_[signature];
    // The loader refused fields beyond the first sector, so one sector holds the header.
    uint8_t header[kSector] = {};
    size_t got = readAt(start, header, sizeof header);
    const size_t offset = static_cast<size_t>(r.sizeFieldOffset);
    const size_t width = static_cast<size_t>(std::min(r.sizeFieldLength, 8));
    if (offset + width > got)
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint64_t{header[offset + i]} << (8 * i);
    if (!r.sizeIncludesHeader && r.headerSize > 0) {
        value = value > UINT64_MAX - static_cast<uint64_t>(r.headerSize)
                    ? UINT64_MAX
                    : value + static_cast<uint64_t>(r.headerSize);
    }
    size = std::min(value, boundOf(signature, start));
    return size > 0;
}

std::span<const uint8_t> myJpg::bytesAt(uint64_t at, uint64_t count) {
    if (at >= chunkStart_ && at - chunkStart_ <= chunkLength_ &&
        chunkLength_ - (at - chunkStart_) >= count)
        return {chunk_.data() + (at - chunkStart_), static_cast<size_t>(count)};
    // Starts move forward through the range: what an earlier request read is kept, and
    // only the bytes past it are read.
    if (at < lookStart_ || at > lookStart_ + lookLength_) {
        lookStart_ = at;
        lookLength_ = 0;
    }
    size_t offset = static_cast<size_t>(at - lookStart_);
    if (offset + count > look_.size()) {
        // Move the kept bytes to the front; the buffer holds up to twice the request (at
        // most kLookKeep more), so that starts a little further on are served without
        // moving them again, and a window of a gigabyte does not claim two.
        if (lookLength_ > offset)
            std::memmove(look_.data(), look_.data() + offset, lookLength_ - offset);
        lookLength_ -= offset;
        lookStart_ = at;
        offset = 0;
        const uint64_t room = count + std::min<uint64_t>(count, kLookKeep);
        if (room > look_.size())
            look_.resize(static_cast<size_t>(room));
    }
    if (lookLength_ < offset + count) {
        const size_t want = offset + static_cast<size_t>(count) - lookLength_;
        const size_t got = readAt(lookStart_ + lookLength_, look_.data() + lookLength_, want);
        lookLength_ += got;
    }
    return {look_.data() + offset,
            std::min<size_t>(static_cast<size_t>(count), lookLength_ - offset)};
}

CheckResult myJpg::runCheck(FormatCheck check, uint64_t start, uint64_t bound) {
    // Text is tried at far more places than any other type, and most text files are
    // small: its first look is short.
    uint64_t window = std::min(check == checkText ? kFirstTextWindow : kFirstWindow, bound);
    while (true) {
        const bool complete = window == bound;
        const std::span<const uint8_t> bytes = bytesAt(start, window);
        CheckResult result = check(bytes, complete || bytes.size() < window);
        if (result.verdict != CheckVerdict::NeedMore || complete || bytes.size() < window) {
            // A very large window is not kept for the next start.
            if (look_.size() > kLookKeep) {
                look_ = {};
                lookLength_ = 0;
            }
            return result;
        }
        window = std::min(window * 4, bound);
    }
}

uint64_t myJpg::nextSameStart(size_t signature, uint64_t after, uint64_t limit) {
    StartMemo& memo = startMemos_[signature];
    const uint64_t sector = (after / kSector + 1) * kSector;
    if (sector < memo.from || sector > memo.to)
        memo = {sector, sector, {}};
    auto next = std::lower_bound(memo.matches.begin(), memo.matches.end(), sector);
    if (next != memo.matches.end())
        return std::min(*next, limit);
    // Only what lies past the sectors tested is read; the matches found there are kept for
    // the starts that follow.
    memo.matches.clear();
    memo.from = std::max(memo.from, sector);
    while (memo.to < limit) {
        const size_t got = readAt(
            memo.to, aux_.data(),
            static_cast<size_t>(std::min<uint64_t>(aux_.size() - kChunkSlack, limit - memo.to)));
        if (got == 0)
            break;
        for (size_t k = 0; k < got; k += kSector) {
            if (startMatches(signature, {aux_.data() + k, got - k}))
                memo.matches.push_back(memo.to + k);
        }
        memo.to += (got + kSector - 1) / kSector * kSector;
        if (!memo.matches.empty())
            return std::min(memo.matches.front(), limit);
    }
    return limit;
}

CheckResult myJpg::runStructureCheck(StructureCheck check, uint64_t start) {
    // The structure decides how far the file goes, up to the end of the range; the reads
    // are the few headers the check follows.
    class RangeSource final : public ByteSource {
    public:
        RangeSource(myJpg& engine, uint64_t start) : engine_(engine), start_(start) {}
        uint64_t sizeBytes() const override { return engine_.length_ - start_; }
        size_t read(uint64_t offset, void* out, size_t count) override {
            if (offset >= sizeBytes())
                return 0;
            count = static_cast<size_t>(std::min<uint64_t>(count, sizeBytes() - offset));
            return engine_.readAt(start_ + offset, static_cast<uint8_t*>(out), count);
        }
        size_t readAround(uint64_t offset, void* out, size_t count,
                          std::vector<ByteRange>*) override {
            return read(offset, out, count);
        }

    private:
        myJpg& engine_;
        uint64_t start_;
    };
    RangeSource source(*this, start);
    return check(source);
}

CheckResult myJpg::pdfCheck(size_t signature, uint64_t start, uint64_t bound) {
    static constexpr uint8_t kEof[] = {'%', '%', 'E', 'O', 'F'};
    const std::span<const uint8_t> head = bytesAt(start, 5);
    if (head.size() < 5 || std::memcmp(head.data(), "%PDF-", 5) != 0)
        return {};
    const uint64_t limit = start + bound;
    const uint64_t from = start + 5;
    // The end is the first "%%EOF" after the start that no update follows, whatever the
    // start: what one start's search found serves the starts after it.
    TrailerMemo& memo = pdfMemos_[signature];
    uint64_t end = kNone;
    uint64_t pos = from;
    if (memo.valid && memo.from <= from) {
        if (memo.end != kNone && memo.eof >= from)
            end = memo.end;
        else if (memo.end == kNone && memo.to > from + sizeof kEof)
            pos = memo.to - (sizeof kEof - 1);
    }
    while (end == kNone) {
        const uint64_t eof = searchRange(kEof, pos, limit);
        if (eof == kNone) {
            memo = {from, limit, kNone, kNone, true};
            return {};
        }
        // What follows the marker is small: its line end, or an update's first line.
        const std::span<const uint8_t> tail = bytesAt(eof, std::min<uint64_t>(64, limit - eof));
        const size_t length = pdfEndAt(tail, true).value_or(5);
        if (length > 0) {
            end = eof + length;
            memo = {from, end, eof, end, true};
        }
        pos = eof + sizeof kEof;
    }
    // A trailer past the start of another PDF belongs to that one: this start is what is
    // left of a PDF whose end was overwritten.
    if (end > limit || nextSameStart(signature, start, end) < end)
        return {};
    return {CheckVerdict::Size, end - start};
}

CheckResult myJpg::zipCheck(uint64_t start, uint64_t bound) {
    static constexpr uint8_t kEnd[] = {'P', 'K', 5, 6};
    const std::span<const uint8_t> head = bytesAt(start, 4);
    if (head.size() < 4 || std::memcmp(head.data(), "PK\x03\x04", 4) != 0)
        return {};
    const uint64_t limit = start + bound;
    // Records before this start cannot end it: starts only move forward.
    zipSearched_ = std::max(zipSearched_, start);
    auto found = zipEnds_.find(start);
    while (found == zipEnds_.end() && zipSearched_ < limit && limit - zipSearched_ >= 22) {
        const uint64_t at = searchRange(kEnd, zipSearched_, limit);
        if (at == kNone) {
            // A record cut by the limit is looked at again by a start that reaches further.
            zipSearched_ = std::max(zipSearched_, limit - 21);
            break;
        }
        zipSearched_ = at + 1;
        const uint64_t before = std::min<uint64_t>(at, 76);
        const std::span<const uint8_t> record = bytesAt(at - before, before + 22);
        const std::optional<uint64_t> distance = zipEndRecordDistance(record, before);
        if (!distance || *distance > at)
            continue;
        const uint64_t zipStart = at - *distance;
        const uint64_t end = at + 22 + le16(record.data() + before + 20);
        // The first record that points back to a start is its end.
        auto [it, added] = zipEnds_.emplace(zipStart, end);
        if (zipStart == start)
            found = it;
    }
    // Records of starts already passed are of no more use.
    if (zipEnds_.size() > (size_t{1} << 20)) {
        std::erase_if(zipEnds_, [start](const auto& e) { return e.first < start; });
        found = zipEnds_.find(start);
    }
    if (found == zipEnds_.end() || found->second > limit)
        return {};
    const uint64_t size = found->second - start;
    // The whole file, once, names an office document by what it holds.
    CheckResult named = runCheck(checkZip, start, size);
    return {CheckVerdict::Size, size,
            named.verdict == CheckVerdict::Size ? named.extension : nullptr};
}

namespace {

CheckResult checkTaggedFrames(std::span<const uint8_t> bytes, bool complete) {
    return checkMpegFrames(bytes, complete, true);
}

}  // namespace

uint64_t myJpg::pastZeros(uint64_t at, uint64_t limit) {
    uint64_t pos = at;
    if (at >= zerosFrom_ && at <= zerosTo_) {
        if (zerosEnded_)
            return std::min(zerosTo_, limit);
        pos = zerosTo_;
    } else {
        zerosFrom_ = at;
    }
    constexpr uint64_t kStep = 64 * 1024;
    zerosEnded_ = false;
    while (pos < limit) {
        const uint64_t want = std::min(kStep, limit - pos);
        const std::span<const uint8_t> b = bytesAt(pos, want);
        const auto nonZero = std::find_if(b.begin(), b.end(), [](uint8_t c) { return c != 0; });
        pos += static_cast<uint64_t>(nonZero - b.begin());
        if (nonZero != b.end()) {
            zerosEnded_ = true;
            break;
        }
        if (b.size() < want)
            break;  // the range ended, or a read failed
    }
    zerosTo_ = pos;
    return std::min(pos, limit);
}

CheckResult myJpg::mp3Check(uint64_t start, uint64_t bound) {
    const std::span<const uint8_t> head = bytesAt(start, 10);
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0)
        return runCheck(checkMp3, start, bound);
    const std::optional<uint64_t> tag = id3TagLength(head);
    if (!tag || *tag >= bound)
        return {};
    // Some writers pad past the stated size with zeros.
    const uint64_t frames = pastZeros(start + *tag, start + bound);
    if (frames >= start + bound)
        return {};
    CheckResult result = runCheck(checkTaggedFrames, frames, start + bound - frames);
    if (result.verdict == CheckVerdict::Size)
        result.size += frames - start;
    return result;
}

uint64_t myJpg::handleStart(size_t s, uint64_t start) {
    const SignatureRecord& r = records_[s];
    if (useChecks_ && structureChecks_[s] != nullptr) {
        const CheckResult result = runStructureCheck(structureChecks_[s], start);
        if (result.verdict == CheckVerdict::Reject)
            return start + kSector;
        if (result.verdict == CheckVerdict::Size && result.size > 0) {
            resolvePendingBefore(start);
            makeFind(s, start, result.size, result.extension);
            return afterFind(s, start, result.size);
        }
        // The structure could not be followed to its end: the record's own rules decide.
    } else if (useChecks_ && checks_[s] != nullptr) {
        // Text begins after something that is not text: a sector inside a run of text
        // continues the file that run began.
        if (checks_[s] == checkText) {
            auto ascii = [](uint8_t c) {
                return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
            };
            const std::span<const uint8_t> first = bytesAt(start, 1);
            if (first.empty() || !(ascii(first[0]) || first[0] >= 0x80))
                return start + kSector;
            // Text begins after something that is not text: a sector whose last bytes
            // before it are all text continues the file that run began.
            if (start >= kTextLead) {
                const std::span<const uint8_t> before = bytesAt(start - kTextLead, kTextLead);
                if (before.size() == kTextLead && std::all_of(before.begin(), before.end(), ascii))
                    return start + kSector;
            }
        }
        uint64_t bound = boundOf(s, start);
        if (r.approxFileSize <= 0)
            bound = std::min(bound, kWindowCap);
        // Text that ends at a closing mark is searched no further than the next start of
        // its type: a closing mark past it belongs to that file.
        if (checks_[s] == checkRtf || checks_[s] == checkHtml || checks_[s] == checkXml)
            bound = nextSameStart(s, start, start + bound) - start;
        CheckResult result = checks_[s] == checkPdf   ? pdfCheck(s, start, bound)
                             : checks_[s] == checkZip ? zipCheck(start, bound)
                             : checks_[s] == checkMp3 ? mp3Check(start, bound)
                                                      : runCheck(checks_[s], start, bound);
        if (result.verdict == CheckVerdict::Reject)
            return start + kSector;
        if (result.verdict == CheckVerdict::Size && result.size > 0) {
            uint64_t size = std::min(result.size, bound);
            resolvePendingBefore(start);
            makeFind(s, start, size, result.extension);
            return afterFind(s, start, size);
        }
        // Runs past the most the type may take: the record's own rules decide.
    }
    if (r.endSignatureLength > 0) {
        resolvePendingBefore(start);
        uint64_t from = start + r.startPattern().size();
        uint64_t limit = start + boundOf(s, start);
        uint64_t end = findEnd(s, from, limit);
        if (end == kNone) {
            pending_.push_back({start, s});
            return start + kSector;
        }
        uint64_t size = end + r.endPattern().size() - start;
        makeFind(s, start, size);
        return afterFind(s, start, size);
    }
    if (r.sizeFieldLength <= 0) {
        // Nothing tells where the file ends: it is taken at its approximate size, and the
        // scan goes on inside it, where another file may begin.
        uint64_t size = r.approxFileSize > 0 ? boundOf(s, start) : 0;
        resolvePendingBefore(start);
        makeFind(s, start, size);
        return afterFind(s, start, 0);
    }
    uint64_t size = 0;
    if (!headerSize(s, start, size))
        return start + kSector;
    resolvePendingBefore(start);
    makeFind(s, start, size);
    return afterFind(s, start, size);
}

bool myJpg::scan(Reporter& reporter, JobControl& control) {
    if (reader_ == nullptr)
        return false;
    finds_.clear();
    findsOf_.assign(records_.size(), 0);
    overCap_.assign(records_.size(), 0);
    pending_.clear();
    prepareCategories();
    buildStartTable();
    endCursors_.assign(records_.size(), EndCursor{});
    pdfMemos_.assign(records_.size(), TrailerMemo{});
    startMemos_.assign(records_.size(), StartMemo{});
    zipSearched_ = 0;
    zipEnds_.clear();
    zerosFrom_ = zerosTo_ = 0;
    zerosEnded_ = false;
    lookStart_ = 0;
    lookLength_ = 0;
    // A small range needs no more than its own size of buffer.
    chunk_.assign(static_cast<size_t>(std::min<uint64_t>(kChunkSize, length_)) + kChunkSlack, 0);
    aux_.assign(static_cast<size_t>(std::min<uint64_t>(kAuxSize, length_)) + kChunkSlack, 0);
    chunkStart_ = 0;
    chunkLength_ = 0;

    reporter.setProgressRange(0, 1000);
    const uint64_t mibs = (length_ + kMib - 1) / kMib;
    const uint32_t range = static_cast<uint32_t>(std::min<uint64_t>(mibs, UINT32_MAX));
    reporter.setProgressRange(0, range);

    uint64_t next = 0;  // the next sector to test; skips carry it across chunks
    bool stopped = false;
    for (uint64_t base = 0; base < length_ && !stopped; base += kChunkSize) {
        reporter.setProgressPosition(static_cast<uint32_t>(std::min<uint64_t>(base / kMib, range)));
        if (control.shouldStop())
            break;
        const uint64_t chunkEnd = std::min<uint64_t>(base + kChunkSize, length_);
        if (next >= chunkEnd)
            continue;  // inside a file already found: nothing to read
        chunkStart_ = base;
        chunkLength_ = readAt(base, chunk_.data(), chunk_.size());
        // A short read leaves zeros, which match no useful pattern.
        if (chunkLength_ < chunk_.size()) {
            std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(chunkLength_), chunk_.end(), 0);
        }
        const uint64_t dataEnd = base + chunkLength_;
        uint64_t p = std::max(next, base);
        while (p < chunkEnd) {
            size_t available =
                p < dataEnd
                    ? static_cast<size_t>(std::min<uint64_t>(kMaxPatternLength, dataEnd - p))
                    : 0;
            int s = matchStartAt(p, chunk_.data() + (p - base), available);
            if (s < 0) {
                p += kSector;
                continue;
            }
            p = handleStart(static_cast<size_t>(s), p);
            if (control.shouldStop()) {
                stopped = true;
                break;
            }
        }
        next = std::max(next, p);
    }
    reporter.setProgressPosition(range);
    resolvePendingBefore(length_);
    chunk_ = {};
    aux_ = {};
    look_ = {};
    zipEnds_ = {};
    startSlots_ = {};
    startSignatures_ = {};
    for (size_t r = 0; r < records_.size(); ++r) {
        if (overCap_[r] == 0)
            continue;
        reporter.message(printfText(
            "The signature .%s matched more than %llu times: %llu more "
            "finds were not listed. Its start bytes are too common in "
            "this data; make the signature longer.",
            extensions_[r].c_str(), static_cast<unsigned long long>(kMaxFindsPerSignature),
            static_cast<unsigned long long>(overCap_[r])));
    }
    reporter.jobEnded(JobEnd::Carve);
    return true;
}

}  // namespace lazarine::raw
