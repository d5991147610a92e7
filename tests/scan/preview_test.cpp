#include "scan/preview.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_parser.h"

namespace lazarine {
namespace {

using testing::FakeParser;

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Preview, ReadsAtMostTheCapAndSaysWhenTheFileGoesOn) {
    FakeParser p;
    EntryId small = p.file(kRootEntry, "a.txt", "hello");
    EntryId big = p.file(kRootEntry, "big.bin", std::string(5000, 'x'));
    EntryId broken = p.file(kRootEntry, "bad.bin", "12345678");
    EntryId folder = p.folder(kRootEntry, "dir");
    p.failReads.insert(broken);

    PreviewData a = readPreview(p, small, 4096);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), "hello");
    EXPECT_FALSE(a.cut);
    EXPECT_FALSE(a.readFailed);

    PreviewData b = readPreview(p, big, 4096);
    EXPECT_EQ(b.bytes.size(), 4096u);
    EXPECT_TRUE(b.cut);
    EXPECT_FALSE(b.readFailed) << "the sink's refusal is not a read failure";

    PreviewData c = readPreview(p, broken, 4096);
    EXPECT_EQ(c.bytes.size(), 4u) << "what arrived before the failure is kept";
    EXPECT_TRUE(c.readFailed);

    EXPECT_TRUE(readPreview(p, folder, 4096).bytes.empty());
    EXPECT_EQ(p.saved.size(), 3u) << "a folder is not read";
}

TEST(Preview, SparseRunsBecomeZerosUpToTheCap) {
    CappedMemorySink sink(10);
    EXPECT_TRUE(sink.write(bytesOf("abc")));
    EXPECT_FALSE(sink.skip(1ull << 40)) << "a huge hole is not allocated";
    EXPECT_EQ(sink.bytes().size(), 10u);
    EXPECT_EQ(sink.bytes()[9], 0);
    EXPECT_TRUE(sink.cut());
}

TEST(Preview, TextIsUtf8WithoutControlCharacters) {
    struct Case {
        std::string bytes;
        bool text;
    } cases[] = {
        {"", true},
        {"plain line\r\n\tindented\f", true},
        {"caf\xC3\xA9 \xE2\x82\xAC", true},
        {"cut at the end \xE2\x82", true},
        {"nul\0inside", false},
        {"bell \x07", false},
        {"\xFF\xD8\xFF\xE0 jpeg", false},
        {"overlong \xC0\xAF", false},
        {"bad continuation \xC3\x28", false},
    };
    cases[4].bytes = std::string("nul\0inside", 10);
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeText(bytesOf(c.bytes)), c.text) << c.bytes;
}

TEST(Preview, HexDumpShowsOffsetsBytesAndPrintableCharacters) {
    std::string data = "Hello, world!\n\x01\x02zz";
    EXPECT_EQ(hexDump(bytesOf(data), 100),
              "00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a 01 02  |Hello, world!...|\n"
              "00000010  7a 7a                                             |zz|\n");
    EXPECT_EQ(hexDump(bytesOf(data), 2),
              "00000000  48 65" + std::string(14 * 3 + 2, ' ') + " |He|\n");
    // From an offset: its line first, headed by its place in the file.
    const std::string from = hexDump(bytesOf(data), 100, 17);
    EXPECT_EQ(from, "00000010  7a 7a                                             |zz|\n");
    EXPECT_EQ(from.substr(hexDumpColumn(1), 2), "7a");
    EXPECT_EQ(hexDump(bytesOf(data), 100).substr(kHexDumpLineLength + hexDumpColumn(0), 2), "7a");
    EXPECT_EQ(hexDump(bytesOf(data), 100).substr(hexDumpColumn(9), 2), "72");
    EXPECT_EQ(hexDump(bytesOf(data), 100, 32), "");
}

TEST(Preview, OffsetsAndBytePatternsAsTyped) {
    EXPECT_EQ(parseOffset("4096"), 4096u);
    EXPECT_EQ(parseOffset(" 0x1F "), 31u);
    EXPECT_EQ(parseOffset("0xffffffffffffffff"), UINT64_MAX);
    for (const char* bad : {"", "0x", "12a", "-1", "99999999999999999999"})
        EXPECT_EQ(parseOffset(bad), std::nullopt) << bad;

    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(parseBytePattern("4d 5a 90"), (Bytes{0x4d, 0x5a, 0x90}));
    EXPECT_EQ(parseBytePattern("4D5A"), (Bytes{0x4d, 0x5a}));
    EXPECT_EQ(parseBytePattern("\"PK\""), (Bytes{'P', 'K'}));
    for (const char* bad : {"", "4", "4 d", "zz", "\"\"", "\"PK"})
        EXPECT_EQ(parseBytePattern(bad), std::nullopt) << bad;

    const std::string data = "abcabc";
    const Bytes bc{'b', 'c'};
    EXPECT_EQ(findBytes(bytesOf(data), bc, 0), 1u);
    EXPECT_EQ(findBytes(bytesOf(data), bc, 2), 4u);
    EXPECT_EQ(findBytes(bytesOf(data), bc, 5), std::nullopt);
}

}  // namespace
}  // namespace lazarine
