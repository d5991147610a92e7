/*
 * Decides whether the bytes at a signature match really start a file of the claimed format and,
 * where the format's own fields allow, how long that file is. structureCheckFor turns an extension
 * into one of the check functions. Each check reads its ByteSource from offset 0, uses sizeBytes()
 * as the most the file may take, and returns a CheckResult built from the shared helpers below.
 * The checks share only the step bound and small readers: fixed-size loads, EBML and RAR 5
 * variable-length numbers, and zlib's CRC-32. No check keeps state between calls.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "raw/format_checks.h"

// Checks of formats whose fields say where the next part lies. Each reads only the
// headers it follows; a walk that leaves the most the file may take, or meets bytes that
// are no header of its format, ends there. Three answers: a size the structure confirms;
// Reject for a start that is not the format; NeedMore where the structure cannot be
// followed to its end (the record's approximate size then decides).

namespace lazarine::raw {

namespace {

// Both fixed answers carry a size of 0; only sized() supplies a real size.
constexpr CheckResult kReject{CheckVerdict::Reject, 0};
constexpr CheckResult kUnsure{CheckVerdict::NeedMore, 0};
CheckResult sized(uint64_t size) {
    return {CheckVerdict::Size, size};
}

// Walks are bounded by this many steps whatever the fields say.
constexpr uint32_t kMaxSteps = 1u << 20;

// Reads exactly N bytes at `at`, returning readExact's answer; the checks treat false as the
// structure running out of readable bytes.
template <size_t N>
bool load(ByteSource& b, uint64_t at, std::array<uint8_t, N>& out) {
    return b.readExact(at, out.data(), N);
}

// The boxes that stand at the top level of MP4, QuickTime and HEIF files; any other
// type after a box is where the file has ended.
bool topLevelBox(const uint8_t* t) {
    // Compared as four raw bytes, so case matters and no terminator is needed.
    static constexpr std::string_view kTypes[] = {
        "ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "moof", "mfra",
        "styp", "sidx", "ssix", "prft", "emsg", "pdin", "pnot", "udta", "junk", "beam"};
    const std::string_view type(reinterpret_cast<const char*>(t), 4);
    for (std::string_view known : kTypes) {
        if (type == known)
            return true;
    }
    return false;
}

// Tests the brand that follows "ftyp": each byte must be printable ASCII or 0xA9.
bool printableType(const uint8_t* t) {
    for (int i = 0; i < 4; ++i) {
        if ((t[i] < 0x20 || t[i] > 0x7E) && t[i] != 0xA9)
            return false;  // 0xA9: '©'
    }
    return true;
}

// zlib's crc32 started from 0, so this is the plain CRC-32 of the n bytes. The 7z and RAR 5 checks
// compare against it whole; the RAR 4 check compares against its low 16 bits.
uint32_t crc32Of(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(::crc32(0L, p, static_cast<uInt>(n)));
}

}  // namespace

CheckResult checkIsoMedia(ByteSource& b) {
    std::array<uint8_t, 16> h{};
    // The first box must be ftyp, its 32-bit size must lie in 16..4096 and its major brand at
    // bytes 8..11 must be printable; otherwise the start is not this format.
    if (!load(b, 0, h) || std::memcmp(h.data() + 4, "ftyp", 4) != 0)
        return kReject;
    const uint32_t ftyp = be32(h.data());
    if (ftyp < 16 || ftyp > 4096 || !printableType(h.data() + 8))
        return kReject;
    uint64_t at = 0;
    bool described = false;  // a "moov" (or for pictures a "meta") box
    uint32_t boxes = 0;
    // The walk starts at offset 0, so ftyp is the first box counted. Each step reads an 8-byte
    // header (big-endian size, then type). An unreadable header or a type outside the list ends
    // the walk, leaving `at` at the end of the last whole box.
    for (uint32_t step = 0; step < kMaxSteps; ++step) {
        std::array<uint8_t, 8> box{};
        if (!load(b, at, box) || !topLevelBox(box.data() + 4))
            break;
        uint64_t size = be32(box.data());
        uint64_t header = 8;
        // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
        if (size == 1) {
            std::array<uint8_t, 8> large{};
            if (!load(b, at + 8, large))
                break;
            size = be64(large.data());
            header = 16;
        } else if (size == 0) {
            // "To the end of the file": nothing says where that is.
            return kUnsure;
        }
        // A box smaller than its own header cannot move the walk forward.
        if (size < header)
            break;
        // Written as a subtraction so it cannot wrap; `at` never passes sizeBytes() because every
        // box accepted so far fit.
        if (size > b.sizeBytes() - at)
            return kUnsure;  // runs past the most the type may take
        const std::string_view type(reinterpret_cast<const char*>(box.data() + 4), 4);
        described |= type == "moov" || type == "meta" || type == "moof";
        at += size;
        ++boxes;
    }
    // Worked cases: ftyp (32 bytes), moov (1000) and mdat (5000) followed by unknown bytes gives
    // three boxes and Size 6032. ftyp alone gives Reject. ftyp plus mdat with no moov, meta or
    // moof gives NeedMore.
    if (!described || boxes < 2)
        return boxes < 2 ? kReject : kUnsure;
    return sized(at);
}

namespace {

// An EBML variable-length number at `at`: its value (the length marker removed for sizes,
// kept for IDs) and its length; nothing when the first byte has no marker.
struct Vint {
    uint64_t value;
    uint32_t length;
    bool unknown;  // a size of all ones
};

// Reads up to 8 bytes; the length is one plus the count of leading zero bits in the first byte.
// For sizes: 0x81 gives length 1, value 1; 0x40 0x02 gives length 2, value 2; 0xFF gives value
// 0x7F and is flagged unknown. With keepMarker the marker bit stays, so IDs compare against their
// written form.
std::optional<Vint> readVint(ByteSource& b, uint64_t at, bool keepMarker, uint32_t maxLength) {
    std::array<uint8_t, 8> v{};
    const size_t got = b.read(at, v.data(), 8);
    // A zero first byte has no marker in its 8 bits, so no length fits.
    if (got == 0 || v[0] == 0)
        return std::nullopt;
    uint32_t length = 1;
    while (length <= 8 && (v[0] & (0x80 >> (length - 1))) == 0)
        ++length;
    // maxLength is 4 for IDs and 8 for sizes; `length > got` catches a number cut off by the end
    // of the source.
    if (length > maxLength || length > got)
        return std::nullopt;
    uint64_t value = keepMarker ? v[0] : (v[0] & (0xFF >> length));
    // The masked first byte must have all its value bits set, and every following byte must be
    // 0xFF; the flag is kept only for sizes.
    bool allOnes = value == (0xFFu >> length);
    for (uint32_t i = 1; i < length; ++i) {
        value = value << 8 | v[i];
        allOnes &= v[i] == 0xFF;
    }
    return Vint{value, length, !keepMarker && allOnes};
}

bool isSegmentChild(uint64_t id) {
    switch (id) {
        case 0x114D9B74:
        case 0x1549A966:
        case 0x1654AE6B:
        case 0x1F43B675:
        case 0x1C53BB6B:
        case 0x1941A469:
        case 0x1043A770:
        case 0x1254C367:
        case 0xEC:
        case 0xBF:
            return true;
        default:
            return false;
    }
}

}  // namespace

CheckResult checkMatroska(ByteSource& b) {
    std::optional<Vint> id = readVint(b, 0, true, 4);
    if (!id || id->value != 0x1A45DFA3)
        return kReject;
    // The EBML header's size must be known and at most 4096. `header` is the offset just past that
    // element: a 4-byte ID, the size bytes, then the body.
    std::optional<Vint> size = readVint(b, 4, false, 8);
    if (!size || size->unknown || size->value > 4096)
        return kReject;
    const uint64_t header = 4 + size->length + size->value;
    // The document type names WebM apart from Matroska.
    std::array<uint8_t, 64> text{};
    // Searches for "webm" anywhere in the first 64 bytes of the header element, the ID and size
    // bytes included.
    const size_t got = b.read(0, text.data(), std::min<uint64_t>(text.size(), header));
    const bool webm =
        std::string_view(reinterpret_cast<const char*>(text.data()), got).find("webm") !=
        std::string_view::npos;
    // The Segment element must follow the header directly.
    std::optional<Vint> segment = readVint(b, header, true, 4);
    if (!segment || segment->value != 0x18538067)
        return kReject;
    std::optional<Vint> segmentSize = readVint(b, header + 4, false, 8);
    if (!segmentSize)
        return kReject;
    // Start of the Segment body; the ID is taken as 4 bytes because the value it must match takes
    // four.
    const uint64_t data = header + 4 + segmentSize->length;
    uint64_t end = 0;
    if (!segmentSize->unknown) {
        // The min keeps the subtraction from wrapping when `data` already lies past the source.
        if (segmentSize->value > b.sizeBytes() - std::min(b.sizeBytes(), data))
            return kUnsure;
        end = data + segmentSize->value;
    } else {
        // A live recording never wrote the Segment's size: its top-level elements say.
        end = data;
        // Each step must find a listed ID with a known size. An unlisted or unreadable ID ends the
        // walk; an unknown size or a child running past the source gives NeedMore.
        for (uint32_t step = 0; step < kMaxSteps; ++step) {
            std::optional<Vint> child = readVint(b, end, true, 4);
            if (!child || !isSegmentChild(child->value))
                break;
            std::optional<Vint> childSize = readVint(b, end + child->length, false, 8);
            if (!childSize || childSize->unknown)
                return kUnsure;
            const uint64_t next = end + child->length + childSize->length + childSize->value;
            if (next > b.sizeBytes())
                return kUnsure;
            end = next;
        }
        // An unsized Segment followed by no recognised child is rejected.
        if (end == data)
            return kReject;
    }
    CheckResult found = sized(end);
    // Only results from this check set an extension, and it is null when "webm" was not seen.
    found.extension = webm ? "webm" : nullptr;
    return found;
}

CheckResult check7z(ByteSource& b) {
    std::array<uint8_t, 32> h{};
    if (!load(b, 0, h) || std::memcmp(h.data(), "7z\xBC\xAF\x27\x1C", 6) != 0)
        return kReject;
    // The CRC at bytes 8..11 covers bytes 12..31: the next-header offset (12), its length (20) and
    // its CRC (28).
    if (crc32Of(h.data() + 12, 20) != le32(h.data() + 8))
        return kReject;
    const uint64_t offset = le64(h.data() + 12);
    const uint64_t length = le64(h.data() + 20);
    // Each test subtracts only what the earlier tests proved fits, so none wraps; together they
    // need 32 + offset + length to fit within sizeBytes().
    if (offset > b.sizeBytes() || length > b.sizeBytes() - offset ||
        32 > b.sizeBytes() - offset - length)
        return kUnsure;
    // The end header's own checksum tells a whole archive from one cut or overwritten.
    if (length <= (64u << 20)) {
        std::vector<uint8_t> next(static_cast<size_t>(length));
        if (!b.readExact(32 + offset, next.data(), next.size()))
            return kUnsure;
        if (crc32Of(next.data(), next.size()) != le32(h.data() + 28))
            return kReject;
    }
    // Example: offset 1000, length 200 gives 32 + 1000 + 200 = 1232.
    return sized(32 + offset + length);
}

CheckResult checkSqlite(ByteSource& b) {
    std::array<uint8_t, 100> h{};
    if (!load(b, 0, h) || std::memcmp(h.data(), "SQLite format 3\0", 16) != 0)
        return kReject;
    // The big-endian page size sits at byte 16; 1 stands for 65536, which 16 bits cannot hold.
    uint32_t page = be16(h.data() + 16);
    if (page == 1)
        page = 65536;
    // A power of two has a single bit set, so page & (page - 1) is 0 only then.
    if (page < 512 || (page & (page - 1)) != 0)
        return kReject;
    const uint32_t pages = be32(h.data() + 28);
    // The count in the header is valid only when written by the same change as the
    // "version valid for" number.
    if (pages == 0 || be32(h.data() + 92) != be32(h.data() + 24))
        return kUnsure;
    // Example: 4096-byte pages × 25 pages gives 102400.
    const uint64_t size = uint64_t{page} * pages;
    if (size > b.sizeBytes())
        return kUnsure;
    return sized(size);
}

CheckResult checkPe(ByteSource& b) {
    std::array<uint8_t, 64> dos{};
    if (!load(b, 0, dos) || dos[0] != 'M' || dos[1] != 'Z')
        return kReject;
    // The PE header's offset is at 0x3C and must lie within 64..65536.
    const uint32_t pe = le32(dos.data() + 0x3C);
    std::array<uint8_t, 24> coff{};
    if (pe < 64 || pe > (1u << 16) || !load(b, pe, coff) ||
        std::memcmp(coff.data(), "PE\0\0", 4) != 0)
        return kReject;
    // The section count is 6 bytes and the optional header size 20 bytes into the header that
    // starts with "PE\0\0".
    const uint32_t sections = le16(coff.data() + 6);
    const uint32_t optionalSize = le16(coff.data() + 20);
    if (sections == 0 || sections > 96 || optionalSize < 96)
        return kReject;
    std::vector<uint8_t> optional(optionalSize);
    if (!b.readExact(pe + 24, optional.data(), optional.size()))
        return kUnsure;
    const uint16_t magic = le16(optional.data());
    // 0x10B marks PE32 and 0x20B PE32+; their data directories start at 96 and 112, right after
    // the directory count.
    if (magic != 0x10B && magic != 0x20B)
        return kReject;
    uint64_t end = le32(optional.data() + 60);  // the size of the headers
    // The certificate table (directory 4) gives a file offset, not an address.
    const uint32_t directories = magic == 0x10B ? 96 : 112;
    const uint32_t count = le32(optional.data() + directories - 4);
    // Needs more than four directories, with entry 4 (8 bytes each, at directories + 32) inside
    // the optional header; a zero certificate size is ignored.
    if (count > 4 && directories + 5 * 8 <= optionalSize) {
        const uint32_t certOffset = le32(optional.data() + directories + 4 * 8);
        const uint32_t certSize = le32(optional.data() + directories + 4 * 8 + 4);
        if (certSize > 0)
            end = std::max<uint64_t>(end, uint64_t{certOffset} + certSize);
    }
    // The section table follows the optional header, 40 bytes an entry, with the raw size at 16
    // and the file offset at 20.
    std::vector<uint8_t> table(size_t{sections} * 40);
    if (!b.readExact(pe + 24 + optionalSize, table.data(), table.size()))
        return kUnsure;
    for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t* s = table.data() + size_t{i} * 40;
        const uint32_t rawSize = le32(s + 16);
        const uint32_t rawAt = le32(s + 20);
        if (rawSize > 0)
            end = std::max<uint64_t>(end, uint64_t{rawAt} + rawSize);
    }
    // Example: sections at 0x400 (size 0x200) and 0x600 (size 0x1000) give an end of 0x1600,
    // unless the headers or certificate reach further.
    if (end < pe + 24 + optionalSize || end > b.sizeBytes())
        return kUnsure;
    return sized(end);
}

CheckResult checkElf(ByteSource& b) {
    std::array<uint8_t, 64> h{};
    if (!load(b, 0, h) || std::memcmp(h.data(),
                                      "\x7F"
                                      "ELF",
                                      4) != 0)
        return kReject;
    // Byte 4 is the class (2 = 64-bit), byte 5 the byte order (2 = big-endian), and byte 6 the
    // version, which must be 1.
    const bool wide = h[4] == 2;
    const bool big = h[5] == 2;
    if ((h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2) || h[6] != 1)
        return kReject;
    auto u16 = [big](const uint8_t* p) { return big ? be16(p) : le16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    auto u64 = [big](const uint8_t* p) { return big ? be64(p) : le64(p); };
    const uint64_t phoff = wide ? u64(h.data() + 0x20) : u32(h.data() + 0x1C);
    const uint64_t shoff = wide ? u64(h.data() + 0x28) : u32(h.data() + 0x20);
    const uint32_t phentsize = u16(h.data() + (wide ? 0x36 : 0x2A));
    const uint32_t phnum = u16(h.data() + (wide ? 0x38 : 0x2C));
    const uint32_t shentsize = u16(h.data() + (wide ? 0x3A : 0x2E));
    const uint32_t shnum = u16(h.data() + (wide ? 0x3C : 0x30));
    const uint32_t wantSh = wide ? 64 : 40;
    const uint32_t wantPh = wide ? 56 : 32;
    // Entry sizes must be the standard ones for the class whenever a table has entries.
    if ((shnum > 0 && shentsize != wantSh) || (phnum > 0 && phentsize != wantPh))
        return kReject;
    // Starts at the ELF header's own size: 64 bytes for the wide form, 52 otherwise.
    uint64_t end = wide ? 64 : 52;
    // Moves `end` only for a range that lies inside the source, and reports whether it did; any
    // false turns the check into NeedMore.
    auto span = [&](uint64_t offset, uint64_t length) {
        if (offset <= b.sizeBytes() && length <= b.sizeBytes() - offset)
            end = std::max(end, offset + length);
        return offset <= b.sizeBytes() && length <= b.sizeBytes() - offset;
    };
    if (shnum > 0) {
        if (!span(shoff, uint64_t{shnum} * shentsize))
            return kUnsure;
        std::vector<uint8_t> table(size_t{shnum} * shentsize);
        if (!b.readExact(shoff, table.data(), table.size()))
            return kUnsure;
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint8_t* s = table.data() + size_t{i} * shentsize;
            // Sections of type 8 take no file bytes, so their offset and size would overstate the
            // end.
            if (u32(s + 4) == 8)
                continue;  // no bits in the file
            const uint64_t offset = wide ? u64(s + 0x18) : u32(s + 0x10);
            const uint64_t length = wide ? u64(s + 0x20) : u32(s + 0x14);
            if (!span(offset, length))
                return kUnsure;
        }
    }
    if (phnum > 0) {
        if (!span(phoff, uint64_t{phnum} * phentsize))
            return kUnsure;
        std::vector<uint8_t> table(size_t{phnum} * phentsize);
        if (!b.readExact(phoff, table.data(), table.size()))
            return kUnsure;
        for (uint32_t i = 0; i < phnum; ++i) {
            const uint8_t* p = table.data() + size_t{i} * phentsize;
            // The program header's file offset and size in the file.
            const uint64_t offset = wide ? u64(p + 0x08) : u32(p + 0x04);
            const uint64_t length = wide ? u64(p + 0x20) : u32(p + 0x10);
            if (!span(offset, length))
                return kUnsure;
        }
    }
    // The furthest byte reached by the header, both tables, the sections and the segments.
    return sized(end);
}

CheckResult checkPsd(ByteSource& b) {
    std::array<uint8_t, 26> h{};
    if (!load(b, 0, h) || std::memcmp(h.data(), "8BPS", 4) != 0)
        return kReject;
    const uint16_t version = be16(h.data() + 4);
    const uint32_t channels = be16(h.data() + 12);
    const uint64_t height = be32(h.data() + 14);
    const uint64_t width = be32(h.data() + 18);
    const uint32_t depth = be16(h.data() + 22);
    const bool big = version == 2;  // a large document: some lengths take 8 bytes
    // Version 1 or 2, 1..56 channels, sides of 1..300000, and a depth of 1, 8, 16 or 32 bits.
    if ((version != 1 && version != 2) || channels == 0 || channels > 56 || width == 0 ||
        height == 0 || width > 300000 || height > 300000 ||
        (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return kReject;
    uint64_t at = 26;
    // Colour mode data, image resources, then layer and mask information.
    for (int section = 0; section < 3; ++section) {
        const bool wideLength = big && section == 2;
        std::array<uint8_t, 8> length{};
        if (!b.readExact(at, length.data(), wideLength ? 8 : 4))
            return kUnsure;
        const uint64_t n = wideLength ? be64(length.data()) : be32(length.data());
        at += (wideLength ? 8 : 4);
        if (n > b.sizeBytes() - std::min(b.sizeBytes(), at))
            return kUnsure;
        at += n;
    }
    std::array<uint8_t, 2> compression{};
    if (!load(b, at, compression))
        return kUnsure;
    at += 2;
    // Every channel's rows are counted separately, and rowBytes rounds bits up: width 100 at depth
    // 1 gives 13 bytes. With 3 channels of height 50 that is 150 rows, or 1950 raw bytes.
    const uint64_t rows = uint64_t{channels} * height;
    const uint64_t rowBytes = (width * depth + 7) / 8;
    switch (be16(compression.data())) {
        case 0:
            at += rows * rowBytes;
            break;
        case 1: {
            // Run-length data: a table of each row's compressed length, then the rows.
            const uint32_t entry = big ? 4 : 2;
            // The 16M-row cap bounds the table read; entries take 2 bytes, or 4 for version 2.
            if (rows > (16u << 20) || rows * entry > b.sizeBytes() - std::min(b.sizeBytes(), at))
                return kUnsure;
            std::vector<uint8_t> table(static_cast<size_t>(rows * entry));
            if (!b.readExact(at, table.data(), table.size()))
                return kUnsure;
            at += table.size();
            for (uint64_t r = 0; r < rows; ++r)
                at += big ? be32(table.data() + r * 4) : be16(table.data() + r * 2);
            break;
        }
        default:
            return kUnsure;  // zip-compressed: no lengths to follow
    }
    // Uncompressed data is added unchecked, so the total may pass the source here.
    if (at > b.sizeBytes())
        return kUnsure;
    return sized(at);
}

CheckResult checkGzip(ByteSource& b) {
    std::array<uint8_t, 10> h{};
    // Requires the ID bytes, method 8 (deflate), and bits 5..7 of the flags clear.
    if (!load(b, 0, h) || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) != 0)
        return kReject;
    uint64_t at = 10;
    if (h[3] & 4) {  // extra field
        std::array<uint8_t, 2> length{};
        if (!load(b, at, length))
            return kUnsure;
        // The extra field is a 2-byte little-endian length followed by that many bytes.
        at += 2 + le16(length.data());
    }
    for (uint8_t flag : {uint8_t{8}, uint8_t{16}}) {  // file name, comment: zero-terminated
        if ((h[3] & flag) == 0)
            continue;
        std::array<uint8_t, 256> text{};
        bool ended = false;
        // Scans 256 bytes at a time, up to 4096 reads (1 MiB). With no zero found in that span the
        // start is rejected; the source ending first gives NeedMore.
        for (uint32_t step = 0; step < 4096 && !ended; ++step) {
            const size_t got = b.read(at, text.data(), text.size());
            if (got == 0)
                return kUnsure;
            const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(text.data(), 0, got));
            // Moves past the terminator, or past the whole chunk when it had none.
            at += zero != nullptr ? static_cast<uint64_t>(zero - text.data()) + 1 : got;
            ended = zero != nullptr;
        }
        if (!ended)
            return kReject;
    }
    if (h[3] & 2)
        at += 2;  // header checksum
    // The deflate stream decoded to its end; the output is only counted and checksummed.
    z_stream z{};
    // Windowbits of -15 make zlib read raw deflate, because the gzip header was parsed above.
    if (inflateInit2(&z, -15) != Z_OK)
        return kUnsure;
    std::vector<uint8_t> in(64 << 10);
    std::vector<uint8_t> out(256 << 10);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    int status = Z_OK;
    // Output grows at most about a thousand times the input: past this the find is left
    // to the record's size rather than decoded for minutes.
    constexpr uint64_t kMaxOutput = uint64_t{4} << 30;
    // Refills input when it is used up, inflates into `out`, and folds each output block into the
    // CRC and the count. The source ending with the stream still open leaves NeedMore.
    while (status == Z_OK && produced < kMaxOutput) {
        if (z.avail_in == 0) {
            const size_t got = b.read(at, in.data(), in.size());
            if (got == 0)
                break;
            at += got;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = out.size() - z.avail_out;
        crc = ::crc32(crc, out.data(), static_cast<uInt>(made));
        produced += made;
        // With input still waiting the loop continues; with none left, the loop ends on
        // Z_BUF_ERROR and the answer is NeedMore.
        if (status == Z_BUF_ERROR && z.avail_in > 0)
            status = Z_OK;
    }
    // Bytes read but never consumed; taking them from `at` gives the offset just past the deflate
    // stream.
    const uint64_t unused = z.avail_in;
    inflateEnd(&z);
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR)
        return kReject;
    if (status != Z_STREAM_END)
        return kUnsure;
    const uint64_t streamEnd = at - unused;
    std::array<uint8_t, 8> trailer{};
    if (!load(b, streamEnd, trailer))
        return kUnsure;
    // The trailer holds the CRC-32, then the length modulo 2^32, both little-endian, hence the
    // cast of `produced`.
    if (le32(trailer.data()) != static_cast<uint32_t>(crc) ||
        le32(trailer.data() + 4) != static_cast<uint32_t>(produced))
        return kReject;
    // Example: a stream ending at 5000 gives a file of 5008 bytes.
    return sized(streamEnd + 8);
}

namespace {

// RAR 5's numbers: seven bits a byte, the high bit saying another byte follows.
std::optional<std::pair<uint64_t, uint32_t>> rarVint(ByteSource& b, uint64_t at) {
    // Returns the value and the count of bytes used, or nothing when no byte read ends the number.
    // Example: 0x85 0x01 gives 5 + (1 << 7) = 133 in 2 bytes.
    std::array<uint8_t, 10> v{};
    const size_t got = b.read(at, v.data(), v.size());
    uint64_t value = 0;
    for (uint32_t i = 0; i < got; ++i) {
        value |= uint64_t{v[i] & 0x7Fu} << (7 * i);
        if ((v[i] & 0x80) == 0)
            return std::make_pair(value, i + 1);
    }
    return std::nullopt;
}

CheckResult checkRar5(ByteSource& b) {
    // Starts past the 8-byte signature. Each block is a 4-byte CRC, the header size as a number,
    // then a header of that size.
    uint64_t at = 8;
    uint32_t blocks = 0;
    for (uint32_t step = 0; step < kMaxSteps; ++step) {
        std::array<uint8_t, 4> crc{};
        auto headerSize = rarVint(b, at + 4);
        if (!load(b, at, crc) || !headerSize || headerSize->first == 0 ||
            headerSize->first > (2u << 20))
            return blocks > 0 ? kUnsure : kReject;
        const uint64_t headerAt = at + 4 + headerSize->second;
        // The CRC covers the size number's bytes as well as the header.
        std::vector<uint8_t> covered(static_cast<size_t>(headerSize->second + headerSize->first));
        if (!b.readExact(at + 4, covered.data(), covered.size()))
            return kUnsure;
        if (crc32Of(covered.data(), covered.size()) != le32(crc.data()))
            return blocks > 0 ? kUnsure : kReject;
        auto type = rarVint(b, headerAt);
        auto flags = type ? rarVint(b, headerAt + type->second) : std::nullopt;
        if (!type || !flags)
            return kUnsure;
        // In the header, type and flags are followed by an extra-area size (flag 1) and a data
        // size (flag 2); the data follows the header.
        uint64_t field = headerAt + type->second + flags->second;
        if (flags->first & 1) {  // an extra area's size
            auto extra = rarVint(b, field);
            if (!extra)
                return kUnsure;
            field += extra->second;
        }
        uint64_t data = 0;
        if (flags->first & 2) {
            auto dataSize = rarVint(b, field);
            if (!dataSize)
                return kUnsure;
            data = dataSize->first;
        }
        // Example: a block at 8 whose size number is 1 byte of value 20 gives headerAt 13 and next
        // 33; with 100 data bytes the next block is at 133.
        const uint64_t next = headerAt + headerSize->first;
        if (data > b.sizeBytes() - std::min(b.sizeBytes(), next))
            return kUnsure;
        at = next + data;
        ++blocks;
        if (type->first == 5)
            return sized(at);  // end of archive
    }
    return kUnsure;
}

CheckResult checkRar4(ByteSource& b) {
    // Starts past the 7-byte marker. Each header holds a CRC16 at 0, the type at 2, flags at 3 and
    // the size at 5.
    uint64_t at = 7;
    uint32_t blocks = 0;
    for (uint32_t step = 0; step < kMaxSteps; ++step) {
        std::array<uint8_t, 7> h{};
        if (!load(b, at, h))
            return blocks > 1 ? sized(at) : kUnsure;
        const uint8_t type = h[2];
        const uint16_t flags = le16(h.data() + 3);
        const uint16_t size = le16(h.data() + 5);
        if (size < 7 || type < 0x72 || type > 0x7B)
            return blocks > 1 ? sized(at) : kReject;
        std::vector<uint8_t> header(size);
        if (!b.readExact(at, header.data(), header.size()))
            return kUnsure;
        // The stored value is the low 16 bits of the CRC-32 of the header from byte 2 on.
        if (static_cast<uint16_t>(crc32Of(header.data() + 2, size - 2)) != le16(h.data()))
            return blocks > 1 ? sized(at) : kReject;
        uint64_t data = 0;
        // Flag 0x8000 adds a 32-bit data size at 7; type 0x74 with flag 0x100 supplies the high 32
        // bits at 32.
        if ((flags & 0x8000) && size >= 11)
            data = le32(header.data() + 7);
        if (type == 0x74 && (flags & 0x100) && size >= 36)
            data |= uint64_t{le32(header.data() + 32)} << 32;
        if (data > b.sizeBytes() - std::min<uint64_t>(b.sizeBytes(), at + size))
            return kUnsure;
        // Example: a 32-byte header at 7 with 500 data bytes puts the next block at 539.
        at += size + data;
        ++blocks;
        if (type == 0x7B)
            return sized(at);  // end of archive
    }
    return kUnsure;
}

}  // namespace

CheckResult checkRar(ByteSource& b) {
    std::array<uint8_t, 8> h{};
    if (!load(b, 0, h) || std::memcmp(h.data(), "Rar!\x1A\x07", 6) != 0)
        return kReject;
    // Bytes 6..7 of 1, 0 select the eight-byte RAR 5 signature; byte 6 of 0 selects the seven-byte
    // RAR 4 marker; anything else is rejected.
    if (h[6] == 1 && h[7] == 0)
        return checkRar5(b);
    if (h[6] == 0)
        return checkRar4(b);
    return kReject;
}

StructureCheck structureCheckFor(std::string_view extension) {
    // Lowercases ASCII letters so "MP4" finds checkIsoMedia; an extension not in the table returns
    // nullptr.
    std::string lower(extension);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, StructureCheck> kChecks[] = {
        {"mp4", checkIsoMedia},  {"mov", checkIsoMedia},  {"m4a", checkIsoMedia},
        {"m4v", checkIsoMedia},  {"3gp", checkIsoMedia},  {"heic", checkIsoMedia},
        {"heif", checkIsoMedia}, {"avif", checkIsoMedia}, {"cr3", checkIsoMedia},
        {"mkv", checkMatroska},  {"webm", checkMatroska}, {"7z", check7z},
        {"db", checkSqlite},     {"sqlite", checkSqlite}, {"exe", checkPe},
        {"dll", checkPe},        {"elf", checkElf},       {"psd", checkPsd},
        {"psb", checkPsd},       {"gz", checkGzip},       {"tgz", checkGzip},
        {"rar", checkRar},
    };
    for (const auto& [name, check] : kChecks) {
        if (lower == name)
            return check;
    }
    return nullptr;
}

}  // namespace lazarine::raw
