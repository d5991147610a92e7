/*
 * Parses the attribute headers of a fixed-up MFT record and finds each attribute's resident
 * content or run list inside the record bytes. walkAttributes starts at the first-attribute offset
 * stored at 0x14. It steps by each attribute's length and stops at the end marker, at a length
 * below the resident header or past the record, or at a non-resident header shorter than its fixed
 * part. Each header keeps its offset within the record, so content() and runList() must be given
 * that same record.
 */
#include "fs/ntfs/attribute_header.h"

#include "core/bytes.h"
#include "fs/ntfs/mft_record_header.h"

namespace lazarine {

std::span<const uint8_t> AttributeHeader::content(std::span<const uint8_t> record) const {
    if (nonResident)
        return {};
    // The bounds are summed in 64 bits so they cannot wrap. For example, content at 0x18 with
    // length 16 in an attribute of length 0x30 gives bytes 0x18 to 0x28 of the attribute.
    uint64_t begin = uint64_t{contentOffset};
    uint64_t end = begin + contentLength;
    if (begin > length || end > length || uint64_t{offset} + length > record.size())
        return {};
    return record.subspan(offset + begin, contentLength);
}

std::span<const uint8_t> AttributeHeader::runList(std::span<const uint8_t> record) const {
    if (!nonResident || runListOffset >= length || uint64_t{offset} + length > record.size())
        return {};
    return record.subspan(offset + runListOffset, length - runListOffset);
}

uint64_t AttributeHeader::vcnCount() const {
    // A negative first VCN, or a last VCN below the first, gives 0. First 0 and last 9 give 10.
    if (firstVcn < 0 || lastVcn < firstVcn)
        return 0;
    return static_cast<uint64_t>(lastVcn - firstVcn) + 1;
}

std::vector<AttributeHeader> walkAttributes(std::span<const uint8_t> record) {
    std::vector<AttributeHeader> out;
    if (record.size() < kRecordHeaderSize)
        return out;
    size_t pos = le16(record.data() + 0x14);
    while (pos + 8 <= record.size()) {
        const uint8_t* p = record.data() + pos;
        AttributeHeader a;
        a.offset = static_cast<uint32_t>(pos);
        a.type = le32(p);
        if (a.type == kAttrEnd)
            break;
        a.length = le32(p + 4);
        // The length is compared with the bytes left, so pos plus length never passes the record's
        // end.
        if (a.length < kResidentHeaderSize || a.length > record.size() - pos)
            break;
        a.nonResident = p[8];
        if (a.nonResident && a.length < kNonResidentHeaderSize)
            break;
        a.nameLength = p[9];
        a.nameOffset = le16(p + 0x0A);
        a.flags = le16(p + 0x0C);
        if (a.nonResident) {
            a.firstVcn = static_cast<int64_t>(le64(p + 0x10));
            a.lastVcn = static_cast<int64_t>(le64(p + 0x18));
            a.runListOffset = le16(p + 0x20);
            a.compressionUnit = le16(p + 0x22);
            a.allocatedSize = static_cast<int64_t>(le64(p + 0x28));
            a.realSize = static_cast<int64_t>(le64(p + 0x30));
        } else {
            a.contentLength = le32(p + 0x10);
            a.contentOffset = le16(p + 0x14);
        }
        out.push_back(a);
        pos += a.length;
    }
    return out;
}

}  // namespace lazarine
