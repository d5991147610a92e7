// Measures the FAT32 standard scan and saving: a synthetic volume with 4 KiB clusters, one
// folder of BIG files with long names (default 100,000), FOLDERS folders of 1,000 deleted
// files (default 10) and LARGE files of 1 MiB (default 64), written to an
// image file, scanned through the file reader, then every file saved into a scratch
// folder. Prints entries/s, files/s, MiB/s and seconds.
//
//   fat_scan_bench [BIG] [FOLDERS] [LARGE] [PATH]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/fat_builder.h"
#include "bench_support.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/fat/fat.h"

using namespace lazarine::bench;

int main(int argc, char** argv) {
    const uint64_t bigFolder = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const uint64_t folders = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
    const uint64_t large = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 64;
    const std::filesystem::path image = argc > 4 ? argv[4] : "/tmp/lazarine-fat-bench.img";
    const std::filesystem::path out = image.string() + ".out";

    using lazarine::testing::FatBuilder;
    using lazarine::testing::FatEntryOptions;
    using lazarine::testing::FatKind;
    auto t0 = Clock::now();
    {
        // One cluster per small file, 256 per large one, the directories, and slack; at
        // least the 65,525 clusters that make a volume FAT32.
        const uint64_t clusters = std::max<uint64_t>(
            70000, (bigFolder + folders * 1000 + large * 256) * 11 / 10 + bigFolder / 64 + 1000);
        lazarine::testing::FatVolumeOptions o;
        o.kind = FatKind::Fat32;
        o.sectorsPerCluster = 8;
        o.totalSectors = static_cast<uint32_t>(clusters * 8 + clusters / 64 + 64);
        FatBuilder b(o);
        std::vector<uint8_t> small(48, 's');
        int big = b.addFolder(FatBuilder::kRoot, "big");
        for (uint64_t i = 0; i < bigFolder; ++i)
            b.addFile(big, "file " + std::to_string(i) + ".txt", small);
        for (uint64_t d = 0; d < folders; ++d) {
            int dir = b.addFolder(FatBuilder::kRoot, "d" + std::to_string(d));
            for (int i = 0; i < 1000; ++i)
                b.addFile(dir, "g" + std::to_string(i) + ".dat", small,
                          FatEntryOptions().markDeleted());
        }
        int largeDir = b.addFolder(FatBuilder::kRoot, "large");
        std::vector<uint8_t> mib(1 << 20);
        for (size_t i = 0; i < mib.size(); ++i)
            mib[i] = static_cast<uint8_t>(i * 31);
        for (uint64_t i = 0; i < large; ++i)
            b.addFile(largeDir, "l" + std::to_string(i), mib);
        std::vector<uint8_t> bytes = b.build();
        writeImage(image, bytes);
        std::printf(
            "built %llu entries, %.0f MiB image in %.2f s\n",
            static_cast<unsigned long long>(bigFolder + folders * 1000 + large + folders + 2),
            static_cast<double>(bytes.size()) / 1048576.0, since(t0));
    }

    return benchScanAndSaves(image, "FAT32", lazarine::createFat32Parser, out);
}
