#pragma once
// The bytes behind a source path: a device or a plain image read as they are, a raw image
// split into numbered segments, or a container format (EWF, VMDK, VHD/VHDX, QCOW) whose
// library presents the medium it holds. The format is chosen by the file's content; split
// raw, which has none of its own, by a first segment with a second one beside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device.h"

namespace lazarine {

// What an image file records about the medium it holds, for reports and the drive page.
struct ImageFacts {
    std::string format;                 // "raw", "split raw", "EWF", "VMDK", "VHD", "VHDX", "QCOW"
    std::vector<std::string> segments;  // the files that make up the image, in order
    // Hashes of the whole medium as recorded at acquisition: ("MD5", lower-case hex).
    std::vector<std::pair<std::string, std::string>> hashes;
    // Acquisition notes: ("Examiner", "..."), ("Case number", "..."), in a fixed order.
    std::vector<std::pair<std::string, std::string>> notes;
    // One sentence when the image opened but is damaged or cut short: what it still holds
    // is read, and the rest is reported unreadable.
    std::string damage;
};

class ImageSource {
public:
    virtual ~ImageSource() = default;
    // Reads up to `count` bytes of the medium at `offset`. Returns the bytes read; less
    // than `count` with `error` set (an errno value) when a read failed, with `error` 0
    // when the medium ended.
    virtual size_t readAt(uint64_t offset, void* buffer, size_t count, int& error) = 0;
    // The medium's size as the format records it.
    virtual uint64_t sizeBytes() const = 0;
    const ImageFacts& facts() const { return facts_; }

protected:
    ImageFacts facts_;
};

// The container or split image at `path`, whose first bytes and last sector `device`
// (already opened on `path`) gives. Nullptr with `error` empty when the file is a plain
// raw image, to be read through `device`; nullptr with `error` set, one sentence, when
// it is an image of a known format that cannot be opened.
std::unique_ptr<ImageSource> openImageFormat(platform::Device& device, const std::string& path,
                                             std::string& error);

// The segments of a split raw image whose first segment is `path` ("disk.001" or
// "disk.aa"), in order; just `path` when no second segment lies beside it.
std::vector<std::string> splitRawSegments(const std::string& path);

// The container formats, known by their first bytes (and a VHD by its last sector).
enum class ImageFormat { Raw, Ewf, Vmdk, Vhd, Vhdx, Qcow };
ImageFormat imageFormatOf(const uint8_t* head, size_t headBytes, const uint8_t* lastSector,
                          size_t lastBytes);

// The first extent file that a VMDK descriptor names outside the descriptor's own folder
// (an absolute name, or one holding a path separator or ".."), or nothing.
std::optional<std::string> vmdkExtentOutsideFolder(std::string_view descriptor);

// Opens the library-backed formats (in libyal_images.cpp).
std::unique_ptr<ImageSource> openLibraryImage(ImageFormat format, const std::string& path,
                                              std::string& error);

}  // namespace lazarine
