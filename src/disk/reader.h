#pragma once
// The one sector reader through which every byte of a disk is read. Offsets are bytes;
// every Seek adds baseOffset, which a parser sets to its partition's start sector x 512 so
// that it can address the partition as if it began at byte 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "disk/image_source.h"
#include "disk/sector_ranges.h"
#include "platform/device.h"

namespace lazarine {

class Reporter;

// The disk or image at the bottom of every byte-source chain.
class readWriteInterface : public ByteSource {
public:
    virtual ~readWriteInterface() = default;

    virtual bool Open(std::string path) = 0;
    // Reads `count` bytes at the current position. A short read copies what arrived,
    // zero-pads the rest of the buffer and returns false; a read of nothing leaves the
    // buffer untouched.
    virtual bool Read(void* buffer, uint32_t count);
    // Positions the reader at offset + baseOffset; method 0 from the beginning, 1 from the
    // current position, 2 from the end. Fails for a negative position.
    virtual bool Seek(int64_t offset, uint32_t moveMethod);

    // Every read goes through one path for failing disks: a read that fails is split, and
    // its sectors are read one by one, each tried 1 + retries() times. A sector that still
    // fails joins unreadableSectors() and the device is never asked for it again. After a
    // long run of failing sectors, the reader skips ahead with growing steps, so that a dead
    // zone costs a few reads instead of one per sector; skipped sectors count as unreadable.
    // The reads below stop at the first unreadable sector; ReadAround reads past it.

    // Bulk path for hot loops: reads up to `count` bytes at offset + baseOffset straight
    // into `buffer`, without moving the position or padding. Returns the bytes read.
    size_t ReadAt(int64_t offset, void* buffer, size_t count);
    // ReadAt from the device's first byte, whatever baseOffset says: how a Volume reads.
    size_t ReadAbsolute(uint64_t offset, void* buffer, size_t count);
    // ReadAt that succeeds only when all `count` bytes arrived.
    bool ReadExact(int64_t offset, void* buffer, size_t count) {
        return ReadAt(offset, buffer, count) == count;
    }

    // Reads `count` bytes at byte `offset` of the device, around unreadable sectors: their
    // bytes come back as zeros, and each run of them is appended to `unreadable` (merged
    // with the last one when they touch). Returns the bytes delivered: `count`, or less
    // where the device ends.
    size_t ReadAround(uint64_t offset, void* buffer, size_t count,
                      std::vector<ByteRange>* unreadable = nullptr);

    // Marks the sectors of `range` (bytes of the device) unreadable without reading them:
    // the areas a rescue map says were never copied into an image.
    void markUnreadable(const ByteRange& range);

    // Forgets the sectors found unreadable, so that they are read again (a retry pass, or
    // another source opened).
    void forgetUnreadable();

    // How many more times a failing sector is tried (default 1).
    void setRetries(unsigned retries) { retries_ = retries; }
    unsigned retries() const { return retries_; }
    // The sectors (of sectorBytes()) found unreadable so far, skipped ones included.
    const SectorRanges& unreadableSectors() const { return bad_; }
    // The unit in which the device fails: its logical sector.
    virtual uint32_t sectorBytes() const { return kSectorSize; }

    // The byte source: reads from the device's first byte, whatever baseOffset says.
    size_t read(uint64_t offset, void* out, size_t count) override {
        return ReadAbsolute(offset, out, count);
    }
    size_t readAround(uint64_t offset, void* out, size_t count,
                      std::vector<ByteRange>* unreadable) override {
        return ReadAround(offset, out, count, unreadable);
    }

    int64_t baseOffset = 0;

    // Number of 512-byte sectors of the device last opened (the remainder is dropped).
    uint64_t deviceSectorCount() const { return sizeBytes() / kSectorSize; }
    uint64_t sizeBytes() const override = 0;

    // After a failed call: a nonzero error code and one sentence saying why.
    int lastError() const { return lastError_; }
    const std::string& lastErrorText() const { return lastErrorText_; }

    int64_t position() const { return position_; }

protected:
    // Reads from an absolute byte offset of the device; returns the bytes read and sets
    // the error on a short read.
    virtual size_t readRaw(uint64_t offset, void* buffer, size_t count) = 0;
    void setError(int code, std::string text);
    void clearError();

private:
    // Failing sectors in a row before the reader skips ahead (more than a few bad pages),
    // and the longest step.
    static constexpr uint64_t kSkipAfterSectors = 64;
    static constexpr uint64_t kMaxSkipSectors = 2048;

    size_t readCore(uint64_t offset, uint8_t* buffer, size_t count,
                    std::vector<ByteRange>* unreadable, bool stopAtUnreadable);
    // Reads one sector into `into`, tried up to 1 + retries times (`tried` attempts were
    // already made). Returns the bytes read, or nullopt when it failed.
    std::optional<size_t> readSector(uint64_t sector, uint8_t* into, unsigned tried);
    // Records a failed sector, and the sectors skipped behind it in a dead zone.
    void noteFailedSector(uint64_t sector);

    int64_t position_ = 0;
    int lastError_ = 0;
    std::string lastErrorText_;
    unsigned retries_ = 1;
    SectorRanges bad_;
    uint64_t failRunEnd_ = UINT64_MAX;  // the sector after the last one that failed
    uint64_t failRun_ = 0;              // failed and skipped sectors that run up to it
    std::vector<uint8_t> sectorBuffer_;
};

// Reader over a device path or an image file, always opened read-only.
class FileReadSeek : public readWriteInterface {
public:
    // `reporter`, when given, is shown "invalid handle ..." and the reason when Open fails.
    explicit FileReadSeek(Reporter* reporter = nullptr) : reporter_(reporter) {}

    // Opens `path`. An image with a rescue map beside it (`path`.map) has the areas the
    // map does not mark finished read as unreadable; rescueMap() names the map used, and
    // rescueMapError() why one beside the image was not.
    // A container image (EWF, VMDK, VHD/VHDX, QCOW) or a split raw image is read as the
    // medium it holds; a container that cannot be opened fails with the library's reason.
    bool Open(std::string path) override;
    // The format of the source and what it records (hashes, acquisition notes); "raw" for
    // a device or plain image.
    const ImageFacts& imageFacts() const { return image_ ? image_->facts() : rawFacts_; }
    const std::string& rescueMap() const { return rescueMap_; }
    const std::string& rescueMapError() const { return rescueMapError_; }
    // Uses the rescue map at `mapPath` besides (or instead of) the one found by Open.
    bool useRescueMap(const std::string& mapPath, std::string& error);
    uint64_t sizeBytes() const override {
        return image_ ? image_->sizeBytes() : device_.sizeBytes();
    }
    uint32_t sectorBytes() const override {
        return image_ ? kSectorSize : device_.logicalSectorBytes();
    }
    const std::string& path() const { return path_; }

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override;

private:
    platform::Device device_;
    std::unique_ptr<ImageSource> image_;
    ImageFacts rawFacts_;
    Reporter* reporter_;
    std::string path_;
    std::string rescueMap_;
    std::string rescueMapError_;
};

// Reader over bytes in memory: test builders and fuzz targets.
class MemoryReader : public readWriteInterface {
public:
    MemoryReader() = default;
    explicit MemoryReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool Open(std::string) override { return true; }
    uint64_t sizeBytes() const override { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace lazarine
