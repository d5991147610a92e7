#include "disk/reader.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "core/job_control.h"
#include "disk/rescue_map.h"

namespace lazarine {

namespace {
constexpr const char* kPastEnd = "the read went past the end of the device";
}

void readWriteInterface::setError(int code, std::string text) {
    lastError_ = code;
    lastErrorText_ = std::move(text);
}

void readWriteInterface::clearError() {
    lastError_ = 0;
    lastErrorText_.clear();
}

bool readWriteInterface::Seek(int64_t offset, uint32_t moveMethod) {
    int64_t origin = 0;
    switch (moveMethod) {
        case 0:
            origin = 0;
            break;
        case 1:
            origin = position_;
            break;
        case 2:
            origin = static_cast<int64_t>(
                std::min<uint64_t>(sizeBytes(), std::numeric_limits<int64_t>::max()));
            break;
        default:
            setError(EINVAL, "invalid seek method");
            return false;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(origin, offset, &target) ||
        __builtin_add_overflow(target, baseOffset, &target) || target < 0) {
        setError(EINVAL, "seek to an offset outside the device");
        return false;
    }
    position_ = target;
    return true;
}

bool readWriteInterface::Read(void* buffer, uint32_t count) {
    clearError();
    size_t got = position_ < 0 ? 0
                               : readCore(static_cast<uint64_t>(position_),
                                          static_cast<uint8_t*>(buffer), count, nullptr, true);
    if (got > 0 && got < count) {
        std::memset(static_cast<unsigned char*>(buffer) + got, 0, count - got);
    }
    position_ += static_cast<int64_t>(got);
    if (got < count && lastError_ == 0)
        setError(EIO, kPastEnd);
    return got >= count;
}

size_t readWriteInterface::ReadAbsolute(uint64_t offset, void* buffer, size_t count) {
    clearError();
    size_t got = readCore(offset, static_cast<uint8_t*>(buffer), count, nullptr, true);
    if (got < count && lastError_ == 0)
        setError(EIO, kPastEnd);
    return got;
}

size_t readWriteInterface::ReadAt(int64_t offset, void* buffer, size_t count) {
    clearError();
    int64_t at = 0;
    if (__builtin_add_overflow(offset, baseOffset, &at) || at < 0) {
        setError(EINVAL, "read at an offset outside the device");
        return 0;
    }
    size_t got =
        readCore(static_cast<uint64_t>(at), static_cast<uint8_t*>(buffer), count, nullptr, true);
    if (got < count && lastError_ == 0)
        setError(EIO, kPastEnd);
    return got;
}

size_t readWriteInterface::ReadAround(uint64_t offset, void* buffer, size_t count,
                                      std::vector<ByteRange>* unreadable) {
    clearError();
    size_t got = readCore(offset, static_cast<uint8_t*>(buffer), count, unreadable, false);
    if (got < count && lastError_ == 0)
        setError(EIO, kPastEnd);
    return got;
}

std::optional<size_t> readWriteInterface::readSector(uint64_t sector, uint8_t* into,
                                                     unsigned tried) {
    const uint64_t bytes = sectorBytes();
    for (unsigned attempt = tried; attempt <= retries_; ++attempt) {
        clearError();
        size_t got = readRaw(sector * bytes, into, bytes);
        // A short read without an error is the device's end, not a failure.
        if (got == bytes || lastError_ == 0)
            return got;
    }
    return std::nullopt;
}

void readWriteInterface::markUnreadable(const ByteRange& range) {
    if (range.length == 0)
        return;
    const uint64_t bytes = sectorBytes();
    const uint64_t last =
        range.length - 1 > UINT64_MAX - range.offset ? UINT64_MAX : range.offset + range.length - 1;
    bad_.add(range.offset / bytes, last / bytes + 1);
}

void readWriteInterface::noteFailedSector(uint64_t sector) {
    failRun_ = sector == failRunEnd_ ? failRun_ + 1 : 1;
    uint64_t end = sector + 1;
    if (failRun_ >= kSkipAfterSectors) {
        // A dead zone: step over as many sectors as have failed so far (so the steps
        // double), at most kMaxSkipSectors, and never past the device's end.
        const uint64_t total = sizeBytes() / sectorBytes();
        const uint64_t step = std::min(failRun_, kMaxSkipSectors);
        end = total > end ? std::min(end + step, total) : end;
        failRun_ += end - sector - 1;
    }
    failRunEnd_ = end;
    bad_.add(sector, end);
}

size_t readWriteInterface::readCore(uint64_t offset, uint8_t* buffer, size_t count,
                                    std::vector<ByteRange>* unreadable, bool stopAtUnreadable) {
    const uint64_t sectorSize = sectorBytes();
    auto noteUnreadable = [unreadable](uint64_t at, uint64_t length) {
        if (unreadable == nullptr)
            return;
        if (!unreadable->empty() && unreadable->back().offset + unreadable->back().length == at) {
            unreadable->back().length += length;
        } else {
            unreadable->push_back({at, length});
        }
    };
    size_t done = 0;
    bool lost = false;
    // After a failed read the sectors are read one at a time, until one is read again.
    bool perSector = false;
    unsigned tried = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at < offset)
            break;  // wrapped past the last byte
        uint64_t want = count - done;
        if (!bad_.empty()) {
            if (auto known = bad_.firstFrom(at / sectorSize)) {
                const uint64_t badStart = known->first * sectorSize;
                if (badStart <= at) {
                    // Known to be unreadable: the device is not asked again.
                    setError(EIO, platform::errorText(EIO));
                    if (stopAtUnreadable)
                        break;
                    const uint64_t badEnd = known->second * sectorSize;
                    uint64_t n = std::min(want, badEnd - at);
                    if (sizeBytes() != 0)
                        n = std::min(n, sizeBytes() > at ? sizeBytes() - at : 0);
                    if (n == 0)
                        break;
                    std::memset(buffer + done, 0, n);
                    noteUnreadable(at, n);
                    lost = true;
                    done += n;
                    continue;
                }
                want = std::min(want, badStart - at);
            }
        }
        if (!perSector) {
            clearError();
            const size_t got = readRaw(at, buffer + done, want);
            done += got;
            if (got == want)
                continue;
            if (lastError_ == 0)
                break;  // the device ends here
            perSector = true;
            tried = 1;  // the bulk read tried the sector it stopped in
            continue;
        }
        const uint64_t sector = (offset + done) / sectorSize;
        const uint64_t inSector = (offset + done) - sector * sectorSize;
        const uint64_t n = std::min<uint64_t>(sectorSize - inSector, want);
        sectorBuffer_.resize(sectorSize);
        std::optional<size_t> got = readSector(sector, sectorBuffer_.data(), tried);
        tried = 0;
        if (got) {
            const uint64_t usable = *got > inSector ? std::min<uint64_t>(*got - inSector, n) : 0;
            std::memcpy(buffer + done, sectorBuffer_.data() + inSector, usable);
            done += usable;
            failRun_ = 0;
            perSector = false;
            if (usable < n)
                break;  // the device ends inside this sector
            continue;
        }
        noteFailedSector(sector);
        if (stopAtUnreadable)
            break;
        std::memset(buffer + done, 0, n);
        noteUnreadable(offset + done, n);
        lost = true;
        done += n;
    }
    // A read that ends well after a sector it read on retry reports no error.
    if (done == count && !lost)
        clearError();
    return done;
}

void readWriteInterface::forgetUnreadable() {
    bad_ = SectorRanges();
    failRun_ = 0;
    failRunEnd_ = UINT64_MAX;
}

bool FileReadSeek::Open(std::string path) {
    clearError();
    forgetUnreadable();
    rescueMap_.clear();
    rescueMapError_.clear();
    path_ = path;
    image_.reset();
    rawFacts_ = ImageFacts{};
    rawFacts_.format = "raw";
    rawFacts_.segments = {path};
    if (!device_.open(path)) {
        int code = device_.error();
        std::string reason = platform::errorText(code);
        setError(code, reason);
        if (reporter_)
            reporter_->message("invalid handle ...\n" + reason);
        return false;
    }
    std::string formatError;
    image_ = openImageFormat(device_, path, formatError);
    if (!formatError.empty()) {
        device_.close();
        setError(EIO, formatError);
        if (reporter_)
            reporter_->message("invalid handle ...\n" + formatError);
        return false;
    }
    // A damaged image is named once, where it is chosen (the CLI's target, the drive
    // page), not at every page that opens it again.
    if (image_)
        return true;
    // An image copied by a rescue tool keeps its map beside it.
    if (!device_.isBlockDevice() && platform::readAccessError(path + ".map") != ENOENT) {
        if (!useRescueMap(path + ".map", rescueMapError_))
            clearError();
    }
    return true;
}

bool FileReadSeek::useRescueMap(const std::string& mapPath, std::string& error) {
    if (!applyRescueMap(*this, mapPath, error))
        return false;
    rescueMap_ = mapPath;
    return true;
}

size_t FileReadSeek::readRaw(uint64_t offset, void* buffer, size_t count) {
    if (image_) {
        int error = 0;
        size_t got = image_->readAt(offset, buffer, count, error);
        if (got < count && error != 0)
            setError(error, platform::errorText(error));
        return got;
    }
    size_t got = device_.readAt(offset, buffer, count);
    if (got < count && device_.error() != 0) {
        setError(device_.error(), platform::errorText(device_.error()));
    }
    return got;
}

size_t MemoryReader::readRaw(uint64_t offset, void* buffer, size_t count) {
    // A read of nothing may come with a null buffer (the data of an empty vector), which
    // memcpy must not be given.
    if (count == 0 || offset >= bytes_.size())
        return 0;
    size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
}

}  // namespace lazarine
