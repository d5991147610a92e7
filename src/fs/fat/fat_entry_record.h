#pragma once
// FatEntryRecord: one file or folder found in a FAT directory, kept in the parser's
// entryList in the order the walk met it. The record's index in entryList is its EntryId;
// element 0 stands for the root directory and is never shown.

#include <cstdint>
#include <string>

#include "fs/fat/fat_directory_entry.h"

namespace lazarine {

inline constexpr uint32_t kNoEntry = UINT32_MAX;

struct FatEntryRecord {
    // The short entry's fields, as stored.
    uint8_t attributes = 0;
    uint8_t createTimeTenths = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    uint16_t firstClusterHigh = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint16_t firstClusterLow = 0;
    uint32_t fileSize = 0;

    uint8_t deleted = 0;  // 1: the short entry carries the deletion mark
    std::string name;     // UTF-8: the long name, else the short name's text

    uint32_t parentIndex = 0;  // the parent folder's record; 0 = the root directory
    uint32_t selfIndex = 0;
    uint32_t firstChild = kNoEntry;
    uint32_t nextSibling = kNoEntry;

    // Not on disk: the tail of this record's child chain, so that linking appends in
    // constant time, and the byte offset of the short entry within the volume.
    uint32_t lastChild = kNoEntry;
    uint64_t entryOffset = 0;

    static FatEntryRecord fromEntry(const FatDirectoryEntry& e, uint64_t entryOffset) {
        FatEntryRecord r;
        r.attributes = e.attributes;
        r.createTimeTenths = e.createTimeTenths;
        r.createTime = e.createTime;
        r.createDate = e.createDate;
        r.accessDate = e.accessDate;
        r.firstClusterHigh = e.firstClusterHigh;
        r.writeTime = e.writeTime;
        r.writeDate = e.writeDate;
        r.firstClusterLow = e.firstClusterLow;
        r.fileSize = e.fileSize;
        r.deleted = e.isDeleted() ? 1 : 0;
        r.entryOffset = entryOffset;
        return r;
    }
};

}  // namespace lazarine
