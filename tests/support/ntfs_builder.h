/*
 * Builds NTFS volume images in memory for tests. NtfsBuilder first collects one Pending entry per
 * MFT slot: twelve system records and four empty slots, then whatever addDirectory, addFile,
 * setSystemData and addRawRecord append. build() then fixes the MFT's runs, places non-resident
 * file data in clusters after it, and writes the boot sector and the stored clusters. Last it
 * encodes each record into its MFT slot. The free functions produce the on-disk pieces used along
 * the way: UTF-16LE names, FILETIMEs, LZNT1 chunks, run lists, resident and non-resident attribute
 * blobs, $FILE_NAME and $STANDARD_INFORMATION contents, and sealed records.
 */
#pragma once
// A small NTFS volume built in memory: boot sector, an MFT whose record 0 ($MFT) maps the
// MFT itself, the system records with the root "." at record 5, and directories and files
// with resident, non-resident, sparse, LZNT1-compressed or extension-record data, deleted
// flags and DOS + Win32 names. Records are sealed with a real update-sequence array, so the
// parser's fix-up is exercised on every read. Header-only: the tests, the benchmark and
// the corpus generator all include it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sector_builders.h"

namespace lazarine::testing {

// UTF-8 to UTF-16LE bytes.
inline std::vector<uint8_t> utf16le(const std::string& s) {
    std::vector<uint8_t> out;
    // Each UTF-16 unit is written low byte first.
    for (uint16_t u : utf16Units(s)) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

// A FILETIME from a Unix time.
inline uint64_t filetime(int64_t unixSeconds) {
    // 11644473600 is the number of seconds between the FILETIME epoch and the Unix epoch. FILETIME
    // counts 100-nanosecond ticks, ten million per second, so unixSeconds 0 gives
    // 116444736000000000.
    return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
}

// One LZNT1 compression unit: greedy matching, stored chunks where compression does not
// pay.
inline std::vector<uint8_t> lznt1Compress(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    // Every 4096 input bytes become one chunk, compressed on its own, so a 64 KiB unit gives
    // sixteen chunks.
    for (size_t chunkStart = 0; chunkStart < data.size(); chunkStart += 4096) {
        const size_t len = std::min<size_t>(4096, data.size() - chunkStart);
        const uint8_t* c = data.data() + chunkStart;
        std::vector<uint8_t> body;
        size_t pos = 0;
        while (pos < len) {
            // A flag byte is reserved first and filled in as its eight items are chosen: a set bit
            // marks a two-byte back-reference and a clear bit marks a literal.
            size_t flagAt = body.size();
            body.push_back(0);
            for (int bit = 0; bit < 8 && pos < len; ++bit) {
                unsigned lengthBits = 12;
                // The split between displacement and length bits widens with position. From pos 1
                // to 16, i stays below 0x10, giving 12 length bits and displacements up to 16. At
                // pos 17, i is 16 and shifts once, giving 11 bits and displacements up to 32.
                for (size_t i = pos == 0 ? 0 : pos - 1; i >= 0x10; i >>= 1)
                    --lengthBits;
                const size_t maxLen = (size_t{1} << lengthBits) - 1 + 3;
                const size_t maxDisp = size_t{1} << (16 - lengthBits);
                size_t bestLen = 0, bestDisp = 0;
                // Greedy search over every allowed displacement. A match may run past pos (l
                // greater than d), so a repeated byte compresses. Only a strictly longer match
                // replaces the best, so among equal lengths the smallest displacement wins.
                for (size_t d = 1; d <= std::min(pos, maxDisp); ++d) {
                    size_t l = 0;
                    while (pos + l < len && l < maxLen && c[pos - d + l] == c[pos + l])
                        ++l;
                    if (l > bestLen) {
                        bestLen = l;
                        bestDisp = d;
                    }
                }
                if (bestLen >= 3) {
                    // The displacement minus 1 goes in the high bits and the length minus 3 in the
                    // low ones. With 12 length bits, displacement 5 and length 10 give (4 << 12) |
                    // 7 = 0x4007.
                    uint16_t token =
                        static_cast<uint16_t>(((bestDisp - 1) << lengthBits) | (bestLen - 3));
                    body.push_back(static_cast<uint8_t>(token));
                    body.push_back(static_cast<uint8_t>(token >> 8));
                    body[flagAt] |= static_cast<uint8_t>(1u << bit);
                    pos += bestLen;
                } else {
                    body.push_back(c[pos++]);
                }
            }
        }
        // When the compressed body is not smaller than the input, the chunk is stored as it is.
        if (body.size() >= len) {
            // Stored chunk: bit 15 clear, always 4096 bytes.
            uint16_t header = 0x3000 | (4098 - 3);
            out.push_back(static_cast<uint8_t>(header));
            out.push_back(static_cast<uint8_t>(header >> 8));
            out.insert(out.end(), c, c + len);
            // A short final chunk is padded with zeros, so a stored chunk always carries 4096 data
            // bytes.
            out.insert(out.end(), 4096 - len, 0);
        } else {
            // Bit 15 marks the chunk as compressed, and 0x3000 sets the signature bits. The low 12
            // bits are the chunk's total size, 2-byte header included, minus 3: a 100-byte body
            // gives 0xB063.
            uint16_t header = static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3));
            out.push_back(static_cast<uint8_t>(header));
            out.push_back(static_cast<uint8_t>(header >> 8));
            out.insert(out.end(), body.begin(), body.end());
        }
    }
    return out;
}

// Attribute blobs, as they appear inside a record.
inline std::vector<uint8_t> residentAttribute(uint32_t type, std::span<const uint8_t> content,
                                              const std::string& name = {}, uint16_t flags = 0) {
    std::vector<uint8_t> nameBytes = utf16le(name);
    // The content starts at the next 8-byte boundary after the 24-byte header and the name. The
    // name Zone.Identifier is 30 bytes, so 0x18 + 30 = 54 rounds up to 56.
    const size_t contentOffset = (0x18 + nameBytes.size() + 7) & ~size_t{7};
    std::vector<uint8_t> a((contentOffset + content.size() + 7) & ~size_t{7}, 0);
    put32(a.data(), type);
    put32(a.data() + 4, static_cast<uint32_t>(a.size()));
    // The name length is counted in UTF-16 units, and the name sits at 0x18, right after the
    // header.
    a[9] = static_cast<uint8_t>(nameBytes.size() / 2);
    put16(a.data() + 0x0A, 0x18);
    put16(a.data() + 0x0C, flags);
    put32(a.data() + 0x10, static_cast<uint32_t>(content.size()));
    put16(a.data() + 0x14, static_cast<uint16_t>(contentOffset));
    if (!nameBytes.empty())
        std::memcpy(a.data() + 0x18, nameBytes.data(), nameBytes.size());
    if (!content.empty())
        std::memcpy(a.data() + contentOffset, content.data(), content.size());
    return a;
}

// One run of a run list: `lcn` < 0 is a sparse run.
struct BuilderRun {
    int64_t lcn;
    uint64_t count;
};

inline std::vector<uint8_t> encodeRuns(const std::vector<BuilderRun>& runs) {
    std::vector<uint8_t> out;
    int64_t prev = 0;
    // Gives the fewest bytes, from 1 to 8, that hold the value. Unsigned counts need v below
    // 256^n. Signed deltas must fit the two's-complement range of n bytes, so 100 needs one byte
    // and 200 needs two.
    auto width = [](uint64_t v, bool isSigned) {
        unsigned n = 1;
        if (isSigned) {
            int64_t s = static_cast<int64_t>(v);
            while (n < 8 && !(s >= -(int64_t{1} << (8 * n - 1)) && s < (int64_t{1} << (8 * n - 1))))
                ++n;
        } else {
            while (n < 8 && (v >> (8 * n)) != 0)
                ++n;
        }
        return n;
    };
    for (const BuilderRun& r : runs) {
        unsigned l = width(r.count, false);
        unsigned o = 0;
        int64_t delta = 0;
        // A sparse run gets no offset bytes and leaves prev unchanged, so the next real run's
        // delta is taken from the last allocated run.
        if (r.lcn >= 0) {
            delta = r.lcn - prev;
            o = width(static_cast<uint64_t>(delta), true);
            prev = r.lcn;
        }
        // The header byte holds the offset width in its high nibble and the length width in its
        // low nibble. Runs {100, 5} then {90, 3} encode as 11 05 64, then 11 03 F6, since the
        // second delta is -10.
        out.push_back(static_cast<uint8_t>((o << 4) | l));
        for (unsigned i = 0; i < l; ++i)
            out.push_back(static_cast<uint8_t>(r.count >> (8 * i)));
        for (unsigned i = 0; i < o; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(delta) >> (8 * i)));
    }
    // A zero header byte ends the run list.
    out.push_back(0);
    return out;
}

inline std::vector<uint8_t> nonResidentAttribute(uint32_t type, const std::vector<BuilderRun>& runs,
                                                 uint64_t firstVcn, uint64_t realSize,
                                                 uint64_t clusterSize, uint16_t flags = 0,
                                                 uint16_t compressionUnit = 0, bool sizes = true) {
    std::vector<uint8_t> mapping = encodeRuns(runs);
    uint64_t vcns = 0;
    for (const auto& r : runs)
        vcns += r.count;
    // Compressed attributes use a header 8 bytes longer, and those extra bytes are left zero.
    const size_t headerSize = compressionUnit ? 0x48 : 0x40;
    std::vector<uint8_t> a((headerSize + mapping.size() + 7) & ~size_t{7}, 0);
    put32(a.data(), type);
    put32(a.data() + 4, static_cast<uint32_t>(a.size()));
    a[8] = 1;
    put16(a.data() + 0x0A, static_cast<uint16_t>(headerSize));
    put16(a.data() + 0x0C, flags);
    put64(a.data() + 0x10, firstVcn);
    put64(a.data() + 0x18, firstVcn + vcns - 1);
    put16(a.data() + 0x20, static_cast<uint16_t>(headerSize));
    put16(a.data() + 0x22, compressionUnit);
    // Extents that do not start at VCN 0 pass sizes = false and leave these fields zero.
    if (sizes) {
        // The allocated size covers every cluster through the last VCN; the real and initialized
        // sizes are both realSize.
        put64(a.data() + 0x28, (firstVcn + vcns) * clusterSize);
        put64(a.data() + 0x30, realSize);
        put64(a.data() + 0x38, realSize);
    }
    std::memcpy(a.data() + headerSize, mapping.data(), mapping.size());
    return a;
}

inline std::vector<uint8_t> fileNameContent(const std::string& name, uint64_t parent,
                                            uint8_t nameSpace, uint32_t fileAttributes,
                                            uint64_t size = 0) {
    std::vector<uint8_t> n = utf16le(name);
    std::vector<uint8_t> c(0x42 + n.size(), 0);
    // The parent reference carries sequence number 1 in its top 16 bits.
    put64(c.data(), parent | (uint64_t{1} << 48));
    // The allocated size is the real size rounded up to 4096, so 5000 gives 8192.
    put64(c.data() + 0x28, (size + 4095) & ~uint64_t{4095});
    put64(c.data() + 0x30, size);
    put32(c.data() + 0x38, fileAttributes);
    c[0x40] = static_cast<uint8_t>(n.size() / 2);
    c[0x41] = nameSpace;
    if (!n.empty())
        std::memcpy(c.data() + 0x42, n.data(), n.size());
    return c;
}

inline std::vector<uint8_t> standardInformation(uint64_t created, uint64_t modified,
                                                uint64_t accessed, uint32_t attrs = 0) {
    std::vector<uint8_t> c(0x48, 0);
    put64(c.data(), created);
    put64(c.data() + 0x08, modified);
    // The MFT-change time at 0x10 is given the modification time as well.
    put64(c.data() + 0x10, modified);
    put64(c.data() + 0x18, accessed);
    put32(c.data() + 0x20, attrs);
    return c;
}

// A record number for makeRecord that gives the header of NTFS 3.0 and older: the
// update-sequence array at 0x2A, no record number.
inline constexpr uint32_t kUnnumberedRecord = 0xFFFFFFFF;

// Lays attributes into a record of `recordSize` bytes and seals it: every sector's last
// word goes into the update-sequence array and is replaced by the sequence number.
inline std::vector<uint8_t> makeRecord(uint32_t recordSize, uint16_t flags,
                                       const std::vector<std::vector<uint8_t>>& attributes,
                                       uint64_t baseRecord = 0, uint32_t recordNumber = 0,
                                       uint16_t usn = 0x0007) {
    std::vector<uint8_t> r(recordSize, 0);
    std::memcpy(r.data(), "FILE", 4);
    // One array entry holds the sequence number and one more serves each 512-byte sector, so
    // 1024-byte records get 3 entries.
    const uint16_t usaCount = static_cast<uint16_t>(recordSize / 512 + 1);
    // Numbered records put the array at 0x30, which leaves 0x2C free for the record number.
    const size_t usa = recordNumber == kUnnumberedRecord ? 0x2A : 0x30;
    put16(r.data() + 4, static_cast<uint16_t>(usa));
    put16(r.data() + 6, usaCount);
    put16(r.data() + 0x10, 1);
    put16(r.data() + 0x12, 1);
    // The first attribute starts at the next 8-byte boundary after the array. With the array at
    // 0x30 and 3 entries, 0x36 rounds to 0x38; with the array at 0x2A, 0x30 stays 0x30.
    const size_t first = (usa + 2 * usaCount + 7) & ~size_t{7};
    put16(r.data() + 0x14, static_cast<uint16_t>(first));
    put16(r.data() + 0x16, flags);
    put32(r.data() + 0x1C, recordSize);
    put64(r.data() + 0x20, baseRecord);
    if (usa == 0x30)
        put32(r.data() + 0x2C, recordNumber);
    size_t pos = first;
    for (const auto& a : attributes) {
        // Each attribute must leave room for the 8 bytes that follow the last one: the end marker
        // and the slack counted in the used size.
        if (pos + a.size() + 8 > recordSize)
            throw std::length_error("attributes exceed the record");
        std::memcpy(r.data() + pos, a.data(), a.size());
        pos += a.size();
    }
    put32(r.data() + pos, 0xFFFFFFFF);
    // The used size counts the end marker as 8 bytes.
    put32(r.data() + 0x18, static_cast<uint32_t>(pos + 8));
    // Sealing comes last, after every attribute is in place, because a sector's final word can
    // fall inside an attribute. A reader checks that each tail equals usn, then puts back the
    // saved word.
    put16(r.data() + usa, usn);
    for (uint32_t k = 1; k < usaCount; ++k) {
        std::memcpy(r.data() + usa + 2 * k, r.data() + 512 * k - 2, 2);
        put16(r.data() + 512 * k - 2, usn);
    }
    return r;
}

struct NtfsFileOptions {
    // The storage choice decides how build() places the bytes: inline in the record, in plain
    // clusters, or in 16-cluster LZNT1 units.
    enum class Storage { Resident, NonResident, Compressed } storage = Storage::Resident;
    bool deleted = false;
    std::string dosName;                               // adds a DOS-namespace $FILE_NAME
    bool dosNameFirst = false;                         // the DOS name precedes the long name
    std::vector<std::pair<uint64_t, uint64_t>> holes;  // sparse VCN ranges (first, count)
    int fragments = 1;         // allocated clusters split with a gap between pieces
    int extensionRecords = 0;  // $DATA extents moved to this many extension records
    std::string namedStream;   // a resident named $DATA with this content
    uint16_t dataFlags = 0;    // extra $DATA flags (0x8000 sparse)
    uint32_t fileAttributes = 0x20;
    uint64_t created = filetime(1600000000);
    uint64_t modified = filetime(1600003600);
    uint64_t accessed = filetime(1600007200);

    // Each setter returns *this, so options chain, as in
    // NtfsFileOptions{}.nonResident().withHole(2, 3).
    NtfsFileOptions& nonResident() {
        storage = Storage::NonResident;
        return *this;
    }
    NtfsFileOptions& compressed() {
        storage = Storage::Compressed;
        return *this;
    }
    NtfsFileOptions& markDeleted() {
        deleted = true;
        return *this;
    }
    NtfsFileOptions& withDosName(std::string n, bool first = false) {
        dosName = std::move(n);
        dosNameFirst = first;
        return *this;
    }
    NtfsFileOptions& withHole(uint64_t first, uint64_t count) {
        holes.push_back({first, count});
        return *this;
    }
    NtfsFileOptions& withFragments(int n) {
        fragments = n;
        return *this;
    }
    NtfsFileOptions& withExtensions(int n) {
        extensionRecords = n;
        return *this;
    }
    NtfsFileOptions& withNamedStream(std::string s) {
        namedStream = std::move(s);
        return *this;
    }
    NtfsFileOptions& withDataFlags(uint16_t f) {
        dataFlags = f;
        return *this;
    }
    NtfsFileOptions& withAttributes(uint32_t a) {
        fileAttributes = a;
        return *this;
    }
};

class NtfsBuilder {
public:
    struct Options {
        uint32_t clusterSize = 4096;
        uint32_t recordSize = 1024;
        uint64_t mftCluster = 4;
        uint64_t spareRecords = 4;    // empty slots at the MFT's end
        bool fragmentMft = false;     // the MFT in two runs with a gap between them
        bool numberedRecords = true;  // headers state their record number (NTFS 3.1)
    };

    // The root directory's MFT record number; every system record names it as parent.
    static constexpr uint64_t kRoot = 5;

    explicit NtfsBuilder(Options o) : o_(o) {
        static const char* system[] = {"$MFT",     "$MFTMirr", "$LogFile", "$Volume",
                                       "$AttrDef", ".",        "$Bitmap",  "$Boot",
                                       "$BadClus", "$Secure",  "$UpCase",  "$Extend"};
        for (int i = 0; i < 12; ++i) {
            Pending p;
            // Each system record is named with namespace 3 under the root. Only records 5 and 11
            // get the directory bit, both in their file attributes and in their record flags.
            p.names.push_back({system[i], kRoot, 3, i == 5 || i == 11 ? 0x10000006u : 0x6u});
            p.flags = kInUse | (i == 5 || i == 11 ? 0x0002 : 0);
            records_.push_back(p);
        }
        // Records 12 to 15 have no names and encode as empty, not-in-use records, so the first
        // record added afterwards is number 16.
        for (int i = 12; i < 16; ++i)
            records_.push_back(Pending{});
    }
    NtfsBuilder() : NtfsBuilder(Options{}) {}

    uint64_t addDirectory(const std::string& name, uint64_t parent, bool deleted = false) {
        Pending p;
        // A deleted directory loses the in-use bit but keeps the directory bit.
        p.flags = static_cast<uint16_t>((deleted ? 0 : kInUse) | 0x0002);
        p.names.push_back({name, parent, 3, 0x10000010u});
        records_.push_back(p);
        // The index in records_ is the MFT record number.
        return records_.size() - 1;
    }

    uint64_t addFile(const std::string& name, uint64_t parent, std::vector<uint8_t> data,
                     NtfsFileOptions f = {}) {
        Pending p;
        p.flags = f.deleted ? 0 : kInUse;
        p.file = f;
        p.data = std::move(data);
        p.hasData = true;
        // The long name alone takes namespace 3; with a DOS name, the long name takes 1 and the
        // DOS entry takes 2.
        FileName longName{name, parent, static_cast<uint8_t>(f.dosName.empty() ? 3 : 1),
                          f.fileAttributes};
        if (!f.dosName.empty()) {
            FileName dos{f.dosName, parent, 2, f.fileAttributes};
            if (f.dosNameFirst)
                p.names = {dos, longName};
            else
                p.names = {longName, dos};
        } else {
            p.names = {longName};
        }
        records_.push_back(p);
        uint64_t base = records_.size() - 1;
        // Placeholders follow the base directly, so the extension records are numbers base+1 to
        // base+n.
        for (int k = 0; k < f.extensionRecords; ++k) {
            Pending ext;
            ext.flags = kInUse;
            ext.extensionOf = base;
            records_.push_back(ext);
        }
        return base;
    }

    // Gives system record `record` (6 is $Bitmap) this resident unnamed $DATA.
    void setSystemData(uint64_t record, std::vector<uint8_t> data) {
        // at() throws std::out_of_range for a record not yet added. Storage stays Resident, so the
        // data is written inline.
        records_.at(record).data = std::move(data);
        records_.at(record).hasData = true;
    }

    // An MFT slot filled with these bytes as they are (no sealing).
    uint64_t addRawRecord(std::vector<uint8_t> bytes) {
        // Copied into the slot without sealing. An empty vector falls through to normal encoding
        // and gives an empty sealed record.
        Pending p;
        p.raw = std::move(bytes);
        records_.push_back(p);
        return records_.size() - 1;
    }

    // Spare slots count toward the MFT's size, but nothing is encoded into them, so they stay
    // zero.
    uint64_t recordCount() const { return records_.size() + o_.spareRecords; }

    std::vector<uint8_t> build() {
        const uint64_t cs = o_.clusterSize, rs = o_.recordSize;
        const uint64_t slots = recordCount();
        // The MFT is sized in whole clusters: 24 slots of 1024 bytes with 4096-byte clusters give
        // 6.
        const uint64_t mftClusters = (slots * rs + cs - 1) / cs;
        // MFT placement.
        std::vector<BuilderRun> mftRuns;
        uint64_t next = o_.mftCluster;
        if (o_.fragmentMft && mftClusters >= 2) {
            uint64_t firstPart = mftClusters / 2;
            // Keep whole records in each part.
            firstPart = std::max<uint64_t>(1, firstPart * cs / rs * rs / cs);
            mftRuns.push_back({static_cast<int64_t>(next), firstPart});
            // Three unused clusters separate the two MFT runs.
            next += firstPart + 3;
            mftRuns.push_back({static_cast<int64_t>(next), mftClusters - firstPart});
            next += mftClusters - firstPart;
        } else {
            mftRuns.push_back({static_cast<int64_t>(next), mftClusters});
            next += mftClusters;
        }
        // One free cluster follows the MFT; file data begins after it.
        nextCluster_ = next + 1;
        clusters_.clear();

        // Data placement first: the records describe it.
        std::vector<std::vector<BuilderRun>> dataRuns(records_.size());
        // Data is placed before any record is encoded, because the records carry its run lists.
        for (size_t i = 0; i < records_.size(); ++i) {
            Pending& p = records_[i];
            if (!p.hasData || p.file.storage == NtfsFileOptions::Storage::Resident)
                continue;
            dataRuns[i] = p.file.storage == NtfsFileOptions::Storage::Compressed
                              ? placeCompressed(p)
                              : placePlain(p);
        }

        // Eight spare clusters follow the last data cluster.
        const uint64_t totalClusters = nextCluster_ + 8;
        image_.assign(totalClusters * cs, 0);
        Sector boot = ntfsBootSector(totalClusters * cs / 512 - 1);
        // The boot sector gets sectors per cluster, the MFT's cluster, the mirror at cluster 2 and
        // one cluster per index block.
        boot[0x0D] = static_cast<uint8_t>(cs / 512);
        put64(boot.data() + 0x30, o_.mftCluster);
        put64(boot.data() + 0x38, 2);
        // The record size is given as clusters per record, or as a negative power of two when a
        // record is smaller than a cluster: 1024-byte records in 4096-byte clusters give -10.
        int8_t code = rs >= cs ? static_cast<int8_t>(rs / cs)
                               : static_cast<int8_t>(-__builtin_ctz(static_cast<uint32_t>(rs)));
        boot[0x40] = static_cast<uint8_t>(code);
        boot[0x44] = 1;
        std::memcpy(image_.data(), boot.data(), 512);
        for (const auto& [cluster, bytes] : clusters_)
            std::memcpy(image_.data() + cluster * cs, bytes.data(), bytes.size());

        // MFT slot offsets along its runs.
        recordOffsets_.clear();
        // Slot offsets follow the MFT runs in record-sized steps, and resize() drops the slack
        // past the last slot.
        for (const auto& r : mftRuns)
            for (uint64_t b = 0; b + rs <= r.count * cs; b += rs)
                recordOffsets_.push_back(static_cast<uint64_t>(r.lcn) * cs + b);
        recordOffsets_.resize(slots);

        // Records are encoded after image_ and recordOffsets_ exist, because encodeWithExtensions
        // writes extension records straight into the image.
        for (size_t i = 0; i < records_.size(); ++i) {
            std::vector<uint8_t> bytes = encode(i, dataRuns, mftRuns, mftClusters);
            if (!bytes.empty())
                std::memcpy(image_.data() + recordOffsets_[i], bytes.data(), bytes.size());
        }
        return image_;
    }

    // at() throws until build() has filled the offsets.
    uint64_t recordOffset(uint64_t record) const { return recordOffsets_.at(record); }
    uint64_t clusterSize() const { return o_.clusterSize; }
    uint32_t recordSize() const { return o_.recordSize; }
    // First cluster of the file's data (after build), for tests that corrupt it.
    uint64_t firstDataCluster(uint64_t record) const { return records_.at(record).firstCluster; }

private:
    // The in-use bit of the record header flags.
    static constexpr uint16_t kInUse = 0x0001;

    struct FileName {
        std::string name;
        uint64_t parent;
        uint8_t nameSpace;
        uint32_t attributes;
    };
    // One per MFT slot, in record-number order.
    struct Pending {
        uint16_t flags = 0;
        std::vector<FileName> names;
        bool hasData = false;
        std::vector<uint8_t> data;
        NtfsFileOptions file;
        // Set on extension placeholders; encode() leaves those slots to the base record's
        // encoding.
        std::optional<uint64_t> extensionOf;
        std::vector<uint8_t> raw;
        // Filled during data placement. It stays 0 for resident data.
        uint64_t firstCluster = 0;
    };

    // A bump allocator: clusters are handed out in order and never reused.
    uint64_t allocate(uint64_t count) {
        uint64_t c = nextCluster_;
        nextCluster_ += count;
        return c;
    }

    // The bytes are queued and copied into the image only in build().
    void store(uint64_t cluster, std::span<const uint8_t> bytes) {
        clusters_.push_back({cluster, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }

    // Joins a run that continues the previous one, either two sparse runs or physically adjacent
    // clusters. {10, 1} followed by 11 becomes {10, 2}; followed by 12, it starts a new run.
    static void addRun(std::vector<BuilderRun>& runs, int64_t lcn, uint64_t count) {
        if (!runs.empty()) {
            BuilderRun& last = runs.back();
            bool bothSparse = last.lcn < 0 && lcn < 0;
            bool contiguous = last.lcn >= 0 && lcn == last.lcn + static_cast<int64_t>(last.count);
            if (bothSparse || contiguous) {
                last.count += count;
                return;
            }
        }
        runs.push_back({lcn, count});
    }

    std::vector<BuilderRun> placePlain(Pending& p) {
        const uint64_t cs = o_.clusterSize;
        // Even empty data gets one cluster.
        const uint64_t vcns = std::max<uint64_t>(1, (p.data.size() + cs - 1) / cs);
        auto isHole = [&](uint64_t v) {
            for (auto [first, count] : p.file.holes)
                if (v >= first && v < first + count)
                    return true;
            return false;
        };
        uint64_t allocated = 0;
        for (uint64_t v = 0; v < vcns; ++v)
            allocated += !isHole(v);
        // Allocated clusters are split into pieces of equal size: 10 clusters in 3 fragments make
        // pieces of 4, 4 and 2.
        const uint64_t piece =
            std::max<uint64_t>(1, (allocated + p.file.fragments - 1) / p.file.fragments);
        std::vector<BuilderRun> runs;
        uint64_t inPiece = 0;
        bool first = true;
        for (uint64_t v = 0; v < vcns; ++v) {
            // A hole becomes one sparse cluster and does not count toward the current piece.
            if (isHole(v)) {
                addRun(runs, -1, 1);
                continue;
            }
            if (inPiece == piece) {
                // A cluster of garbage between fragments: reading it would show.
                uint64_t gap = allocate(1);
                std::vector<uint8_t> junk(cs, 0xEE);
                store(gap, junk);
                inPiece = 0;
            }
            uint64_t c = allocate(1);
            if (first)
                p.firstCluster = c;
            first = false;
            // The last cluster is padded with zeros.
            std::vector<uint8_t> bytes(cs, 0);
            size_t at = static_cast<size_t>(v * cs);
            if (at < p.data.size())
                std::memcpy(bytes.data(), p.data.data() + at,
                            std::min<size_t>(cs, p.data.size() - at));
            store(c, bytes);
            addRun(runs, static_cast<int64_t>(c), 1);
            ++inPiece;
        }
        return runs;
    }

    std::vector<BuilderRun> placeCompressed(Pending& p) {
        const uint64_t cs = o_.clusterSize;
        // 16 clusters per unit match the compression unit of 4 (2^4 clusters) that encode() passes
        // to nonResidentAttribute.
        const uint64_t unitClusters = 16;
        const uint64_t unitBytes = unitClusters * cs;
        std::vector<BuilderRun> runs;
        const uint64_t units = std::max<uint64_t>(1, (p.data.size() + unitBytes - 1) / unitBytes);
        for (uint64_t u = 0; u < units; ++u) {
            std::vector<uint8_t> unit(unitBytes, 0);
            size_t at = static_cast<size_t>(u * unitBytes);
            if (at < p.data.size())
                std::memcpy(unit.data(), p.data.data() + at,
                            std::min<size_t>(unitBytes, p.data.size() - at));
            // An all-zero unit gets no clusters at all, only a 16-cluster sparse run.
            if (std::all_of(unit.begin(), unit.end(), [](uint8_t b) { return b == 0; })) {
                addRun(runs, -1, unitClusters);
                continue;
            }
            std::vector<uint8_t> packed = lznt1Compress(unit);
            uint64_t need = (packed.size() + cs - 1) / cs;
            uint64_t c;
            // Packed data that would fill all 16 clusters is stored uncompressed over the full
            // unit.
            if (need >= unitClusters) {
                c = allocate(unitClusters);
                store(c, unit);
                addRun(runs, static_cast<int64_t>(c), unitClusters);
            } else {
                // A compressed unit takes its packed clusters plus a sparse tail up to 16. With
                // 4096-byte clusters, 5000 packed bytes take 2 clusters and 14 sparse ones.
                packed.resize(need * cs, 0);
                c = allocate(need);
                store(c, packed);
                addRun(runs, static_cast<int64_t>(c), need);
                addRun(runs, -1, unitClusters - need);
            }
            // firstCluster is taken from unit 0 only.
            if (u == 0)
                p.firstCluster = c;
        }
        return runs;
    }

    uint32_t number(size_t i) const {
        return o_.numberedRecords ? static_cast<uint32_t>(i) : kUnnumberedRecord;
    }

    std::vector<uint8_t> encode(size_t i, const std::vector<std::vector<BuilderRun>>& dataRuns,
                                const std::vector<BuilderRun>& mftRuns, uint64_t mftClusters) {
        const Pending& p = records_[i];
        const uint64_t cs = o_.clusterSize;
        const uint32_t rs = o_.recordSize;
        // Raw bytes go in as given, before any other case is checked.
        if (!p.raw.empty())
            return p.raw;
        if (p.extensionOf)
            return {};  // written together with the base record
        // A slot with no names gets a sealed record with flags 0.
        if (p.names.empty())
            return makeRecord(rs, 0, {}, 0, number(i));

        std::vector<std::vector<uint8_t>> attrs;
        // Times come from the file options; system records use the defaults.
        attrs.push_back(residentAttribute(
            0x10, standardInformation(p.file.created, p.file.modified, p.file.accessed)));
        std::vector<std::vector<uint8_t>> names;
        for (const FileName& n : p.names)
            names.push_back(residentAttribute(
                0x30, fileNameContent(n.name, n.parent, n.nameSpace, n.attributes, p.data.size())));

        std::vector<std::vector<uint8_t>> data;
        const bool compressed = p.file.storage == NtfsFileOptions::Storage::Compressed;
        const uint16_t flags = static_cast<uint16_t>((compressed ? 0x0001 : 0) | p.file.dataFlags);
        // Record 0's $DATA maps the MFT over its own runs, with a real size of mftClusters * cs.
        if (i == 0) {
            data.push_back(nonResidentAttribute(0x80, mftRuns, 0, mftClusters * cs, cs));
        } else if (p.hasData && p.file.storage == NtfsFileOptions::Storage::Resident) {
            data.push_back(residentAttribute(0x80, p.data, {}, flags));
        } else if (p.hasData) {
            data.push_back(nonResidentAttribute(0x80, dataRuns[i], 0, p.data.size(), cs, flags,
                                                compressed ? 4 : 0));
        }
        if (!p.file.namedStream.empty()) {
            std::vector<uint8_t> s(p.file.namedStream.begin(), p.file.namedStream.end());
            // The named stream is always resident.
            data.push_back(residentAttribute(0x80, s, "Zone.Identifier"));
        }

        // The split into extension records happens only when the file has non-resident runs.
        if (p.file.extensionRecords > 0 && p.hasData && !dataRuns[i].empty()) {
            return encodeWithExtensions(i, attrs[0], names, dataRuns[i], flags, compressed);
        }
        // Attributes are laid out in ascending type order: standard information, then names, then
        // data.
        for (auto& n : names)
            attrs.push_back(n);
        for (auto& d : data)
            attrs.push_back(d);
        uint16_t recFlags = p.flags;
        return makeRecord(rs, recFlags, attrs, 0, number(i));
    }

    // The base record keeps $STANDARD_INFORMATION, the $ATTRIBUTE_LIST and the names; the
    // $DATA extents go to the extension records that follow it.
    std::vector<uint8_t> encodeWithExtensions(size_t base, const std::vector<uint8_t>& si,
                                              const std::vector<std::vector<uint8_t>>& names,
                                              const std::vector<BuilderRun>& runs, uint16_t flags,
                                              bool compressed) {
        const Pending& p = records_[base];
        const uint64_t cs = o_.clusterSize;
        const int n = p.file.extensionRecords;
        // Split the runs over the extension records.
        std::vector<std::vector<BuilderRun>> parts(n);
        for (size_t k = 0; k < runs.size(); ++k)
            parts[std::min<size_t>(k * n / runs.size(), n - 1)].push_back(runs[k]);
        std::vector<uint8_t> list;
        // Each attribute-list entry is 0x20 bytes: type, entry length, an empty name at 0x1A, the
        // starting VCN, and the record reference with sequence number 1.
        auto entry = [&](uint32_t type, uint64_t vcn, uint64_t record) {
            std::vector<uint8_t> e(0x20, 0);
            put32(e.data(), type);
            put16(e.data() + 4, 0x20);
            e[7] = 0x1A;
            put64(e.data() + 8, vcn);
            put64(e.data() + 0x10, record | (uint64_t{1} << 48));
            list.insert(list.end(), e.begin(), e.end());
        };
        entry(0x10, 0, base);
        entry(0x30, 0, base);
        uint64_t vcn = 0;
        // Parts left empty get no list entry, and their slots are not written here.
        for (int k = 0; k < n; ++k) {
            if (parts[k].empty())
                continue;
            entry(0x80, vcn, base + 1 + k);
            std::vector<std::vector<uint8_t>> extAttrs;
            // Each extent starts at the VCN reached so far; only the extent at VCN 0 carries the
            // sizes.
            extAttrs.push_back(nonResidentAttribute(0x80, parts[k], vcn, p.data.size(), cs, flags,
                                                    compressed ? 4 : 0, vcn == 0));
            std::vector<uint8_t> ext = makeRecord(o_.recordSize, kInUse, extAttrs,
                                                  base | (uint64_t{1} << 48), number(base + 1 + k));
            std::memcpy(image_.data() + recordOffsets_[base + 1 + k], ext.data(), ext.size());
            for (const auto& r : parts[k])
                vcn += r.count;
        }
        // The base record holds standard information, the attribute list and the names, in type
        // order.
        std::vector<std::vector<uint8_t>> attrs{si, residentAttribute(0x20, list)};
        for (const auto& nm : names)
            attrs.push_back(nm);
        return makeRecord(o_.recordSize, p.flags, attrs, 0, number(base));
    }

    Options o_;
    // Indexed by MFT record number.
    std::vector<Pending> records_;
    // Data clusters queued by store(), copied into the image in build().
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> clusters_;
    // The byte offset of each slot in the image, set by build().
    std::vector<uint64_t> recordOffsets_;
    std::vector<uint8_t> image_;
    // The next free cluster for allocate(); build() starts it just past the MFT.
    uint64_t nextCluster_ = 0;
};

}  // namespace lazarine::testing
