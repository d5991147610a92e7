/*
 * Turns the command line's choice of volume into one VolumeRow: a partition-table row picked by
 * index, a volume probed at a given start sector, or, by default, a volume at the start of the
 * target, else the first partition row with a known file system. Probes go through identifyVolume,
 * and partition rows come from a Partition that reads the table with a silent reporter. After the
 * choice, --fs replaces the file system name. A row still without a name is refused, with the
 * reason in `error`.
 */
#include "cli/selection.h"

#include "core/display_format.h"
#include "core/job_control.h"
#include "disk/partition.h"
#include "scan/formats.h"
#include "scan/scan_job.h"

namespace lazarine::cli {

namespace {

std::string megabyteText(uint64_t sectors) {
    // 2048 sectors count as one MB, and the division truncates: 3000 sectors show as "1  MB".
    return printfText("%lld  MB", static_cast<long long>(sectors / 2048));
}

VolumeRow makeRow(std::string fileSystem, int64_t start, uint64_t sectors) {
    VolumeRow row;
    row.fileSystem = std::move(fileSystem);
    // The volume column shows the start sector as text.
    row.volumeText = std::to_string(start);
    row.sizeText = megabyteText(sectors);
    row.startSector = start;
    row.sectorCount = sectors;
    return row;
}

// The partition table's rows; its status texts are not shown, as the table is only
// consulted here.
std::vector<VolumeRow> partitionRows(readWriteInterface& reader) {
    JobControl control;
    NullReporter quiet;
    Partition partition(quiet, control, volumeProbes());
    partition.ReadPartitionTable(reader);
    return partition.rows;
}

}  // namespace

void addSelectionOptions(CLI::App& cmd, SelectionOptions& options) {
    cmd.add_option("--partition", options.partition,
                   "Row number of 'lazarine-cli partitions TARGET'")
        ->check(CLI::NonNegativeNumber);
    cmd.add_option("--start", options.start, "First sector of the volume")
        ->check(CLI::NonNegativeNumber);
    cmd.add_option("--size", options.sizeMib, "Size of the volume in MiB (with --start)")
        ->check(CLI::PositiveNumber);
    cmd.add_option("--fs", options.fileSystem,
                   "Treat the volume as this file system (" + formatNamesText() + ")");
}

std::optional<VolumeRow> identifyVolumeAt(readWriteInterface& reader, int64_t sector) {
    // Rejected before the cast, which would wrap a negative sector into a huge offset.
    if (sector < 0)
        return std::nullopt;
    const std::optional<IdentifiedVolume> found =
        identifyVolume(reader, static_cast<uint64_t>(sector) * kSectorSize);
    if (!found)
        return std::nullopt;
    // Named as the partition list names what it finds.
    return makeRow(found->match.probe->listName, sector, found->match.sizeSectors);
}

std::optional<VolumeRow> resolveSelection(readWriteInterface& reader,
                                          const SelectionOptions& options, std::string& error) {
    // Cleared so that the sectors probed and the partition table read below count from the start
    // of the target.
    reader.baseOffset = 0;
    std::optional<VolumeRow> row;
    if (options.partition >= 0) {
        std::vector<VolumeRow> rows = partitionRows(reader);
        // Rows are numbered from 0, so with 3 rows found, --partition 3 is refused.
        if (static_cast<size_t>(options.partition) >= rows.size()) {
            error = "there is no partition " + std::to_string(options.partition) + " (" +
                    std::to_string(rows.size()) + " found; see 'lazarine-cli partitions')";
            return std::nullopt;
        }
        row = rows[static_cast<size_t>(options.partition)];
    } else if (options.start >= 0) {
        row = identifyVolumeAt(reader, options.start);
        // The table is also consulted when no size was given, so that an identified volume
        // reporting 0 sectors can take the row's size.
        if (!row || options.sizeMib < 0) {
            // A partition row starting there knows the size even when the volume's own
            // header is damaged.
            for (const VolumeRow& candidate : partitionRows(reader)) {
                if (candidate.startSector != options.start)
                    continue;
                if (!row)
                    row = candidate;
                // Only a missing size is filled; a size the volume's header states wins over the
                // row's.
                if (row->sectorCount == 0)
                    row->sectorCount = candidate.sectorCount;
                break;
            }
        }
        if (!row)
            row = makeRow("", options.start, 0);
        // --size overrides both the probe and the table: --size 100 gives 204800 sectors.
        if (options.sizeMib > 0) {
            row->sectorCount = static_cast<uint64_t>(options.sizeMib) * 2048;
            row->sizeText = megabyteText(row->sectorCount);
        }
        // With no size known, the volume runs to the end of the device: a 1000-sector device with
        // --start 200 gives 800 sectors, and a start past the end gives 0.
        if (row->sectorCount == 0) {
            uint64_t total = reader.deviceSectorCount();
            uint64_t start = static_cast<uint64_t>(options.start);
            row->sectorCount = total > start ? total - start : 0;
            row->sizeText = megabyteText(row->sectorCount);
        }
    } else {
        row = identifyVolumeAt(reader, 0);
        if (!row) {
            for (const VolumeRow& candidate : partitionRows(reader)) {
                // Rows whose file system name has no registered format are passed over.
                if (findFormat(candidate.fileSystem) != nullptr) {
                    row = candidate;
                    break;
                }
            }
        }
        if (!row) {
            error =
                "no volume with a known file system found (see 'lazarine-cli partitions', "
                "or choose one with --partition or --start and --fs)";
            return std::nullopt;
        }
    }
    // --fs wins even over a file system that was identified.
    if (!options.fileSystem.empty())
        row->fileSystem = options.fileSystem;
    // A row made from --start alone has an empty name, so it ends here unless --fs names one.
    if (row->fileSystem.empty()) {
        error = "no file system recognised at sector " + std::to_string(row->startSector) +
                " (name one with --fs)";
        return std::nullopt;
    }
    return row;
}

}  // namespace lazarine::cli
