#include "fs/ntfs/ntfs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <set>

#include "core/bytes.h"
#include "core/display_format.h"
#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/ntfs_internal.h"
#include "fs/ntfs/standard_information.h"

namespace lazarine {

ntfs::ntfs(const Volume& volume) : FileSystemParser(ColumnStyle{true, false}), volume_(volume) {}

std::unique_ptr<FileSystemParser> createNtfsParser(const Volume& volume) {
    return std::make_unique<ntfs>(volume);
}

// ---------------------------------------------------------------------------------------
// Helpers

bool ntfs::stopping() {
    return control_ && control_->shouldStop();
}

// `count` bytes at `offset`, the part past the device's end zero; empty when nothing
// could be read.
std::vector<uint8_t> ntfs::readBytes(uint64_t offset, size_t count) {
    std::vector<uint8_t> buf(count, 0);
    if (volume_.read(offset, buf.data(), count) == 0)
        return {};
    return buf;
}

// The part of `bytes` that the device actually holds after the volume's start: a damaged
// size field must not send a search through terabytes of nothing.
uint64_t ntfs::scanLimit(uint64_t bytes) const {
    if (volume_.source().sizeBytes() == 0)
        return bytes;  // a device that does not say
    return std::min(bytes, volume_.availableBytes());
}

// The clusters the volume states it has. Run lists are bounded by them, not by the
// device: a cluster past the end of a truncated image is a read that fails, so its file
// is reported as failed instead of being saved short.
uint64_t ntfs::volumeClusters() const {
    uint64_t cs = clusterSize_ ? clusterSize_ : kDefaultClusterSize;
    uint64_t bytes = volumeBytes_ ? volumeBytes_ : scanLimit(UINT64_MAX);
    return bytes == UINT64_MAX ? 0 : bytes / cs;
}

void ntfs::clusterSizeFromBoot() {
    uint64_t bytes = boot_.oemIsNtfs ? boot_.clusterBytes() : 0;
    clusterSize_ = bytes ? bytes : kDefaultClusterSize;
}

std::span<uint8_t> ntfs::recordAt(uint64_t offset, std::span<uint8_t> inChunk,
                                  std::vector<uint8_t>& scratch) {
    std::span<uint8_t> record;
    if (inChunk.size() >= recordSize_) {
        // The search steps past the record once it is parsed, so fixing it up in the
        // chunk itself changes nothing the search still looks at.
        record = inChunk.first(recordSize_);
    } else {
        scratch = readBytes(offset, recordSize_);
        record = scratch;
    }
    ApplyFixups(record);
    return record;
}

// ---------------------------------------------------------------------------------------
// Records

ntfs::ParsedRecord ntfs::parseRecord(std::span<const uint8_t> bytes) const {
    ParsedRecord p;
    MftRecordHeader header = decodeMftRecordHeader(bytes);
    if (!header.isFile())
        return p;
    p.isFile = true;
    p.headerFlags = header.flags;
    p.baseRecord = header.baseRecord & kRecordNumberMask;
    p.baseReference = header.baseRecord;
    p.sequence = header.sequenceNumber;
    p.number = header.recordNumberKnown ? header.recordNumber : kUnknownRecord;
    std::vector<AttributeHeader> attributes = walkAttributes(bytes);
    // One name per folder the record is in: a hard-linked file has a $FILE_NAME in each.
    // Within a folder a later long name replaces an earlier one; a DOS 8.3 name never
    // replaces a long one.
    std::vector<FileNameAttribute> names;
    for (const AttributeHeader& a : attributes) {
        if (a.type == kAttrAttributeList)
            p.attributeList = true;
        if (a.nonResident)
            continue;
        if (a.type == kAttrStandardInformation) {
            if (auto si = decodeStandardInformation(a.content(bytes))) {
                p.times.created = filetimeTimestamp(si->created);
                p.times.modified = filetimeTimestamp(si->modified);
                p.times.accessed = filetimeTimestamp(si->accessed);
            }
        } else if (a.type == kAttrFileName) {
            auto fn = decodeFileName(a.content(bytes));
            if (!fn)
                continue;
            // The Attribute column shows the flags of the record's last $FILE_NAME.
            p.attributeText = attributeText(static_cast<uint16_t>(fn->fileAttributes));
            if (fn->isDirectory())
                p.directory = true;
            auto same = std::find_if(names.begin(), names.end(), [&](const FileNameAttribute& n) {
                return n.parentRecord() == fn->parentRecord();
            });
            if (same == names.end()) {
                if (names.size() < kMaxLinks)
                    names.push_back(std::move(*fn));
            } else if (!fn->isDosOnly() || same->isDosOnly()) {
                *same = std::move(*fn);
            }
        }
    }
    if (!names.empty()) {
        // The first folder is the entry's; the others are its hard links.
        p.named = true;
        p.parent = names[0].parentRecord();
        p.parentReference = names[0].parentReference;
        p.name = std::move(names[0].name);
        for (size_t i = 1; i < names.size(); ++i)
            p.links.emplace_back(names[i].parentReference, std::move(names[i].name));
    }
    // With an $ATTRIBUTE_LIST the size needs the extension records: it is taken once
    // every record of the MFT is known.
    if (!p.attributeList) {
        const FileData data = directData(bytes, attributes);
        p.size = dataBytes(data);
        if (!(header.flags & kRecordInUse))
            p.reusedBytes = std::min(p.size, reusedBytes(data));
    }
    return p;
}

// Fills entry `id` (slot `id` of the MFT) from its parsed record. The name and parent go
// to the base record when this is an extension record that holds its base's $FILE_NAME
// (the base ran out of room); times, attributes and size stay with the record that holds
// them.
void ntfs::storeRecord(EntryId id, ParsedRecord&& p) {
    if (!p.isFile)
        return;
    ++fileRecords_;
    Entry& own = entries_.at(id);
    own.times = p.times;
    if (!p.attributeText.empty() || !(slotState_[id] & kSlotNamed))
        own.attributes = p.attributeText;
    own.flags = static_cast<uint16_t>(own.flags & ~kEntryDeleted);
    if (!(p.headerFlags & kRecordInUse))
        own.flags |= kEntryDeleted;
    own.size = p.size;
    markOverwritten(own, p.reusedBytes);
    if (p.attributeList)
        slotState_[id] |= kSlotListSize;
    if (!p.named)
        return;

    EntryId target = id;
    const uint64_t base = p.baseRecord;
    // Deep mode's ids are not record numbers: there the name stays where it was found.
    if (!deepIds_ && base != 0 && base != id && base < entries_.size() &&
        !(slotState_[base] & kSlotNamed))
        target = base;
    Entry& owner = entries_.at(target);
    if (target != id) {
        // Until the base record itself is parsed, its flags are taken from here.
        if (base > id) {
            owner.flags = static_cast<uint16_t>(owner.flags & ~kEntryDeleted);
            if (!(p.headerFlags & kRecordInUse))
                owner.flags |= kEntryDeleted;
        }
        if (owner.attributes.empty())
            owner.attributes = p.attributeText;
    }
    owner.name = std::move(p.name);
    owner.parent = p.parent;  // the record number; buildTree() turns it into the tree
    if (!deepIds_ && id < sequences_.size()) {
        sequences_[id] = p.sequence;
        parentSequences_[target] = static_cast<uint16_t>(p.parentReference >> 48);
    }
    owner.flags = static_cast<uint16_t>(owner.flags & ~kEntryFolder);
    if (p.directory)
        owner.flags |= kEntryFolder;
    slotState_[target] |= kSlotNamed;
    // A file's other names become entries of their own once the tree is built; a folder
    // has one name (its other $FILE_NAMEs would make cycles).
    if (!deepIds_ && !p.directory) {
        for (auto& [parent, name] : p.links)
            pendingLinks_.push_back({target, parent & kRecordNumberMask,
                                     static_cast<uint16_t>(parent >> 48), std::move(name)});
    }
}

// The record at byte `offset` of the volume, fixed up.
LoadedRecord ntfs::loadAt(uint64_t offset, uint64_t mirrored) {
    LoadedRecord r;
    r.recordOffset = offset;
    r.bytes.assign(recordSize_, 0);
    if (volume_.readAround(offset, r.bytes.data(), r.bytes.size()) != 0 &&
        !readMirrorRecord(mirrored, r.bytes)) {
        r.bytes.clear();
        return r;
    }
    ApplyFixups(r.bytes);
    r.header = decodeMftRecordHeader(r.bytes);
    r.attributes = walkAttributes(r.bytes);
    r.valid = r.header.isFile();
    for (const AttributeHeader& a : r.attributes)
        if (a.type == kAttrAttributeList)
            r.attributeList = true;
    return r;
}

LoadedRecord ntfs::LoadRecord(EntryId id) {
    if (!entries_.contains(id) || (entries_.at(id).flags & kEntryInvalid)) {
        LoadedRecord none;
        none.id = id;
        return none;
    }
    // Without Deep mode's own numbering, the slot is the record number: $MFTMirr has a
    // copy of the first four.
    LoadedRecord r = loadAt(entries_.at(id).locator, deepIds_ ? kMirroredRecords : id);
    r.id = id;
    if (!deepIds_)
        r.number = id;
    else
        r.number = r.header.recordNumberKnown ? r.header.recordNumber : kUnknownRecord;
    return r;
}

std::vector<AttributeListEntry> ntfs::dataListEntries(const LoadedRecord& record) {
    std::vector<AttributeListEntry> out;
    for (const AttributeHeader& a : record.attributes) {
        if (a.type != kAttrAttributeList)
            continue;
        std::vector<uint8_t> bytes = readAttributeListBytes(record, a);
        for (const AttributeListEntry& e : walkAttributeList(bytes))
            if (e.type == kAttrData && e.nameLength == 0)
                out.push_back(e);
        break;
    }
    return out;
}

std::vector<uint64_t> ntfs::CollectExtensionRecords(const LoadedRecord& record) {
    std::vector<uint64_t> numbers;
    for (const AttributeListEntry& e : dataListEntries(record))
        if (numbers.empty() || numbers.back() != e.recordNumber)
            numbers.push_back(e.recordNumber);
    return numbers;
}

}  // namespace lazarine
