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

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

constexpr uint8_t kStandardAdvanced = kOffersStandard | kOffersAdvanced;

// Partition discovery names FAT12 volumes "FAT12"; the FAT16 parser reads them.
constexpr FormatRow kFormats[] = {
    {{"ntfs", nullptr}, ParserKind::Ntfs, createNtfsParser, RecycleLayout::PerUserFolders,
     kStandardAdvanced | kOffersDeep, "ntfs partition selected....", true, nullptr, nullptr},
    {{"fat32", nullptr}, ParserKind::Fat32, createFat32Parser, RecycleLayout::Flat,
     kStandardAdvanced, nullptr, true, nullptr, nullptr, true},
    {{"fat16", "fat"}, ParserKind::Fat16, createFat16Parser, RecycleLayout::None,
     kStandardAdvanced, nullptr, true, nullptr, nullptr, true},
    {{"fat12", nullptr}, ParserKind::Fat16, createFat16Parser, RecycleLayout::None,
     kStandardAdvanced, nullptr, true, nullptr, nullptr, true},
    {{"extX", nullptr}, ParserKind::Ext, createExtParser, RecycleLayout::None, kOffersStandard,
     nullptr, true, nullptr, nullptr},
    {{"fat64", "exFat"}, ParserKind::ExFat, createFat64Parser, RecycleLayout::Flat,
     kStandardAdvanced, nullptr, true, nullptr, nullptr},
    {{"HFS+", nullptr}, ParserKind::HfsPlus, createHfsPlusParser, RecycleLayout::None,
     kOffersStandard | kOffersDeep, "HFS+ partition selected....", false, kHfsWorkDoneText,
     kHfsWorkAbortedText},
};

}  // namespace

std::span<const FormatRow> formatTable() { return kFormats; }

const FormatRow* findFormat(std::string_view fileSystem) {
    for (const FormatRow& row : kFormats) {
        for (const char* name : row.names) {
            if (name != nullptr && equalsNoCase(fileSystem, name)) return &row;
        }
    }
    return nullptr;
}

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

std::string offeredModesText(uint8_t modes) {
    std::vector<const char*> words;
    if (modes & kOffersStandard) words.push_back("standard");
    if (modes & kOffersAdvanced) words.push_back("advanced");
    if (modes & kOffersDeep) words.push_back("deep");
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

ParserKind dispatchFileSystem(std::string_view fileSystem) {
    const FormatRow* row = findFormat(fileSystem);
    return row != nullptr ? row->kind : ParserKind::None;
}

}  // namespace lazarine
