// Measures the HFS+ catalog walk, the volume search and saving: a synthetic volume with
// 4 KiB blocks and 8 KiB catalog nodes, FILES files (default 100,000) in folders of 1,000,
// each with one block of data, every tenth leaf node freed (its records become deleted
// entries). Written to an image file, scanned through the file reader in both modes, then
// every file saved into a scratch folder. Prints entries/s, MiB/s and seconds.
//
//   hfsplus_scan_bench [FILES] [PATH]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/hfsplus_builder.h"
#include "bench_support.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/hfsplus/hfsplus.h"

using namespace lazarine::bench;
using namespace lazarine::testing;

int main(int argc, char** argv) {
    const uint32_t files =
        argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    const std::filesystem::path image = argc > 2 ? argv[2] : "/tmp/lazarine-hfsplus-bench.img";
    const std::filesystem::path out = image.string() + ".out";
    constexpr uint32_t kBlock = 4096, kNode = 8192, kPerNode = 28;
    const uint32_t folders = (files + 999) / 1000;

    auto t0 = Clock::now();
    {
        // Records in key order: folders under the root, then each folder's files.
        std::vector<Bytes> records;
        for (uint32_t d = 0; d < folders; ++d) {
            std::string n = "d" + std::to_string(d);
            records.push_back(folderRecord(2, std::u16string(n.begin(), n.end()), 16 + d));
        }
        const uint32_t catalogStart = 8;
        const uint32_t leaves = (files + folders + kPerNode - 1) / kPerNode;
        const uint32_t nodes = leaves + 1;
        const uint32_t dataStart = catalogStart + nodes * (kNode / kBlock);
        for (uint32_t i = 0; i < files; ++i) {
            std::string n = "file " + std::to_string(i) + ".txt";
            HfsFileOptions o;
            o.size = 3000;
            o.modifyDate = 3'700'000'000u;
            o.extents = {{dataStart + i, 1}};
            records.push_back(
                fileRecord(16 + i / 1000, std::u16string(n.begin(), n.end()), 16 + folders + i, o));
        }
        const uint32_t total = dataStart + files + 2;
        Bytes bytes(uint64_t{total} * kBlock);
        for (uint32_t i = 0; i < files; ++i) {
            std::memset(bytes.data() + uint64_t{dataStart + i} * kBlock, static_cast<int>(i), 3000);
        }
        std::vector<uint32_t> used{0};
        for (uint32_t n = 1; n <= leaves; ++n) {
            if (n % 10 != 0)
                used.push_back(n);
        }
        // The map record of one header node holds (8192 - 256 - 8) * 8 bits.
        if (nodes > (kNode - 256 - 8) * 8)
            return 1;
        const uint64_t at0 = uint64_t{catalogStart} * kBlock;
        putNode(bytes, at0, kNode, 1, 0, headerRecords(kNode, nodes, 1, leaves, used));
        for (uint32_t n = 1; n <= leaves; ++n) {
            size_t first = size_t{n - 1} * kPerNode;
            std::vector<Bytes> in(records.begin() + first,
                                  records.begin() + std::min(records.size(), first + kPerNode));
            putNode(bytes, at0 + uint64_t{n} * kNode, kNode, -1, 1, in, n < leaves ? n + 1 : 0,
                    n - 1);
        }
        uint8_t extentsFork[80] = {}, catalogFork[80] = {};
        putFork(catalogFork, uint64_t{nodes} * kNode, nodes * 2, {{catalogStart, nodes * 2}});
        putVolumeHeader(bytes, kBlock, total, extentsFork, catalogFork);
        writeImage(image, bytes);
        std::printf("built %u files in %u leaf nodes, %.0f MiB image in %.2f s\n", files, leaves,
                    static_cast<double>(bytes.size()) / 1048576.0, since(t0));
    }

    lazarine::FileReadSeek reader;
    if (!reader.Open(image.string()))
        return 1;
    lazarine::VolumeRow row;
    row.fileSystem = "HFS+";
    row.sectorCount = reader.sizeBytes() / 512;
    lazarine::NullReporter reporter;
    lazarine::JobControl control;
    for (int mode : {3, 1}) {
        auto parser = lazarine::createHfsPlusParser(lazarine::Volume(reader, row));
        lazarine::ScanRequest request;
        request.recoveryMode = mode;
        auto t1 = Clock::now();
        if (!parser->scan(request, reporter, control))
            return 1;
        double seconds = since(t1);
        const double entries = static_cast<double>(parser->entries().size());
        std::printf(
            "%s: %.0f entries in %.3f s = %.0f entries/s (%.0f MiB/s of volume)\n",
            mode == 1 ? "catalog walk" : "volume search", entries, seconds, entries / seconds,
            mode == 1 ? 0.0 : static_cast<double>(reader.sizeBytes()) / 1048576.0 / seconds);
        if (mode == 1)
            benchSaves(*parser, out);
    }
    std::filesystem::remove(image);
    return 0;
}
