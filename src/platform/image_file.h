#pragma once
// The image file a rescue copy fills in pass by pass, written at any offset, and the map
// beside it, replaced whole so that an interrupted copy always leaves a complete map.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lazarine::platform {

class ImageFile {
public:
    // Opens `path` for writing: created when it is not there; an existing one is written
    // into only with `resume` (a copy taken up again), else refused. Never follows a
    // symbolic link. Nullopt with `error` set on failure.
    static std::optional<ImageFile> open(const std::string& path, bool resume, std::string& error);
    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&&) = delete;
    ~ImageFile();

    bool writeAt(uint64_t offset, const void* data, size_t count);
    // Makes the file at least `bytes` long (what was not copied reads as zeros).
    bool extendTo(uint64_t bytes);
    // Makes the file at most `bytes` long.
    bool cutTo(uint64_t bytes);
    // The file's length now, or nullopt when it cannot be asked.
    std::optional<uint64_t> sizeBytes() const;
    bool close();
    const std::string& error() const { return error_; }

private:
    explicit ImageFile(int fd) : fd_(fd) {}
    bool fail(int errorNumber);
    int fd_ = -1;
    std::string error_;
};

// Writes `text` to `path` through a temporary file beside it and a rename.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace lazarine::platform
