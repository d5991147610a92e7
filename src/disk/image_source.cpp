#include "disk/image_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace lazarine {

namespace {

// Beyond this many segments a name pattern is not a split image (a .001 to .999 series
// has 999, an .aa to .zz one 676).
constexpr size_t kMaxSegments = 1000;

bool startsWith(const uint8_t* p, size_t n, const char* sig, size_t sigBytes) {
    return n >= sigBytes && std::memcmp(p, sig, sigBytes) == 0;
}

// The name of segment `index` (0 = the first) of a split image whose first segment has
// the suffix `first` ("001", "000", "aa"), or empty past the pattern's last name.
std::string segmentSuffix(const std::string& first, size_t index) {
    if (std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        size_t number = std::stoul(first) + index;
        std::string digits = std::to_string(number);
        if (digits.size() > first.size())
            return {};
        return std::string(first.size() - digits.size(), '0') + digits;
    }
    // Letters: "aa", "ab", ... "az", "ba", ... counted from the first segment's suffix.
    std::string suffix = first;
    for (size_t step = 0; step < index; ++step) {
        size_t i = suffix.size();
        while (i > 0) {
            --i;
            if (suffix[i] != 'z') {
                ++suffix[i];
                break;
            }
            suffix[i] = 'a';
            if (i == 0)
                return {};
        }
    }
    return suffix;
}

// Reads a raw image kept as consecutive segment files, each opened read-only. Every segment
// but the last holds as many bytes as the first, so segment i starts at i times the first's
// size: a middle segment that is shorter (a copy cut short) leaves a gap of unreadable
// bytes at its end rather than shifting every later byte.
class SplitRawImage : public ImageSource {
public:
    bool open(const std::vector<std::string>& paths, std::string& error) {
        for (const std::string& path : paths) {
            platform::Device segment;
            if (!segment.open(path) || segment.isBlockDevice()) {
                error = "The segment " + path + " of the split image cannot be read: " +
                        platform::errorText(segment.isBlockDevice() ? EINVAL : segment.error()) +
                        ".";
                return false;
            }
            segments_.push_back(std::move(segment));
        }
        stride_ = segments_.front().sizeBytes();
        if (stride_ == 0) {
            error = "The first segment " + paths.front() + " of the split image is empty.";
            return false;
        }
        for (size_t index = 1; index < segments_.size(); ++index) {
            const uint64_t size = segments_[index].sizeBytes();
            if (size > stride_) {
                error = "The segment " + paths[index] +
                        " of the split image is longer than the "
                        "first, so where its bytes belong is not known.";
                return false;
            }
            if (index + 1 < segments_.size() && size < stride_ && facts_.damage.empty()) {
                facts_.damage = "The segment " + paths[index] +
                                " of the split image is shorter than the first: the bytes "
                                "missing from it are unreadable.";
            }
        }
        size_ = stride_ * (segments_.size() - 1) + segments_.back().sizeBytes();
        facts_.format = "split raw";
        facts_.segments = paths;
        return true;
    }

    size_t readAt(uint64_t offset, void* buffer, size_t count, int& error) override {
        error = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        while (done < count && offset + done < size_) {
            uint64_t at = offset + done;
            size_t index =
                static_cast<size_t>(std::min<uint64_t>(at / stride_, segments_.size() - 1));
            platform::Device& segment = segments_[index];
            uint64_t inside = at - index * stride_;
            if (inside >= segment.sizeBytes()) {
                error = EIO;  // the gap a short middle segment leaves
                break;
            }
            size_t want =
                static_cast<size_t>(std::min<uint64_t>(count - done, segment.sizeBytes() - inside));
            size_t got = segment.readAt(inside, out + done, want);
            done += got;
            if (got < want) {
                error = segment.error() != 0 ? segment.error() : EIO;
                break;
            }
        }
        return done;
    }

    uint64_t sizeBytes() const override { return size_; }

private:
    std::vector<platform::Device> segments_;
    uint64_t stride_ = 0;  // the first segment's size: where each later one starts
    uint64_t size_ = 0;
};

}  // namespace

std::vector<std::string> splitRawSegments(const std::string& path) {
    std::filesystem::path p(path);
    std::string extension = p.extension().string();
    if (extension.size() < 3)
        return {path};
    std::string first = extension.substr(1);
    bool digits = first == "000" || first == "001";
    bool letters = first == "aa";
    if (!digits && !letters)
        return {path};
    std::string stem = path.substr(0, path.size() - first.size());
    std::vector<std::string> segments{path};
    for (size_t index = 1; index < kMaxSegments; ++index) {
        std::string suffix = segmentSuffix(first, index);
        if (suffix.empty())
            break;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(stem + suffix, ec))
            break;
        segments.push_back(stem + suffix);
    }
    return segments;
}

ImageFormat imageFormatOf(const uint8_t* head, size_t headBytes, const uint8_t* lastSector,
                          size_t lastBytes) {
    if (startsWith(head, headBytes, "EVF\x09\x0d\x0a\xff\x00", 8) ||
        startsWith(head, headBytes, "EVF2\x0d\x0a\x81\x00", 8)) {
        return ImageFormat::Ewf;
    }
    if (startsWith(head, headBytes, "QFI\xfb", 4))
        return ImageFormat::Qcow;
    if (startsWith(head, headBytes, "vhdxfile", 8))
        return ImageFormat::Vhdx;
    // A dynamic VHD repeats its footer in front; a fixed one has it only in the last sector.
    if (startsWith(head, headBytes, "conectix", 8) ||
        startsWith(lastSector, lastBytes, "conectix", 8)) {
        return ImageFormat::Vhd;
    }
    if (startsWith(head, headBytes, "KDMV", 4) || startsWith(head, headBytes, "COWD", 4) ||
        startsWith(head, headBytes, "# Disk DescriptorFile", 21)) {
        return ImageFormat::Vmdk;
    }
    return ImageFormat::Raw;
}

std::unique_ptr<ImageSource> openImageFormat(platform::Device& device, const std::string& path,
                                             std::string& error) {
    error.clear();
    if (device.isBlockDevice())
        return nullptr;
    uint8_t head[512] = {};
    uint8_t last[512] = {};
    size_t headBytes = device.readAt(0, head, sizeof head);
    size_t lastBytes = 0;
    if (device.sizeBytes() >= 2 * sizeof last) {
        lastBytes = device.readAt(device.sizeBytes() - sizeof last, last, sizeof last);
    }
    ImageFormat format = imageFormatOf(head, headBytes, last, lastBytes);
    if (format != ImageFormat::Raw)
        return openLibraryImage(format, path, error);

    std::vector<std::string> segments = splitRawSegments(path);
    if (segments.size() < 2)
        return nullptr;
    auto split = std::make_unique<SplitRawImage>();
    if (!split->open(segments, error))
        return nullptr;
    return split;
}

}  // namespace lazarine
