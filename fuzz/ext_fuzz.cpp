// Fuzz target: the ext parser over an in-memory volume made of the input bytes: a scan
// (and one with a page that cannot be read), then every entry's children, columns, size and times,
// and a bounded number of saves.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ext/ext.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lazarine;
    if (size > (1u << 20))
        return 0;
    VolumeRow row;
    row.fileSystem = "extX";
    row.sizeText = "1";
    row.sectorCount = size / 512;
    // Once as it stands, once with a page that cannot be read.
    for (bool badPage : {false, true}) {
        MemoryReader reader(std::vector<uint8_t>(data, data + size));
        if (badPage)
            fuzzing::markInputPageUnreadable(reader, data, size);
        NullReporter reporter;
        JobControl control;
        ext2Class parser(Volume(reader, row));
        parser.scan(ScanRequest{}, reporter, control);
        fuzzing::exerciseEntries(parser, parser.entries().size(), reporter);
    }
    return 0;
}
