#pragma once
// The entries of a $I30 index node: the live ones, from the node's first entry to its last
// (flag 0x02), and what lies behind them in the space the node has allocated, where the
// entries of removed children stay until the node is written over. Each entry: u64 file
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
        if (length < 16 || length % 8 != 0 || length > end - at) return;
        if (flags & kIndexEntryLast) return;
        if (keyLength >= kFileNameHeaderSize && 16u + keyLength <= length)
            onEntry(le64(e), node.subspan(at + 16, keyLength));
        at += length;
    }
}

// Calls `onEntry(fileReference, fileNameContent)` for what look like whole index entries in
// the slack of a node, from `first` to `end`: at every 8-byte step, an entry length and a
// key that is a $FILE_NAME whose name fills it exactly.
template <typename OnEntry>
void forEachSlackEntry(std::span<const uint8_t> node, size_t first, size_t end, OnEntry&& onEntry) {
    end = std::min(end, node.size());
    for (size_t at = (first + 7) / 8 * 8; at + 16 + kFileNameHeaderSize <= end; at += 8) {
        const uint8_t* e = node.data() + at;
        const uint32_t length = le16(e + 8);
        const uint32_t keyLength = le16(e + 10);
        if (length < 16 + kFileNameHeaderSize || length % 8 != 0 || length > end - at) continue;
        if (keyLength < kFileNameHeaderSize || 16u + keyLength > length) continue;
        const uint8_t nameLength = e[16 + 0x40];
        if (nameLength == 0 || keyLength != kFileNameHeaderSize + 2u * nameLength) continue;
        onEntry(le64(e), node.subspan(at + 16, keyLength));
    }
}

}  // namespace lazarine
