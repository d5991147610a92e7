// Measures the exFAT standard scan and saving: a synthetic volume with 4 KiB clusters, one
// folder of BIG files with long names (default 100,000, deleted every tenth) and LARGE
// files of 1 MiB on FAT chains (default 64), written to an image file, scanned through
// the file reader, then every file saved into a scratch folder. Prints entries/s,
// files/s, MiB/s and seconds, and the Advanced scan's entries/s and MiB/s over the same
// image (the FAT and heap searches, the read of the whole volume for entry sets, and the
// rebuild).
//
//   exfat_scan_bench [BIG] [LARGE] [PATH]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/exfat_builder.h"
#include "bench_support.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/exfat/exfat.h"

using namespace lazarine::bench;

int main(int argc, char** argv) {
    const uint64_t big = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const uint64_t large = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
    const std::filesystem::path image = argc > 3 ? argv[3] : "/tmp/lazarine-exfat-bench.img";
    const std::filesystem::path out = image.string() + ".out";

    using lazarine::testing::ExfatBuilder;
    using lazarine::testing::exfatEntrySet;
    using lazarine::testing::ExfatSlot;
    auto t0 = Clock::now();
    {
        // Sets of five entries (file, stream, three names): 160 bytes each.
        const uint32_t dirClusters = static_cast<uint32_t>((big * 160 + 4095) / 4096 + 1);
        const uint32_t clusters = 17 + dirClusters + static_cast<uint32_t>(large * 256);
        if (clusters > 32000) {
            std::fprintf(stderr, "at most 32,000 clusters (one bitmap cluster)\n");
            return 1;
        }
        ExfatBuilder b(clusters, 3);
        const uint32_t dirFirst = 8;
        std::vector<uint32_t> dir;
        for (uint32_t c = 0; c < dirClusters; ++c)
            dir.push_back(dirFirst + c);
        b.chain(dir);
        std::vector<ExfatSlot> slots;
        slots.reserve(big * 4);
        for (uint64_t i = 0; i < big; ++i) {
            auto set =
                exfatEntrySet({.name = "a file with a long name " + std::to_string(i) + ".txt",
                               .deleted = i % 10 == 9});
            slots.insert(slots.end(), set.begin(), set.end());
        }
        b.directory(dir, slots);
        // The large files' folder: two clusters hold 64 sets of three entries.
        const uint32_t largeDir = dirFirst + dirClusters;
        b.chain({largeDir, largeDir + 1});
        std::vector<ExfatSlot> largeSlots;
        std::vector<uint8_t> mib(1 << 20);
        for (size_t i = 0; i < mib.size(); ++i)
            mib[i] = static_cast<uint8_t>(i * 31);
        for (uint64_t i = 0; i < large; ++i) {
            const uint32_t first = largeDir + 2 + static_cast<uint32_t>(i * 256);
            std::vector<uint32_t> chain;
            for (uint32_t c = 0; c < 256; ++c)
                chain.push_back(first + c);
            b.chain(chain);
            b.fill(chain, mib);
            auto set = exfatEntrySet(
                {.name = "l" + std::to_string(i), .firstCluster = first, .dataLength = mib.size()});
            largeSlots.insert(largeSlots.end(), set.begin(), set.end());
        }
        b.directory({largeDir, largeDir + 1}, largeSlots);
        b.directory(
            {ExfatBuilder::kRootCluster},
            [&] {
                auto a = exfatEntrySet({.name = "big",
                                        .attributes = 0x10,
                                        .firstCluster = dirFirst,
                                        .dataLength = uint64_t{dirClusters} * 4096});
                auto l = exfatEntrySet({.name = "large",
                                        .attributes = 0x10,
                                        .firstCluster = largeDir,
                                        .dataLength = 8192});
                a.insert(a.end(), l.begin(), l.end());
                return a;
            }(),
            true);
        std::vector<uint8_t> bytes = b.build();
        writeImage(image, bytes);
        std::printf("built %llu entries, %.0f MiB image in %.2f s\n",
                    static_cast<unsigned long long>(big + large + 2),
                    static_cast<double>(bytes.size()) / 1048576.0, since(t0));
    }

    {
        lazarine::FileReadSeek reader;
        if (!reader.Open(image.string()))
            return 1;
        lazarine::VolumeRow row;
        row.fileSystem = "FAT64";
        row.sectorCount = reader.sizeBytes() / 512;
        lazarine::NullReporter reporter;
        lazarine::JobControl control;
        lazarine::Fat64Class parser(lazarine::Volume(reader, row));
        lazarine::ScanRequest request;
        request.recoveryMode = 2;
        auto t1 = Clock::now();
        if (!parser.scan(request, reporter, control))
            return 1;
        const double seconds = since(t1);
        const double entries = static_cast<double>(parser.entries().size());
        std::printf("advanced scan: %.0f entries in %.3f s = %.0f entries/s, %.0f MiB/s read\n",
                    entries, seconds, entries / seconds,
                    static_cast<double>(reader.sizeBytes()) / 1048576.0 / seconds);
    }
    return benchScanAndSaves(image, "FAT64", lazarine::createFat64Parser, out);
}
