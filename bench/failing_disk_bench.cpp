// What bad sectors cost. On a synthetic NTFS volume of FILES files (default 100,000) in
// one folder, SCATTERED unreadable 4 KiB pages (default 100) spread over the MFT: the files
// the scan still lists against the ideal (all but the records inside the bad pages). Then,
// with LARGE files of 1 MiB (default 1,024, a volume of about 1.1 GiB), a dead zone of 64
// MiB inside their data: the scan and the save of every file timed against the same volume
// without it, and the most reads any one sector took.
//
//   failing_disk_bench [FILES] [SCATTERED] [LARGE]

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "../tests/support/faulty_reader.h"
#include "../tests/support/ntfs_builder.h"
#include "bench_support.h"
#include "core/job_control.h"
#include "disk/volume.h"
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

Run scanAndMaybeSave(readWriteInterface& reader, bool save) {
    VolumeRow row;
    row.fileSystem = "NTFS";
    row.sectorCount = reader.sizeBytes() / 512;
    NullReporter reporter;
    JobControl control;
    auto parser = createNtfsParser(Volume(reader, row));
    Run run;
    auto t0 = Clock::now();
    if (!parser->scan(ScanRequest{}, reporter, control)) return run;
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
            records.push_back(b.addFile("f" + std::to_string(i) + ".txt", folder, std::vector<uint8_t>(48, 's')));
        std::vector<uint8_t> bytes = b.build();
        // Bad pages spread evenly over the files' records; the ideal loses the files whose
        // records lie in them.
        std::vector<ByteRange> bad;
        uint64_t inBadPages = 0;
        for (uint64_t k = 0; k < scattered; ++k) {
            const uint64_t page = b.recordOffset(records[(k * files) / scattered + files / scattered / 2]) / 4096 * 4096;
            bad.push_back({page, 4096});
        }
        for (uint64_t r : records) {
            const uint64_t at = b.recordOffset(r);
            for (const ByteRange& p : bad)
                if (at >= p.offset && at < p.offset + p.length) ++inBadPages;
        }
        testing::FaultyReader clean(bytes, {});
        testing::FaultyReader failing(bytes, bad);
        const Run a = scanAndMaybeSave(clean, false);
        const Run f = scanAndMaybeSave(failing, false);
        const uint64_t ideal = a.files - inBadPages;
        std::printf("scattered: %llu bad pages over the MFT of %llu files: %llu files listed, ideal %llu, "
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
        for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<uint8_t>(i * 31);
        uint64_t first = 0;
        for (uint64_t i = 0; i < large; ++i) {
            const uint64_t r = b.addFile("l" + std::to_string(i), folder, mib, NtfsFileOptions().nonResident());
            if (i == large / 2) first = r;
        }
        std::vector<uint8_t> bytes = b.build();
        const ByteRange zone{b.firstDataCluster(first) * 4096, 64u << 20};
        testing::FaultyReader clean(bytes, {});
        testing::FaultyReader failing(bytes, {zone});
        const Run a = scanAndMaybeSave(clean, true);
        const Run f = scanAndMaybeSave(failing, true);
        std::printf("dead zone: %.0f MiB volume, 64 MiB unreadable: scan %.3f s against %.3f s clean, "
                    "save %.2f s against %.2f s clean; %llu of %llu files damaged; at most %u reads "
                    "of one sector, %llu failed reads\n",
                    static_cast<double>(bytes.size()) / 1048576.0, f.scanSeconds, a.scanSeconds, f.saveSeconds,
                    a.saveSeconds, static_cast<unsigned long long>(f.damaged),
                    static_cast<unsigned long long>(f.files), failing.mostReadsOfOneSector(),
                    static_cast<unsigned long long>(failing.failedReads()));
    }
    return 0;
}
