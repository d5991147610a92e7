// Fuzz target: the HFS+ parser over an in-memory volume made of the input bytes, in the
// catalog walk and in the volume search; then every entry's children, columns, size and
// times are asked for and a bounded number of files is saved into a sink that keeps
// nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/hfsplus/hfsplus.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lazarine;
    if (size > (1u << 20))
        return 0;
    VolumeRow row;
    row.fileSystem = "HFS+";
    row.sizeText = "1";
    row.sectorCount = size / 512;
    for (int mode : {1, 3}) {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        NullReporter reporter;
        JobControl control;
        HFSP parser(Volume(reader, row));
        ScanRequest request;
        request.recoveryMode = mode;
        parser.scan(request, reporter, control);
        fuzzing::exerciseEntries(parser, parser.entries().size(), reporter);
    }
    return 0;
}
