#pragma once
// Read-only access to a block device or an image file. Nothing here ever opens for writing.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lazarine::platform {

class Device {
public:
    Device() = default;
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;

    // Opens `path` read-only. On failure returns false and error() holds errno, or
    // kNotDiskOrImage for a source that is neither a block device nor a regular file
    // (a FIFO, a socket, a terminal), which is refused without waiting on it.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Size in bytes: BLKGETSIZE64 for block devices, the length for regular files.
    uint64_t sizeBytes() const { return size_; }
    bool isBlockDevice() const { return block_; }
    // The unit in which the device reads and fails: BLKSSZGET for block devices (512 or
    // 4096), 512 for files.
    uint32_t logicalSectorBytes() const { return sectorBytes_; }

    // Reads up to `count` bytes at `offset`, retrying short and interrupted reads until
    // `count` bytes arrived, the end was reached or an error occurred. Returns the number
    // of bytes read; error() is set when it is less than count because of an error
    // (0 when the end of the device was reached).
    size_t readAt(uint64_t offset, void* buffer, size_t count);

    int error() const { return error_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    bool block_ = false;
    uint32_t sectorBytes_ = 512;
    int error_ = 0;
};

// The error of a source that is neither a block device nor a regular file. No read of a
// disk or image gives it otherwise.
inline constexpr int kNotDiskOrImage = ENOTBLK;

// The system's text for an errno value (and ours for kNotDiskOrImage).
std::string errorText(int code);

// The content of a small text file (a rescue map beside an image), or nullopt with `error`
// set (ENOENT when there is none, EFBIG when it holds more than `maxBytes`).
std::optional<std::string> readSmallFile(const std::string& path, uint64_t maxBytes, int& error);

// 0 when `path` can be opened for reading, else the errno of the attempt (EACCES when the
// user lacks the permission). Opens read-only and closes again at once.
int readAccessError(const std::string& path);

// True when this process runs as root (its effective user).
bool runningAsRoot();

// From the first call on, Ctrl-C (SIGINT) and SIGTERM no longer end the process at once:
// they are noted, and interrupted() says so, so that a long job can stop cleanly and keep
// what it did. A second signal ends the process as before.
void catchInterrupts();
bool interrupted();

// The folder of the running program; empty when the system does not say.
std::filesystem::path executableFolder();

}  // namespace lazarine::platform
