// What bad sectors cost. On a synthetic NTFS volume of FILES files (default 100,000) in
// one folder, SCATTERED unreadable 4 KiB pages (default 100) spread over the MFT: the files
// the scan still lists against the ideal (all but the records inside the bad pages). Then,
// with LARGE files of 1 MiB (default 1,024, a volume of about 1.1 GiB), a dead zone of 64
// MiB inside their data: the scan and the save of every file timed against the same volume
// without it, and the most reads any one sector took.
//
// With EXT_IMAGE (default /tmp/lazarine-ext-bench.img, made by scripts/ext-bench-image;
// skipped when missing), the same for SCATTERED bad pages over the ext inode tables.
//
//   failing_disk_bench [FILES] [SCATTERED] [LARGE] [EXT_IMAGE]

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../tests/support/faulty_reader.h"
#include "../tests/support/ntfs_builder.h"
#include "bench_support.h"
#include "core/bytes.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ext/ext.h"
#include "fs/ntfs/ntfs.h"
#include "scan/save_walker.h"

using namespace lazarine;
using namespace lazarine::bench;
using testing::NtfsBuilder;
using testing::NtfsFileOptions;

namespace {

struct Run {
    uint64_t files = 0;
    uint64_t damaged = 0;
    double scanSeconds = 0;
    double saveSeconds = 0;
};

// The files of a scan whose entry's locator (an ext inode) lies in [first, end).
uint64_t filesNumberedIn(const FileSystemParser& parser,
                         const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    uint64_t n = 0;
    for (EntryId id = 0; id < parser.entries().size(); ++id) {
        if (!parser.isValid(id) || parser.isFolder(id))
            continue;
        const uint64_t inode = parser.entries().at(id).locator;
        for (const auto& [first, end] : ranges)
            if (inode >= first && inode < end)
                ++n;
    }
    return n;
}

std::unique_ptr<FileSystemParser> scanned(readWriteInterface& reader, bool ext) {
    VolumeRow row;
    row.fileSystem = ext ? "extX" : "NTFS";
    row.sectorCount = reader.sizeBytes() / 512;
    NullReporter reporter;
    JobControl control;
    auto parser =
        ext ? createExtParser(Volume(reader, row)) : createNtfsParser(Volume(reader, row));
    if (!parser->scan(ScanRequest{}, reporter, control))
        return nullptr;
    return parser;
}

Run scanAndMaybeSave(readWriteInterface& reader, bool save) {
    VolumeRow row;
    row.fileSystem = "NTFS";
    row.sectorCount = reader.sizeBytes() / 512;
    NullReporter reporter;
    JobControl control;
    auto parser = createNtfsParser(Volume(reader, row));
    Run run;
    auto t0 = Clock::now();
    if (!parser->scan(ScanRequest{}, reporter, control))
        return run;
    run.scanSeconds = since(t0);
    run.files = countAllFiles(*parser).files;
    if (save) {
        const std::filesystem::path out = "/tmp/lazarine-failing-bench.out";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        uint64_t counter = 0;
        auto t1 = Clock::now();
        SaveTotals totals = saveFolder(*parser, kRootEntry, out, counter, reporter, control);
        run.saveSeconds = since(t1);
        run.damaged = totals.damaged;
        std::filesystem::remove_all(out);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const uint64_t scattered = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const uint64_t large = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;

    {
        NtfsBuilder b;
        const uint64_t folder = b.addDirectory("many", NtfsBuilder::kRoot);
        std::vector<uint64_t> records;
        for (uint64_t i = 0; i < files; ++i)
            records.push_back(
                b.addFile("f" + std::to_string(i) + ".txt", folder, std::vector<uint8_t>(48, 's')));
        std::vector<uint8_t> bytes = b.build();
        // Bad pages spread evenly over the files' records; the ideal loses the files whose
        // records lie in them.
        std::vector<ByteRange> bad;
        uint64_t inBadPages = 0;
        for (uint64_t k = 0; k < scattered; ++k) {
            const uint64_t page =
                b.recordOffset(records[(k * files) / scattered + files / scattered / 2]) / 4096 *
                4096;
            bad.push_back({page, 4096});
        }
        for (uint64_t r : records) {
            const uint64_t at = b.recordOffset(r);
            for (const ByteRange& p : bad)
                if (at >= p.offset && at < p.offset + p.length)
                    ++inBadPages;
        }
        testing::FaultyReader clean(bytes, {});
        testing::FaultyReader failing(bytes, bad);
        const Run a = scanAndMaybeSave(clean, false);
        const Run f = scanAndMaybeSave(failing, false);
        const uint64_t ideal = a.files - inBadPages;
        std::printf(
            "scattered: %llu bad pages over the MFT of %llu files: %llu files listed, ideal %llu, "
            "lost %llu beyond the ideal (clean scan lists %llu)\n",
            static_cast<unsigned long long>(scattered), static_cast<unsigned long long>(files),
            static_cast<unsigned long long>(f.files), static_cast<unsigned long long>(ideal),
            static_cast<unsigned long long>(ideal > f.files ? ideal - f.files : 0),
            static_cast<unsigned long long>(a.files));
    }

    {
        NtfsBuilder b;
        const uint64_t folder = b.addDirectory("large", NtfsBuilder::kRoot);
        std::vector<uint8_t> mib(1 << 20);
        for (size_t i = 0; i < mib.size(); ++i)
            mib[i] = static_cast<uint8_t>(i * 31);
        uint64_t first = 0;
        for (uint64_t i = 0; i < large; ++i) {
            const uint64_t r =
                b.addFile("l" + std::to_string(i), folder, mib, NtfsFileOptions().nonResident());
            if (i == large / 2)
                first = r;
        }
        std::vector<uint8_t> bytes = b.build();
        const ByteRange zone{b.firstDataCluster(first) * 4096, 64u << 20};
        testing::FaultyReader clean(bytes, {});
        testing::FaultyReader failing(bytes, {zone});
        const Run a = scanAndMaybeSave(clean, true);
        const Run f = scanAndMaybeSave(failing, true);
        std::printf(
            "dead zone: %.0f MiB volume, 64 MiB unreadable: scan %.3f s against %.3f s clean, "
            "save %.2f s against %.2f s clean; %llu of %llu files damaged; at most %u reads "
            "of one sector, %llu failed reads\n",
            static_cast<double>(bytes.size()) / 1048576.0, f.scanSeconds, a.scanSeconds,
            f.saveSeconds, a.saveSeconds, static_cast<unsigned long long>(f.damaged),
            static_cast<unsigned long long>(f.files), failing.mostReadsOfOneSector(),
            static_cast<unsigned long long>(failing.failedReads()));
    }

    const std::filesystem::path extImage = argc > 4 ? argv[4] : "/tmp/lazarine-ext-bench.img";
    if (std::filesystem::exists(extImage)) {
        std::vector<uint8_t> bytes(std::filesystem::file_size(extImage));
        FileReadSeek file;
        if (!file.Open(extImage.string()) || !file.ReadExact(0, bytes.data(), bytes.size()))
            return 1;
        // The inode tables of the groups, from the superblock and the descriptors.
        const uint8_t* sb = bytes.data() + 1024;
        const uint64_t blockSize = 1024u << le32(sb + 24);
        const uint64_t inodesPerGroup = le32(sb + 40);
        const uint64_t inodeSize = le16(sb + 88);
        const uint64_t groups = (le32(sb + 4) - le32(sb + 20) + le32(sb + 32) - 1) / le32(sb + 32);
        const uint64_t descSize = (le32(sb + 96) & 0x80) ? le16(sb + 254) : 32;
        const uint64_t descriptors = (le32(sb + 20) + 1) * blockSize;
        testing::FaultyReader clean(bytes, {});
        auto a = scanned(clean, true);
        // Bad pages spread over the tables' first used inodes (the folder's own inode, 12,
        // and the root's are left readable: their loss is the whole folder's).
        const uint64_t usedPerGroup =
            std::max<uint64_t>(1, (a ? a->entries().size() : 0) / std::max<uint64_t>(groups, 1));
        std::vector<ByteRange> bad;
        std::vector<std::pair<uint64_t, uint64_t>> lostInodes;
        const uint64_t perPage = 4096 / inodeSize;
        for (uint64_t k = 0; k < scattered; ++k) {
            const uint64_t g = (k * groups) / scattered;
            const uint64_t table = le32(bytes.data() + descriptors + g * descSize + 8) * blockSize;
            // Every other page: scattered pages, not one long bad run (which the reader
            // would step over as a dead zone).
            const uint64_t pageIndex =
                1 + 2 * (k % std::max<uint64_t>(1, usedPerGroup / perPage / 2));
            bad.push_back({table + pageIndex * 4096, 4096});
            const uint64_t firstInode = g * inodesPerGroup + 1 + pageIndex * perPage;
            lostInodes.push_back({firstInode, firstInode + perPage});
        }
        testing::FaultyReader failing(bytes, bad);
        auto f = scanned(failing, true);
        if (a && f) {
            const uint64_t all = countAllFiles(*a).files;
            const uint64_t ideal = all - filesNumberedIn(*a, lostInodes);
            // Names whose inode was lost are listed too, marked damaged: not counted.
            uint64_t listed = 0;
            std::vector<EntryId> pending{kRootEntry};
            while (!pending.empty()) {
                const EntryId folder = pending.back();
                pending.pop_back();
                for (EntryId id : f->children(folder)) {
                    if (f->isFolder(id)) {
                        if (f->descendInto(id))
                            pending.push_back(id);
                    } else if (!f->isDamaged(id)) {
                        ++listed;
                    }
                }
            }
            std::printf(
                "ext: %llu bad pages over the inode tables of %llu files: %llu files listed whole, "
                "ideal "
                "%llu, lost %llu beyond the ideal\n",
                static_cast<unsigned long long>(scattered), static_cast<unsigned long long>(all),
                static_cast<unsigned long long>(listed), static_cast<unsigned long long>(ideal),
                static_cast<unsigned long long>(ideal > listed ? ideal - listed : 0));
        }
    }
    return 0;
}
