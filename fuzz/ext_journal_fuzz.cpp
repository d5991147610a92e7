// Fuzz target: the ext journal's index over the input bytes as a journal of 1 KiB blocks:
// the superblock, every descriptor and its tags, and every copy read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fs/ext/ext_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kBlock = 1024;
    if (size > (4u << 20))
        return 0;
    const uint64_t blocks = size / kBlock;
    auto read = [&](uint64_t n, std::vector<uint8_t>& out) {
        if (n >= blocks)
            return false;
        out.assign(data + n * kBlock, data + (n + 1) * kBlock);
        return true;
    };
    std::optional<lazarine::ExtJournal> journal = lazarine::ExtJournal::read(read, blocks, kBlock);
    if (!journal)
        return 0;
    std::vector<uint8_t> bytes;
    journal->forEachCopy([&](uint64_t, const lazarine::JournalCopy& copy) {
        if (copy.logBlock >= blocks)
            std::abort();  // every copy lies in the log
        if (journal->readCopy(copy, bytes) && bytes.size() != kBlock)
            std::abort();
    });
    return 0;
}
