#pragma once
// The dispatch table: one row per file system, holding the names a volume row may carry,
// the parser's factory, how its recycle bin is laid out and the recovery modes it
// offers. Adding a file system means its folder under src/fs/, one row here, its fixtures
// and its fuzz target.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/parser.h"
#include "disk/volume.h"

namespace lazarine {

enum class ParserKind { Ntfs, Fat32, Fat16, Ext, ExFat, HfsPlus, None };

enum RecoveryModeBit : uint8_t {
    kOffersStandard = 1 << 0,
    kOffersAdvanced = 1 << 1,
    kOffersDeep = 1 << 2,
};

struct FormatRow {
    std::array<const char*, 2> names;  // compared without case; nullptr for none
    ParserKind kind;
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

ParserKind dispatchFileSystem(std::string_view fileSystem);

}  // namespace lazarine
