#pragma once
// The first bytes of one recovered file, read through the parser into memory for the scan
// page's preview, and the text and hex views of them. Nothing is written to disk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_sink.h"
#include "core/parser.h"

namespace lazarine {

// Keeps the first `cap` bytes of what a parser writes and refuses the rest, so the parser
// stops reading the file there.
class CappedMemorySink final : public DataSink {
public:
    explicit CappedMemorySink(size_t cap) : cap_(cap) {}
    bool write(std::span<const uint8_t> bytes) override;
    bool skip(uint64_t count) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // True once the file went on past the cap.
    bool cut() const { return cut_; }

private:
    bool take(size_t count, const uint8_t* data);
    size_t cap_;
    std::vector<uint8_t> bytes_;
    bool cut_ = false;
};

inline constexpr size_t kPreviewCap = 1u << 20;

struct PreviewData {
    std::vector<uint8_t> bytes;
    bool cut = false;         // the file is longer than what was read
    bool readFailed = false;  // the volume did not give the data (bytes holds what it did)
};

// Reads up to `cap` bytes of file `id`. A folder or an unknown id gives nothing.
PreviewData readPreview(FileSystemParser& parser, EntryId id, size_t cap = kPreviewCap);

// True for bytes that read as text: UTF-8 (a character cut at the end is allowed), no NUL,
// and no control characters other than tab, line feed, carriage return and form feed.
// Empty data is text.
bool looksLikeText(std::span<const uint8_t> bytes);

// "00000000  48 65 6c 6c 6f 0a                                |Hello.|", 16 bytes a line,
// for at most `maxBytes` bytes from offset `from` (rounded down to its line), each line
// headed by its offset in the file.
std::string hexDump(std::span<const uint8_t> bytes, size_t maxBytes, size_t from = 0);
// Where byte `column` (0 to 15) of a line starts in that line of hexDump, and the length
// of a whole line with its line feed.
size_t hexDumpColumn(size_t column);
inline constexpr size_t kHexDumpLineLength = 79;

// An offset typed by the user: decimal, or hexadecimal after "0x".
std::optional<uint64_t> parseOffset(std::string_view text);
// Bytes to search for: hexadecimal pairs ("4d 5a 90", "4D5A"), or text in double quotes
// ("\"PK\"") taken as its UTF-8 bytes. Nothing for empty or malformed input.
std::optional<std::vector<uint8_t>> parseBytePattern(std::string_view text);
// The first place at or after `from` where `pattern` occurs in `bytes`.
std::optional<size_t> findBytes(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern,
                                size_t from);

}  // namespace lazarine
