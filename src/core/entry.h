#pragma once
// One file or folder as a scan found it, filled once and read by the tree, the list
// columns, the JSON output, search and saving without going back to the disk.

#include <cstdint>
#include <string>

#include "core/times.h"

namespace lazarine {

// The index of an entry in its parser's EntryTree; it means nothing to any other parser.
using EntryId = uint64_t;

// Stands for the volume's top level (the "ROOT" item): an entry whose parent is kRootEntry
// is shown directly under "ROOT".
inline constexpr EntryId kRootEntry = ~EntryId{0};
// An entry kept for its number only (a slot that holds no file): in no folder, never
// shown, listed or saved.
inline constexpr EntryId kNoParent = ~EntryId{0} - 1;

enum EntryFlag : uint16_t {
    kEntryFolder = 1 << 0,
    kEntryDeleted = 1 << 1,
    // A folder the save and search walks do not enter (a volume's self-listed root).
    kEntryNoDescend = 1 << 2,
    // A file that is counted but not written (a metadata file that maps the whole volume).
    kEntrySkipSave = 1 << 3,
    // No usable record behind it: its data cannot be read.
    kEntryInvalid = 1 << 4,
    // Its data lies in consecutive clusters that no allocation chain links (a file
    // written without a chain).
    kEntryContiguous = 1 << 5,
    // Some of its data or metadata could not be read: a save gives zeros in their place.
    kEntryDamaged = 1 << 6,
    // A deleted FAT entry named by its short name, whose first byte the deletion
    // overwrote: the name's first character is a stand-in.
    kEntryLostFirstLetter = 1 << 7,
    // A deleted file whose clusters after the first no chain names: they were chosen by
    // reading on through the free clusters that follow, a guess that holds for files
    // written in one piece. Its recovery may hold other files' bytes.
    kEntryGuessedClusters = 1 << 8,
};

struct Entry {
    std::string name;  // UTF-8, as read (made safe only when a file is created)
    EntryId parent = kRootEntry;
    uint64_t size = 0;  // bytes of data a save writes
    // Bytes of the data ever written; past them the file reads as zeros (a valid data
    // length shorter than the size, left by preallocation).
    uint64_t validLength = UINT64_MAX;
    FileTimes times;
    std::string attributes;  // the Attribute column's text
    // Where the parser finds the data again (a record number, a first cluster, an inode);
    // its meaning is the parser's own.
    uint64_t locator = 0;
    uint16_t flags = 0;
    // With kEntryDamaged: how many of its bytes could not be read (0 when not known yet).
    uint64_t unreadableBytes = 0;

    bool isFolder() const { return (flags & kEntryFolder) != 0; }
    bool isDeleted() const { return (flags & kEntryDeleted) != 0; }
};

// The four list columns.
struct EntryColumns {
    std::string created;
    std::string accessed;
    std::string modified;
    std::string attributes;
};

}  // namespace lazarine
