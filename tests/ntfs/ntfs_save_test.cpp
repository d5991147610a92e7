// SaveEntry: the bytes of resident, non-resident, sparse, compressed and extension-record
// data, the real size cut, holes for sparse runs, and failed reads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "fs/ntfs/ntfs.h"
#include "ntfs/scanned_volume.h"
#include "scan/save_walker.h"
#include "support/fake_parser.h"
#include "support/ntfs_builder.h"
#include "support/recording_reporter.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using testing::MemorySink;
using testing::pattern;

using testing::NtfsBuilder;
using testing::NtfsFileOptions;
using testing::RecordingReporter;

// Fails every read that starts inside [failFrom, failTo).
class FailingReader final : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    uint64_t failFrom = 0, failTo = 0;

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        if (offset >= failFrom && offset < failTo) {
            setError(EIO, "Input/output error");
            return 0;
        }
        return MemoryReader::readRaw(offset, buffer, count);
    }
};

class NtfsSave : public ::testing::Test {
protected:
    void scan(NtfsBuilder& b, int mode = 1) { scanImage(b.build(), mode); }
    void scanImage(std::vector<uint8_t> image, int mode = 1) {
        reader_ = FailingReader(std::move(image));
        parser_ = testing::ntfsOver(reader_);
        JobControl control;
        ScanRequest request;
        request.recoveryMode = mode;
        ASSERT_TRUE(parser_->scan(request, reporter_, control)) << parser_->failureText();
    }

    // Saves `id` and returns the file's bytes; a successful save delivers exactly the
    // listed size.
    std::vector<uint8_t> save(EntryId id, bool expectOk = true) {
        MemorySink sink;
        EXPECT_EQ(parser_->SaveEntry(id, sink), expectOk) << id;
        if (expectOk) {
            EXPECT_EQ(sink.total(), parser_->sizeBytes(id)) << id;
        }
        return sink.bytes;
    }

    // Saves `id`, whose second 4 KiB cluster cannot be given back: `data` with zeros there,
    // those bytes counted as lost.
    void expectSecondClusterLost(EntryId id, const std::vector<uint8_t>& data) {
        MemorySink sink;
        EXPECT_TRUE(parser_->SaveEntry(id, sink));
        std::vector<uint8_t> expected = data;
        std::fill(expected.begin() + 4096, expected.begin() + 8192, 0);
        EXPECT_EQ(sink.bytes, expected);
        EXPECT_EQ(sink.lostBytes(), 4096u);
    }

    // Deep mode: the entry of that name anywhere in the tree.
    EntryId findDeep(const std::string& name) {
        std::vector<EntryId> pending{kRootEntry};
        while (!pending.empty()) {
            EntryId folder = pending.back();
            pending.pop_back();
            for (EntryId id :
                 folder == kRootEntry ? parser_->rootEntries() : parser_->children(folder)) {
                if (parser_->name(id) == name)
                    return id;
                if (parser_->isFolder(id))
                    pending.push_back(id);
            }
        }
        return kRootEntry;
    }

    FailingReader reader_;
    std::unique_ptr<ntfs> parser_;
    RecordingReporter reporter_;
};

TEST_F(NtfsSave, ResidentDataAcrossTheSectorEnd) {
    for (uint32_t recordSize : {1024u, 4096u}) {
        NtfsBuilder::Options o;
        o.recordSize = recordSize;
        NtfsBuilder b(o);
        std::vector<uint8_t> data = pattern(recordSize == 1024 ? 700 : 3000, 1);
        uint64_t f = b.addFile("r", NtfsBuilder::kRoot, data);
        scan(b);
        EXPECT_EQ(parser_->recordSize(), recordSize);
        EXPECT_EQ(save(f), data) << recordSize;
    }
}

TEST_F(NtfsSave, NonResidentFragmentedAndSparse) {
    NtfsBuilder b;
    std::vector<uint8_t> plain = pattern(5000, 2);
    uint64_t cut = b.addFile("cut", NtfsBuilder::kRoot, plain, NtfsFileOptions().nonResident());
    std::vector<uint8_t> pieces = pattern(40000, 3);
    uint64_t frag = b.addFile("frag", NtfsBuilder::kRoot, pieces,
                              NtfsFileOptions().nonResident().withFragments(3));
    std::vector<uint8_t> holey = pattern(6 * 4096, 4);
    std::fill(holey.begin() + 2 * 4096, holey.begin() + 4 * 4096, 0);
    uint64_t sparse =
        b.addFile("sparse", NtfsBuilder::kRoot, holey,
                  NtfsFileOptions().nonResident().withHole(2, 2).withDataFlags(0x8000));
    scan(b);
    EXPECT_EQ(save(cut), plain) << "the second cluster is cut to 904 bytes";
    EXPECT_EQ(save(frag), pieces);
    MemorySink sink;
    ASSERT_TRUE(parser_->SaveEntry(sparse, sink));
    EXPECT_EQ(sink.bytes, holey);
    EXPECT_EQ(sink.skipped, 2u * 4096) << "the sparse run is a hole, not written zeros";
}

// A sparse file far larger than the volume costs only its real data: the save writes the
// two clusters on disk and skips the rest.
TEST_F(NtfsSave, ASparseTebibyteWritesOnlyItsData) {
    NtfsBuilder b;
    std::vector<uint8_t> bytes = pattern(2 * 4096, 9);
    uint64_t source =
        b.addFile("source", NtfsBuilder::kRoot, bytes, NtfsFileOptions().nonResident());
    uint64_t huge = b.addRawRecord(std::vector<uint8_t>(1024, 0));
    std::vector<uint8_t> image = b.build();
    const int64_t first = static_cast<int64_t>(b.firstDataCluster(source));
    const uint64_t tebibyte = uint64_t{1} << 40;
    const uint64_t clusters = tebibyte / 4096;
    auto record = testing::makeRecord(
        1024, 1,
        {testing::residentAttribute(0x30, testing::fileNameContent("huge.vhd", 5, 3, 0x20)),
         testing::nonResidentAttribute(0x80, {{first, 1}, {-1, clusters - 2}, {first + 1, 1}}, 0,
                                       tebibyte, 4096, 0x8000)});
    std::copy(record.begin(), record.end(),
              image.begin() + static_cast<ptrdiff_t>(b.recordOffset(huge)));
    scanImage(image);
    EXPECT_EQ(parser_->name(huge), "huge.vhd");
    EXPECT_EQ(parser_->sizeBytes(huge), tebibyte);
    MemorySink sink(1 << 20);
    ASSERT_TRUE(parser_->SaveEntry(huge, sink));
    EXPECT_EQ(sink.written, 2u * 4096);
    EXPECT_EQ(sink.skipped, tebibyte - 2 * 4096);
    EXPECT_EQ(sink.dataOnly, bytes);

    // Through the save walker into a real file: a hole, not a terabyte of zeros.
    testing::TempFolder out;
    NullReporter reporter;
    SaveTotals totals = saveSingleFile(*parser_, huge, out.path(), reporter);
    if (totals.saved != 1)
        GTEST_SKIP() << "the temporary folder's file system holds no 1 TiB file: "
                     << saveSummary(totals);
    struct stat st {};
    ASSERT_EQ(::stat((out.path() / "huge.vhd").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), tebibyte);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
}

TEST_F(NtfsSave, CompressedUnits) {
    NtfsBuilder b;
    const size_t unit = 16 * 4096;
    std::vector<uint8_t> data(3 * unit + 5000, 0);
    for (size_t i = 0; i < unit; ++i)
        data[i] = static_cast<uint8_t>("compressible text "[i % 18]);
    // Unit 1 stays all zeros (no clusters on disk); unit 2 does not compress (stored).
    std::vector<uint8_t> noise = pattern(unit, 5);
    std::copy(noise.begin(), noise.end(), data.begin() + 2 * unit);
    for (size_t i = 3 * unit; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i / 100);
    uint64_t f = b.addFile("c", NtfsBuilder::kRoot, data, NtfsFileOptions().compressed());
    // Compressed and sparse: still decoded.
    uint64_t g = b.addFile("cs", NtfsBuilder::kRoot, data,
                           NtfsFileOptions().compressed().withDataFlags(0x8000));
    scan(b);
    EXPECT_EQ(save(f), data);
    EXPECT_EQ(save(g), data);
    EXPECT_EQ(parser_->sizeBytes(f), data.size());
    MemorySink sink;
    ASSERT_TRUE(parser_->SaveEntry(f, sink));
    EXPECT_EQ(sink.skipped, unit) << "the unit without clusters is a hole";
}

TEST_F(NtfsSave, ExtensionRecordsAndNamedStreams) {
    NtfsBuilder b;
    std::vector<uint8_t> big = pattern(30 * 4096 + 123, 6);
    uint64_t f = b.addFile("ext", NtfsBuilder::kRoot, big,
                           NtfsFileOptions().nonResident().withFragments(4).withExtensions(2));
    std::vector<uint8_t> packed(20 * 4096, 'z');
    uint64_t c = b.addFile("extc", NtfsBuilder::kRoot, packed,
                           NtfsFileOptions().compressed().withExtensions(2));
    std::vector<uint8_t> body{'r', 'e', 'a', 'l'};
    uint64_t z = b.addFile("zone", NtfsBuilder::kRoot, body,
                           NtfsFileOptions().withNamedStream("[ZoneTransfer]"));
    std::vector<uint8_t> image = b.build();
    scanImage(image);
    EXPECT_EQ(save(f), big);
    EXPECT_EQ(parser_->sizeBytes(f), big.size());
    EXPECT_EQ(save(c), packed);
    EXPECT_EQ(save(z), body) << "a named stream is not the file's data";
    LoadedRecord base = parser_->LoadRecord(f);
    EXPECT_EQ(parser_->CollectExtensionRecords(base), (std::vector<uint64_t>{f + 1, f + 2}));

    // Deep mode numbers records itself; the extension records are found by the number
    // their headers state.
    scanImage(image, 3);
    EntryId deepExt = findDeep("ext");
    ASSERT_NE(deepExt, kRootEntry);
    EXPECT_EQ(save(deepExt), big);
    EXPECT_EQ(save(findDeep("extc")), packed);

    // An extension slot taken over by another file (its base reference names another
    // record) is not this file's data: the file ends where its own extents end.
    std::vector<uint8_t> reused = image;
    const uint64_t header = b.recordOffset(f + 2);
    testing::put64(reused.data() + header + 0x20, uint64_t{99} | (uint64_t{1} << 48));
    scanImage(reused);
    const uint64_t kept = parser_->sizeBytes(f);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, big.size());
    EXPECT_EQ(save(f),
              std::vector<uint8_t>(big.begin(), big.begin() + static_cast<ptrdiff_t>(kept)));
}

TEST_F(NtfsSave, FlagsAreDecidedPerRecord) {
    NtfsBuilder b;
    uint64_t dir = b.addDirectory("docs", NtfsBuilder::kRoot);
    uint64_t f = b.addFile("ext", NtfsBuilder::kRoot, pattern(9000, 7),
                           NtfsFileOptions().nonResident().withFragments(2).withExtensions(1));
    scan(b);
    save(f);
    // $Volume (record 3) has no $DATA: an empty file, not the previous file's data.
    EXPECT_TRUE(save(3).empty());
    EXPECT_TRUE(save(dir).empty()) << "a folder has no data";
}

// A deleted file's clusters that the volume's bitmap has given to another file since hold
// that file's bytes: the scan marks the file "overwritten" with those bytes unreadable, and
// a save keeps the clusters still free and leaves the others as zeros, counted as lost.
TEST_F(NtfsSave, ClustersOfADeletedFileThatAreInUseAgainAreLeftOut) {
    const std::vector<uint8_t> data = pattern(3 * 4096, 5);
    // Its runs in its own record, or in an extension record that an $ATTRIBUTE_LIST names.
    for (const int extensionRecords : {0, 1}) {
        SCOPED_TRACE(extensionRecords);
        NtfsFileOptions o = NtfsFileOptions().nonResident().markDeleted();
        o.extensionRecords = extensionRecords;
        auto add = [&](NtfsBuilder& b) {
            return b.addFile("old.bin", NtfsBuilder::kRoot, data, o);
        };
        NtfsBuilder first;
        const uint64_t file = add(first);
        first.build();
        const uint64_t middle = first.firstDataCluster(file) + 1;
        NtfsBuilder b;
        ASSERT_EQ(add(b), file);
        std::vector<uint8_t> bitmap(64, 0);
        bitmap[middle / 8] = static_cast<uint8_t>(1u << (middle % 8));
        b.setSystemData(6, bitmap);
        scan(b);
        EXPECT_EQ(parser_->columns(file).attributes, kNtfsOverwrittenText);
        EXPECT_TRUE(parser_->isDamaged(file));
        expectSecondClusterLost(file, data);
    }
}

TEST_F(NtfsSave, TimesAndFailures) {
    NtfsBuilder b;
    NtfsFileOptions o;
    o.modified = testing::filetime(1500000000) + 1234567;
    o.accessed = testing::filetime(1500000100);
    uint64_t f = b.addFile("t", NtfsBuilder::kRoot, {'n', 'e', 'w'}, o);
    std::vector<uint8_t> pieces = pattern(3 * 4096, 8);
    uint64_t frag = b.addFile("frag", NtfsBuilder::kRoot, pieces,
                              NtfsFileOptions().nonResident().withFragments(3));
    std::vector<uint8_t> packed(20 * 4096, 'q');
    uint64_t packedFile =
        b.addFile("packed", NtfsBuilder::kRoot, packed, NtfsFileOptions().compressed());
    scan(b);
    FileTimes t = parser_->times(f);
    ASSERT_TRUE(t.modified && t.accessed && t.created);
    EXPECT_EQ(*t.modified, (Timestamp{1500000000, 123456700}));
    EXPECT_EQ(t.accessed->seconds, 1500000100);
    EXPECT_EQ(save(f), (std::vector<uint8_t>{'n', 'e', 'w'}));

    // The second fragment cannot be read: zeros in its place, counted; the others stay.
    const uint64_t second = (b.firstDataCluster(frag) + 2) * 4096;
    reader_.failFrom = second;
    reader_.failTo = second + 4096;
    expectSecondClusterLost(frag, pieces);
    // A compression unit whose clusters cannot be read is lost whole.
    reader_.failFrom = b.firstDataCluster(packedFile) * 4096;
    reader_.failTo = reader_.failFrom + 1;
    MemorySink packedSink;
    EXPECT_TRUE(parser_->SaveEntry(packedFile, packedSink));
    EXPECT_EQ(packedSink.lostBytes(), 16u * 4096);
    EXPECT_EQ(packedSink.total(), packed.size());
    reader_.failTo = 0;

    // The record was overwritten since the scan: not a record any more.
    reader_.bytes()[b.recordOffset(f)] = 'X';
    EXPECT_TRUE(save(f, false).empty());
    save(parser_->entries().size(), false);
    save(0, false);  // record 0 is not listed
}

}  // namespace
}  // namespace lazarine
