/*
 * Creates recovered files and folders relative to an open directory descriptor, so names are
 * resolved inside the output folder and a symbolic link at the name is refused rather than
 * followed. OutputFolder hands out OutputFile objects through createUnique and appendFile, and
 * nested OutputFolder objects through subfolder, trying "name", "name (2)", "name (3)" and so on
 * where a name is taken. OutputFile writes in sequence and can skip forward with lseek to leave
 * holes; it remembers ending on a skip and truncates to the current offset before setting times or
 * closing. outputIsOnDevice compares the output folder's file system with the source device and
 * the devices built on it.
 */
#include "platform/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/block_devices.h"

namespace lazarine::platform {

namespace {

// Linux allows 255 bytes per path component.
constexpr size_t kMaxNameBytes = 255;
// Enough for any real clash of names; it only bounds the work when a folder is flooded.
constexpr unsigned kMaxNameTries = 10000;

// An absent time becomes UTIME_OMIT, so futimens and utimensat leave that time unchanged and
// ignore tv_sec. Nanoseconds are taken modulo one billion so the call does not fail with EINVAL:
// 1500000000 gives 500000000, and the extra second is dropped, not carried.
void toTimespecs(std::optional<FileTime> accessed, std::optional<FileTime> modified,
                 timespec (&times)[2]) {
    auto fill = [](timespec& ts, const std::optional<FileTime>& t) {
        if (t) {
            ts.tv_sec = static_cast<time_t>(t->seconds);
            ts.tv_nsec = static_cast<long>(t->nanoseconds % 1000000000u);
        } else {
            ts.tv_sec = 0;
            ts.tv_nsec = UTIME_OMIT;
        }
    };
    fill(times[0], accessed);
    fill(times[1], modified);
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Starts at the first dropped byte and steps back over continuation bytes (10xxxxxx) until it
    // stands on a lead byte, then keeps everything before it. With "aé" (61 C3 A9) and limit 2,
    // text[2] is A9, a continuation byte, so end moves to 1, where C3 is a lead byte, and the
    // result is "a".
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The `n`th name tried for `name`: the name itself, then "stem (n).ext". A dot at the start
// (".bashrc") begins a hidden name, not an extension.
std::string candidateName(const std::string& name, unsigned n) {
    // For example candidateName("photo.jpg", 3) gives stem "photo", extension ".jpg" and suffix "
    // (3)", so "photo (3).jpg"; n of 1 keeps the name as it is when it fits. ".bashrc" has its dot
    // at 0, so it stays whole: ".bashrc (2)".
    std::string suffix = n > 1 ? " (" + std::to_string(n) + ")" : "";
    size_t dot = name.rfind('.');
    std::string stem = name;
    std::string extension;
    if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // room is what 255 bytes leave after the suffix; the stem is cut so stem, suffix and extension
    // together fit. An extension that would leave the stem no bytes is treated as part of the
    // stem, and the whole name is cut instead.
    const size_t room = kMaxNameBytes - suffix.size();
    if (extension.size() >= room) {  // an "extension" that leaves no room for the stem
        stem = name;
        extension.clear();
    }
    return cutUtf8(stem, room - extension.size()) + suffix + extension;
}

// One component inside the folder: a '/' would reach into other folders (through links).
bool isPlainName(const std::string& name) {
    // The two-character set holds '/' and a NUL: a NUL would silently end the name passed to the
    // system through c_str().
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string failure(const char* what, const std::string& name, int errorNumber) {
    return std::string("Cannot ") + what + " \"" + name +
           "\" in the output folder: " + std::strerror(errorNumber);
}

// The file system of `path`, or of its nearest existing parent when it is not made yet.
std::optional<dev_t> deviceOfNearestExisting(const std::filesystem::path& path) {
    // Made absolute so the walk up by parent_path ends at "/", where has_relative_path() is false.
    // With only /a existing, "/a/b/c" steps up twice and returns the device of /a; any error other
    // than ENOENT or ENOTDIR gives nullopt.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return std::nullopt;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            return st.st_dev;
        if ((errno != ENOENT && errno != ENOTDIR) || !p.has_relative_path())
            return std::nullopt;
        p = p.parent_path();
    }
}

}  // namespace

// --- OutputFile ---

OutputFile::~OutputFile() {
    close();
}

// The moved-from object's fd and skip flag are cleared, so its destructor's close() does nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      endsInSkip_(std::exchange(other.endsInSkip_, false)),
      error_(std::move(other.error_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        endsInSkip_ = std::exchange(other.endsInSkip_, false);
        error_ = std::move(other.error_);
    }
    return *this;
}

// Keeps the first message, so a later failure such as a close after a failed write does not
// replace the reason.
bool OutputFile::fail(int errorNumber) {
    if (error_.empty())
        error_ = std::strerror(errorNumber);
    return false;
}

bool OutputFile::appendTo(const std::filesystem::path& path) {
    close();
    error_.clear();
    // Opens by path, not relative to an OutputFolder; existing content is kept and O_APPEND puts
    // every write at the end.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    return fd_ >= 0 || fail(errno);
}

bool OutputFile::write(const void* data, size_t count) {
    if (fd_ < 0)
        return fail(EBADF);
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            return fail(ENOSPC);  // a file that takes no more bytes is on a full disk
        p += n;
        count -= static_cast<size_t>(n);
        // Any byte written means the file no longer ends on a skip.
        endsInSkip_ = false;
    }
    return true;
}

bool OutputFile::writeZeros(uint64_t count) {
    // One shared 64 KiB buffer of zeros; a count of 100000 is written as 65536 bytes and then
    // 34464.
    static const std::vector<uint8_t> zeros(1 << 16, 0);
    while (count > 0) {
        size_t n = count < zeros.size() ? static_cast<size_t>(count) : zeros.size();
        if (!write(zeros.data(), n))
            return false;
        count -= n;
    }
    return true;
}

// Moves the offset forward with lseek, which leaves a hole; a count of 0 returns at once without
// touching endsInSkip_, and a count beyond INT64_MAX cannot be an off_t, hence EFBIG.
bool OutputFile::skip(uint64_t count) {
    if (fd_ < 0)
        return fail(EBADF);
    if (count == 0)
        return true;
    if (count > static_cast<uint64_t>(INT64_MAX))
        return fail(EFBIG);
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0)
        return fail(errno);
    endsInSkip_ = true;
    return true;
}

// Seeking past the end does not make the file longer; only a write or a truncate does.
bool OutputFile::extendOverTrailingSkip() {
    if (!endsInSkip_)
        return true;
    // Truncates to the current offset: after writing 4096 bytes and skipping 8192, the offset is
    // 12288, and the file becomes 12288 bytes long with its last 8192 bytes a hole.
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd_, end) != 0)
        return fail(errno);
    endsInSkip_ = false;
    return true;
}

bool OutputFile::setTimes(std::optional<FileTime> accessed, std::optional<FileTime> modified) {
    if (fd_ < 0)
        return fail(EBADF);
    // The truncate at close would otherwise move the modification time to now.
    if (!extendOverTrailingSkip())
        return false;
    timespec times[2];
    toTimespecs(accessed, modified, times);
    return ::futimens(fd_, times) == 0 || fail(errno);
}

bool OutputFile::close() {
    if (fd_ < 0)
        return true;
    // A failed truncate makes the result false even when close succeeds; fail() keeps its message
    // over a later close error.
    bool ok = extendOverTrailingSkip();
    // Network and some FUSE file systems report a failed write-back only here.
    if (::close(std::exchange(fd_, -1)) != 0)
        ok = fail(errno);
    endsInSkip_ = false;
    return ok;
}

// --- OutputFolder ---

OutputFolder::~OutputFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

// device_ is copied; only the descriptor is taken from the other object, so only this one closes
// it.
OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
    }
    return *this;
}

// create_directories errors are only kept in `made`; an existing folder opens normally, and the
// error is used only when the open then fails with ENOENT. device_ records the folder's file
// system from st_dev.
std::optional<OutputFolder> OutputFolder::open(const std::filesystem::path& top,
                                               std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(top, made);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        int errorNumber = errno;
        if (fd >= 0)
            ::close(fd);
        // A folder that could not be made explains a missing one better than ENOENT.
        error = "Cannot open the output folder \"" + top.string() + "\": " +
                (made && errorNumber == ENOENT ? made.message() : std::strerror(errorNumber));
        return std::nullopt;
    }
    return OutputFolder(fd, st.st_dev);
}

std::optional<OutputFolder> OutputFolder::subfolder(const std::string& name, std::string& usedName,
                                                    std::string& error) {
    if (!isPlainName(name)) {
        error = failure("create the folder", name, EINVAL);
        return std::nullopt;
    }
    for (unsigned n = 1; n <= kMaxNameTries; ++n) {
        std::string candidate = candidateName(name, n);
        // EEXIST is accepted, so an existing directory under the candidate name is opened and
        // reused rather than numbered; only a link or a non-directory under the name moves on to
        // the next number.
        if (::mkdirat(fd_, candidate.c_str(), 0755) != 0 && errno != EEXIST) {
            error = failure("create the folder", candidate, errno);
            return std::nullopt;
        }
        int fd = ::openat(fd_, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            usedName = candidate;
            return OutputFolder(fd, st.st_dev);
        }
        // errno is read before close() could change it; with fd open it is the fstat error.
        int errorNumber = errno;
        if (fd >= 0)
            ::close(fd);
        // A symbolic link (ELOOP) or a file (ENOTDIR) holds the name: take the next one.
        if (fd >= 0 || (errorNumber != ELOOP && errorNumber != ENOTDIR)) {
            error = failure("open the folder", candidate, errorNumber);
            return std::nullopt;
        }
    }
    // Reached only after every one of kMaxNameTries names was held by a link or a file.
    error = failure("create the folder", name, EEXIST);
    return std::nullopt;
}

std::optional<OutputFile> OutputFolder::createUnique(const std::string& name,
                                                     std::string& createdName, std::string& error) {
    if (!isPlainName(name)) {
        error = failure("create the file", name, EINVAL);
        return std::nullopt;
    }
    // Unlike subfolder, any existing entry under a candidate moves on to the next number, so no
    // existing file is written into.
    for (unsigned n = 1; n <= kMaxNameTries; ++n) {
        std::string candidate = candidateName(name, n);
        // O_EXCL also refuses a symbolic link, dangling or not, so its target is never
        // opened; O_NOFOLLOW says the same for readers.
        int fd = ::openat(fd_, candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            createdName = candidate;
            return std::optional<OutputFile>(std::in_place, fd);
        }
        if (errno != EEXIST) {
            error = failure("create the file", candidate, errno);
            return std::nullopt;
        }
    }
    error = failure("create the file", name, EEXIST);
    return std::nullopt;
}

std::optional<OutputFile> OutputFolder::appendFile(const std::string& name, std::string& error) {
    if (!isPlainName(name)) {
        error = failure("open the file", name, EINVAL);
        return std::nullopt;
    }
    int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failure("open the file", name, errno);
        return std::nullopt;
    }
    return std::optional<OutputFile>(std::in_place, fd);
}

bool OutputFolder::removeFile(const std::string& name) {
    // unlinkat with flags 0 removes a file or a link itself, not a directory; a name that is not
    // plain gives false without a system call.
    return isPlainName(name) && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool OutputFolder::setTimes(const std::string& name, std::optional<FileTime> accessed,
                            std::optional<FileTime> modified) {
    if (!isPlainName(name))
        return false;
    timespec times[2];
    toTimespecs(accessed, modified, times);
    // AT_SYMLINK_NOFOLLOW changes the times of a link itself, not of its target.
    return ::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<uint64_t> OutputFolder::freeBytes() const {
    struct statvfs vfs {};
    if (::fstatvfs(fd_, &vfs) != 0)
        return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; the product
    // saturates at UINT64_MAX instead of wrapping, and a block size of 0 gives 0.
    uint64_t blocks = vfs.f_bavail;
    uint64_t blockBytes = vfs.f_frsize;
    if (blockBytes != 0 && blocks > UINT64_MAX / blockBytes)
        return UINT64_MAX;
    return blocks * blockBytes;
}

// --- The device being recovered ---

bool outputIsOnDevice(const std::filesystem::path& outputFolder,
                      const std::string& sourceDevicePath, std::string& why,
                      const std::filesystem::path& sysfsRoot) {
    struct stat source {};
    // Only a block device source is checked: an image file, or a path that cannot be stat'ed,
    // gives false. `why` is set only when the result is true.
    if (::stat(sourceDevicePath.c_str(), &source) != 0 || !S_ISBLK(source.st_mode))
        return false;
    // The nearest existing parent stands in for a folder not made yet, since that is the file
    // system it would be made on.
    std::optional<dev_t> output = deviceOfNearestExisting(outputFolder);
    if (!output)
        return false;
    // st_rdev is the number of the source device itself; the output's st_dev is looked up among
    // it, its partitions and what is built on them, so a folder on a partition or LVM volume of
    // the source counts.
    std::vector<dev_t> devices = devicesBuiltOn(source.st_rdev, sysfsRoot);
    if (std::find(devices.begin(), devices.end(), *output) == devices.end())
        return false;
    why = "The output folder is on " + sourceDevicePath +
          ", the device being recovered, so saving there could overwrite the deleted files.";
    return true;
}

// --- Path-based helpers ---

bool setFileTimes(const std::filesystem::path& path, std::optional<FileTime> accessed,
                  std::optional<FileTime> modified) {
    timespec times[2];
    toTimespecs(accessed, modified, times);
    // Flags 0 follow a symbolic link and set the target's times, unlike OutputFolder::setTimes.
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool makeFolder(const std::filesystem::path& path) {
    // True when the folder was made or a directory is already there; stat follows links, so a link
    // to a directory counts, while a file under the name gives false.
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::filesystem::path tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // TMPDIR is not checked for being a directory, unlike XDG_RUNTIME_DIR in
    // InstanceLock::runtimeFolder.
    if (dir != nullptr && *dir != '\0')
        return dir;
    return "/tmp";
}

std::filesystem::path makePrivateTempFolder(const std::string& prefix) {
    std::string pattern = (tempFolder() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place and makes the folder readable only by its
    // owner; an empty path means it failed.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

}  // namespace lazarine::platform
