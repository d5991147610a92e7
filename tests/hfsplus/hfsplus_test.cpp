// The HFS+ parser over volumes built in memory: the catalog read through all extents of
// its fork (the later ones from the extents-overflow file), records in live, freed and
// off-chain leaf nodes and in a node's free space, data forks with more than eight
// extents, hard links, names composed to NFC, dates, and the volume search.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/hfsplus/hfs_unicode.h"
#include "fs/hfsplus/hfsplus.h"
#include "support/hfsplus_builder.h"
#include "support/recording_reporter.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using namespace testing;

constexpr uint32_t kNodeSize = 8192;
constexpr uint32_t kDate = 3600;  // 1904-01-01 01:00 UTC

struct Layout {
    uint32_t blockSize;
    bool hfsx;
};

// A volume with, below the root: folder docs (20) holding a.txt (21), b.txt (25),
// c.txt (22, in a catalog node that only the overflow file's catalog extent reaches) and
// Résumé (23, decomposed); frag (30, ten one-block extents, two of them in an overflow
// record beside a resource-fork record at the same first block); link (31, a hard link
// to iNode32 in the private-data folder 18). Deleted: gone.txt (40) in the free space of
// the live leaf, old.txt (41) in a leaf node the map marks free, which also holds a stale
// copy of record 21 under another name, and orphaned.txt (42) whose folder lost (50, in
// docs) left only its thread record, in the free space of the last leaf.
class HfsVolume {
public:
    explicit HfsVolume(Layout layout) : bs_(layout.blockSize) {
        const uint32_t bpn = kNodeSize / bs_;
        // Past the volume header, which the first 2 KiB hold.
        const uint32_t extentsStart = std::max(2u, 4096 / bs_);
        const uint32_t catalogA = extentsStart + 2 * bpn;
        const uint32_t catalogB = catalogA + 2 * bpn + 5;
        next_ = catalogB + 2 * bpn + 3;

        HfsFileOptions a = file(5000, 1), b = file(100, 2), c = file(bs_ + 1, 3), r = file(10, 4),
                       inode = file(700, 5), gone = file(300, 6), old = file(2 * bs_, 7),
                       orphaned = file(20, 9);
        // frag: ten single blocks with a gap after each.
        HfsFileOptions frag;
        frag.size = 10 * uint64_t{bs_} - 10;
        frag.modifyDate = kDate;
        Bytes fragData = pattern(frag.size, 8);
        for (uint32_t i = 0; i < 10; ++i) {
            frag.extents.push_back({next_, 1});
            place(next_,
                  std::span(fragData).subspan(i * bs_, std::min<size_t>(bs_, frag.size - i * bs_)));
            next_ += 2;
        }
        expected_["frag"] = fragData;
        Extents overflowData(frag.extents.begin() + 8, frag.extents.end());
        frag.extents.resize(8);
        frag.totalBlocks = 10;
        uint32_t resourceBlock = next_++;
        place(resourceBlock, Bytes(bs_, 'R'));
        frag.resource = {{resourceBlock, 1}};
        HfsFileOptions link;
        link.hardLink = true;
        link.inode = 32;
        expected_["link"] = expected_["iNode32"];

        total_ = next_ + 2;
        image_.resize(size_t{total_} * bs_);
        for (auto& [block, bytes] : pending_)
            std::memcpy(image_.data() + uint64_t{block} * bs_, bytes.data(), bytes.size());

        // Extents-overflow file: header node, one leaf. The resource-fork record of frag
        // sorts after its data-fork record but shares its first block.
        putNode(image_, uint64_t{extentsStart} * bs_, kNodeSize, 1, 0,
                headerRecords(kNodeSize, 2, 1, 1, {0, 1}));
        putNode(image_, uint64_t{extentsStart} * bs_ + kNodeSize, kNodeSize, -1, 1,
                {extentRecord(0, 4, 2 * bpn, {{catalogB, 2 * bpn}}),
                 extentRecord(0xFF, 30, 8, {{resourceBlock, 1}}),
                 extentRecord(0, 30, 8, overflowData)});

        // Catalog: nodes 0-1 in the header's extent, 2-3 in the overflow file's.
        auto catalogNode = [&](uint32_t n) {
            return uint64_t{n < 2 ? catalogA : catalogB} * bs_ + uint64_t{n % 2} * kNodeSize;
        };
        putNode(image_, catalogNode(0), kNodeSize, 1, 0,
                headerRecords(kNodeSize, 4, 1, 3, {0, 1, 3}));
        const std::u16string privateName = std::u16string(4, u'\0') + u"HFS+ Private Data";
        putNode(image_, catalogNode(1), kNodeSize, -1, 1,
                {folderRecord(1, u"Vol", 2), folderRecord(2, u"docs", 20),
                 fileRecord(2, u"frag", 30, frag), fileRecord(2, u"link", 31, link),
                 folderRecord(2, privateName, 18), fileRecord(18, u"iNode32", 32, inode),
                 fileRecord(20, u"Re\u0301sume\u0301", 23, r), fileRecord(20, u"a.txt", 21, a),
                 fileRecord(20, u"b.txt", 25, b)},
                3, 0, fileRecord(20, u"gone.txt", 40, gone));
        HfsFileOptions stale = a;
        stale.size = 1;
        putNode(image_, catalogNode(2), kNodeSize, -1, 1,
                {fileRecord(20, u"stale.txt", 21, stale), fileRecord(2, u"old.txt", 41, old),
                 fileRecord(50, u"orphaned.txt", 42, orphaned)});
        putNode(image_, catalogNode(3), kNodeSize, -1, 1, {fileRecord(20, u"c.txt", 22, c)}, 0, 1,
                folderThread(50, 20, u"lost"));

        uint8_t extentsFork[80] = {}, catalogFork[80] = {};
        putFork(extentsFork, 2 * kNodeSize, 2 * bpn, {{extentsStart, 2 * bpn}});
        putFork(catalogFork, 4 * kNodeSize, 4 * bpn, {{catalogA, 2 * bpn}});
        putVolumeHeader(image_, bs_, total_, extentsFork, catalogFork, layout.hfsx);
    }

    const Bytes& image() const { return image_; }
    const Bytes& expected(const std::string& name) { return expected_.at(name); }

private:
    // A file of `size` bytes of pattern `seed` in the next free blocks.
    HfsFileOptions file(uint64_t size, uint32_t seed) {
        HfsFileOptions o;
        o.size = size;
        o.createDate = kDate;
        o.modifyDate = kDate + seed;
        o.accessDate = kDate + 100;
        uint32_t blocks = static_cast<uint32_t>((size + bs_ - 1) / bs_);
        o.extents = {{next_, blocks}};
        Bytes data = pattern(size, seed);
        place(next_, data);
        next_ += blocks;
        names_[seed] = data;
        static const char* kNames[] = {"",        "a.txt",    "b.txt",   "c.txt", "Résumé",
                                       "iNode32", "gone.txt", "old.txt", "",      "orphaned.txt"};
        expected_[kNames[seed]] = data;
        return o;
    }
    void place(uint32_t block, std::span<const uint8_t> bytes) {
        pending_.push_back({block, Bytes(bytes.begin(), bytes.end())});
    }

    uint32_t bs_;
    uint32_t next_ = 0;
    uint32_t total_ = 0;
    Bytes image_;
    std::vector<std::pair<uint32_t, Bytes>> pending_;
    std::map<uint32_t, Bytes> names_;
    std::map<std::string, Bytes> expected_;
};

struct Scanned {
    explicit Scanned(const Bytes& image, int mode) : reader(image) {
        VolumeRow row;
        row.fileSystem = "HFS+";
        row.sectorCount = image.size() / 512;
        parser = std::make_unique<HFSP>(Volume(reader, row));
        ScanRequest request;
        request.recoveryMode = mode;
        ok = parser->scan(request, reporter, control);
    }
    // name -> entry id, for the children of `folder`, in their order.
    std::vector<std::string> names(EntryId folder) const {
        std::vector<std::string> out;
        for (EntryId id : parser->children(folder))
            out.push_back(parser->name(id));
        return out;
    }
    EntryId find(EntryId folder, const std::string& name) const {
        for (EntryId id : parser->children(folder)) {
            if (parser->name(id) == name)
                return id;
        }
        ADD_FAILURE() << name << " not found";
        return kNoParent;
    }
    Bytes save(EntryId id) const {
        HfsBytesSink sink;
        EXPECT_TRUE(parser->SaveEntry(id, sink)) << parser->name(id);
        return sink.data;
    }

    MemoryReader reader;
    RecordingReporter reporter;
    JobControl control;
    std::unique_ptr<HFSP> parser;
    bool ok = false;
};

class HfsPlusScan : public ::testing::TestWithParam<Layout> {};

INSTANTIATE_TEST_SUITE_P(HfsPlus, HfsPlusScan,
                         ::testing::Values(Layout{4096, false}, Layout{512, false},
                                           Layout{8192, true}),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                             return (p.param.hfsx ? "HFSX" : "HFSPlus") +
                                    std::to_string(p.param.blockSize);
                         });

TEST_P(HfsPlusScan, CatalogWalkBuildsTheTreeWithDeletedRecordsInDescendingCnidOrder) {
    HfsVolume volume(GetParam());
    Scanned s(volume.image(), 1);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.reporter.statuses.back(), "found folder at Node 0");
    EXPECT_EQ(s.names(kRootEntry),
              (std::vector<std::string>{"old.txt", "link", "frag", "docs", "HFS+ Private Data"}));
    EntryId docs = s.find(kRootEntry, "docs");
    // c.txt lives in a node of the catalog's second extent; gone.txt only in free space;
    // the stale copy of a.txt in the freed node does not replace it.
    EXPECT_EQ(s.names(docs),
              (std::vector<std::string>{"lost", "gone.txt", "b.txt", "Résumé", "c.txt", "a.txt"}));
    // The folder's record is gone; its thread record brings it back, deleted.
    EntryId lost = s.find(docs, "lost");
    EXPECT_TRUE(s.parser->isDeleted(lost));
    EXPECT_EQ(s.names(lost), std::vector<std::string>{"orphaned.txt"});
    for (auto [folder, name, deleted] :
         std::vector<std::tuple<EntryId, std::string, bool>>{{docs, "gone.txt", true},
                                                             {kRootEntry, "old.txt", true},
                                                             {docs, "a.txt", false},
                                                             {docs, "c.txt", false},
                                                             {kRootEntry, "frag", false}}) {
        EXPECT_EQ(s.parser->isDeleted(s.find(folder, name)), deleted) << name;
    }
    EntryId a = s.find(docs, "a.txt");
    EXPECT_EQ(s.parser->sizeBytes(a), 5000u);
    FileTimes t = s.parser->times(a);
    EXPECT_EQ(t.created, (Timestamp{3600 - kHfsEpochOffset, 0}));
    EXPECT_EQ(t.modified, (Timestamp{3601 - kHfsEpochOffset, 0}));
    EXPECT_EQ(t.accessed, (Timestamp{3700 - kHfsEpochOffset, 0}));
    EXPECT_EQ(s.parser->columns(a).attributes, "-Owner:W-Owner:R-OR-GR");
}

TEST_P(HfsPlusScan, SavesDataForksThroughOverflowExtentsHardLinksAndDeletedRecords) {
    HfsVolume volume(GetParam());
    Scanned s(volume.image(), 1);
    ASSERT_TRUE(s.ok);
    EntryId docs = s.find(kRootEntry, "docs");
    EXPECT_EQ(s.save(s.find(kRootEntry, "frag")), volume.expected("frag"));
    EXPECT_EQ(s.save(s.find(kRootEntry, "link")), volume.expected("iNode32"));
    EXPECT_EQ(s.parser->sizeBytes(s.find(kRootEntry, "link")), 700u);
    for (const char* name : {"a.txt", "c.txt", "gone.txt", "Résumé"}) {
        EXPECT_EQ(s.save(s.find(docs, name)), volume.expected(name)) << name;
    }
    EXPECT_EQ(s.save(s.find(kRootEntry, "old.txt")), volume.expected("old.txt"));
    EXPECT_EQ(s.save(s.find(s.find(docs, "lost"), "orphaned.txt")),
              volume.expected("orphaned.txt"));
}

TEST_P(HfsPlusScan, VolumeSearchGathersFoldersUnderTheOrphanFolderAndMarksUnknownCnids) {
    HfsVolume volume(GetParam());
    Scanned s(volume.image(), 3);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.names(kRootEntry), std::vector<std::string>{"ORPHAN_ENTRY"});
    EntryId orphan = s.parser->rootEntries()[0];
    // Folders in descending CNID; each file under the folder of the largest CNID below its own.
    EXPECT_EQ(s.names(orphan), (std::vector<std::string>{"docs", "HFS+ Private Data"}));
    EntryId docs = s.find(orphan, "docs");
    EXPECT_EQ(s.names(docs),
              (std::vector<std::string>{"orphaned.txt", "old.txt", "gone.txt", "iNode32", "link",
                                        "frag", "b.txt", "Résumé", "c.txt", "a.txt"}));
    EXPECT_TRUE(s.parser->isDeleted(s.find(docs, "old.txt")));
    EXPECT_TRUE(s.parser->isDeleted(s.find(docs, "gone.txt")));
    EXPECT_FALSE(s.parser->isDeleted(s.find(docs, "a.txt")));
    EXPECT_EQ(s.save(s.find(docs, "frag")), volume.expected("frag"));
}

TEST(HfsPlusHeader, RefusesAVolumeWithoutAUsableHeader) {
    HfsVolume volume({4096, false});
    for (auto [offset, value] :
         std::vector<std::pair<size_t, uint8_t>>{
             {1024, 'X'},         // signature
             {1024 + 3, 5},       // "H+" with HFSX's version
             {1024 + 42, 0x30}})  // block size not a power of two
    {
        Bytes image = volume.image();
        image[offset] = value;
        Scanned s(image, 1);
        EXPECT_FALSE(s.ok) << offset;
    }
}

TEST(HfsPlusDecoders, ComposesDecomposedNamesToNfc) {
    auto name = [](std::u16string units) {
        Bytes b(2 * units.size());
        for (size_t i = 0; i < units.size(); ++i)
            putBe16(b.data() + 2 * i, units[i]);
        return hfsNameToUtf8(b, units.size());
    };
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"Re\u0301sume\u0301", "R\u00e9sum\u00e9"},
        {u"A\u030a", "\u00c5"},
        {u"a\u0323\u0302", "\u1ead"},            // two marks, lower class first
        {u"\u0418\u0306", "\u0419"},             // Cyrillic short i
        {u"\u03b9\u0308\u0301", "\u0390"},       // Greek, two steps
        {u"\u1112\u1161\u11ab", "\ud55c"},       // Hangul L V T
        {u"\u1100\u1161", "\uac00"},             // Hangul L V
        {u"\u03b1\u030d", "\u03b1\u030d"},       // no composite exists
        {u"e\u0301\u0301", "\u00e9\u0301"},      // a second acute is blocked
        {std::u16string(u"\0\0HFS", 5), "HFS"},  // NULs dropped
        {u"\xd83d\xde00", "\U0001F600"},         // surrogate pair
        {u"a\xd800", "a\ufffd"},                 // unpaired surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(name(c.in), c.out);
}

TEST(HfsPlusDecoders, ModesAndRecordBounds) {
    EXPECT_EQ(hfsModeText(0644), "-Owner:W-Owner:R-OR-GR");
    EXPECT_EQ(hfsModeText(0755), "-Owner:X-Owner:W-Owner:R-OX-OR-GX-GR");

    Bytes ok = fileRecord(2, u"x", 16, {});
    EXPECT_TRUE(parseCatalogRecord(ok, 0, ok.size()));
    EXPECT_FALSE(parseCatalogRecord(ok, 0, ok.size() - 1));  // record cut short
    Bytes longName = fileRecord(2, std::u16string(300, u'a'), 16, {});
    EXPECT_FALSE(parseCatalogRecord(longName, 0, longName.size()));
    Bytes badKey = ok;
    putBe16(badKey.data(), 40);  // key length disagrees with the name length
    EXPECT_FALSE(parseCatalogRecord(badKey, 0, badKey.size()));
    Bytes thread = catalogKey(16, u"");
    thread.resize(thread.size() + 20);
    putBe16(thread.data() + 8, 3);
    EXPECT_FALSE(parseCatalogRecord(thread, 0, thread.size()));
}

}  // namespace
}  // namespace lazarine

namespace lazarine {
namespace {

// A catalog fork that claims 2^32 - 1 blocks (and a header that claims as many) is read no
// further than the volume reaches: the walk ends at once instead of trying billions of
// nodes.
TEST(HfsPlusHeader, ForksAreBoundedByTheVolume) {
    HfsVolume volume({4096, false});
    Bytes image = volume.image();
    putBe32At(image.data() + 1024 + 44, 0xFFFFFFFF);           // total blocks
    putBe32At(image.data() + 1024 + 272 + 12, 0xFFFFFFFF);     // catalog total blocks
    putBe32At(image.data() + 1024 + 272 + 20, 0xFFFFFFFF);     // first extent's count
    putBe32At(image.data() + 6 * 4096 + 14 + 22, 0xFFFFFFFF);  // nodes (catalog header)
    Scanned s(image, 1);
    EXPECT_TRUE(s.ok);
    EXPECT_LT(s.parser->entries().size(), 64u);
}

}  // namespace
}  // namespace lazarine
