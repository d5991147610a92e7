/*
 * Decodes 32-byte short directory slots into FatDirectoryEntry, turns their 11-byte short name
 * into UTF-8 text, and tests raw bytes for the shape of directory entries. shortNameText renders
 * the base and extension separately through appendPart and joins them with a dot. slotCanBeEntry
 * judges one slot, and looksLikeDirectory counts its verdicts over a run of slots.
 */
#include "fs/fat/fat_directory_entry.h"

#include <cstring>

#include "core/bytes.h"
#include "fs/fat/code_page_437.h"

namespace lazarine {

namespace {

// Appends bytes [from, to) of the short name, without their trailing padding, through the
// code page; `lower` folds A-Z as the case flags ask.
void appendPart(std::string& out, const std::array<uint8_t, 11>& name, size_t from, size_t to,
                bool lower, bool deleted) {
    // Trims the space padding first, so "FOO     " gives "FOO"; a part made only of spaces appends
    // nothing.
    while (to > from && name[to - 1] == ' ')
        --to;
    for (size_t i = from; i < to; ++i) {
        uint8_t b = name[i];
        // A deleted entry's byte 0 holds the deletion mark, not a name character, so it shows as
        // '_'.
        if (i == 0 && deleted) {
            out.push_back('_');
            continue;
        }
        if (i == 0 && b == kSlotLeadE5)
            b = 0xE5;
        // Folding runs after the 0x05 substitution and only touches ASCII A-Z; other code page
        // bytes keep their case.
        if (lower && b >= 'A' && b <= 'Z')
            b = static_cast<uint8_t>(b + ('a' - 'A'));
        appendUtf8(out, cp437ToUnicode(b));
    }
}

}  // namespace

FatDirectoryEntry decodeDirectoryEntry(std::span<const uint8_t> slot) {
    FatDirectoryEntry e;
    // A short slot yields the default all-zero entry.
    if (slot.size() < kDirEntryBytes)
        return e;
    const uint8_t* p = slot.data();
    std::memcpy(e.shortName.data(), p, 11);
    e.attributes = p[0x0B];
    e.caseFlags = p[0x0C];
    e.createTimeTenths = p[0x0D];
    e.createTime = le16(p + 0x0E);
    e.createDate = le16(p + 0x10);
    e.accessDate = le16(p + 0x12);
    e.firstClusterHigh = le16(p + 0x14);
    e.writeTime = le16(p + 0x16);
    e.writeDate = le16(p + 0x18);
    e.firstClusterLow = le16(p + 0x1A);
    e.fileSize = le32(p + 0x1C);
    return e;
}

bool namedByLostShortName(const FatDirectoryEntry& e, const std::string& name) {
    return e.isDeleted() && !e.isVolumeLabel() && name == shortNameText(e);
}

bool isFolderAttribute(uint8_t a) {
    // 0x10 to 0x16 are the directory bit alone or with read-only, hidden or system; 0x30 adds
    // archive. 0x18 (with the label bit) and 0x17 fall outside.
    return (a >= 0x10 && a <= 0x16) || a == 0x30;
}

std::string shortNameText(const FatDirectoryEntry& e) {
    std::string out;
    const bool deleted = e.isDeleted();
    // Labels ignore the case flags and take no dot.
    if (e.isVolumeLabel()) {
        appendPart(out, e.shortName, 0, 11, false, deleted);
        return out;
    }
    appendPart(out, e.shortName, 0, 8, (e.caseFlags & kCaseLowerBase) != 0, deleted);
    std::string extension;
    // Passing false for deleted keeps the extension's text intact.
    appendPart(extension, e.shortName, 8, 11, (e.caseFlags & kCaseLowerExtension) != 0, false);
    // "README  " with an all-space extension gives "README" with no trailing dot.
    if (!extension.empty())
        out += "." + extension;
    return out;
}

bool slotCanBeEntry(std::span<const uint8_t> slot) {
    if (slot.size() < kDirEntryBytes || slot[0] == kSlotFree)
        return false;
    const uint8_t* p = slot.data();
    const uint8_t attributes = p[0x0B];
    // A long-name slot is accepted only when its type byte (0x0C) and cluster word (0x1A) are
    // zero; its name bytes are not checked.
    if (attributes == kAttrLongName)
        return p[0x0C] == 0 && le16(p + 0x1A) == 0;
    if ((attributes & 0xC0) != 0)
        return false;
    // A control byte first rejects the slot, except 0x05, which stands for 0xE5.
    if (p[0] < 0x20 && p[0] != kSlotLeadE5)
        return false;
    for (size_t i = 1; i < 11; ++i)
        if (p[i] < 0x20)
            return false;
    return true;
}

bool looksLikeDirectory(std::span<const uint8_t> bytes) {
    size_t used = 0;
    size_t foreign = 0;
    for (size_t at = 0; at + kDirEntryBytes <= bytes.size(); at += kDirEntryBytes) {
        std::span<const uint8_t> slot = bytes.subspan(at, kDirEntryBytes);
        if (slotIsFree(slot))
            continue;
        ++used;
        if (!slotCanBeEntry(slot))
            ++foreign;
    }
    // Free slots count toward neither total: 10 used with 5 foreign passes, 6 foreign fails; a run
    // with no used slots passes.
    return foreign * 2 <= used;
}

uint8_t shortNameChecksum(std::span<const uint8_t, 11> name) {
    uint8_t sum = 0;
    for (uint8_t b : name)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

}  // namespace lazarine
