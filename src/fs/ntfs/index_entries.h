#pragma once
// The entries of a $I30 index node: the live ones, from the node's first entry to its last
// (flag 0x02), and what lies behind them in the space the node has allocated, where the
// keys of removed children stay until the node is written over. Each entry: u64 file
// reference, u16 entry length, u16 key length, u32 flags, then the key, the child's
// $FILE_NAME content.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "fs/ntfs/file_name_attribute.h"

namespace lazarine {

inline constexpr uint32_t kIndexEntryLast = 0x02;

// Calls `onEntry(fileReference, fileNameContent)` for each entry of the index node whose
// entries lie in `node` from `first` to `end`.
template <typename OnEntry>
void forEachIndexEntry(std::span<const uint8_t> node, size_t first, size_t end, OnEntry&& onEntry) {
    end = std::min(end, node.size());
    for (size_t at = first; at + 16 <= end;) {
        const uint8_t* e = node.data() + at;
        const uint32_t length = le16(e + 8);
        const uint32_t keyLength = le16(e + 10);
        const uint32_t flags = le32(e + 12);
        if (length < 16 || length % 8 != 0 || length > end - at)
            return;
        if (flags & kIndexEntryLast)
            return;
        if (keyLength >= kFileNameHeaderSize && 16u + keyLength <= length)
            onEntry(le64(e), node.subspan(at + 16, keyLength));
        at += length;
    }
}

// Passed for a key found in slack whose entry header was written over.
inline constexpr uint64_t kUnknownReference = ~uint64_t{0};

// Calls `onEntry(fileReference, fileNameContent)` for each $FILE_NAME key of a child of
// record `folder` that lies in the slack of a node, from `first` to `end`. Removing an
// entry moves the entries behind it down over it, so the slack holds what the last entries
// were, shifted: a removed child's key often lies there whole while its 16-byte header has
// become the node's last entry or part of another entry. A key is taken at any 8-byte step
// (entries, so keys, are 8-byte aligned) where a $FILE_NAME naming `folder` its parent
// holds a name that fits and holds no NUL or '/'. Its reference is the header's before it
// when that header describes this key, else kUnknownReference; a key without its header
// must also carry four times.
template <typename OnEntry>
void forEachSlackEntry(std::span<const uint8_t> node, size_t first, size_t end, uint64_t folder,
                       OnEntry&& onEntry) {
    end = std::min(end, node.size());
    for (size_t at = (first + 7) / 8 * 8; at + kFileNameHeaderSize <= end; at += 8) {
        const uint8_t* key = node.data() + at;
        if ((le64(key) & kRecordNumberMask) != folder)
            continue;
        const uint32_t nameLength = key[0x40];
        const uint32_t keyLength = kFileNameHeaderSize + 2 * nameLength;
        if (nameLength == 0 || key[0x41] > 3 || keyLength > end - at)
            continue;
        bool plain = true;
        for (uint32_t i = 0; i < nameLength && plain; ++i) {
            const uint16_t unit = le16(key + kFileNameHeaderSize + 2 * i);
            plain = unit != 0 && unit != '/';
        }
        if (!plain)
            continue;
        uint64_t reference = kUnknownReference;
        if (at >= 16) {
            const uint8_t* header = key - 16;
            const uint32_t length = le16(header + 8);
            if (le16(header + 10) == keyLength && length >= 16 + keyLength && length % 8 == 0 &&
                !(le32(header + 12) & kIndexEntryLast))
                reference = le64(header);
        }
        if (reference == kUnknownReference) {
            bool timed = true;
            for (size_t t = 0x08; t <= 0x20; t += 8)
                timed = timed && le64(key + t) != 0;
            if (!timed)
                continue;
        }
        onEntry(reference, node.subspan(at, keyLength));
        at = (at + keyLength + 7) / 8 * 8 - 8;
    }
}

}  // namespace lazarine
