/*
 * Decides which rows of the volume list to show, and whether a row's volume runs past the end of
 * its device. Every check turns the row's size from volumeRowBytes into 512-byte sectors.
 * filterVolumeRows keeps a row for either of two reasons, the one-sector step from the row before
 * it or the volume-of-its-own test, and returns the kept indices in list order.
 */
#include "disk/volume_rows.h"

#include <algorithm>
#include <cctype>

namespace lazarine {

namespace {

// An overflowing size (UINT64_MAX bytes) becomes UINT64_MAX / 512, so it stays huge instead of
// wrapping. Example: sectorCount 0 and sizeText "32" give 32 MiB, which is 65536 sectors.
uint64_t rowSectors(const VolumeRow& row) {
    const uint64_t bytes = volumeRowBytes(row);
    return bytes == UINT64_MAX ? UINT64_MAX / 512 : bytes / 512;
}

// Case and trailing spaces are ignored, so "Unknown " or an empty name counts as no file system.
bool knownFileSystem(const std::string& name) {
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!lower.empty() && lower.back() == ' ')
        lower.pop_back();
    return !lower.empty() && lower != "unknown" && lower != "custom";
}

}  // namespace

uint64_t sectorsPastDeviceEnd(const VolumeRow& row, uint64_t deviceBytes) {
    if (deviceBytes == 0 || row.startSector < 0)
        return 0;
    const uint64_t deviceSectors = deviceBytes / 512;
    const uint64_t start = static_cast<uint64_t>(row.startSector);
    const uint64_t sectors = rowSectors(row);
    // Example: a start of 0 and 67584 sectors on a 16384-sector device end at 67584, which is
    // 51200 sectors past the end.
    const uint64_t end = sectors > UINT64_MAX - start ? UINT64_MAX : start + sectors;
    return end > deviceSectors ? end - deviceSectors : 0;
}

std::string pastDeviceEndWarning(const VolumeRow& row, uint64_t deviceBytes) {
    if (sectorsPastDeviceEnd(row, deviceBytes) == 0)
        return {};
    const uint64_t start = static_cast<uint64_t>(row.startSector);
    const uint64_t sectors = rowSectors(row);
    const uint64_t last = sectors - 1 > UINT64_MAX - start ? UINT64_MAX : start + sectors - 1;
    const uint64_t deviceSectors = deviceBytes / 512;
    std::string text = "volume";
    if (!row.volumeText.empty())
        text += " " + row.volumeText;
    if (!row.fileSystem.empty())
        text += " (" + row.fileSystem + ")";
    text += " runs past the end of the device: it ends at sector " + std::to_string(last) +
            ", the device has " + std::to_string(deviceSectors) + " sectors";
    // Part of the volume is on the device only when it starts at or before the device's last
    // sector.
    if (deviceSectors > start)
        text += "; files beyond sector " + std::to_string(deviceSectors - 1) + " cannot be read";
    else
        text += "; none of it can be read";
    return text;
}

std::vector<size_t> filterVolumeRows(const std::vector<VolumeRow>& rows) {
    std::vector<bool> keep(rows.size(), false);
    // The rule of the list itself: a row one sector after the row before it.
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1].startSector < INT64_MAX &&
            rows[i].startSector == rows[i - 1].startSector + 1)
            keep[i] = true;
    // Volumes of their own, taken in disk order: each one found is the container against
    // which the rows after it are checked.
    std::vector<size_t> order;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].startSector >= 0 && knownFileSystem(rows[i].fileSystem) &&
            rowSectors(rows[i]) >= 2048)
            order.push_back(i);
    // The stable sort keeps rows with equal starts in list order. The first of them becomes the
    // volume, and the later ones then fall inside it at offset 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return rows[x].startSector < rows[y].startSector; });
    std::vector<size_t> volumes;
    for (size_t i : order) {
        const uint64_t start = static_cast<uint64_t>(rows[i].startSector);
        const uint64_t sectors = rowSectors(rows[i]);
        bool own = true;
        for (size_t j : volumes) {
            const uint64_t otherStart = static_cast<uint64_t>(rows[j].startSector);
            const uint64_t otherSectors = rowSectors(rows[j]);
            const uint64_t offset = start - otherStart;  // volumes come in disk order
            const bool copy = rows[j].fileSystem == rows[i].fileSystem && otherSectors == sectors;
            // Example: a kept volume at 2048 of 4096 sectors drops a row at 3000 (offset 952 lies
            // inside it). It also drops a same-size, same-file-system row at 6144 (offset 4096),
            // but keeps one at 6145.
            if (offset < otherSectors || (copy && offset == otherSectors)) {
                own = false;
                break;
            }
        }
        if (!own)
            continue;
        volumes.push_back(i);
        keep[i] = true;
    }
    std::vector<size_t> kept;
    for (size_t i = 0; i < rows.size(); ++i)
        if (keep[i])
            kept.push_back(i);
    return kept;
}

}  // namespace lazarine
