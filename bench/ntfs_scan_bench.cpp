// Measures the NTFS standard scan and saving: a synthetic volume with one folder of
// BIG files (default 100,000), FOLDERS folders of 1,000 files (default 100) and LARGE
// non-resident files of 1 MiB (default 256), written to an image file, scanned through
// the file reader, then every file saved into a scratch folder. Prints records/s, MiB/s
// and seconds.
//
//   ntfs_scan_bench [BIG] [FOLDERS] [LARGE] [PATH]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/ntfs_builder.h"
#include "bench_support.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ntfs/ntfs.h"

using namespace lazarine::bench;

// strtoull turns an argument that is not a number into 0, so that count of files or folders is
// then zero rather than the default.
int main(int argc, char** argv) {
    const uint64_t bigFolder = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const uint64_t folders = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const uint64_t large = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
    const std::filesystem::path image = argc > 4 ? argv[4] : "/tmp/lazarine-ntfs-bench.img";
    const std::filesystem::path out = image.string() + ".out";

    using lazarine::testing::NtfsBuilder;
    using lazarine::testing::NtfsFileOptions;
    // The time printed for building covers both generating the image in memory and writing it to
    // the image file.
    auto t0 = Clock::now();
    {
        // The builder and its byte vector live only inside these braces, so the image is no longer
        // held in memory while the scan and the saves run.
        NtfsBuilder b;
        std::vector<uint8_t> small(48, 's');
        uint64_t big = b.addDirectory("big", NtfsBuilder::kRoot);
        for (uint64_t i = 0; i < bigFolder; ++i)
            b.addFile("f" + std::to_string(i) + ".txt", big, small);
        for (uint64_t d = 0; d < folders; ++d) {
            uint64_t dir = b.addDirectory("d" + std::to_string(d), NtfsBuilder::kRoot);
            for (int i = 0; i < 1000; ++i)
                b.addFile("g" + std::to_string(i), dir, small, NtfsFileOptions().markDeleted());
        }
        uint64_t largeDir = b.addDirectory("large", NtfsBuilder::kRoot);
        std::vector<uint8_t> mib(1 << 20);
        // Byte i is i * 31 truncated to 8 bits, so the content changes along the file: byte 1 is
        // 31, byte 9 is 279 mod 256 = 23.
        for (size_t i = 0; i < mib.size(); ++i)
            mib[i] = static_cast<uint8_t>(i * 31);
        for (uint64_t i = 0; i < large; ++i)
            b.addFile("l" + std::to_string(i), largeDir, mib,
                      NtfsFileOptions().nonResident().withFragments(4));
        std::vector<uint8_t> bytes = b.build();
        writeImage(image, bytes);
        std::printf("built %llu records, %.0f MiB image in %.2f s\n",
                    static_cast<unsigned long long>(b.recordCount()),
                    static_cast<double>(bytes.size()) / 1048576.0, since(t0));
    }

    lazarine::FileReadSeek reader;
    if (!reader.Open(image.string()))
        return 1;
    lazarine::VolumeRow row;
    row.fileSystem = "NTFS";
    // Sector count is the image size in 512-byte units, remainder dropped: a 1,000,000,000-byte
    // image gives 1,953,125 sectors.
    row.sectorCount = reader.sizeBytes() / 512;
    lazarine::NullReporter reporter;
    lazarine::JobControl control;
    // The parser is declared after the reader, so it is destroyed first and never outlives the
    // reader it reads through.
    auto parser = lazarine::createNtfsParser(lazarine::Volume(reader, row));
    auto t1 = Clock::now();
    // A default ScanRequest runs the standard scan; only this call is timed, not the parser's
    // creation.
    if (!parser->scan(lazarine::ScanRequest{}, reporter, control))
        return 1;
    double scanSeconds = since(t1);
    auto* n = dynamic_cast<lazarine::ntfs*>(parser.get());
    const double records = static_cast<double>(n->entries().size());
    // The MFT rate is records times record size in MiB over the scan time: 200,000 records of
    // 1,024 bytes in 2 s give about 195.3 MiB and 97.7 MiB/s.
    std::printf("standard scan: %.0f records in %.3f s = %.0f records/s, %.0f MiB/s of MFT\n",
                records, scanSeconds, records / scanSeconds,
                records * n->recordSize() / 1048576.0 / scanSeconds);

    // Files are saved into the folder named after the image plus ".out"; only the image is removed
    // afterwards.
    benchSaves(*parser, out);
    std::filesystem::remove(image);
    return 0;
}
