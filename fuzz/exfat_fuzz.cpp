// Fuzz target: the exFAT parser over an in-memory volume made of the input bytes. The
// standard and the Advanced scan run, each with and without the formatted-drive option (the
// second Advanced run with a cluster shift taken from the input's last byte, and with the
// candidate search run first, as the advanced input page does); then every entry's children,
// columns, size and times are asked for and a bounded number of files is saved into a
// sink that keeps nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/exfat/exfat.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lazarine;
    if (size > (1u << 20))
        return 0;
    VolumeRow row;
    row.fileSystem = "FAT64";
    row.sizeText = "1";
    row.sectorCount = size / 512;
    for (int run = 0; run < 4; ++run) {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        NullReporter reporter;
        JobControl control;
        Fat64Class parser(Volume(reader, row));
        ScanRequest request;
        request.recoveryMode = run < 2 ? 1 : 2;
        request.driveFormatted = run % 2 == 1;
        if (run == 3) {
            request.options[kExfatClusterShiftOption.key] = size > 0 ? data[size - 1] % 12 : -1;
            request.maxCandidates = 5;
            parser.searchCandidates(request, reporter, control);
        }
        parser.scan(request, reporter, control);
        fuzzing::exerciseEntries(parser, parser.entries().size(), reporter);
    }
    return 0;
}
