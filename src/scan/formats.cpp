/*
 * Every question about a file system is answered from one constant table of rows, searched in
 * table order: by a volume row's name, by the probe that recognised a volume, by the type and
 * version the system's volume list reports, or by a "Treat file system as:" entry. identifyVolume
 * runs the rows' probes over the bytes at an offset and maps the matching probe back to its row.
 * The other functions read the same rows to build the probe list, the shared scan options and the
 * lists and texts the pages and the command line show. No state changes after the table is built;
 * the probe list is built lazily, once.
 */
#include "scan/formats.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "fs/exfat/exfat.h"
#include "fs/ext/ext.h"
#include "fs/fat/fat.h"
#include "fs/hfsplus/hfsplus.h"
#include "fs/ntfs/ntfs.h"

namespace lazarine {

namespace {

// Sizes are compared first, so std::equal never reads past the shorter name; both bytes are taken
// as unsigned char so std::tolower never gets a negative value.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The two modes most rows offer; NTFS adds Deep to it.
constexpr uint8_t kStandardAdvanced = kOffersStandard | kOffersAdvanced;

// Partition discovery names FAT12 volumes "FAT12"; the FAT16 parser reads them.
constexpr FormatRow kFormats[] = {
    {.names = {"ntfs", nullptr},
     .create = createNtfsParser,
     .recycle = RecycleLayout::PerUserFolders,
     .modes = kStandardAdvanced | kOffersDeep,
     .selectedStatus = "ntfs partition selected....",
     .readsVolumeDevice = true,
     .doneStatus = nullptr,
     .abortStatus = nullptr,
     .probe = &kNtfsProbe,
     .shownName = "NTFS",
     .systemTypes = {"ntfs", "ntfs3"},
     .treatName = "NTFS",
     .advancedDoneText = "Parsing done.Click next to continue."},
    {.names = {"fat32", nullptr},
     .create = createFat32Parser,
     .recycle = RecycleLayout::Flat,
     .modes = kStandardAdvanced,
     .selectedStatus = nullptr,
     .readsVolumeDevice = true,
     .doneStatus = nullptr,
     .abortStatus = nullptr,
     .asksFormatted = true,
     .probe = &kFat32Probe,
     .shownName = "FAT32",
     .systemTypes = {"vfat", "msdos"},
     .systemVersion = "FAT32",
     .treatName = "FAT32"},
    {.names = {"fat16", "fat"},
     .create = createFat16Parser,
     .recycle = RecycleLayout::None,
     .modes = kStandardAdvanced,
     .selectedStatus = nullptr,
     .readsVolumeDevice = true,
     .doneStatus = nullptr,
     .abortStatus = nullptr,
     .asksFormatted = true,
     .probe = &kFat16Probe,
     .shownName = "FAT",
     .systemTypes = {"vfat", "msdos"},
     .treatName = "FAT16",
     .advancedEntriesLabel = kFat16EntriesLabelText},
    {.names = {"fat12", nullptr},
     .create = createFat16Parser,
     .recycle = RecycleLayout::None,
     .modes = kStandardAdvanced,
     .selectedStatus = nullptr,
     .readsVolumeDevice = true,
     .doneStatus = nullptr,
     .abortStatus = nullptr,
     .asksFormatted = true,
     .probe = &kFat12Probe,
     .shownName = "FAT",
     .advancedEntriesLabel = kFat16EntriesLabelText},
    {.names = {"extX", nullptr},
     .create = createExtParser,
     .recycle = RecycleLayout::None,
     .modes = kOffersStandard,
     .selectedStatus = nullptr,
     .readsVolumeDevice = true,
     .doneStatus = nullptr,
     .abortStatus = nullptr,
     .probe = &kExtProbe,
     .shownName = "extX",
     .systemTypes = {"ext2", "ext3", "ext4", "ext4dev"},
     .treatName = "EXTX",
     .scanOptions = kExtScanOptions},
    {.names = {"fat64", "exFat"},
     .create = createFat64Parser,
     .recycle = RecycleLayout::Flat,
     .modes = kStandardAdvanced,
     .selectedStatus = nullptr,
     .readsVolumeDevice = true,
     .doneStatus = nullptr,
     .abortStatus = nullptr,
     .probe = &kExfatProbe,
     .shownName = "exFAT",
     .systemTypes = {"exfat"},
     .treatName = "FAT64",
     .advancedEntriesLabel = kFat64EntriesLabelText,
     .advancedAsksHeap = true,
     .scanOptions = kExfatScanOptions,
     .advancedStartOption = &kExfatHeapCandidateOption,
     .advancedShiftOption = &kExfatClusterShiftOption},
    {.names = {"HFS+", nullptr},
     .create = createHfsPlusParser,
     .recycle = RecycleLayout::None,
     .modes = kOffersStandard | kOffersDeep,
     .selectedStatus = "HFS+ partition selected....",
     .readsVolumeDevice = false,
     .doneStatus = kHfsWorkDoneText,
     .abortStatus = kHfsWorkAbortedText,
     .probe = &kHfsPlusProbe,
     .shownName = "HFS+",
     .systemTypes = {"hfsplus"},
     .treatName = "HFS+"},
};

}  // namespace

// The span views the static array, so its rows stay valid for the whole program.
std::span<const FormatRow> formatTable() {
    return kFormats;
}

// The first match in table order wins, and an empty second name is skipped. "FAT" finds the fat16
// row through its second name "fat", "EXFAT" finds the fat64 row through "exFat", and "FAT12"
// finds its own row, which still makes the FAT16 parser.
const FormatRow* findFormat(std::string_view fileSystem) {
    for (const FormatRow& row : kFormats) {
        for (const char* name : row.names) {
            if (name != nullptr && equalsNoCase(fileSystem, name))
                return &row;
        }
    }
    return nullptr;
}

// Any number other than 1, 2 or 3 gives 0, which offers nothing when tested against a row's modes.
uint8_t recoveryModeBit(int recoveryMode) {
    switch (recoveryMode) {
        case 1:
            return kOffersStandard;
        case 2:
            return kOffersAdvanced;
        case 3:
            return kOffersDeep;
        default:
            return 0;
    }
}

// Words keep the order standard, advanced, deep; only the last pair is joined by " and ". With all
// three bits the words are "standard, advanced and deep", with Standard and Deep they are
// "standard and deep", and with no bit the text is empty.
std::string offeredModesText(uint8_t modes) {
    std::vector<const char*> words;
    if (modes & kOffersStandard)
        words.push_back("standard");
    if (modes & kOffersAdvanced)
        words.push_back("advanced");
    if (modes & kOffersDeep)
        words.push_back("deep");
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

VolumeProbes volumeProbes() {
    // A function-local static, so the list is built on the first call only, from every row that
    // has a probe.
    static const std::vector<const VolumeProbe*> probes = [] {
        std::vector<const VolumeProbe*> list;
        for (const FormatRow& row : kFormats) {
            if (row.probe != nullptr)
                list.push_back(row.probe);
        }
        return list;
    }();
    return probes;
}

// Probes are matched by address, not by content. The early return keeps a null probe from matching
// a row that has none.
const FormatRow* formatOfProbe(const VolumeProbe* probe) {
    if (probe == nullptr)
        return nullptr;
    for (const FormatRow& row : kFormats) {
        if (row.probe == probe)
            return &row;
    }
    return nullptr;
}

// No probe matching, or a probe that belongs to no row, gives nothing.
std::optional<IdentifiedVolume> identifyVolume(ByteSource& source, uint64_t at) {
    SourceWindow volume(source, at, 0);
    VolumeMatch match = probeVolume(volumeProbes(), volume, true);
    const FormatRow* row = formatOfProbe(match.probe);
    if (row == nullptr)
        return std::nullopt;
    return IdentifiedVolume{row, std::move(match)};
}

// Rows with no shown name are skipped, and a row that states a version must match it exactly.
// "vfat" with version "FAT32" stops at the fat32 row and gives "FAT32"; "vfat" with "FAT16" passes
// it and gives "FAT" from the fat16 row. The fat12 row lists no system types, so it never matches.
// An unknown type comes back unchanged.
std::string systemVolumeName(const std::string& type, const std::string& version) {
    for (const FormatRow& row : kFormats) {
        if (row.shownName == nullptr)
            continue;
        if (row.systemVersion != nullptr && version != row.systemVersion)
            continue;
        for (const char* t : row.systemTypes) {
            if (t != nullptr && type == t)
                return row.shownName;
        }
    }
    return type;
}

std::vector<const ScanOption*> rowScanOptions() {
    std::vector<const ScanOption*> options;
    for (const FormatRow& row : kFormats) {
        // Options are matched by their key text, so an option shared by two rows appears once, at
        // its first row's place.
        for (const ScanOption* option : row.scanOptions) {
            const bool known = std::any_of(
                options.begin(), options.end(),
                [&](const ScanOption* o) { return std::string_view(o->key) == option->key; });
            if (!known)
                options.push_back(option);
        }
    }
    return options;
}

// Names are joined as the table stores them: "ntfs, fat32, fat16, fat, fat12, extX, fat64, exFat,
// HFS+".
std::string formatNamesText() {
    std::string text;
    for (const FormatRow& row : kFormats) {
        for (const char* name : row.names) {
            if (name == nullptr)
                continue;
            if (!text.empty())
                text += ", ";
            text += name;
        }
    }
    return text;
}

// Rows with no treat name are left out, so the fat12 row adds no entry.
std::vector<std::string> treatNames() {
    std::vector<std::string> names;
    for (const FormatRow& row : kFormats) {
        if (row.treatName != nullptr)
            names.emplace_back(row.treatName);
    }
    return names;
}

// The entry maps to its row's first name, so "FAT64" gives "fat64" and "fat16" gives "fat16".
// Anything else, such as "RAW", gives an empty string.
std::string treatedFileSystem(std::string_view treatName) {
    for (const FormatRow& row : kFormats) {
        if (row.treatName != nullptr && equalsNoCase(treatName, row.treatName))
            return row.names[0];
    }
    return {};
}

}  // namespace lazarine
