/*
 * Builds a FAT parser over an in-memory image, runs its scan and reads the result back by name.
 * `scanFat` moves the image into the `MemoryReader` held by `ScannedFat`, builds the parser over
 * that reader and stores whether `scan` succeeded. `scanBuilt` does the same for a `FatBuilder`
 * image and also records a test failure if the scan fails. `entryNames` and `findPath` then walk
 * the parser's tree.
 */
#pragma once
// A built FAT volume scanned in memory, lookups by path, and a sink that keeps the bytes a
// save writes, shared by the FAT tests.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/fat/fat.h"
#include "support/bytes_sink.h"
#include "support/fat_builder.h"
#include "support/recording_reporter.h"

namespace lazarine::testing {

// `reader` is declared before `parser`, so the parser is destroyed first and never outlives the
// reader it was built over.
struct ScannedFat {
    MemoryReader reader;
    std::unique_ptr<FatParser> parser;
    RecordingReporter reporter;
    bool scanned = false;
};

inline std::unique_ptr<FatParser> makeFatParser(readWriteInterface& reader, bool fat32,
                                                const VolumeRow& row = {}) {
    // Only the flag picks the class, so FAT12 and FAT16 images both get `Fat16Class`.
    if (fat32)
        return std::make_unique<Fat32Class>(Volume(reader, row));
    return std::make_unique<Fat16Class>(Volume(reader, row));
}

inline std::unique_ptr<ScannedFat> scanFat(std::vector<uint8_t> image, bool fat32,
                                           ScanRequest request = {}) {
    auto s = std::make_unique<ScannedFat>();
    // The image must be in place before `makeFatParser`, because the parser's `Volume` is built
    // over `s->reader`.
    s->reader = MemoryReader(std::move(image));
    s->parser = makeFatParser(s->reader, fat32);
    JobControl control;
    s->scanned = s->parser->scan(request, s->reporter, control);
    return s;
}

inline std::unique_ptr<ScannedFat> scanBuilt(FatBuilder& b, FatKind kind,
                                             ScanRequest request = {}) {
    auto s = scanFat(b.build(), kind == FatKind::Fat32, request);
    EXPECT_TRUE(s->scanned);
    return s;
}

inline std::vector<std::string> entryNames(const FileSystemParser& p,
                                           std::span<const EntryId> ids) {
    std::vector<std::string> out;
    for (EntryId id : ids)
        out.push_back(p.name(id));
    return out;
}

// The entry at a '/'-separated path of names from the top level; kRootEntry when absent.
inline EntryId findPath(const FileSystemParser& p, const std::string& path) {
    std::span<const EntryId> level = p.rootEntries();
    std::stringstream parts(path);
    std::string part;
    EntryId found = kRootEntry;
    // Each part searches only the level reached so far, and the first entry with that name wins.
    // An empty path yields no parts and returns `kRootEntry`.
    while (std::getline(parts, part, '/')) {
        found = kRootEntry;
        for (EntryId id : level) {
            if (p.name(id) == part) {
                found = id;
                break;
            }
        }
        if (found == kRootEntry)
            return kRootEntry;
        // For "docs/Sub Folder/deep.bin", the search moves into the children of "docs", then of
        // "Sub Folder".
        level = p.children(found);
    }
    return found;
}

inline const char* kindName(FatKind k) {
    return k == FatKind::Fat12 ? "Fat12" : k == FatKind::Fat16 ? "Fat16" : "Fat32";
}

}  // namespace lazarine::testing
