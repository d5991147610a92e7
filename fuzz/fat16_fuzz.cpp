// Fuzz target: the FAT12/16 parser over an in-memory volume made of the input bytes.

#include "fat_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lazarine::fuzzing::runFatInput<lazarine::Fat16Class>(data, size, "FAT16");
}
