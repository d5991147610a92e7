/*
 * Saves carved finds as files: saveCarvedSelections flattens every selection into one job list,
 * finds or makes each category's sub-folder, names each file with savedCarvedName and writes its
 * bytes through copyCarvedItem into the sink that saveNewFile supplies. The folder maps live for
 * one call, so finds of one category from different scans share a folder. Progress counts files,
 * and a stop request ends the loop with the totals marked stopped.
 */
#include "raw/carved_save.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "core/display_format.h"
#include "core/extent_writer.h"

namespace lazarine::raw {

bool copyCarvedItem(readWriteInterface& reader, uint64_t rangeStart, const CarvedItem& item,
                    DataSink& sink) {
    // Negative offsets or sizes cannot be turned into device positions, so such a find is refused
    // before any read.
    if (item.start < 0 || item.size < 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(item.size);
    const uint64_t device = reader.sizeBytes();
    // A find is one run of the device: written by the one writer, so that sectors that
    // cannot be read are zeros counted on the sink, and the file is saved damaged.
    FileExtents file(size);
    file.stored(rangeStart + static_cast<uint64_t>(item.start), size);
    ExtentWriter out(
        size, device != 0 ? device : UINT64_MAX,
        [&reader](uint64_t at, uint8_t* into, size_t count) -> uint64_t {
            // The callback returns the bytes missing from this read: for count 4096, got 3584 and
            // one lost range of 512, it returns 512 + 512 = 1024, and the unread tail is zeroed.
            std::vector<ByteRange> lost;
            const size_t got = reader.ReadAround(at, into, count, &lost);
            if (got < count)
                std::memset(into + got, 0, count - got);
            uint64_t missing = count - got;
            for (const ByteRange& r : lost)
                missing += r.length;
            return missing;
        },
        sink);
    return out.write(file);
}

std::string carvedTotalsText(const SaveTotals& totals) {
    // Damaged files are saved too, so they count among the saved: saved 10, damaged 2, failed 1
    // gives "saved 12 files (2 with unreadable bytes saved as zeros), 1 failed".
    std::string text = "saved " + std::to_string(totals.saved + totals.damaged) + " files";
    if (totals.damaged != 0)
        text += " (" + std::to_string(totals.damaged) + " with unreadable bytes saved as zeros)";
    return text + ", " + std::to_string(totals.failed) + " failed";
}

std::string carvedFileName(const CarveFind& find, const std::string& extension) {
    std::string name = std::to_string(find.item.start);
    if (!extension.empty())
        name += "." + extension;
    return safeFileName(name);
}

std::string savedCarvedName(readWriteInterface& reader, uint64_t rangeStart, const CarveFind& find,
                            const std::string& extension, CarveNaming naming) {
    // Only a find with a usable start and bytes is read; the read is the smaller of its size and
    // kMetadataHeadBytes, so a 300 KiB find reads 300 KiB and a 5 MiB find reads 1 MiB.
    if (naming == CarveNaming::Metadata && find.item.start >= 0 && find.item.size > 0) {
        std::vector<uint8_t> head(static_cast<size_t>(
            std::min<uint64_t>(static_cast<uint64_t>(find.item.size), kMetadataHeadBytes)));
        const size_t got = reader.ReadAbsolute(rangeStart + static_cast<uint64_t>(find.item.start),
                                               head.data(), head.size());
        // A short read gives metadataName only the bytes actually read.
        const std::string name = metadataName({head.data(), got}, extension);
        if (!name.empty())
            return safeFileName(extension.empty() ? name : name + "." + extension);
    }
    // No metadata name, or offset naming: the name is the find's start offset.
    return carvedFileName(find, extension);
}

SaveTotals saveCarvedFinds(const myJpg& engine, readWriteInterface& reader, uint64_t rangeStart,
                           platform::OutputFolder& top, const std::vector<size_t>& chosen,
                           Reporter& reporter, JobControl& control, CarveNaming naming) {
    // One engine's finds are saved as a single selection.
    return saveCarvedSelections({CarveSelection{&engine, rangeStart, chosen}}, reader, top,
                                reporter, control, naming);
}

SaveTotals saveCarvedSelections(const std::vector<CarveSelection>& selections,
                                readWriteInterface& reader, platform::OutputFolder& top,
                                Reporter& reporter, JobControl& control, CarveNaming naming) {
    SaveTotals totals;
    struct Job {
        const CarveSelection* selection;
        size_t index;
    };
    std::vector<Job> order;
    for (const CarveSelection& s : selections) {
        if (s.engine == nullptr)
            continue;
        // An empty `chosen` stands for every find of that engine.
        if (s.chosen.empty()) {
            for (size_t i = 0; i < s.engine->finds().size(); ++i)
                order.push_back({&s, i});
        } else {
            for (size_t i : s.chosen)
                order.push_back({&s, i});
        }
    }
    // Sub-folders by category text, shared by every scan's finds of that category.
    std::map<std::string, std::optional<platform::OutputFolder>> folders;
    // The folder name the output folder actually used, which can differ from the requested one,
    // for the shown path.
    std::map<std::string, std::string> folderNames;
    // The progress range is clamped to what 32 bits hold.
    reporter.setProgressRange(0, static_cast<uint32_t>(std::min<size_t>(order.size(), UINT32_MAX)));
    StatusThrottle throttle;
    uint32_t done = 0;
    for (const Job& job : order) {
        if (control.shouldStop()) {
            totals.stopped = true;
            break;
        }
        const myJpg& engine = *job.selection->engine;
        // An index past the engine's finds is skipped without counting as failed.
        if (job.index >= engine.finds().size())
            continue;
        const CarveFind& find = engine.finds()[job.index];
        const std::string& category = engine.categories()[find.category].text;
        platform::OutputFolder* folder = &top;
        std::string error;
        if (!category.empty()) {
            auto& slot = folders[category];
            // A failed creation leaves the slot empty, so each later find of that category tries
            // again and is counted failed in turn.
            if (!slot) {
                std::string used;
                slot = top.subfolder(safeFileName(category), used, error);
                folderNames[category] = used;
            }
            if (!slot) {
                totals.failed++;
                totals.failures.push_back(category + ": " + error);
                continue;
            }
            folder = &*slot;
        }
        // An extension the content named (a ZIP that is a DOCX) wins over the record's.
        std::string ext = !find.extension.empty() ? find.extension
                                                  : extensionText(engine.records()[find.signature]);
        const std::string name =
            savedCarvedName(reader, job.selection->rangeStart, find, ext, naming);
        NewFile made{.hash = false};
        const SaveTotals::Outcome saved = saveNewFile(
            *folder, name, nullptr,
            [&](DataSink& sink) {
                return copyCarvedItem(reader, job.selection->rangeStart, find.item, sink);
            },
            made);
        // The shown name is "folder/created name" when both exist, else the created name, else the
        // requested one.
        const std::string shown = category.empty() || made.createdName.empty()
                                      ? (made.createdName.empty() ? name : made.createdName)
                                      : folderNames[category] + "/" + made.createdName;
        // Status text is throttled; totals and progress are updated for every file.
        if (throttle.due())
            reporter.setStatus("saving File  " + shown);
        totals.count(saved, shown, made.reason, made.lost);
        reporter.setProgressPosition(++done);
    }
    return totals;
}

}  // namespace lazarine::raw
