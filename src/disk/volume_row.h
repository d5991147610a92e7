#pragma once
// One row of the drive, volume and partition lists, and the description of the volume to
// scan.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace lazarine {

class ByteSource;

// A source the lists found inside a disk rather than on it: a container's payload (a
// logical volume, a RAID set, a decrypted payload). A row keeps how to open it over the
// source below it, not the open source, so that rows outlive every reader.
struct ParentSource {
    std::string name;
    // The source it lies in; null: the disk itself.
    std::shared_ptr<const ParentSource> below;
    // Opens it over the source below; null when that cannot be done.
    std::function<std::unique_ptr<ByteSource>(ByteSource& below)> open;
};

struct VolumeRow {
    std::string fileSystem;   // "NTFS", "FAT12", "FAT16", "FAT32", "FAT64", "extX", "HFS+", ...
    std::string rootPath;     // mount point of a mounted volume, empty for a partition
    std::string volumeText;   // device path of a volume, or the partition's list number
    std::string sizeText;     // size in megabytes as the lists show it
    int64_t startSector = 0;  // first 512-byte sector on the parent source
    // Exact size in 512-byte sectors (0 when unknown). sizeText floors to whole megabytes;
    // this keeps the last partial megabyte reachable for the scans.
    uint64_t sectorCount = 0;
    // Why this user may not read the volume's device ("Permission denied"); empty when
    // it can, or when the row is not a device of its own (a partition of a drive).
    std::string unreadable{};
    // The label the volume's own header gives it, where it holds one; empty otherwise.
    std::string label{};
    // The source the volume lies in (disk -> partition -> container -> volume): null for a
    // volume on the disk itself.
    std::shared_ptr<const ParentSource> parent{};
};

// The volume's size in bytes as the scans take it: exact when the sector count is known
// (the largest value when a damaged header states more than 64 bits of bytes, rather than
// a wrapped small one), else the leading integer of the size text in MiB (0 when it does
// not fit).
inline uint64_t volumeRowBytes(const VolumeRow& row) {
    if (row.sectorCount > UINT64_MAX / 512)
        return UINT64_MAX;
    if (row.sectorCount != 0)
        return row.sectorCount * 512;
    uint64_t mib = std::strtoull(row.sizeText.c_str(), nullptr, 10);
    return mib > (UINT64_MAX >> 20) ? 0 : mib << 20;
}

}  // namespace lazarine
