#pragma once
// A built FAT volume scanned in memory, and lookups by path, shared by the FAT tests.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fs/fat/fat.h"
#include "support/fat_builder.h"
#include "support/recording_reporter.h"

namespace lazarine::testing {

struct ScannedFat {
    MemoryReader reader;
    std::unique_ptr<FatParser> parser;
    RecordingReporter reporter;
    bool scanned = false;
};

inline std::unique_ptr<ScannedFat> scanFat(std::vector<uint8_t> image, bool fat32,
                                           ScanRequest request = {}) {
    auto s = std::make_unique<ScannedFat>();
    s->reader = MemoryReader(std::move(image));
    if (fat32)
        s->parser = std::make_unique<Fat32Class>(s->reader, VolumeRow{});
    else
        s->parser = std::make_unique<Fat16Class>(s->reader, VolumeRow{});
    JobControl control;
    s->scanned = s->parser->scan(request, s->reporter, control);
    return s;
}

inline std::unique_ptr<ScannedFat> scanBuilt(FatBuilder& b, FatKind kind, ScanRequest request = {}) {
    auto s = scanFat(b.build(), kind == FatKind::Fat32, request);
    EXPECT_TRUE(s->scanned);
    return s;
}

inline std::vector<std::string> entryNames(FileSystemParser& p, const std::vector<EntryId>& ids) {
    std::vector<std::string> out;
    for (EntryId id : ids) out.push_back(p.name(id));
    return out;
}

// The entry at a '/'-separated path of names from the top level; kRootEntry when absent.
inline EntryId findPath(FileSystemParser& p, const std::string& path) {
    std::vector<EntryId> level = p.rootEntries();
    std::stringstream parts(path);
    std::string part;
    EntryId found = kRootEntry;
    while (std::getline(parts, part, '/')) {
        found = kRootEntry;
        for (EntryId id : level) {
            if (p.name(id) == part) {
                found = id;
                break;
            }
        }
        if (found == kRootEntry) return kRootEntry;
        level = p.children(found);
    }
    return found;
}

inline const char* kindName(FatKind k) {
    return k == FatKind::Fat12 ? "Fat12" : k == FatKind::Fat16 ? "Fat16" : "Fat32";
}

}  // namespace lazarine::testing
