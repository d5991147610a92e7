/*
 * Writes the rescue image through one descriptor with positioned writes and resizes it with
 * ftruncate, and writes the map through a temporary file and a rename. Each ImageFile method that
 * fails stores the errno text through fail() and returns false, so callers test the bool and then
 * read error(). close() syncs before closing so that a late write-back failure is reported; the
 * destructor closes without syncing or reporting.
 */
#include "platform/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/device.h"

namespace lazarine::platform {

std::optional<ImageFile> ImageFile::open(const std::string& path, bool resume, std::string& error) {
    // Without resume, O_EXCL makes an existing file fail with EEXIST, which gets the hint below;
    // O_NOFOLLOW makes a link at `path` fail. There is no O_TRUNC, so a resumed copy keeps what
    // earlier passes wrote.
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (resume ? 0 : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = path + ": " +
                (errno == EEXIST ? "already exists (give its map to resume the copy)"
                                 : errorText(errno));
        return std::nullopt;
    }
    struct stat st {};
    // Refuses anything but a regular file, which with resume could otherwise be an existing device
    // node.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    return ImageFile(fd);
}

ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

ImageFile::~ImageFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Always returns false, so callers can write `return fail(errno)` or `ok || fail(errno)`; unlike
// OutputFile::fail it replaces any earlier message.
bool ImageFile::fail(int errorNumber) {
    error_ = errorText(errorNumber);
    return false;
}

// Loops over partial writes, advancing offset and pointer by what pwrite took; a write of 0 bytes
// is taken as ENOSPC so the loop cannot spin.
bool ImageFile::writeAt(uint64_t offset, const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            return fail(ENOSPC);
        p += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Only grows: a file already at least `bytes` long is left as it is; growing by ftruncate leaves a
// hole.
bool ImageFile::extendTo(uint64_t bytes) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail(errno);
    if (static_cast<uint64_t>(st.st_size) >= bytes)
        return true;
    return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0 || fail(errno);
}

// Only shrinks: a file already at most `bytes` long is left as it is.
bool ImageFile::cutTo(uint64_t bytes) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return fail(errno);
    if (static_cast<uint64_t>(st.st_size) <= bytes)
        return true;
    return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0 || fail(errno);
}

std::optional<uint64_t> ImageFile::sizeBytes() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// A second call returns true. fd_ is set to -1 before the close result is known, so the destructor
// never closes it again; both steps always run, and when both fail error_ holds the close error.
bool ImageFile::close() {
    if (fd_ < 0)
        return true;
    const bool synced = ::fsync(fd_) == 0 || fail(errno);
    const bool closed = ::close(std::exchange(fd_, -1)) == 0 || fail(errno);
    return synced && closed;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    // The temporary sits beside the file so the rename stays in one file system and swaps the map
    // in one step; O_TRUNC clears whatever an earlier .new still held.
    const std::string temporary = path + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = temporary + ": " + errorText(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = temporary + ": " + errorText(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The rename runs only after the data is synced and closed, so the old map stays in place
    // until the new one is whole on disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + errorText(errno);
        return false;
    }
    return true;
}

}  // namespace lazarine::platform
