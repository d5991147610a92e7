// Fuzz target: the container image formats (EWF, VMDK, VHD/VHDX, QCOW) read through their
// libraries. The input is written to a file, as the libraries read files, and opened as a
// source; every byte of a small medium, or the first and last megabyte of a larger one, is
// then read, as a scan would.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "disk/reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20))
        return 0;
    const std::string path =
        (lazarine::fuzzing::scratch() / "image.E01").string();  // EWF is found by its extension
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    lazarine::FileReadSeek reader;
    if (!reader.Open(path))
        return 0;
    constexpr uint64_t kEnds = 1u << 20;
    const uint64_t total = reader.sizeBytes();
    std::vector<uint8_t> buffer(64 * 1024);
    std::vector<lazarine::ByteRange> unreadable;
    auto readRange = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += buffer.size()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
            reader.ReadAround(at, buffer.data(), want, &unreadable);
        }
    };
    if (total <= 2 * kEnds) {
        readRange(0, total);
    } else {
        readRange(0, kEnds);
        readRange(total - kEnds, total);
    }
    return 0;
}
