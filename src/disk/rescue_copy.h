#pragma once
// Copies a failing drive into an image before anything else reads it: the areas that read
// at once first, then the ones that failed, sector by sector with retries, keeping a
// rescue map (GNU ddrescue's format) that says what was copied. Run again with the same
// map, the copy goes on where it stopped.

#include <cstdint>
#include <optional>
#include <string>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/rescue_map.h"
#include "platform/image_file.h"

namespace lazarine {

struct RescueCopyTotals {
    uint64_t copiedBytes = 0;      // of the source, now in the image
    uint64_t unreadableBytes = 0;  // could not be read after every pass
    uint64_t untriedBytes = 0;     // not read yet: the copy was stopped
    bool stopped = false;
    std::string error;  // the image or the map could not be written
};

// Copies `source` into `image` as `map` says is still to do, updating `map` and writing it
// to `mapPath` as it goes. `retries`: how many more times the second pass tries a sector.
RescueCopyTotals rescueCopy(readWriteInterface& source, platform::ImageFile& image, AreaMap& map,
                            const std::string& mapPath, unsigned retries, Reporter& reporter,
                            JobControl& control);

// The closing line of a copy: "copied 1.00 GB of 1.00 GB into IMAGE, 0 bytes could not be
// read; map: MAP".
std::string rescueCopySummary(const RescueCopyTotals& totals, uint64_t sourceBytes,
                              const std::string& imagePath, const std::string& mapPath);

// What a copy of an opened source into `imagePath` starts from, checked before anything
// is written: the image is not the source itself nor on the source's device, and the map
// at `mapPath` (taken up again when it exists) is a rescue map. The image is opened to go
// on when the map was there, else created.
struct RescueCopyStart {
    AreaMap map{0};
    std::optional<platform::ImageFile> image;
    bool resumed = false;
};
enum class RescueStartError {
    None,
    Request,  // the paths or the map given cannot serve (the user must choose again)
    Write,    // the image cannot be created or opened
};
std::optional<RescueCopyStart> startRescueCopy(const std::string& sourcePath, uint64_t sourceBytes,
                                               const std::string& imagePath,
                                               const std::string& mapPath, std::string& error,
                                               RescueStartError& kind);

}  // namespace lazarine
