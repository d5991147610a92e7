#pragma once
// The dispatch table: one row per file system, holding the names a volume row may carry,
// what the volume probe calls it, the names the system's own volume list gives it, the
// parser's factory, how its recycle bin is laid out and the recovery modes it offers.
// Adding a file system means its folder under src/fs/ (its parser, its VolumeProbe and a
// one-line CMakeLists.txt), one row here, one add_subdirectory line, its fixtures and a
// fuzz seed (docs/ARCHITECTURE.md has the checklist); partition discovery, every list and
// every page ask the table.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "disk/volume_probe.h"

namespace lazarine {

// The advanced input page's count label for rows that name their entries.
inline constexpr const char* kFat16EntriesLabelText = "Total fat16 Entries Found:";
inline constexpr const char* kFat64EntriesLabelText = "Total fat64 Entries Found:";

enum RecoveryModeBit : uint8_t {
    kOffersStandard = 1 << 0,
    kOffersAdvanced = 1 << 1,
    kOffersDeep = 1 << 2,
};

struct FormatRow {
    std::array<const char*, 2> names;  // compared without case; nullptr for none
    // Makes the parser for a volume; nullptr while the format has no parser in this
    // build (the scan then answers "not a valid drive.").
    std::unique_ptr<FileSystemParser> (*create)(const Volume& volume);
    RecycleLayout recycle;
    uint8_t modes;
    // The status shown when the scan page picks this row (nullptr: none).
    const char* selectedStatus;
    // A volume chosen on the first page is read through its own device path.
    bool readsVolumeDevice;
    // A scan that succeeds or fails puts this in the status line and shows no message
    // (nullptr: the shared completion message, and the parser's failure text).
    const char* doneStatus;
    const char* abortStatus;
    // The recovery-mode page offers "Is Drive Formated..?" with the Advanced mode.
    bool asksFormatted = false;
    // How partition discovery recognises the file system and names it (nullptr: it
    // does not).
    const VolumeProbe* probe = nullptr;
    // The name the drive page's volumes carry ("FAT" for FAT12 and FAT16, "exFAT").
    const char* shownName = nullptr;
    // The names the system's volume list (blkid) gives the file system, and the version it
    // must state besides (nullptr: any).
    std::array<const char*, 4> systemTypes{};
    const char* systemVersion = nullptr;
    // The entry of "Treat file system as:" (nullptr: none of its own).
    const char* treatName = nullptr;
    // The advanced input page: the label of its entry count (nullptr: the page's own),
    // whether it asks where the cluster heap begins, and what it says when the search
    // ends.
    const char* advancedEntriesLabel = nullptr;
    bool advancedAsksHeap = false;
    // The scan options of its own; the heap start and cluster size the advanced input
    // page sets among them (nullptr: it sets none).
    std::span<const ScanOption* const> scanOptions{};
    const ScanOption* advancedStartOption = nullptr;
    const ScanOption* advancedShiftOption = nullptr;
    const char* advancedDoneText = "Parsing done.Click Next to continue.";
};

// The mode bit of a recovery mode number (1 Standard, 2 Advanced, 3 Deep); 0 for others.
uint8_t recoveryModeBit(int recoveryMode);
// The modes of `modes` in words: "standard", "standard and deep", "standard, advanced
// and deep".
std::string offeredModesText(uint8_t modes);

// All rows, in the order names are compared.
std::span<const FormatRow> formatTable();

// The row whose names match `fileSystem` (without case), or nullptr.
const FormatRow* findFormat(std::string_view fileSystem);

// Every row's probe, in the table's order: what partition discovery and the volume
// lists try.
VolumeProbes volumeProbes();

// The row of the probe that recognised a volume, or nullptr (nothing, or a boot sector
// that no probe recognised).
const FormatRow* formatOfProbe(const VolumeProbe* probe);

// A file system found at byte `at` of `source` by the probes: its row, and what the probe
// found (the size and label its own header states).
struct IdentifiedVolume {
    const FormatRow* row = nullptr;
    VolumeMatch match;
};
std::optional<IdentifiedVolume> identifyVolume(ByteSource& source, uint64_t at);

// The name a volume of the system's list carries: its row's shown name for a file system
// the table reads ("ntfs3" -> "NTFS", "vfat" FAT32 -> "FAT32"), else the type as given.
std::string systemVolumeName(const std::string& type, const std::string& version);

// Every row's own scan options, each key once, in the table's order.
std::vector<const ScanOption*> rowScanOptions();

// The names the rows answer to, as the command line lists them ("NTFS, FAT32, ...").
std::string formatNamesText();

// The entries of "Treat file system as:" (without "RAW"), and the volume row name each
// stands for ("" for none).
std::vector<std::string> treatNames();
std::string treatedFileSystem(std::string_view treatName);

}  // namespace lazarine
