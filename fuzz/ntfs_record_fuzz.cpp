// Fuzz target: the NTFS parser over an in-memory volume made of the input bytes. Every
// mode scans it, and the standard mode again with one page unreadable; then every entry's
// columns and size are asked for and each file's data is read into a discarding sink.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ntfs/ntfs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    lazarine::VolumeRow row;
    row.fileSystem = "NTFS";
    row.sizeText = "1";
    row.sectorCount = size / 512;
    // Every mode, then the standard one again with a page that cannot be read.
    for (int mode : {1, 2, 3, 0}) {
        lazarine::MemoryReader reader(std::vector<uint8_t>(data, data + size));
        if (mode == 0)
            lazarine::fuzzing::markInputPageUnreadable(reader, data, size);
        lazarine::NullReporter reporter;
        lazarine::JobControl control;
        lazarine::ntfs parser(lazarine::Volume(reader, row));
        lazarine::ScanRequest request;
        request.recoveryMode = mode == 0 ? 1 : mode;
        request.maxCandidates = 2;
        parser.scan(request, reporter, control);
        lazarine::fuzzing::exerciseEntries(parser, parser.entries().size(), reporter);
    }
    lazarine::fuzzing::removeSavedFile();
    return 0;
}
