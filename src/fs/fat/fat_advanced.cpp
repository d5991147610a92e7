// The Advanced scan of a damaged or reformatted FAT volume. Not part of this build yet:
// it finds nothing.

#include "fs/fat/fat.h"

namespace lazarine {

bool FatParser::scanAdvanced(const ScanRequest&) { return true; }

}  // namespace lazarine
