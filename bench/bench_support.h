#pragma once
// What the scan benchmarks share: timing, writing the built image, and saving every file
// of a scanned volume with the rates printed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/job_control.h"
#include "core/parser.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "scan/save_walker.h"

namespace lazarine::bench {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

inline void writeImage(const std::filesystem::path& image, const std::vector<uint8_t>& bytes) {
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Bytes of every file below `folder`, as written.
inline uint64_t bytesBelow(const std::filesystem::path& folder) {
    uint64_t bytes = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            bytes += item.file_size();
    return bytes;
}

// Saves every file of the scanned volume into `out`, then the files of its top-level
// folder "large" again on their own (the rate of reading long files), printing both; the
// scratch folder is removed at the end.
inline void benchSaves(FileSystemParser& parser, const std::filesystem::path& out) {
    NullReporter reporter;
    JobControl control;
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    uint64_t counter = 0;
    auto t2 = Clock::now();
    SaveTotals totals = saveFolder(parser, kRootEntry, out, counter, reporter, control);
    double saveSeconds = since(t2);
    const double mib = static_cast<double>(bytesBelow(out)) / 1048576.0;
    std::printf("save: %llu files (%llu failed), %.0f MiB in %.2f s = %.0f files/s, %.0f MiB/s\n",
                static_cast<unsigned long long>(totals.saved),
                static_cast<unsigned long long>(totals.failed), mib, saveSeconds,
                static_cast<double>(totals.saved) / saveSeconds, mib / saveSeconds);

    for (EntryId id : parser.rootEntries()) {
        if (parser.name(id) != "large")
            continue;
        std::filesystem::create_directories(out / "again");
        uint64_t again = 0;
        auto t3 = Clock::now();
        SaveTotals large = saveFolder(parser, id, out / "again", again, reporter, control);
        double s = since(t3);
        const double largeMib = static_cast<double>(bytesBelow(out / "again")) / 1048576.0;
        std::printf("save of the large files: %llu files, %.0f MiB in %.2f s = %.0f MiB/s\n",
                    static_cast<unsigned long long>(large.saved), largeMib, s, largeMib / s);
    }
    std::filesystem::remove_all(out);
}

// Scans `image` as a volume of `fileSystem` with the parser `create` makes, prints the
// entries per second, then benchSaves; the image is removed at the end. Returns the
// program's exit status.
inline int benchScanAndSaves(const std::filesystem::path& image, const char* fileSystem,
                             std::unique_ptr<FileSystemParser> (*create)(const Volume&),
                             const std::filesystem::path& out) {
    FileReadSeek reader;
    if (!reader.Open(image.string()))
        return 1;
    VolumeRow row;
    row.fileSystem = fileSystem;
    row.sectorCount = reader.sizeBytes() / 512;
    NullReporter reporter;
    JobControl control;
    auto parser = create(Volume(reader, row));
    auto t1 = Clock::now();
    if (!parser->scan(ScanRequest{}, reporter, control))
        return 1;
    double scanSeconds = since(t1);
    const double entries = static_cast<double>(parser->entries().size());
    std::printf("standard scan: %.0f entries in %.3f s = %.0f entries/s\n", entries, scanSeconds,
                entries / scanSeconds);
    benchSaves(*parser, out);
    std::filesystem::remove(image);
    return 0;
}

}  // namespace lazarine::bench
