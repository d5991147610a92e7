#include "fs/fat/fat_search.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/display_format.h"
#include "core/job_control.h"
#include "disk/volume.h"

namespace lazarine {

namespace {

bool isLetterOrDigit(uint8_t c, bool withUnderscore) {
    // Upper-case letters with '[', lower-case letters, digits; FAT32 folders also admit '_', '`'.
    if (c >= 0x41 && c <= 0x5B)
        return true;
    if (withUnderscore ? (c >= 0x5F && c <= 0x7A) : (c >= 'a' && c <= 'z'))
        return true;
    return c >= '0' && c <= '9';
}

// Class B: what may follow the first character of a short name, or begin a long one.
bool isNameByte(uint8_t c, bool withUnderscore) {
    return isLetterOrDigit(c, withUnderscore) || c == ' ' || c == '~' || c == '.' || c == ')' ||
           c == 0xE5;
}

bool dateValid(uint16_t date) {
    unsigned day = date & 0x1F;
    unsigned month = (date >> 5) & 0x0F;
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

bool timeValid(uint16_t time) {
    return (time >> 11) < 24 && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30;
}

// The folder attributes the search takes; 0x13 slots are left out.
bool isCandidateFolder(uint8_t a) {
    return a == 0x10 || a == 0x11 || a == 0x12 || a == 0x14 || a == 0x15 || a == 0x16 || a == 0x30;
}

}  // namespace

bool slotTimesPlausible(std::span<const uint8_t> slot) {
    if (slot.size() < 32)
        return false;
    const uint8_t* p = slot.data();
    uint16_t createTime = le16(p + 14), createDate = le16(p + 16), accessDate = le16(p + 18);
    uint16_t writeTime = le16(p + 22), writeDate = le16(p + 24);
    // Every system that writes a file sets its last write time; the creation time and the
    // access date are optional and left zero by many (DOS, cameras, some embedded systems).
    if (!dateValid(writeDate) || !timeValid(writeTime))
        return false;
    if (createDate != 0 && !dateValid(createDate))
        return false;
    if (!timeValid(createTime))
        return false;
    return accessDate == 0 || dateValid(accessDate);
}

uint32_t slotFirstCluster(std::span<const uint8_t> slot, bool fat32) {
    if (slot.size() < 32)
        return 0;
    const uint8_t* p = slot.data();
    return fat32 ? (static_cast<uint32_t>(le16(p + 20)) << 16) | le16(p + 26) : le16(p + 26);
}

SlotKind candidateSlotKind(std::span<const uint8_t> slot, uint64_t clusterLimit, bool fat32) {
    if (slot.size() < 32)
        return SlotKind::None;
    const uint8_t* p = slot.data();
    const uint8_t attributes = p[11];
    const bool deleted = p[0] == 0xE5;
    if (attributes == 0x0F) {
        bool first = isNameByte(p[1], false) || (!deleted && p[1] == '_');
        return p[12] == 0 && p[26] == 0 && first ? SlotKind::LongName : SlotKind::None;
    }
    if (isCandidateFolder(attributes)) {
        bool name = (isLetterOrDigit(p[0], fat32) || deleted || p[0] == '~' || p[0] == '$') &&
                    isNameByte(p[1], fat32);
        if (!name || !slotTimesPlausible(slot))
            return SlotKind::None;
        if (deleted)
            return SlotKind::Folder;
        uint32_t cluster = slotFirstCluster(slot, fat32);
        bool live = le32(p + 28) == 0 && cluster != 0 && cluster < clusterLimit;
        return live ? SlotKind::Folder : SlotKind::None;
    }
    if (attributes == 0x20 || attributes == 0x26) {
        bool name =
            (isLetterOrDigit(p[0], false) || deleted || p[0] == '~') && isNameByte(p[1], false);
        // Byte 12 holds only the two case flags of a short name.
        bool flags = (p[12] & ~0x18) == 0;
        bool ok = name && flags && slotFirstCluster(slot, fat32) < clusterLimit &&
                  slotTimesPlausible(slot);
        return ok ? SlotKind::File : SlotKind::None;
    }
    return SlotKind::None;
}

bool marksRootDirectory(std::span<const uint8_t> slot) {
    if (slot.size() < 32)
        return false;
    const uint8_t* p = slot.data();
    bool label = p[11] == 0x08;
    bool recycleBin = std::memcmp(p + 1, "RECYCLE", 7) == 0;
    if (!label && !recycleBin)
        return false;
    bool name = (isLetterOrDigit(p[0], false) || p[0] == '$') && isNameByte(p[1], false);
    return name && (p[12] & ~0x18) == 0 && p[28] == 0;
}

}  // namespace lazarine
