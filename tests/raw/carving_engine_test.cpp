// The carving engine over bytes in memory: pairing of starts and ends at any byte and
// across read boundaries, exact sizes, header sizes, pending starts, skips, categories.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "raw/carved_save.h"
#include "raw/carving_engine.h"
#include "support/bytes_sink.h"
#include "support/faulty_reader.h"
#include "support/recording_reporter.h"

namespace lazarine::raw {
namespace {

constexpr uint64_t kMiB = 1 << 20;

struct Sig {
    const char* ext;
    std::vector<uint8_t> start;
    std::vector<uint8_t> end;
    int64_t approx = 0;
    int64_t skip = 0;
    const char* category = "Images";
    int32_t sizeOffset = -1;
    int32_t sizeLength = 0;
    int32_t headerSize = 0;
    bool includesHeader = false;
};

SignatureRecord toRecord(const Sig& s) {
    SignatureRecord r;
    for (const char* c = s.ext; *c; ++c)
        r.extension.push_back(static_cast<char16_t>(*c));
    std::copy(s.start.begin(), s.start.end(), r.startSignature.begin());
    r.startSignatureLength = static_cast<uint8_t>(s.start.size());
    std::copy(s.end.begin(), s.end.end(), r.endSignature.begin());
    r.endSignatureLength = static_cast<uint8_t>(s.end.size());
    r.approxFileSize = s.approx;
    r.skipSize = s.skip;
    for (const char* c = s.category; *c; ++c)
        r.category.push_back(static_cast<char16_t>(*c));
    r.sizeFieldOffset = s.sizeOffset;
    r.sizeFieldLength = s.sizeLength;
    r.headerSize = s.headerSize;
    r.sizeIncludesHeader = s.includesHeader;
    return r;
}

struct Carve {
    MemoryReader reader;
    myJpg engine;
    testing::RecordingReporter reporter;
    JobControl control;

    // The format checks are off unless a test turns them on: these tests are about what the
    // records alone decide, over bytes that are no real files.
    Carve(std::vector<uint8_t> bytes, std::initializer_list<Sig> sigs) : reader(std::move(bytes)) {
        engine.setFormatChecks(false);
        for (const Sig& s : sigs) {
            std::string error;
            EXPECT_TRUE(engine.addRecord(toRecord(s), error)) << error;
        }
    }
    std::vector<std::pair<int64_t, int64_t>> run() {
        engine.setScanInputs(reader, 0, reader.sizeBytes());
        EXPECT_TRUE(engine.scan(reporter, control));
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const CarveFind& f : engine.finds())
            out.emplace_back(f.item.start, f.item.size);
        return out;
    }
};

void put(std::vector<uint8_t>& bytes, uint64_t at, std::initializer_list<uint8_t> data) {
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

using Finds = std::vector<std::pair<int64_t, int64_t>>;
const Sig kJpg{"jpg", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}};

TEST(FindPattern, LiteralAndWildcardPatterns) {
    const std::vector<uint8_t> data = {1, 2, 0x2A, 3, 0xFF, 0xD9, 7, 0xFF, 0xD9};
    struct Case {
        std::vector<uint8_t> pattern;
        size_t at;
    } cases[] = {
        {{0xFF, 0xD9}, 4},
        {{0x2A, 0xD9}, 4},  // wildcard first: anchored on the literal
        {{0xFF, 0x2A, 7}, 4},
        {{3, 0x2A}, 3},
        {{0x2A, 0x2A}, 0},  // all wildcards match at once
        {{0xD9, 0x2A, 0x2A, 0x2A}, 5},
        {{0xD9, 0x2A, 0x2A, 0x2A, 0x2A}, 9},  // would run past the end
        {{0xFF}, 9},                          // one byte never matches
        {{}, 9},
        {{7, 0xFF, 0xD9}, 6},  // ends on the last byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(findPattern(data, c.pattern), c.at);
}

TEST(CarvingEngine, EndPatternsAnywhereGiveExactSizesNamedByTheStart) {
    std::vector<uint8_t> disk(64 * 1024, 0x11);
    put(disk, 0, {0xFF, 0xD8, 0xFF});
    put(disk, 4096 + 77, {0xFF, 0xD9});  // not on a sector boundary
    put(disk, 8192, {0xFF, 0xD8, 0xFF});
    put(disk, 8192 + 1000, {0xFF, 0xD9});
    Carve c(disk, {kJpg});
    EXPECT_EQ(c.run(), (Finds{{0, 4096 + 77 + 2}, {8192, 1002}}));
    EXPECT_EQ(c.engine.finds()[0].text, "0 .jpg");
    EXPECT_EQ(c.engine.finds()[1].text, "8192 .jpg");
    ASSERT_EQ(c.engine.categories().size(), 1u);
    EXPECT_EQ(c.engine.categories()[0].label(), "Images (2)");
    EXPECT_TRUE(c.reporter.messages.empty());
    EXPECT_EQ(c.reporter.ends, std::vector<JobEnd>{JobEnd::Carve});
}

TEST(CarvingEngine, EndsAreFoundAcrossReadBoundaries) {
    // The engine reads 8 MiB at a time and 4 MiB while it looks for an end; ends that
    // straddle either, and a start on the last sector of a read, are all paired.
    std::vector<uint8_t> disk(24 * kMiB, 0x11);
    const uint64_t a = 8 * kMiB - 512;  // last sector of the first read
    put(disk, a, {0xFF, 0xD8, 0xFF});
    put(disk, 8 * kMiB - 1, {0xFF, 0xD9});  // straddles the first read
    const uint64_t b = 9 * kMiB;
    put(disk, b, {0xFF, 0xD8, 0xFF});
    const uint64_t bEnd = 16 * kMiB - 1;  // beyond this read; straddles the next
    put(disk, bEnd, {0xFF, 0xD9});
    const uint64_t fake = 12 * kMiB;  // inside the file found: never tested
    put(disk, fake, {0xFF, 0xD8, 0xFF});
    Carve c(disk, {kJpg});
    EXPECT_EQ(c.run(), (Finds{{int64_t(a), 513}, {int64_t(b), int64_t(bEnd + 2 - b)}}));
}

TEST(CarvingEngine, EndsBeyondTheApproximateSizeLeaveTheStartPending) {
    std::vector<uint8_t> disk(40960, 0x11);
    for (uint64_t s : {0, 10240, 20480})
        put(disk, s, {0xFF, 0xD8, 0xFF});
    put(disk, 30000, {0xFF, 0xD9});
    Sig small = kJpg;
    small.approx = 8192;  // the end at 30000 is out of reach of every start
    Carve bounded(disk, {small});
    EXPECT_EQ(bounded.run(), (Finds{{0, 8192}, {10240, 8192}, {20480, 8192}}));

    // Within reach: the first start takes the end, and the starts inside its bytes are
    // not tested again.
    Sig large = kJpg;
    large.approx = 100000;
    Carve reach(disk, {large});
    EXPECT_EQ(reach.run(), (Finds{{0, 30002}}));
}

TEST(CarvingEngine, PendingStartsAreSizedToTheNextFind) {
    std::vector<uint8_t> disk(40960, 0x11);
    for (uint64_t s : {0, 10240, 20480})
        put(disk, s, {0xFF, 0xD8, 0xFF});
    Sig large = kJpg;
    large.approx = 100000;
    Carve c(disk, {large});
    // No end anywhere: each start reaches the next; the last one the end of the range.
    EXPECT_EQ(c.run(), (Finds{{0, 10240}, {10240, 10240}, {20480, 20480}}));
    // Without an approximate size nothing bounds them: no find.
    Carve unbounded(disk, {kJpg});
    EXPECT_TRUE(unbounded.run().empty());
}

TEST(CarvingEngine, HeaderSizes) {
    // A BMP-like type: size at offset 2, 4 bytes, including the header.
    Sig bmp{"bmp", {'B', 'M'}, {}, 0, 0, "Images", 2, 4, 0, true};
    // A type whose size field counts only the data after an 8-byte header.
    Sig data{"dat", {'D', 'T'}, {}, 0, 0, "Other", 4, 4, 8, false};
    std::vector<uint8_t> disk(12 * kMiB, 0x11);
    put(disk, 0, {'B', 'M', 0xB8, 0x0B, 0, 0});  // 3000
    put(disk, 512, {'D', 'T'});                  // inside the BMP: not a start
    put(disk, 3072, {'D', 'T', 0, 0, 100, 0, 0, 0});
    put(disk, 4096, {'B', 'M', 0x00, 0x00, 0xA0, 0x00});        // 10 MiB: runs past a read
    put(disk, 9 * kMiB, {'B', 'M', 0x10, 0, 0, 0});             // inside it
    put(disk, 4096 + 10 * kMiB + 512, {'B', 'M', 0, 0, 0, 0});  // size 0: no find
    Carve c(disk, {bmp, data});
    EXPECT_EQ(c.run(), (Finds{{0, 3000}, {3072, 108}, {4096, int64_t(10 * kMiB)}}));
    ASSERT_EQ(c.engine.categories().size(), 2u);
    EXPECT_EQ(c.engine.categories()[0].label(), "Images (2)");
    EXPECT_EQ(c.engine.categories()[1].label(), "Other (1)");

    // An approximate size bounds the header's value.
    bmp.approx = 1000;
    Carve bounded(disk, {bmp});
    EXPECT_EQ(bounded.run()[0], (std::pair<int64_t, int64_t>{0, 1000}));
}

TEST(CarvingEngine, SkipsCarryAcrossReads) {
    Sig mp3{"mp3", {'I', 'D', '3'}, {}, 4096, 2 * 1024 * 1024, "Audio"};
    std::vector<uint8_t> disk(12 * kMiB, 0x11);
    const uint64_t a = 8 * kMiB - 4096;
    put(disk, a, {'I', 'D', '3'});
    put(disk, 8 * kMiB + 512, {'I', 'D', '3'});  // within the skip, in the next read
    put(disk, a + 2 * kMiB, {'I', 'D', '3'});    // where the skip ends
    Carve c(disk, {mp3});
    EXPECT_EQ(c.run(), (Finds{{int64_t(a), 4096}, {int64_t(a + 2 * kMiB), 4096}}));
}

TEST(CarvingEngine, MatchingRules) {
    std::vector<uint8_t> disk(8192, 0x11);
    put(disk, 0, {'A', 'B', 'C'});
    put(disk, 512, {'A', 'X', 'C'});
    put(disk, 1024, {'Q'});
    put(disk, 1536, {'A', 'B', 'Z'});
    Sig first{"one", {'A', 'B'}, {}, 10, 0, "Images"};
    Sig same{"two", {'A', 'B'}, {}, 20, 0, "Audio"};  // loaded second: never wins
    Sig wild{"wld", {'A', 0x2A, 'C'}, {}, 30, 0, "Images"};
    Sig single{"one", {'Q'}, {}, 40, 0, "Other"};  // one byte: never matches
    Carve c(disk, {first, same, wild, single});
    EXPECT_EQ(c.run(), (Finds{{0, 10}, {512, 30}, {1536, 10}}));
    ASSERT_EQ(c.engine.categories().size(), 3u);
    // The third rule shares the first one's category node.
    EXPECT_EQ(c.engine.categories()[0].label(), "Images (3)");
    EXPECT_EQ(c.engine.categories()[1].label(), "Audio (0)");
}

TEST(CarvingEngine, StopAndEmptyRangeStillEndWithTheMessage) {
    std::vector<uint8_t> disk(4096, 0);
    put(disk, 0, {0xFF, 0xD8, 0xFF});
    Carve stopped(disk, {kJpg});
    stopped.control.requestStop();
    EXPECT_TRUE(stopped.run().empty());
    EXPECT_EQ(stopped.reporter.ends, std::vector<JobEnd>{JobEnd::Carve});

    Carve empty({}, {kJpg});
    EXPECT_TRUE(empty.run().empty());
    EXPECT_EQ(empty.reporter.ends, std::vector<JobEnd>{JobEnd::Carve});
}

TEST(CarvingEngine, FormatChecksDecideSizeAndRefuseFalseStarts) {
    // A PNG whose IEND lies 70 bytes on, a false PNG start, and a PNG cut short by the
    // end of the range: the first is sized by its chunks, not by the end pattern that
    // appears inside its data; the others give nothing.
    static const uint8_t png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
        0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xaf, 0xa4, 0x71, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::vector<uint8_t> disk(8192, 0x11);
    std::copy(std::begin(png), std::end(png), disk.begin());
    put(disk, 1024, {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0xFF});
    put(disk, 1500, {0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82});
    Sig sig{"png", {0x89, 0x50, 0x4e, 0x47}, {0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82}};
    Carve c(disk, {sig});
    c.engine.setFormatChecks(true);
    EXPECT_EQ(c.run(), (Finds{{0, int64_t(sizeof png)}}));
}

// Counts what the engine reads.
class CountingReader final : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    uint64_t bytesRead = 0;

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        const size_t got = MemoryReader::readRaw(offset, buffer, count);
        bytesRead += got;
        return got;
    }
};

// Starts packed on every sector that no check can end (headers with nothing behind them)
// must cost each a bounded search, not one to the end of the range: the work stays a
// small multiple of the range whatever it holds.
TEST(CarvingEngine, DenseFalseStartsKeepTheScanLinear) {
    // A stored ZIP whose member holds a false end record, with the comment "hello".
    const char* zipHex =
        "504b030414000000000061a28c5ddaf3dcb22b0000002b00000005000000612e747874504b05062066616b65"
        "20656e64207265636f726420696e7369646520612073746f726564206d656d626572504b0102140314000000"
        "000061a28c5ddaf3dcb22b0000002b000000050000000000000000000000800100000000612e747874504b05"
        "060000000001000100330000004e000000050068656c6c6f";
    std::vector<uint8_t> zip;
    for (const char* h = zipHex; h[0] != 0 && h[1] != 0; h += 2)
        zip.push_back(static_cast<uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    const std::string pdfText = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
    const std::vector<uint8_t> pdf(pdfText.begin(), pdfText.end());
    // Each case: the header packed on every sector of the first 2 MiB, and a real file of
    // the type further on, which the failed starts before it must not hide.
    struct Dense {
        const char* name;
        Sig sig;
        std::vector<uint8_t> header;
        std::vector<uint8_t> file;
        uint64_t image = 24 * kMiB;
        uint64_t dense = 2 * kMiB;
    };
    const Dense cases[] = {
        {"pdf",
         {"pdf", {'%', 'P', 'D', 'F', '-'}, {'%', '%', 'E', 'O', 'F'}, 256 * kMiB, 0, "Documents"},
         {'%', 'P', 'D', 'F', '-', '1', '.', '5', '\n'},
         pdf},
        {"zip",
         {"zip", {'P', 'K', 3, 4}, {'P', 'K', 5, 6}, 1024 * kMiB, 0, "Archives"},
         {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0},
         zip},
        {"id3",
         {"mp3", {'I', 'D', '3'}, {}, 256 * kMiB, 0, "Audio"},
         {'I', 'D', '3', 4, 0, 0, 0x01, 0x40, 0, 0},
         {}},  // a 3 MiB tag
        // Tags of 32 MiB in a range too large for the look-ahead buffer to keep: only the
        // bytes behind each tag are read, not the tag.
        {"id3 of 32 MiB",
         {"mp3", {'I', 'D', '3'}, {}, 256 * kMiB, 0, "Audio"},
         {'I', 'D', '3', 3, 0, 0, 0x0F, 0x7F, 0x7F, 0x7F},
         {},
         40 * kMiB,
         256 * 1024},
    };
    constexpr uint64_t kFileAt = 20 * kMiB;
    for (const Dense& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes(d.image);
        uint32_t state = 12345;
        for (uint8_t& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<uint8_t>(state >> 24);
        }
        for (uint64_t at = 0; at < d.dense; at += 512)
            std::copy(d.header.begin(), d.header.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(d.file.begin(), d.file.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(kFileAt));
        // Zeros after it: no chance bytes that would continue it.
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(kFileAt + d.file.size()), 512, 0);
        CountingReader reader(std::move(bytes));
        myJpg engine;
        std::string error;
        ASSERT_TRUE(engine.addRecord(toRecord(d.sig), error)) << error;
        testing::RecordingReporter reporter;
        JobControl control;
        engine.setScanInputs(reader, 0, reader.sizeBytes());
        ASSERT_TRUE(engine.scan(reporter, control));
        EXPECT_LE(reader.bytesRead, 4 * d.image);
        if (d.file.empty())
            continue;
        bool found = false;
        for (const CarveFind& f : engine.finds())
            found |= f.item.start == int64_t(kFileAt) && f.item.size == int64_t(d.file.size());
        EXPECT_TRUE(found);
    }
}

// The default table's HTML start is written in capitals; a page that begins in lower case
// is found all the same, and ends with the line end after its closing tag.
TEST(CarvingEngine, MarkupStartsMatchWhateverTheirCase) {
    const std::string page = "<!doctype html>\n<html><body>hello</body></html>\n";
    std::vector<uint8_t> disk(4096, 0);
    std::copy(page.begin(), page.end(), disk.begin() + 1024);
    Sig html{"html",
             {'<', '!', 'D', 'O', 'C', 'T', 'Y', 'P', 'E', ' '},
             {'<', '/', 'h', 't', 'm', 'l', '>'},
             4 << 20,
             0,
             "Documents"};
    Carve c(disk, {html});
    c.engine.setFormatChecks(true);
    EXPECT_EQ(c.run(), (Finds{{1024, int64_t(page.size())}}));
}

// Text is found where it begins after something that is not text; the sectors inside the
// run are its own, not new files.
TEST(CarvingEngine, TextRunsAreFoundOnceFromWhereTheyBegin) {
    std::string page;
    while (page.size() < 1500)
        page += "Line of a long text file that spans three sectors.\n";
    std::vector<uint8_t> disk(8192, 0x01);
    std::copy(page.begin(), page.end(), disk.begin() + 2048);
    disk[2048 + page.size()] = 0;
    Sig txt{"txt", {0x2A, 0x2A}, {}, 64 << 20, 0, "Documents"};
    Carve c(disk, {txt});
    c.engine.setFormatChecks(true);
    EXPECT_EQ(c.run(), (Finds{{2048, int64_t(page.size())}}));
    ASSERT_EQ(c.engine.finds().size(), 1u);
    EXPECT_EQ(c.engine.finds()[0].extension, "txt");
}

TEST(CarvingEngine, RefusesMoreThan128Signatures) {
    myJpg engine;
    std::string error;
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(engine.addRecord(toRecord(kJpg), error));
    EXPECT_FALSE(engine.addRecord(toRecord(kJpg), error));
    EXPECT_EQ(error, kTooManySignaturesText);
}

TEST(CarvedSave, AFindOverUnreadableSectorsIsSavedWholeWithZerosCountedLost) {
    // A 3000-byte find at byte 1000 of a range that begins at byte 512, over a bad sector.
    testing::FaultyReader disk(64 * 1024, {{2048, 512}});
    disk.setRetries(0);
    CarvedItem item;
    item.start = 1000;
    item.size = 3000;
    testing::BytesSink sink;
    ASSERT_TRUE(copyCarvedItem(disk, 512, item, sink));
    ASSERT_EQ(sink.bytes.size(), 3000u);
    EXPECT_EQ(sink.lostBytes(), 512u);
    for (size_t i = 0; i < sink.bytes.size(); ++i) {
        const uint64_t at = 1512 + i;
        ASSERT_EQ(sink.bytes[i], disk.isBad(at) ? 0 : disk.expected(at)) << at;
    }
    // A find that runs past the device's end keeps what there is, and the rest is lost.
    item.start = 64 * 1024 - 512 - 100;
    item.size = 300;
    testing::BytesSink tail;
    ASSERT_TRUE(copyCarvedItem(disk, 512, item, tail));
    EXPECT_EQ(tail.lostBytes(), 200u);
}

}  // namespace
}  // namespace lazarine::raw
