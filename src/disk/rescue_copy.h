#pragma once
// Copies a failing drive into an image before anything else reads it: the areas that read
// at once first, then the ones that failed, sector by sector with retries, keeping a
// rescue map (GNU ddrescue's format) that says what was copied. Run again with the same
// map, the copy goes on where it stopped.

#include <cstdint>
#include <string>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/rescue_map.h"
#include "platform/image_file.h"

namespace lazarine {

struct RescueCopyTotals {
    uint64_t copiedBytes = 0;      // of the source, now in the image
    uint64_t unreadableBytes = 0;  // could not be read after every pass
    bool stopped = false;
    std::string error;             // the image or the map could not be written
};

// Copies `source` into `image` as `map` says is still to do, updating `map` and writing it
// to `mapPath` as it goes. `retries`: how many more times the second pass tries a sector.
RescueCopyTotals rescueCopy(readWriteInterface& source, platform::ImageFile& image, AreaMap& map,
                            const std::string& mapPath, unsigned retries, Reporter& reporter,
                            JobControl& control);

}  // namespace lazarine
