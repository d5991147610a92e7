#pragma once
// The body of the FAT fuzz targets: the input bytes are a volume; the standard and the
// Advanced scan run, each with and without the formatted-drive option; then every entry's
// children, columns, size and times are asked for and a bounded number of files is saved
// into a scratch folder.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/reader.h"
#include "fs/fat/fat.h"
#include "scan/job_control.h"

namespace lazarine::fuzzing {

// The scratch folder lives until exit; it is held by a pointer that is never destroyed,
// so that the exit handler still sees it.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path* dir = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lazarine-fat-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto* made = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return made;
    }();
    return *dir;
}

template <typename Parser>
int runFatInput(const uint8_t* data, size_t size, const char* fileSystem) {
    if (size > (1u << 20)) return 0;
    VolumeRow row;
    row.fileSystem = fileSystem;
    row.sizeText = "1";
    row.sectorCount = size / 512;
    for (int run = 0; run < 4; ++run) {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        NullReporter reporter;
        JobControl control;
        Parser parser(reader, row);
        ScanRequest request;
        request.recoveryMode = run < 2 ? 1 : 2;
        request.driveFormatted = run % 2 == 1;
        parser.scan(request, reporter, control);
        const uint64_t n = std::min<uint64_t>(parser.entryList().size(), 256);
        int saves = 0;
        for (EntryId id = 0; id < n; ++id) {
            parser.children(id);
            parser.columns(id);
            parser.sizeText(id);
            parser.times(id);
            if (parser.isValid(id) && !parser.isFolder(id) && saves++ < 16)
                parser.SaveEntry(id, scratch() / "file", reporter);
        }
        for (EntryId id : parser.rootEntries()) parser.children(id);
    }
    std::error_code ec;
    std::filesystem::remove(scratch() / "file", ec);
    return 0;
}

}  // namespace lazarine::fuzzing
