/*
 * Implements the read-only Device over a file descriptor, plus small process helpers. open()
 * admits only regular files and block devices and records their size and logical sector size;
 * readAt() then serves positioned reads until close() puts those fields back to their defaults.
 * readSmallFile builds on Device to load a whole regular file into a string, and errorText turns
 * the codes these calls leave in error() into text. catchInterrupts installs a handler that only
 * sets a flag, which interrupted() polls.
 */
#include "platform/device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace lazarine::platform {

Device::~Device() {
    close();
}

// The moved-from object is left with fd -1, so its destructor closes nothing; the other fields are
// copied, not reset.
Device::Device(Device&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      block_(other.block_),
      sectorBytes_(other.sectorBytes_),
      error_(other.error_) {}

Device& Device::operator=(Device&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor this object held before taking the other's, so it is not leaked.
        close();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        block_ = other.block_;
        sectorBytes_ = other.sectorBytes_;
        error_ = other.error_;
    }
    return *this;
}

bool Device::open(const std::string& path) {
    close();
    error_ = 0;
    // Non-blocking for the open alone: opening a FIFO for reading would otherwise wait
    // for a writer forever. Such sources are refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        ::close(fd);
        return false;
    }
    // A directory reports EISDIR; FIFOs, sockets and character devices such as terminals get
    // kNotDiskOrImage.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : kNotDiskOrImage;
        ::close(fd);
        return false;
    }
    // Clears O_NONBLOCK again now that the type is known, so later reads block as usual; a failed
    // F_GETFL leaves the flag set.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    block_ = S_ISBLK(st.st_mode);
    if (block_) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            error_ = errno;
            ::close(fd);
            return false;
        }
        size_ = bytes;
        // Only a power of two from 512 to 65536 is taken; a failed ioctl or any other value keeps
        // the 512 set by close(). For example 4096 passes (4096 & 4095 is 0), while 520 fails the
        // power-of-two test.
        int logical = 0;
        if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 65536 &&
            (logical & (logical - 1)) == 0) {
            sectorBytes_ = static_cast<uint32_t>(logical);
        }
    } else {
        size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    fd_ = fd;
    return true;
}

void Device::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // error_ is left alone here, so the reason for a failure can still be read after close();
    // open() clears it itself.
    size_ = 0;
    block_ = false;
    sectorBytes_ = 512;
}

// Returns fewer than count bytes with error_ still 0 only when pread reported the end; EINTR
// restarts the same pread without counting anything.
size_t Device::readAt(uint64_t offset, void* buffer, size_t count) {
    error_ = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        uint64_t at = offset + done;
        // off_t is signed, so an offset past INT64_MAX cannot reach pread; the check runs on every
        // pass because offset + done grows, and the bytes read so far are still returned.
        if (at > static_cast<uint64_t>(INT64_MAX)) {
            error_ = EINVAL;
            break;
        }
        // pread leaves the file position untouched, so reads at different offsets do not depend on
        // one another's order.
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            break;
        }
        if (n == 0)
            break;  // end of device
        done += static_cast<size_t>(n);
    }
    return done;
}

// Uses the same flags as Device::open so a FIFO does not block the attempt; nothing is read and
// the file type is not checked.
int readAccessError(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

std::filesystem::path executableFolder() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

// A block device is refused with EFBIG whatever its size. An empty file gives an empty string,
// since a read of 0 bytes returns 0, which equals the size.
std::optional<std::string> readSmallFile(const std::string& path, uint64_t maxBytes, int& error) {
    Device file;
    if (!file.open(path)) {
        error = file.error();
        return std::nullopt;
    }
    if (file.isBlockDevice() || file.sizeBytes() > maxBytes) {
        error = EFBIG;
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(file.sizeBytes()), '\0');
    // A short read with error() 0 means the end came early (the file shrank), which is reported as
    // EIO.
    if (file.readAt(0, text.data(), text.size()) != text.size()) {
        error = file.error() != 0 ? file.error() : EIO;
        return std::nullopt;
    }
    error = 0;
    return text;
}

std::string errorText(int code) {
    // 0 is what readAt leaves in error() when it stopped at the end, hence this text.
    if (code == 0)
        return "end of device reached";
    if (code == kNotDiskOrImage)
        return "neither a block device nor a regular file";
    char buffer[256];
    // GNU strerror_r returns the message pointer, which may not be `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text;
}

namespace {
// Written only by the handler and read by interrupted(); a volatile sig_atomic_t is the type a
// handler may store to. It is never cleared, so once set, interrupted() stays true.
volatile sig_atomic_t gInterrupted = 0;
extern "C" void noteInterrupt(int) {
    gInterrupted = 1;
}
}  // namespace

// Both signals share one handler and one flag, so interrupted() cannot tell which arrived; calling
// this again installs the handler anew after SA_RESETHAND has removed it.
void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second signal takes its usual course
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() {
    return gInterrupted != 0;
}

}  // namespace lazarine::platform
