#include "fs/fat/fat_search.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "disk/volume.h"
#include "core/display_format.h"
#include "core/job_control.h"

namespace lazarine {

namespace {

// 0xF8 fixed disks, 0xF0 removable media, 0xF9-0xFE the floppy formats of old. 0xFF is
// left out: FF FF FF FF is a run of end-of-chain marks, met inside any FAT.
bool isMediaByte(uint8_t b) {
    return b == 0xF0 || (b >= 0xF8 && b <= 0xFE);
}

}  // namespace

bool looksLikeFatStart(std::span<const uint8_t> sector, int fatBits) {
    if (sector.size() < 8 || !isMediaByte(sector[0]))
        return false;
    const uint8_t* p = sector.data();
    switch (fatBits) {
        case 12:
            return p[1] == 0xFF && p[2] == 0xFF;
        case 16:
            // Entry 1 is 0xFFFF, or its clean-shutdown and no-error bits are cleared.
            return p[1] == 0xFF && p[2] == 0xFF && (p[3] | 0xC0) == 0xFF;
        case 32: {
            // Entry 0 as every tool writes it (the top bits clear), entry 1 with any of its
            // reserved top bits and with its two flags set or cleared.
            uint32_t entry0 = le32(p);
            uint32_t entry1 = le32(p + 4) & 0x0FFFFFFF;
            return (entry0 & 0xFFFFFF00) == 0x0FFFFF00 && (entry1 | 0x0C000000) == 0x0FFFFFFF;
        }
        case 64:
            // exFAT writes both reserved entries in full, with the one media value.
            return le32(p) == 0xFFFFFFF8u && le32(p + 4) == 0xFFFFFFFFu;
        default:
            return false;
    }
}

std::vector<int64_t> FindFatStarts(const Volume& volume, uint64_t volumeBytes, int maxFinds,
                                   int fatBits, Reporter& reporter, JobControl& control) {
    // However many are asked for, a volume made of FAT-like sectors must not fill memory.
    constexpr size_t kMostFinds = 4096;
    const size_t wanted = maxFinds <= 0 ? 3 : std::min(static_cast<size_t>(maxFinds), kMostFinds);
    std::vector<int64_t> finds;
    // A damaged size must not send the search through terabytes the device does not have.
    if (volume.reader().sizeBytes() != 0) volumeBytes = std::min(volumeBytes, volume.availableBytes());
    reporter.setProgressRange(0, 1000);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(kFatSearchChunkBytes, volumeBytes)));
    for (uint64_t pos = 0; pos < volumeBytes && finds.size() < wanted;
         pos += kFatSearchChunkBytes) {
        if (control.shouldStop())
            break;
        reporter.setProgressPosition(
            static_cast<uint32_t>(static_cast<double>(pos) / static_cast<double>(volumeBytes) * 1000));
        if (fatBits == 32) {
            reporter.setStatus(
                printfText("Parsing Disk Currently at position %f of the disk of size %f",
                           static_cast<double>(pos), static_cast<double>(volumeBytes)));
        }
        size_t want = static_cast<size_t>(std::min(kFatSearchChunkBytes, volumeBytes - pos));
        size_t got = volume.read(pos, chunk.data(), want);
        for (size_t s = 0; s + kSectorSize <= got && finds.size() < wanted; s += kSectorSize) {
            if (!looksLikeFatStart(std::span(chunk).subspan(s, kSectorSize), fatBits))
                continue;
            finds.push_back(static_cast<int64_t>(pos + s));
            reporter.setStatus(printfText("found fat entry  %d ", static_cast<int>(finds.size())));
        }
    }
    reporter.setProgressPosition(1000);
    return finds;
}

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
    if (slot.size() < 32) return 0;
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
