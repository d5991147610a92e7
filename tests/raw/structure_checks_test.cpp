// Checks that follow a format's own fields: the exact end of real and built files, false
// starts refused, and files whose structure runs past the range left to the record's size.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raw/format_checks.h"
#include "support/test_bytes.h"

namespace lazarine::raw {
namespace {

using namespace lazarine::testing;

using Bytes = std::vector<uint8_t>;

// be32 writes big-endian and le32 writes little-endian. le64 puts the low word first.
Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes le64(uint64_t v) {
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}
Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes zeros(size_t n, uint8_t value = 0) {
    return Bytes(n, value);
}
// zlib's CRC-32, started from 0.
uint32_t crc(const Bytes& b) {
    return static_cast<uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// An ISO media box: a big-endian 32-bit size that counts its own 8-byte header, then the
// four-letter type. box("moov", zeros(40)) is 48 bytes.
Bytes box(const char* type, const Bytes& body) {
    return be32(uint32_t(8 + body.size())) + text(type) + body;
}

// A 7z archive: the start header's checksum covers the end header's place, size and own
// checksum.
Bytes sevenZip(const Bytes& packed, const Bytes& endHeader) {
    // Three fields totalling 20 bytes: the end header's offset after the 32-byte start header (the
    // packed size), its length and its CRC.
    const Bytes fields = le64(packed.size()) + le64(endHeader.size()) + le32(crc(endHeader));
    // The fixed signature and version, then the CRC of the 20 fields. The end header comes last,
    // so the archive ends where it ends.
    return hex("377abcaf271c0004") + le32(crc(fields)) + fields + packed + endHeader;
}

// RAR 5: the signature, a main archive header and the end-of-archive block, each with the
// checksum of its header size and header.
Bytes rar5Block(const Bytes& header) {
    // A single size byte, enough for the three-byte headers used here; the CRC covers that byte
    // and the header.
    const Bytes covered = Bytes{uint8_t(header.size())} + header;
    return le32(crc(covered)) + covered;
}

// A PE program of one section whose raw data ends at 0x400 + 0x200.
Bytes pe() {
    // "MZ" plus 0x3A zeros reach offset 0x3C, where 0x40 points to the PE header that follows
    // right after.
    Bytes dos = text("MZ") + zeros(0x3A) + le32(0x40);
    // "PE" and two zero bytes, then a header declaring one section and a 224-byte optional header.
    Bytes coff =
        text("PE") + zeros(2) + le16(0x14C) + le16(1) + zeros(12) + le16(224) + le16(0x102);
    // 0x200 sits 60 bytes into the optional header, the header size. Sixteen 8-byte directories
    // complete the 224 bytes: 2+58+4+28+4+128.
    Bytes optional = le16(0x10B) + zeros(58) + le32(0x200) + zeros(28) + le32(16) + zeros(128);
    Bytes section =
        text(std::string(".text\0\0\0", 8)) + zeros(8) + le32(0x200) + le32(0x400) + zeros(16);
    Bytes file = dos + coff + optional + section;
    // Filled with 0x90 up to 0x600, so the file ends exactly at its section's end.
    file.resize(0x600, 0x90);
    return file;
}

// The extension is compared only when one is given and the verdict is Size.
struct Case {
    const char* name;
    StructureCheck check;
    Bytes bytes;
    CheckVerdict verdict;
    uint64_t size;
    const char* extension = nullptr;
};

TEST(StructureChecks, Table) {
    // Appended after each whole file: a Size verdict must stop at the file's own end, not at the
    // buffer's.
    const Bytes tail = zeros(300, 0x5A);
    const Bytes ftyp = box("ftyp", text("isom") + zeros(4) + text("isomiso2"));
    const Bytes mp4 = ftyp + box("moov", zeros(40)) + box("mdat", zeros(100, 7));
    // A 32-bit size of 1 means a 64-bit size follows: 0x20 is the 16-byte header plus 16 bytes of
    // body.
    const Bytes large = ftyp + box("moov", zeros(8)) + be32(1) + text("mdat") +
                        hex("0000000000000020") + zeros(16, 3);
    const Bytes heic = box("ftyp", text("heic") + zeros(4) + text("mif1heic")) +
                       box("meta", zeros(30)) + box("mdat", zeros(20));
    // Matroska: EBML header with its document type, a Segment of known size, and one
    // whose size was never written, walked by its Info and Cluster.
    const Bytes ebml = hex("1a45dfa3") + hex("87") + hex("4282") + hex("84") + text("webm");
    // Segment size 0x8c is 12: Info (4+1+2) plus an empty Cluster (4+1).
    const Bytes webm = ebml + hex("18538067") + hex("8c") + hex("1549a966") + hex("82") + zeros(2) +
                       hex("1f43b675") + hex("80");
    // The all-ones 8-byte size means the size is unknown, so the end comes from walking Info
    // (4+1+1) and Cluster (4+1+3).
    const Bytes live = ebml + hex("18538067") + hex("01ffffffffffffff") + hex("1549a966") +
                       hex("81") + zeros(1) + hex("1f43b675") + hex("83") + zeros(3);
    const Bytes sevenZ = sevenZip(zeros(50, 9), hex("0102030405"));
    Bytes badSevenZ = sevenZ;
    badSevenZ.back() ^= 1;  // the end header no longer matches its checksum
    const Bytes rar5 =
        text("Rar!\x1A\x07\x01") + zeros(1) + rar5Block(hex("010000")) + rar5Block(hex("050000"));
    const Bytes gz =
        hex("1f8b0800000000000203cb48cdc9c95748afca2c50c818658e324799a3cc51e628739439ca"
            "1c482600fb73745298080000");  // made by Python's gzip module
    Bytes badGz = gz;
    badGz[badGz.size() - 8] ^= 1;  // its checksum
    // Page size 4096 at offset 16, change counter 7 at 24, page count 4 at 28, and 7 again at 92.
    // The count is used only when offset 92 matches the counter, giving 4 times 4096 bytes.
    Bytes sqlite = text(std::string("SQLite format 3\0", 16)) + hex("1000") + zeros(6) + be32(7) +
                   be32(4) + zeros(60) + be32(7) + zeros(4);
    sqlite.resize(4 * 4096, 1);
    Bytes staleSqlite = sqlite;
    staleSqlite[95] = 9;  // the page count is from another change
    // Version 1, 3 channels, 2 rows, 4 columns, depth 8, then an empty colour section, 4 bytes of
    // resources and no layers. The raw data is 3 channels times 2 rows times 4 bytes, which is 24.
    const Bytes psd = text("8BPS") + hex("0001") + zeros(6) + hex("0003") + be32(2) + be32(4) +
                      hex("0008") + hex("0003") + be32(0) + be32(4) + zeros(4) + be32(0) +
                      hex("0000") + zeros(3 * 2 * 4, 0x33);
    // A real program read from this machine, so the ELF check is tested on a file the test did not
    // build.
    const Bytes elf = fileBytes("/usr/bin/true");

    const Case cases[] = {
        {"mp4", checkIsoMedia, mp4 + tail, CheckVerdict::Size, mp4.size()},
        {"mp4 with a 64-bit mdat", checkIsoMedia, large + tail, CheckVerdict::Size, large.size()},
        {"heic", checkIsoMedia, heic + tail, CheckVerdict::Size, heic.size()},
        {"mp4 without moov", checkIsoMedia, ftyp + box("mdat", zeros(10)) + tail,
         CheckVerdict::NeedMore, 0},
        {"mp4 cut", checkIsoMedia, Bytes(mp4.begin(), mp4.end() - 10), CheckVerdict::NeedMore, 0},
        {"not ftyp", checkIsoMedia, text("....ftypxx") + tail, CheckVerdict::Reject, 0},
        {"webm", checkMatroska, webm + tail, CheckVerdict::Size, webm.size(), "webm"},
        {"live matroska", checkMatroska, live + tail, CheckVerdict::Size, live.size(), "webm"},
        {"ebml without segment", checkMatroska, ebml + tail, CheckVerdict::Reject, 0},
        {"7z", check7z, sevenZ + tail, CheckVerdict::Size, sevenZ.size()},
        {"7z end header damaged", check7z, badSevenZ + tail, CheckVerdict::Reject, 0},
        {"7z cut", check7z, Bytes(sevenZ.begin(), sevenZ.end() - 1), CheckVerdict::NeedMore, 0},
        {"rar5", checkRar, rar5 + tail, CheckVerdict::Size, rar5.size()},
        {"rar5 false start", checkRar, text("Rar!\x1A\x07\x01") + zeros(1) + tail,
         CheckVerdict::Reject, 0},
        {"gzip", checkGzip, gz + tail, CheckVerdict::Size, gz.size()},
        {"gzip bad checksum", checkGzip, badGz + tail, CheckVerdict::Reject, 0},
        {"gzip false start", checkGzip, hex("1f8b08000000000000ff") + zeros(40, 0xFF),
         CheckVerdict::Reject, 0},
        {"sqlite", checkSqlite, sqlite + tail, CheckVerdict::Size, sqlite.size()},
        {"sqlite stale count", checkSqlite, staleSqlite + tail, CheckVerdict::NeedMore, 0},
        {"pe", checkPe, pe() + tail, CheckVerdict::Size, 0x600},
        {"mz without pe", checkPe, text("MZ") + zeros(200), CheckVerdict::Reject, 0},
        {"elf", checkElf, elf + tail, CheckVerdict::Size, elf.size()},
        {"psd", checkPsd, psd + tail, CheckVerdict::Size, psd.size()},
        {"psd false start", checkPsd, text("8BPS") + zeros(40), CheckVerdict::Reject, 0},
    };
    for (const Case& c : cases) {
        SpanSource source(c.bytes);
        const CheckResult r = c.check(source);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        // Only a Size verdict carries a size and an extension to compare.
        if (c.verdict != CheckVerdict::Size)
            continue;
        EXPECT_EQ(r.size, c.size) << c.name;
        if (c.extension != nullptr) {
            ASSERT_NE(r.extension, nullptr) << c.name;
            EXPECT_STREQ(r.extension, c.extension) << c.name;
        }
    }
    // A small or unreadable program would make the ELF case prove little.
    ASSERT_GT(elf.size(), 1000u) << "a real program of this machine";
}

TEST(StructureChecks, ChosenByExtension) {
    // Lookup ignores case, shares one check between mp4 and heic, and returns nullptr for an
    // extension without a structure check, such as jpg.
    EXPECT_EQ(structureCheckFor("MP4"), checkIsoMedia);
    EXPECT_EQ(structureCheckFor("heic"), checkIsoMedia);
    EXPECT_EQ(structureCheckFor("webm"), checkMatroska);
    EXPECT_EQ(structureCheckFor("gz"), checkGzip);
    EXPECT_EQ(structureCheckFor("jpg"), nullptr);
}

}  // namespace
}  // namespace lazarine::raw
