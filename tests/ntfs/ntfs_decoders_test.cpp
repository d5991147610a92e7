// The on-disk decoders, each on bytes: boot sector, record fix-up and candidate test,
// attribute walk, run lists, $FILE_NAME, attribute lists and LZNT1.

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/bytes.h"
#include "fs/ntfs/attribute_header.h"
#include "fs/ntfs/attribute_list.h"
#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/mft_record_header.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/run_list.h"
#include "support/ntfs_builder.h"

namespace lazarine {
namespace {

using namespace lazarine::testing;

// The sizes come from bytes 0x0B, 0x0D and 0x40. Cluster bytes are bytes per sector times sectors
// per cluster, where 0xF4 read as signed -12 gives 2^12 sectors, so 512 * 4096 = 2 MiB. A negative
// record code is a power of two (0xF6 = -10 gives 1024 bytes, 0x80 = -128 gives 2^128 and so 0). A
// positive one counts clusters (2 * 512 = 1024). A size that cannot exist, or a cluster size of 0,
// gives 0.
TEST(NtfsBootSectorDecode, ClusterAndRecordSizes) {
    struct Case {
        uint16_t bytesPerSector;
        uint8_t sectorsPerCluster;
        uint8_t recordCode;
        uint64_t cluster;
        uint32_t record;
    } cases[] = {
        {512, 8, 0xF6, 4096, 1024},         // -10: 2^10 bytes
        {512, 8, 0xF4, 4096, 4096},         // -12: 4096-byte records
        {512, 8, 0x01, 4096, 4096},         // one cluster per record
        {512, 1, 0x02, 512, 1024},          // two 512-byte clusters per record
        {512, 0xF4, 0xF6, 2u << 20, 1024},  // 2^12 sectors per cluster
        {512, 8, 0x00, 4096, 0},            // no record size: caller falls back to 1024
        {512, 8, 0x80, 4096, 0},            // 2^128
        {512, 128, 0x01, 65536, 65536},
        {512, 128, 0x02, 65536, 0},  // 128 KiB records do not exist
        {0, 8, 0xF6, 0, 1024},       // damaged geometry
        {512, 3, 0x01, 0, 0},        // not a power of two
    };
    // Each case patches a fresh sector, so no earlier case's fields carry over.
    for (const Case& c : cases) {
        Sector s = ntfsBootSector(1000);
        put16(s.data() + 0x0B, c.bytesPerSector);
        s[0x0D] = c.sectorsPerCluster;
        s[0x40] = c.recordCode;
        NtfsBootSector b = decodeNtfsBootSector(s);
        EXPECT_TRUE(b.oemIsNtfs);
        EXPECT_EQ(b.clusterBytes(), c.cluster) << int(c.sectorsPerCluster);
        EXPECT_EQ(b.recordBytes(), c.record) << int(c.recordCode);
    }
    // Byte 3 starts the OEM name, so changing it loses the NTFS mark; a 100-byte span is not taken
    // as NTFS either.
    Sector s = ntfsBootSector(1000);
    s[3] = 'X';
    EXPECT_FALSE(decodeNtfsBootSector(s).oemIsNtfs);
    EXPECT_FALSE(decodeNtfsBootSector(std::span<const uint8_t>(s.data(), 100)).oemIsNtfs);
}

// A record whose resident $DATA covers both sector ends.
std::vector<uint8_t> sealedRecord(uint32_t size) {
    // Content of size - 200 bytes, numbered from 1 and wrapping at 256, runs past offset 510 of
    // each sector, so every sector end the fix-up seals holds data that must come back.
    std::vector<uint8_t> content(size - 200);
    std::iota(content.begin(), content.end(), uint8_t{1});
    return makeRecord(size, 1, {residentAttribute(0x80, content)});
}

TEST(NtfsFixup, RestoresEverySectorEnd) {
    for (uint32_t size : {1024u, 4096u}) {
        std::vector<uint8_t> sealed = sealedRecord(size);
        std::vector<uint8_t> fixed = sealed;
        ApplyFixups(fixed);
        // Sealing leaves the sequence number 0x0007 in the last two bytes of each 512-byte sector;
        // the fix-up puts array entry k, at 0x30 + 2k, back in sector k. A 1024-byte record has 2
        // sectors, a 4096-byte one 8.
        for (uint32_t k = 1; k <= size / 512; ++k) {
            EXPECT_EQ(le16(sealed.data() + 512 * k - 2), 0x0007)
                << "sealed with the sequence number";
            EXPECT_EQ(le16(fixed.data() + 512 * k - 2), le16(sealed.data() + 0x30 + 2 * k)) << k;
        }
        // Reading the content back after the fix-up checks that every restored byte is its
        // numbered value again.
        auto attrs = walkAttributes(fixed);
        ASSERT_EQ(attrs.size(), 1u);
        auto c = attrs[0].content(fixed);
        for (size_t i = 0; i < c.size(); ++i)
            ASSERT_EQ(c[i], static_cast<uint8_t>(i + 1)) << i;
    }
}

TEST(NtfsFixup, TornOrDamagedArraysStayInBounds) {
    std::vector<uint8_t> torn = sealedRecord(1024);
    // The second sector's end no longer holds the sequence number, as a torn write would leave it;
    // the fix-up still writes array entry 2, at 0x34, there.
    put16(torn.data() + 1022, 0x1234);  // second sector from another write
    std::vector<uint8_t> fixed = torn;
    ApplyFixups(fixed);
    EXPECT_EQ(le16(fixed.data() + 1022), le16(torn.data() + 0x34)) << "repaired anyway";

    // Offset 4 holds the array's offset and offset 6 its count; an array starting at 1020 or at
    // 0xFFFF with 0xFFFF entries would run far past the 1024-byte record.
    for (uint16_t usaOffset : {uint16_t{1020}, uint16_t{0xFFFF}}) {
        std::vector<uint8_t> bad = sealedRecord(1024);
        put16(bad.data() + 4, usaOffset);
        put16(bad.data() + 6, 0xFFFF);
        std::vector<uint8_t> copy = bad;
        ApplyFixups(copy);  // must not read or write outside the record
        // The bytes from 512 up to four before the end must come out unchanged; the first sector
        // and the last four bytes are left out of this comparison.
        EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 512, copy.end() - 4),
                  std::vector<uint8_t>(bad.begin() + 512, bad.end() - 4));
    }
}

// The array offset (4), its count (6) and the first attribute's offset (0x14) must each lie below
// 512: any one set to 0x0200 rejects the record, as does a changed first signature byte.
TEST(NtfsRecordCandidate, HeaderFieldsBelow512) {
    std::vector<uint8_t> r = sealedRecord(1024);
    EXPECT_TRUE(isRecordCandidate(r));
    for (size_t field : {size_t{4}, size_t{6}, size_t{0x14}}) {
        std::vector<uint8_t> bad = r;
        put16(bad.data() + field, 0x0200);
        EXPECT_FALSE(isRecordCandidate(bad)) << field;
    }
    r[0] = 'B';
    EXPECT_FALSE(isRecordCandidate(r));
}

TEST(NtfsAttributeWalk, StopsAtEveryBadLength) {
    std::vector<uint8_t> name = fileNameContent("a.txt", 5, 1, 0x20);
    // Three attributes: $STANDARD_INFORMATION, $FILE_NAME and a non-resident $DATA of one run of 4
    // clusters at cluster 100.
    std::vector<uint8_t> rec = makeRecord(
        1024, 1,
        {residentAttribute(0x10, standardInformation(1, 2, 3)), residentAttribute(0x30, name),
         nonResidentAttribute(0x80, {{100, 4}}, 0, 10000, 4096)});
    ApplyFixups(rec);
    auto attrs = walkAttributes(rec);
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs[1].type, kAttrFileName);
    EXPECT_EQ(attrs[2].vcnCount(), 4u);
    // The limit {4, 0} allows 4 VCNs; a volume size of 0 sets no cluster bound, as the run-list
    // cases also show.
    EXPECT_EQ(decodeRunList(attrs[2].runList(rec), {4, 0}),
              (std::vector<ClusterRun>{{100, 4, false}}));

    const size_t second = attrs[1].offset;
    struct Corruption {
        const char* what;
        size_t offset;
        uint32_t length;
        uint8_t nonResident;
        size_t expect;
    } cases[] = {
        {"length 0", second, 0, 0, 1},
        {"length shorter than a header", second, 0x10, 0, 1},
        {"length past the record", second, 0x10000, 0, 1},
        {"non-resident length shorter than its header", second, 0x20, 1, 1},
        {"first attribute past the record", 0, 0, 0, 0},
    };
    // Each corruption writes the length at +4 and the non-resident flag at +8 of the second
    // attribute, so the walk keeps only the first; offset 0 instead moves the first attribute's
    // offset at 0x14 to 0xFFF0, past the record, leaving none.
    for (const Corruption& c : cases) {
        std::vector<uint8_t> bad = rec;
        if (c.offset == 0) {
            put16(bad.data() + 0x14, 0xFFF0);
        } else {
            put32(bad.data() + c.offset + 4, c.length);
            bad[c.offset + 8] = c.nonResident;
        }
        EXPECT_EQ(walkAttributes(bad).size(), c.expect) << c.what;
    }

    // Content bounds are checked against the attribute, not trusted.
    std::vector<uint8_t> bad = rec;
    // The resident content length at +0x10 now claims 0x1000 bytes, more than the attribute holds,
    // so the attribute is still listed but its content is empty.
    put32(bad.data() + second + 0x10, 0x1000);
    EXPECT_TRUE(walkAttributes(bad)[1].content(bad).empty());
    // A 20-byte span ends before the first-attribute offset at 0x14, so nothing is walked.
    EXPECT_TRUE(walkAttributes(std::span<const uint8_t>(rec.data(), 20)).empty());
}

// Each run starts with a byte whose low nibble is the length field's width and high nibble the
// offset field's: 0x21 reads a 1-byte length 0x18 = 24 and a 2-byte offset 0x5634. Offsets are
// signed and added to a running cluster: 16, then +5 gives 21 across a sparse run that has no
// offset; 0x20 then 0xF0 (-16) gives 32 then 16.
TEST(NtfsRunList, DecodesRuns) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t limit;
        uint64_t volume;
        std::vector<ClusterRun> runs;
    } cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, 100, 0, {{0x5634, 24, false}}},
        {"sparse run keeps the running cluster",
         {0x11, 0x04, 0x10, 0x01, 0x02, 0x11, 0x03, 0x05, 0x00},
         100,
         0,
         {{16, 4, false}, {0, 2, true}, {21, 3, false}}},
        {"negative distance",
         {0x11, 0x02, 0x20, 0x11, 0x01, 0xF0, 0x00},
         100,
         0,
         {{32, 2, false}, {16, 1, false}}},
        {"64-bit length and cluster",
         {0x55, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00},
         UINT64_MAX,
         0,
         {{int64_t{1} << 36, (uint64_t{1} << 32) + 1, false}}},
        {"run past the VCN range is dropped", {0x21, 0x18, 0x34, 0x56, 0x00}, 20, 0, {}},
        {"run past the volume ends decoding",
         {0x11, 0x04, 0x10, 0x21, 0x04, 0x00, 0x10, 0x00},
         100,
         1000,
         {{16, 4, false}}},
        {"run leaving the volume is cut at its end",
         {0x11, 0x08, 0x10, 0x11, 0x01, 0x01, 0x00},
         100,
         20,
         {{16, 4, false}}},
        {"cut-off field", {0x11, 0x04, 0x10, 0x22, 0x01}, 100, 0, {{16, 4, false}}},
        {"field wider than 8 bytes", {0x19, 0x01}, 100, 0, {}},
        {"cluster below 0", {0x11, 0x01, 0x10, 0x11, 0x01, 0xE0, 0x00}, 100, 0, {{16, 1, false}}},
        {"zero-length run contributes nothing",
         {0x11, 0x00, 0x10, 0x11, 0x01, 0x01, 0x00},
         100,
         0,
         {{17, 1, false}}},
    };
    // In the 64-bit case 0x55 reads five bytes each: length 0x0100000001 = 2^32 + 1, offset
    // 0x1000000000 = 2^36. A run past the volume or below cluster 0 ends decoding and keeps the
    // earlier runs; 8 clusters at 16 in a 20-cluster volume are cut to 4, and nothing after them
    // is kept. A zero-length run emits nothing but still moves the running cluster, so 16 + 1 =
    // 17.
    for (const Case& c : cases)
        EXPECT_EQ(decodeRunList(c.bytes, {c.limit, c.volume}), c.runs) << c.what;
}

// The parent reference 0x0003000000000027 keeps its low 48 bits as record 0x27; the bit 0x10000000
// in 0x10000021 marks a folder.
TEST(NtfsFileName, DecodesNamesAndFlags) {
    auto fn = decodeFileName(
        fileNameContent("\xF0\x9F\x98\x80 b.txt", 0x0003000000000027ull, 1, 0x10000021));
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->name, "\xF0\x9F\x98\x80 b.txt");  // a surrogate pair joined
    EXPECT_EQ(fn->parentRecord(), 0x27u);           // the sequence number is dropped
    EXPECT_TRUE(fn->isDirectory());
    // The 16-bit cast drops the folder bit, leaving 0x0021 for the letters.
    EXPECT_EQ(attributeText(static_cast<uint16_t>(fn->fileAttributes)), "-R-A");
    EXPECT_EQ(attributeText(0x4A23), "-R-H-S-A-C-E");

    std::vector<uint8_t> cut = fileNameContent("abcdef", 5, 1, 0);
    // Byte 0x40 holds the name's length in UTF-16 units and the name starts at 0x42; cut to 4 name
    // bytes, only the 2 units present are decoded.
    cut.resize(0x42 + 4);  // the length byte says 6 units, the content holds 2
    EXPECT_EQ(decodeFileName(cut)->name, "ab");
    // At 0x41 bytes even the part before the name is incomplete, so there is no result.
    cut.resize(0x41);
    EXPECT_FALSE(decodeFileName(cut));
}

// Each 0x20-byte entry holds the type at 0, its length at 4, the start VCN at 8, and the record
// number's low 32 bits at 0x10 and high 16 at 0x14; a type of 0xFFFFFFFF ends the list.
TEST(NtfsAttributeList, EntriesEndAtMarkerOrBadLength) {
    std::vector<uint8_t> list(0x20 * 4, 0);
    for (int i = 0; i < 3; ++i) {
        uint8_t* e = list.data() + 0x20 * i;
        put32(e, 0x80);
        put16(e + 4, 0x20);
        put64(e + 8, 10u * i);
        put32(e + 0x10, 40 + i);
        put16(e + 0x14, i == 2 ? 1 : 0);  // high 16 bits of the 48-bit number
    }
    put32(list.data() + 0x60, 0xFFFFFFFF);
    auto entries = walkAttributeList(list);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].recordNumber, 41u);
    EXPECT_EQ(entries[1].startVcn, 10u);
    EXPECT_EQ(entries[2].recordNumber, (uint64_t{1} << 32) + 42);
    // Entry 1's length at 0x24 set to 0, then to 0x1000, past the list's 0x80 bytes, stops the
    // walk after entry 0 each time.
    put16(list.data() + 0x24, 0);
    EXPECT_EQ(walkAttributeList(list).size(), 1u);
    put16(list.data() + 0x24, 0x1000);
    EXPECT_EQ(walkAttributeList(list).size(), 1u);
}

// DecompressUnit writes at most out.size() bytes and returns how many it wrote, so the resize
// keeps just those.
std::vector<uint8_t> decode(const std::vector<uint8_t>& in, size_t capacity = 65536) {
    std::vector<uint8_t> out(capacity);
    out.resize(DecompressUnit(in, out));
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// A chunk header is little-endian: 0x8000 marks compressed data and the low 12 bits plus 3 give
// the chunk's bytes, header included. So 0xB005 gives 8, and 0x3FFF gives 4098, a stored chunk of
// 4096 raw bytes.
TEST(NtfsLznt1, StoredChunkAndBackReferences) {
    std::vector<uint8_t> stored{0xFF, 0x3F};
    for (int i = 0; i < 4096; ++i)
        stored.push_back(static_cast<uint8_t>(i * 7));
    std::vector<uint8_t> out = decode(stored);
    ASSERT_EQ(out.size(), 4096u);
    EXPECT_EQ(out[4095], static_cast<uint8_t>(4095 * 7));

    // "abc", then a reference 3 back, 6 long (overlapping its own output).
    EXPECT_EQ(decode({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}), bytesOf("abcabcabc"));

    // After 17 bytes the displacement has 5 bits: 0x8000 = back 17, length 3.
    std::vector<uint8_t> far{0x15, 0xB0, 0x00};
    // Flag byte 0x00 makes all eight following tokens literals. Within the first 16 output bytes a
    // reference such as 0x2003 holds 4 bits of displacement minus 1 and 12 of length minus 3,
    // giving back 3 and length 6. Header 0xB015 gives 24 bytes, the 22 after it.
    for (char c = 'A'; c <= 'H'; ++c)
        far.push_back(static_cast<uint8_t>(c));
    far.push_back(0x00);
    for (char c = 'I'; c <= 'P'; ++c)
        far.push_back(static_cast<uint8_t>(c));
    // Flag 0x02 makes 'Q' a literal and the next token a reference: 0x8000 >> 11 = 16, plus 1 is
    // back 17, and 0 + 3 is length 3.
    far.insert(far.end(), {0x02, 'Q', 0x00, 0x80});
    EXPECT_EQ(decode(far), bytesOf("ABCDEFGHIJKLMNOPQABC"));

    // Two chunks follow one another; a zero header ends the unit.
    std::vector<uint8_t> two{0x05, 0xB0, 0x08, 'a', 'b',  'c',  0x03, 0x20,
                             0x01, 0xB0, 0x00, 'x', 0x00, 0x00, 0x05, 0xB0};
    // The second chunk, 0xB001, is 4 bytes: its header, flag 0x00 and 'x'. The zero header after
    // it stops decoding, so the trailing 0xB005 is never read.
    EXPECT_EQ(decode(two), bytesOf("abcabcabcx"));
}

// With capacity 4 the 6-byte reference stops after one byte; 0x5003 reaches back 6 when only 3
// bytes exist; header 0xB040 declares 67 bytes where 5 are given.
TEST(NtfsLznt1, DamagedInputStopsSafely) {
    EXPECT_EQ(decode({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, 4), bytesOf("abca"))
        << "output stops at its capacity";
    EXPECT_EQ(decode({0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x50}), bytesOf("abc"))
        << "a reference before the chunk's start ends decoding";
    EXPECT_EQ(decode({0x40, 0xB0, 0x00, 'a', 'b'}), std::vector<uint8_t>{})
        << "a chunk longer than the input";
    // Header 0xB003 declares 6 bytes and flag 0x01 opens with a two-byte reference, but only one
    // byte, 0x00, follows, so nothing is written.
    EXPECT_EQ(decode({0x03, 0xB0, 0x01, 0x00}), std::vector<uint8_t>{})
        << "a reference cut off by the chunk's end";
}

// Seed 7 fixes the data: the first 1500 of every 3000 bytes repeat an 18-character phrase and the
// rest take values 0 to 5. The unit must compress smaller and decode back byte for byte.
TEST(NtfsLznt1, RoundTripsAFullUnit) {
    std::mt19937 rng(7);
    std::vector<uint8_t> unit(65536);
    for (size_t i = 0; i < unit.size(); ++i)
        unit[i] = i % 3000 < 1500 ? static_cast<uint8_t>("lorem ipsum dolor "[i % 18])
                                  : static_cast<uint8_t>(rng() % 6);
    std::vector<uint8_t> packed = lznt1Compress(unit);
    ASSERT_LT(packed.size(), unit.size());
    EXPECT_EQ(decode(packed), unit);
}

}  // namespace
}  // namespace lazarine
