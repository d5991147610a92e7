// Fuzz target: the walks over a $I30 index node, live entries and slack, over the input
// bytes as one node, with each key decoded as a $FILE_NAME as the scan does. The first two
// bytes place where the live entries end and the slack begins.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/index_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (64u << 10))
        return 0;
    const size_t split = (size_t{data[0]} << 8 | data[1]) % size;
    const std::span<const uint8_t> node(data, size);
    auto check = [&](uint64_t, std::span<const uint8_t> key) {
        // Every key lies inside the node.
        if (key.data() < data || key.data() + key.size() > data + size)
            std::abort();
        if (auto fn = lazarine::decodeFileName(key)) {
            if (fn->name.size() > 4 * 255)
                std::abort();
        }
    };
    lazarine::forEachIndexEntry(node, 2, split, check);
    lazarine::forEachSlackEntry(node, split, size, 5, check);  // children of the root
    return 0;
}
