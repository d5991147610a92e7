#pragma once
// What every parser's fuzz target does after its scans: ask for each entry's children,
// columns, size and times, and save a bounded number of files into a scratch folder that
// is removed at exit.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "core/job_control.h"
#include "core/parser.h"
#include "disk/reader.h"

namespace lazarine::fuzzing {

// The scratch folder lives until exit; it is held by a pointer that is never destroyed,
// so that the exit handler still sees it.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path* dir = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lazarine-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        auto* made = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return made;
    }();
    return *dir;
}

// The first 256 entries of `parser`'s record list (`recordCount` of them in all) are
// asked for everything the tree and the list show; the first 16 files among them are
// saved.
// Takes a file's data and keeps only its length, capped so that a file that claims the
// whole volume ends early.
class DiscardSink final : public DataSink {
public:
    bool write(std::span<const uint8_t> bytes) override { return add(bytes.size()); }
    bool skip(uint64_t count) override { return add(count); }

private:
    bool add(uint64_t count) {
        total_ += count;
        return total_ <= (uint64_t{64} << 20);
    }
    uint64_t total_ = 0;
};

inline void exerciseEntries(FileSystemParser& parser, uint64_t recordCount, Reporter&) {
    const uint64_t n = std::min<uint64_t>(recordCount, 256);
    int saves = 0;
    for (EntryId id = 0; id < n; ++id) {
        parser.children(id);
        parser.columns(id);
        parser.sizeText(id);
        parser.times(id);
        if (parser.isValid(id) && !parser.isFolder(id) && saves++ < 16) {
            DiscardSink sink;
            parser.SaveEntry(id, sink);
        }
    }
    for (EntryId id : parser.rootEntries())
        parser.children(id);
}

// Makes one 4 KiB page of the in-memory disk unreadable, where the input's last two
// bytes place it, so that the paths that read around bad sectors are fuzzed too.
inline void markInputPageUnreadable(MemoryReader& reader, const uint8_t* data, size_t size) {
    if (size < 4096)
        return;
    const uint64_t page = (uint64_t{data[size - 2]} << 8 | data[size - 1]) % (size / 4096);
    reader.markUnreadable({page * 4096, 4096});
}

inline void removeSavedFile() {
    std::error_code ec;
    std::filesystem::remove(scratch() / "file", ec);
}

}  // namespace lazarine::fuzzing
