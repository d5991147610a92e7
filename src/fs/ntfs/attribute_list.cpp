/*
 * Splits $ATTRIBUTE_LIST content into entries, stepping by each entry's length. It stops at the
 * end marker, at a length below the minimum or past the bytes, or when too few bytes remain.
 */
#include "fs/ntfs/attribute_list.h"

#include "core/bytes.h"
#include "fs/ntfs/attribute_header.h"

namespace lazarine {

std::vector<AttributeListEntry> walkAttributeList(std::span<const uint8_t> bytes) {
    std::vector<AttributeListEntry> out;
    size_t pos = 0;
    while (pos + kAttributeListEntryMinSize <= bytes.size()) {
        const uint8_t* p = bytes.data() + pos;
        AttributeListEntry e;
        e.type = le32(p);
        if (e.type == kAttrEnd)
            break;
        e.length = le16(p + 4);
        if (e.length < kAttributeListEntryMinSize || e.length > bytes.size() - pos)
            break;
        e.nameLength = p[6];
        e.startVcn = le64(p + 8);
        // The record number is the 48-bit reference: the u32 at 0x10, plus the u16 at 0x14 shifted
        // up by 32.
        e.recordNumber =
            static_cast<uint64_t>(le32(p + 0x10)) | (static_cast<uint64_t>(le16(p + 0x14)) << 32);
        out.push_back(e);
        pos += e.length;
    }
    return out;
}

}  // namespace lazarine
