#pragma once
// What the scan benchmarks share: timing, writing the built image, and saving every file
// of a scanned volume with the rates printed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/job_control.h"
#include "core/parser.h"

namespace lazarine::bench {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

inline void writeImage(const std::filesystem::path& image, const std::vector<uint8_t>& bytes) {
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct SaveCount {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t failed = 0;
};

inline void saveAll(FileSystemParser& p, const std::vector<EntryId>& ids,
                    const std::filesystem::path& into, Reporter& r, SaveCount& n, int depth) {
    for (EntryId id : ids) {
        std::string name = p.name(id);
        if (p.isFolder(id)) {
            if (!p.descendInto(id) || depth > 64) continue;
            std::filesystem::create_directories(into / name);
            saveAll(p, p.children(id), into / name, r, n, depth + 1);
        } else if (!p.skipSave(id)) {
            if (p.SaveEntry(id, into / name, r)) {
                ++n.files;
                n.bytes += std::filesystem::file_size(into / name);
            } else {
                ++n.failed;
            }
        }
    }
}

// Saves every file of the scanned volume into `out`, then the files of its top-level
// folder "large" again on their own (the rate of reading long files), printing both; the
// scratch folder is removed at the end.
inline void benchSaves(FileSystemParser& parser, const std::filesystem::path& out) {
    NullReporter reporter;
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    SaveCount count;
    auto t2 = Clock::now();
    saveAll(parser, parser.rootEntries(), out, reporter, count, 0);
    double saveSeconds = since(t2);
    const double mib = static_cast<double>(count.bytes) / 1048576.0;
    std::printf("save: %llu files (%llu failed), %.0f MiB in %.2f s = %.0f files/s, %.0f MiB/s\n",
                static_cast<unsigned long long>(count.files), static_cast<unsigned long long>(count.failed),
                mib, saveSeconds, static_cast<double>(count.files) / saveSeconds, mib / saveSeconds);

    for (EntryId id : parser.rootEntries()) {
        if (parser.name(id) != "large") continue;
        SaveCount again;
        std::filesystem::create_directories(out / "again");
        auto t3 = Clock::now();
        saveAll(parser, parser.children(id), out / "again", reporter, again, 1);
        double s = since(t3);
        std::printf("save of the large files: %llu files, %.0f MiB in %.2f s = %.0f MiB/s\n",
                    static_cast<unsigned long long>(again.files),
                    static_cast<double>(again.bytes) / 1048576.0, s,
                    static_cast<double>(again.bytes) / 1048576.0 / s);
    }
    std::filesystem::remove_all(out);
}

}  // namespace lazarine::bench
