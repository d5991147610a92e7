#pragma once
// The body of the FAT fuzz targets: the input bytes are a volume; the standard and the
// Advanced scan run, each with and without the formatted-drive option; then every entry's
// children, columns, size and times are asked for and a bounded number of files is saved
// into a sink that keeps nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/fat/fat.h"
#include "fuzz_support.h"

namespace lazarine::fuzzing {

template <typename Parser>
int runFatInput(const uint8_t* data, size_t size, const char* fileSystem) {
    if (size > (1u << 20))
        return 0;
    VolumeRow row;
    row.fileSystem = fileSystem;
    row.sizeText = "1";
    row.sectorCount = size / 512;
    for (int run = 0; run < 4; ++run) {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        NullReporter reporter;
        JobControl control;
        Parser parser(Volume(reader, row));
        ScanRequest request;
        request.recoveryMode = run < 2 ? 1 : 2;
        request.driveFormatted = run % 2 == 1;
        parser.scan(request, reporter, control);
        exerciseEntries(parser, parser.entries().size(), reporter);
    }
    return 0;
}

}  // namespace lazarine::fuzzing
