#pragma once
// Saving carved finds: one sub-folder per category in the output folder, each file named
// by its start offset and extension ("1048576.jpg"), never over an existing file.

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_sink.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "platform/output_folder.h"
#include "raw/carved_names.h"
#include "raw/carving_engine.h"
#include "scan/save_walker.h"

namespace lazarine::raw {

// Copies the bytes of one find (offset `item.start` of the range that begins at byte
// `rangeStart` of `reader`'s device) into `sink`. False on a short read or a refused write.
bool copyCarvedItem(readWriteInterface& reader, uint64_t rangeStart, const CarvedItem& item,
                    DataSink& sink);

// What a save of finds did, in words: "saved 12 files, 0 failed", with "(2 with
// unreadable bytes saved as zeros)" after the count of saved files where some were.
std::string carvedTotalsText(const SaveTotals& totals);

// The file name of a find: its start offset, a dot and its extension.
std::string carvedFileName(const CarveFind& find, const std::string& extension);

// The finds of one scan to save: `engine`'s finds whose indices are in `chosen` (all of
// them when empty), on the range that begins at byte `rangeStart`.
struct CarveSelection {
    const myJpg* engine = nullptr;
    uint64_t rangeStart = 0;
    std::vector<size_t> chosen;
};

// Saves the finds of several scans into one output folder: finds of the same category
// share its sub-folder, and a name taken by an earlier find gets a unique variant
// ("name (2).jpg"). With CarveNaming::Metadata a file that records a name of its own (a
// photo's date and camera, a song's artist and title) is saved under it.
SaveTotals saveCarvedSelections(const std::vector<CarveSelection>& selections,
                                readWriteInterface& reader, platform::OutputFolder& top,
                                Reporter& reporter, JobControl& control,
                                CarveNaming naming = CarveNaming::Offset);

// The name a find is saved under: its metadata name where `naming` asks for it and the
// file records one (read from its first bytes on `reader`), else its offset name.
std::string savedCarvedName(readWriteInterface& reader, uint64_t rangeStart, const CarveFind& find,
                            const std::string& extension, CarveNaming naming);

// Saves the finds of `engine` whose indices are in `chosen` (all of them when empty)
// below `top`. Status "saving File  NAME", progress by file, and the totals; a file that
// cannot be written is removed and counted as failed, and one with bytes that could not
// be read is kept, damaged.
SaveTotals saveCarvedFinds(const myJpg& engine, readWriteInterface& reader, uint64_t rangeStart,
                           platform::OutputFolder& top, const std::vector<size_t>& chosen,
                           Reporter& reporter, JobControl& control,
                           CarveNaming naming = CarveNaming::Offset);

}  // namespace lazarine::raw
