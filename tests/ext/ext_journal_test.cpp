// The journal index: descriptor tags in each tag format, copies following their
// descriptor around the end of the log, escaped copies, newest first, and copies the log
// has since written over.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/ext/ext_journal.h"

namespace lazarine {
namespace {

constexpr uint32_t kBlock = 1024;

void be32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct Log {
    std::vector<std::vector<uint8_t>> blocks;
    explicit Log(uint32_t incompat) : blocks(16, std::vector<uint8_t>(kBlock, 0)) {
        std::vector<uint8_t>& sb = blocks[0];
        be32At(sb, 0, kJbdMagic);
        be32At(sb, 4, 4);  // v2
        be32At(sb, 0x0C, kBlock);
        be32At(sb, 0x10, 16);
        be32At(sb, 0x14, 1);
        be32At(sb, 0x28, incompat);
    }
    // A descriptor at `at` naming `targets` (with their flags), copies after it.
    void descriptor(size_t at, uint32_t sequence,
                    const std::vector<std::pair<uint64_t, uint32_t>>& targets, bool v3, bool wide) {
        std::vector<uint8_t>& d = blocks[at];
        be32At(d, 0, kJbdMagic);
        be32At(d, 4, 1);
        be32At(d, 8, sequence);
        size_t pos = 12;
        for (size_t i = 0; i < targets.size(); ++i) {
            uint32_t flags = targets[i].second | 0x2 | (i + 1 == targets.size() ? 0x8 : 0);
            be32At(d, pos, static_cast<uint32_t>(targets[i].first));
            if (v3) {
                be32At(d, pos + 4, flags);
                be32At(d, pos + 8, static_cast<uint32_t>(targets[i].first >> 32));
                pos += 16;
            } else {
                d[pos + 6] = static_cast<uint8_t>(flags >> 8);
                d[pos + 7] = static_cast<uint8_t>(flags);
                if (wide)
                    be32At(d, pos + 8, static_cast<uint32_t>(targets[i].first >> 32));
                pos += wide ? 12 : 8;
            }
        }
    }
    ExtJournal::ReadBlock reader() const {
        return [this](uint64_t n, std::vector<uint8_t>& out) {
            if (n >= blocks.size())
                return false;
            out = blocks[n];
            return true;
        };
    }
};

TEST(ExtJournal, IndexesEveryDescriptorsCopiesNewestFirstInEachTagFormat) {
    struct Format {
        const char* name;
        uint32_t incompat;
        bool v3, wide;
    };
    for (const Format& f : {Format{"plain", 0, false, false}, Format{"64-bit", 0x2, false, true},
                            Format{"checksum v3, 64-bit", 0x12, true, true}}) {
        SCOPED_TRACE(f.name);
        Log log(f.incompat);
        // An old transaction near the end of the log wraps around to its start.
        log.descriptor(14, 7, {{100, 0}, {uint64_t{1} << 33 | 200, 0x1}, {300, 0}}, f.v3, f.wide);
        log.blocks[15][0] = 'A';
        log.blocks[1][4] = 'B';  // escaped: its first four bytes were the magic
        log.blocks[2][0] = 'C';
        // A newer one with another copy of block 100.
        log.descriptor(3, 8, {{100, 0}}, f.v3, f.wide);
        log.blocks[4][0] = 'N';
        std::optional<ExtJournal> j = ExtJournal::read(log.reader(), 16, kBlock);
        ASSERT_TRUE(j.has_value());
        const std::vector<JournalCopy> copies = j->copiesOf(100);
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0].sequence, 8u);
        EXPECT_EQ(copies[0].logBlock, 4u);
        EXPECT_EQ(copies[1].logBlock, 15u);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(j->readCopy(copies[0], bytes));
        EXPECT_EQ(bytes[0], 'N');
        if (!f.wide)
            continue;  // a 32-bit log keeps no high block numbers
        const std::vector<JournalCopy> escaped = j->copiesOf(uint64_t{1} << 33 | 200);
        ASSERT_EQ(escaped.size(), 1u);
        EXPECT_EQ(escaped[0].logBlock, 1u);
        ASSERT_TRUE(j->readCopy(escaped[0], bytes));
        EXPECT_EQ(bytes[0], 0xC0);
        EXPECT_EQ(bytes[4], 'B');
        EXPECT_EQ(j->copiesOf(300).at(0).logBlock, 2u);
    }
}

TEST(ExtJournal, RefusesNonJournalsAndCopiesTheLogWroteOver) {
    Log log(0);
    log.descriptor(5, 1, {{42, 0}}, false, false);
    // The copy's block holds a later descriptor now.
    log.descriptor(6, 2, {{43, 0}}, false, false);
    std::optional<ExtJournal> j = ExtJournal::read(log.reader(), 16, kBlock);
    ASSERT_TRUE(j.has_value());
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(j->readCopy(j->copiesOf(42).at(0), bytes));

    Log wrongSize(0);
    be32At(wrongSize.blocks[0], 0x0C, 4096);
    EXPECT_FALSE(ExtJournal::read(wrongSize.reader(), 16, kBlock).has_value());
    Log notJournal(0);
    notJournal.blocks[0][0] = 0;
    EXPECT_FALSE(ExtJournal::read(notJournal.reader(), 16, kBlock).has_value());
}

}  // namespace
}  // namespace lazarine
