#pragma once
// Files and folders written to the output folder. An OutputFolder holds an open directory
// and makes everything below it relative to that descriptor: folders are opened without
// following symbolic links and files are only ever created new, so neither a link placed
// in the output tree nor a file from an earlier recovery can be written through.
// Creation time cannot be set on Linux file systems; access and modification times are
// set with nanosecond precision.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lazarine::platform {

struct FileTime {
    int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
    uint32_t nanoseconds = 0;
};

class OutputFile {
public:
    OutputFile() = default;
    // Takes over an open, writable descriptor.
    explicit OutputFile(int fd) : fd_(fd) {}
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the file the user named at `path` for appending, creating it when missing
    // (a signature file the editor adds records to). Recovered files never come here:
    // they are created new through an OutputFolder.
    bool appendTo(const std::filesystem::path& path);
    // All of `count` bytes, or false with error(): a short write (a full disk) fails.
    bool write(const void* data, size_t count);
    // Writes `count` zero bytes.
    bool writeZeros(uint64_t count);
    // Moves on by `count` bytes without writing, so that the range reads as zeros and
    // takes no disk space on file systems with sparse files (a sparse run, a unit of
    // compressed data that is all zeros).
    bool skip(uint64_t count);
    // Sets the access and modification times; a missing time keeps the current one.
    // Call it after the last write or skip: writing changes the modification time.
    bool setTimes(std::optional<FileTime> accessed, std::optional<FileTime> modified);
    // Gives a file that ends in a skipped range its full length, then closes it. An error
    // the file system reports only now (a full disk, an I/O error) makes it false.
    bool close();
    bool isOpen() const { return fd_ >= 0; }
    // The first failure, as one sentence ("No space left on device").
    const std::string& error() const { return error_; }

private:
    bool fail(int errorNumber);
    bool extendOverTrailingSkip();

    int fd_ = -1;
    bool endsInSkip_ = false;
    std::string error_;
};

class OutputFolder {
public:
    ~OutputFolder();
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the folder the user chose, creating it and missing parents. Symbolic links in
    // `top` itself are followed: the user named that path.
    static std::optional<OutputFolder> open(const std::filesystem::path& top, std::string& error);

    // The folder `name` inside this one, created if missing. An existing real folder is
    // reused, so a second recovery merges into the first one's folders. When `name` is a
    // symbolic link or not a folder it is left alone and the next free "name (2)",
    // "name (3)" ... is used instead; `usedName` tells which.
    std::optional<OutputFolder> subfolder(const std::string& name, std::string& usedName,
                                          std::string& error);

    // A new file `name` in this folder. When the name is taken (by this recovery, an earlier
    // one, or a symbolic link), "name (2).ext", "name (3).ext" ... are tried; a name that
    // starts with its only dot (".bashrc") gets the number at the end. Names are cut to 255
    // bytes on a UTF-8 character boundary, keeping the extension. `createdName` tells the
    // name used.
    std::optional<OutputFile> createUnique(const std::string& name, std::string& createdName,
                                           std::string& error);

    // The file `name` in this folder opened for appending, created when missing: a log the
    // recoveries into this folder add to. A symbolic link there is refused, not followed.
    std::optional<OutputFile> appendFile(const std::string& name, std::string& error);

    // Removes the file `name` (what a failed save left); a symbolic link itself is removed,
    // never its target.
    bool removeFile(const std::string& name);
    // Sets the times of the entry `name` without following a symbolic link.
    bool setTimes(const std::string& name, std::optional<FileTime> accessed,
                  std::optional<FileTime> modified);

    // Bytes an unprivileged user may still write on this folder's file system, when the file
    // system tells.
    std::optional<uint64_t> freeBytes() const;
    // The device number of the file system this folder is on.
    dev_t device() const { return device_; }

private:
    OutputFolder(int fd, dev_t device) : fd_(fd), device_(device) {}

    int fd_ = -1;
    dev_t device_ = 0;
};

// Whether saving into `outputFolder` would write to the device being recovered: true when
// `sourceDevicePath` is a block device and the output folder (or, when it does not exist
// yet, its nearest existing parent) is on that device, one of its partitions, or a device
// built on them (device-mapper, LVM, software RAID). `why` then holds the sentence to show.
// An image file is never the same data as the output folder, and neither is the file
// behind a loop device: only device numbers are compared. `sysfsRoot` is for tests.
bool outputIsOnDevice(const std::filesystem::path& outputFolder,
                      const std::string& sourceDevicePath, std::string& why,
                      const std::filesystem::path& sysfsRoot = "/sys");

// Sets the last access and last modification times of `path`; a missing time keeps the
// file's current one. False on failure.
bool setFileTimes(const std::filesystem::path& path, std::optional<FileTime> accessed,
                  std::optional<FileTime> modified);

// Creates `path` as a folder if it does not exist yet.
bool makeFolder(const std::filesystem::path& path);

// The user's temporary-files folder ($TMPDIR, else /tmp).
std::filesystem::path tempFolder();

// Creates a new folder only this user can enter, below the temporary-files folder, named
// from `prefix` and a random suffix. Empty on failure.
std::filesystem::path makePrivateTempFolder(const std::string& prefix);

}  // namespace lazarine::platform
