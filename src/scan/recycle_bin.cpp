#include "scan/recycle_bin.h"

#include <map>
#include <span>

#include "core/bytes.h"
#include "core/data_sink.h"

namespace lazarine {

namespace {

// $I file layout: 0 version (64-bit: 1 up to Windows 8.1, 2 from Windows 10), 8 original
// size, 16 deletion time (FILETIME); version 1: 24 the path, UTF-16, zero-terminated in a
// fixed 520-byte field; version 2: 24 the path's length in characters (32-bit, with the
// terminator), 28 the path.
constexpr size_t kMaxInfoFileBytes = 2048;
constexpr size_t kVersion1PathOffset = 24;
constexpr size_t kVersion2LengthOffset = 24;
constexpr size_t kVersion2PathOffset = 28;

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An information file's bytes, read into memory; it is small by the check before.
class MemorySink final : public DataSink {
public:
    bool write(std::span<const uint8_t> bytes) override {
        if (bytes_.size() + bytes.size() > kMaxInfoFileBytes)
            return false;
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool skip(uint64_t count) override {
        if (count > kMaxInfoFileBytes - bytes_.size())
            return false;
        bytes_.resize(bytes_.size() + count, 0);
        return true;
    }
    std::vector<uint8_t> bytes_;
};

// Collects $I name -> original name for the entries of one folder, then renames the $R
// partners.
uint64_t restoreInFolder(FileSystemParser& parser, EntryId folder) {
    std::map<std::string, std::string> names;
    std::span<const EntryId> entries = parser.children(folder);
    for (EntryId entry : entries) {
        std::string name = parser.name(entry);
        if (!startsWith(name, "$I") || parser.isFolder(entry))
            continue;
        // Information files are small; a large one is not worth copying out.
        if (parser.sizeBytes(entry) >= kMaxInfoFileBytes)
            continue;
        MemorySink info;
        if (!parser.SaveEntry(entry, info))
            continue;
        if (std::optional<std::string> original = recycledFileName(info.bytes_))
            names[name] = *original;
    }
    uint64_t renamed = 0;
    for (const auto& [infoName, original] : names) {
        std::string dataName = replaceAll(infoName, "$I", "$R");
        for (EntryId entry : entries) {
            std::string name = parser.name(entry);
            if (!name.empty() && name == dataName) {
                parser.rename(entry, original);
                ++renamed;
            }
        }
    }
    return renamed;
}

}  // namespace

std::optional<std::string> recycledFileName(std::span<const uint8_t> info) {
    if (info.size() >= kMaxInfoFileBytes || info.size() < kVersion2PathOffset + 2)
        return std::nullopt;
    uint64_t version = le64(info.data());
    size_t offset = kVersion1PathOffset;
    size_t maxUnits = (info.size() - offset) / 2;
    if (version == 2) {
        offset = kVersion2PathOffset;
        uint32_t length = le32(info.data() + kVersion2LengthOffset);
        maxUnits = std::min<size_t>(length, (info.size() - offset) / 2);
    }
    std::string path = utf16leToUtf8(info.subspan(offset), maxUnits);
    size_t slash = path.rfind('\\');
    if (slash != std::string::npos)
        path = path.substr(slash + 1);
    if (path.empty())
        return std::nullopt;
    return path;
}

uint64_t RestoreRecycleBinNames(FileSystemParser& parser, RecycleLayout layout, Reporter&) {
    if (layout == RecycleLayout::None)
        return 0;
    uint64_t renamed = 0;
    for (EntryId top : parser.rootEntries()) {
        std::string name = parser.name(top);
        if (!parser.isFolder(top) || (name != "$RECYCLE.BIN" && name != "$RECYCLEBIN"))
            continue;
        if (layout == RecycleLayout::Flat) {
            renamed += restoreInFolder(parser, top);
            continue;
        }
        for (EntryId user : parser.children(top)) {
            if (parser.isFolder(user))
                renamed += restoreInFolder(parser, user);
        }
    }
    return renamed;
}

}  // namespace lazarine
