#include "disk/rescue_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/display_format.h"
#include "platform/output_folder.h"

namespace lazarine {

namespace {

constexpr size_t kCopyChunk = 1u << 20;
// The map is written at least this often, so that an interrupted copy loses little.
constexpr auto kMapInterval = std::chrono::seconds(5);

class Copier {
public:
    Copier(readWriteInterface& source, platform::ImageFile& image, AreaMap& map,
           const std::string& mapPath, Reporter& reporter, JobControl& control)
        : source_(source),
          image_(image),
          map_(map),
          mapPath_(mapPath),
          reporter_(reporter),
          control_(control),
          buffer_(kCopyChunk) {}

    // Reads every area of status `from`; what reads goes into the image and is marked
    // copied ('+'), what does not is marked bad ('-'). False when the copy must end.
    bool pass(char from, const char* what) {
        for (const MapArea& area : map_.areasOf(from)) {
            for (uint64_t done = 0; done < area.length;) {
                if (control_.shouldStop()) {
                    totals_.stopped = true;
                    return false;
                }
                const uint64_t at = area.offset + done;
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(kCopyChunk, area.length - done));
                std::vector<ByteRange> lost;
                const size_t got = source_.ReadAround(at, buffer_.data(), n, &lost);
                if (got < n)
                    lost.push_back({at + got, n - got});  // the source ended early
                uint64_t cursor = at;
                for (const ByteRange& r : lost) {
                    if (!keep(at, cursor, r.offset - cursor))
                        return false;
                    map_.set(r.offset, r.length, '-');
                    cursor = r.offset + r.length;
                }
                if (!keep(at, cursor, at + n - cursor))
                    return false;
                done += n;
                position_ = at + n;
                show(what);
                if (std::chrono::steady_clock::now() - lastMap_ >= kMapInterval && !saveMap('?'))
                    return false;
            }
        }
        return true;
    }

    bool saveMap(char status) {
        lastMap_ = std::chrono::steady_clock::now();
        std::string error;
        if (mapPath_.empty() ||
            platform::replaceFile(mapPath_, rescueMapText(map_.areas(), position_, status), error))
            return true;
        totals_.error = error;
        return false;
    }

    RescueCopyTotals& totals() { return totals_; }

private:
    // Writes [at, at + length) of the chunk read from `chunk` on into the image.
    bool keep(uint64_t chunk, uint64_t at, uint64_t length) {
        if (length == 0)
            return true;
        if (!image_.writeAt(at, buffer_.data() + (at - chunk), static_cast<size_t>(length))) {
            totals_.error = "the image cannot be written: " + image_.error();
            return false;
        }
        map_.set(at, length, '+');
        return true;
    }

    void show(const char* what) {
        const uint64_t total = source_.sizeBytes();
        reporter_.setProgressPosition(total == 0 ? 0
                                                 : static_cast<uint32_t>(position_ * 1000 / total));
        reporter_.setStatus(printfText("%s: %s copied, %s unreadable", what,
                                       sizeText(map_.bytesOf('+')).c_str(),
                                       sizeText(map_.bytesOf('-')).c_str()));
    }

    readWriteInterface& source_;
    platform::ImageFile& image_;
    AreaMap& map_;
    const std::string& mapPath_;
    Reporter& reporter_;
    JobControl& control_;
    std::vector<uint8_t> buffer_;
    uint64_t position_ = 0;
    std::chrono::steady_clock::time_point lastMap_ = std::chrono::steady_clock::now();
    RescueCopyTotals totals_;
};

}  // namespace

RescueCopyTotals rescueCopy(readWriteInterface& source, platform::ImageFile& image, AreaMap& map,
                            const std::string& mapPath, unsigned retries, Reporter& reporter,
                            JobControl& control) {
    Copier copier(source, image, map, mapPath, reporter, control);
    reporter.setProgressRange(0, 1000);
    // Areas a rescue tool left half done are tried again with the bad ones.
    for (char unfinished : {'*', '/'})
        for (const MapArea& a : map.areasOf(unfinished))
            map.set(a.offset, a.length, '-');
    // First what reads at once, each failing sector tried once and a dead zone stepped
    // over; then, with the reader's map of bad sectors forgotten, the areas that failed,
    // sector by sector, so that each sector is tried 1 + retries times in all.
    source.setRetries(0);
    bool going = copier.pass('?', "copying");
    if (going && retries > 0) {
        source.forgetUnreadable();
        source.setRetries(retries - 1);
        going = copier.pass('-', "retrying bad areas");
    }
    RescueCopyTotals& totals = copier.totals();
    if (totals.error.empty())
        copier.saveMap(going ? '+' : '?');
    if (totals.error.empty() && !image.extendTo(source.sizeBytes()))
        totals.error = "the image cannot be written: " + image.error();
    totals.copiedBytes = map.bytesOf('+');
    totals.unreadableBytes = map.bytesOf('-');
    totals.untriedBytes = map.bytesOf('?');
    return totals;
}

std::string rescueCopySummary(const RescueCopyTotals& totals, uint64_t sourceBytes,
                              const std::string& imagePath, const std::string& mapPath) {
    const std::string untried =
        totals.untriedBytes == 0 ? "" : ", " + sizeText(totals.untriedBytes) + " not tried yet";
    return printfText("copied %s of %s into %s, %s could not be read%s; map: %s",
                      sizeText(totals.copiedBytes).c_str(), sizeText(sourceBytes).c_str(),
                      imagePath.c_str(), sizeText(totals.unreadableBytes).c_str(), untried.c_str(),
                      mapPath.c_str());
}

std::optional<RescueCopyStart> startRescueCopy(const std::string& sourcePath, uint64_t sourceBytes,
                                               const std::string& imagePath,
                                               const std::string& mapPath, std::string& error,
                                               RescueStartError& kind) {
    kind = RescueStartError::Request;
    std::error_code ignored;
    if (std::filesystem::equivalent(sourcePath, imagePath, ignored)) {
        error = "the image cannot be written over its own source";
        return std::nullopt;
    }
    const std::filesystem::path folder = std::filesystem::absolute(imagePath).parent_path();
    if (platform::outputIsOnDevice(folder, sourcePath, error))
        return std::nullopt;
    AreaMap map(sourceBytes);
    int code = 0;
    std::optional<std::string> text = platform::readSmallFile(mapPath, kMaxRescueMapBytes, code);
    const bool resumed = text.has_value();
    if (!text && code != ENOENT) {
        error = mapPath + ": " + platform::errorText(code);
        return std::nullopt;
    }
    if (text) {
        std::optional<std::vector<MapArea>> areas = parseRescueMap(*text, error);
        if (!areas) {
            error = mapPath + ": not a rescue map: " + error;
            return std::nullopt;
        }
        for (const MapArea& a : *areas) {
            if (a.offset < sourceBytes)
                map.set(a.offset, std::min(a.length, sourceBytes - a.offset), a.status);
        }
    }
    // A map taken up again speaks for the image beside it: the areas it calls copied must
    // be in that image, else going on would leave zeros where it says the source's bytes are.
    uint64_t copiedEnd = 0;
    for (const MapArea& area : map.areasOf('+'))
        copiedEnd = area.offset + area.length;
    std::error_code missing;
    if (resumed && copiedEnd > 0 && !std::filesystem::exists(imagePath, missing)) {
        error = imagePath + " is missing, though its map " + mapPath +
                " says bytes of it were copied: give the image that map belongs to, or remove "
                "the map to copy afresh";
        return std::nullopt;
    }
    std::optional<platform::ImageFile> image = platform::ImageFile::open(imagePath, resumed, error);
    if (!image) {
        kind = RescueStartError::Write;
        return std::nullopt;
    }
    if (resumed) {
        const std::optional<uint64_t> size = image->sizeBytes();
        if (size && *size < copiedEnd) {
            error = imagePath + " holds " + std::to_string(*size) + " bytes, though its map " +
                    mapPath + " says bytes up to " + std::to_string(copiedEnd) +
                    " were copied: give the image that map belongs to, or remove the map to copy "
                    "afresh";
            return std::nullopt;
        }
        // An image longer than its source holds nothing of the source past its end.
        if (!image->cutTo(sourceBytes)) {
            error = imagePath + ": " + image->error();
            kind = RescueStartError::Write;
            return std::nullopt;
        }
    }
    kind = RescueStartError::None;
    return RescueCopyStart{std::move(map), std::move(image), resumed};
}

}  // namespace lazarine
