// Fuzz target: every row of the format table through the scan job, as the front ends run
// it. The input's first byte picks the row, the rest is the volume; each recovery mode the
// row offers scans it (Advanced after its candidate search), once as it stands and once
// with a page that cannot be read, and then every entry is listed, described as extents
// and, a bounded number of them, saved. A new row is fuzzed by adding it, with a seed in
// corpus/rows named after it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "fuzz_support.h"
#include "scan/formats.h"
#include "scan/scan_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lazarine;
    if (size < 2 || size > (1u << 20))
        return 0;
    const std::span<const FormatRow> rows = formatTable();
    const FormatRow& row = rows[data[0] % rows.size()];
    const std::vector<uint8_t> volume(data + 1, data + size);
    VolumeRow selected;
    selected.fileSystem = row.names[0];
    selected.sectorCount = volume.size() / 512;
    for (int mode = 1; mode <= 3; ++mode) {
        if ((row.modes & recoveryModeBit(mode)) == 0)
            continue;
        for (bool badPage : {false, true}) {
            MemoryReader reader(volume);
            if (badPage)
                fuzzing::markInputPageUnreadable(reader, volume.data(), volume.size());
            NullReporter reporter;
            JobControl control;
            ScanRequest request;
            request.recoveryMode = mode;
            ScanJob job(&reader, ScanSelection{selected, mode}, request);
            if (!job.prepare(reporter))
                return 0;
            if (mode == 2)
                job.searchCandidates(reporter, control);
            job.run(reporter, control);
            FileSystemParser* parser = job.parser();
            if (parser == nullptr)
                continue;
            fuzzing::exerciseEntries(*parser, parser->entries().size(), reporter);
            for (EntryId id = 0; id < parser->entries().size() && id < 256; ++id)
                parser->fileExtents(id);
        }
    }
    return 0;
}
