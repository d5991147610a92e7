#pragma once
// Format checks: for the common types, the real end of a file found by its start pattern.
// A start and an end pattern cannot size a JPEG with an embedded thumbnail, a ZIP with a
// comment or a PDF with incremental updates; walking the format's own structure can, and
// it also tells a false start (a pattern that happens to begin a sector) from a file.
// Each check is a pure function over the bytes that begin at the start match.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/byte_source.h"

namespace lazarine::raw {

enum class CheckVerdict {
    Reject,    // not a file of this type
    Size,      // a file of `size` bytes
    NeedMore,  // the structure runs past the bytes given
};

struct CheckResult {
    CheckVerdict verdict = CheckVerdict::Reject;
    uint64_t size = 0;
    // The extension the content itself calls for, where it differs from the record's (a
    // ZIP that is a word-processing document: "docx"); nullptr otherwise.
    const char* extension = nullptr;
};

// `bytes` begin at the start match; `complete` says that no more bytes can follow (the
// end of the range, or the most the type may take).
using FormatCheck = CheckResult (*)(std::span<const uint8_t> bytes, bool complete);

CheckResult checkJpeg(std::span<const uint8_t> bytes, bool complete);
CheckResult checkPng(std::span<const uint8_t> bytes, bool complete);
CheckResult checkGif(std::span<const uint8_t> bytes, bool complete);
// A ZIP, named by its content where it is an office document (docx, xlsx, pptx, odt, ods,
// odp).
CheckResult checkZip(std::span<const uint8_t> bytes, bool complete);
CheckResult checkPdf(std::span<const uint8_t> bytes, bool complete);
CheckResult checkBmp(std::span<const uint8_t> bytes, bool complete);
CheckResult checkRiff(std::span<const uint8_t> bytes, bool complete);
// An optional ID3v2 tag (its size is stored in 7-bit bytes), then the chain of MPEG audio
// frames, each header giving the frame's length, up to the first bytes that do not
// continue the chain; then an optional 128-byte ID3v1 trailer ("TAG"). A chain too short
// to tell audio from chance is a false start.
CheckResult checkMp3(std::span<const uint8_t> bytes, bool complete);
// The two parts of it, for a caller that reads the frames without the tag before them: the
// length of the ID3v2 tag whose 10-byte header starts `bytes` (nothing when it is not
// one), and the frame chain with its trailer, at least 2 frames behind a tag, 8 without.
std::optional<uint64_t> id3TagLength(std::span<const uint8_t> bytes);
CheckResult checkMpegFrames(std::span<const uint8_t> bytes, bool complete, bool tagged);
CheckResult checkTiff(std::span<const uint8_t> bytes, bool complete);

// For a "%%EOF" at the start of `tail`: the length of the marker and its line end when the
// PDF ends there, 0 when an incremental update follows, nothing when `tail` is too short to
// tell and more may come. A PDF's end does not depend on where the file began: the first
// "%%EOF" after its start that no update follows.
std::optional<size_t> pdfEndAt(std::span<const uint8_t> tail, bool complete);
// For a ZIP end-of-central-directory record at `at` in `b` (22 bytes, with the ZIP64
// locator and record before it where its fields say so): how far before the record its
// ZIP began, as its central directory's offset and size give it; nothing when `at` holds
// no such record.
std::optional<uint64_t> zipEndRecordDistance(std::span<const uint8_t> b, uint64_t at);

// Ogg: the page walk, each page's CRC checked, to the page that ends the last stream.
CheckResult checkOgg(std::span<const uint8_t> bytes, bool complete);
// FLAC: the metadata blocks, then the frames by sync code and CRC-16, to the frame that
// holds the stream's last sample.
CheckResult checkFlac(std::span<const uint8_t> bytes, bool complete);
// RTF: to the brace that closes the first group, and the line end after it.
CheckResult checkRtf(std::span<const uint8_t> bytes, bool complete);
// HTML ("<!DOCTYPE html" or "<html", any case): to "</html>" in any case, and the line end
// after it.
CheckResult checkHtml(std::span<const uint8_t> bytes, bool complete);
// XML: to the tag that closes the root element, matched without case, and the line end.
CheckResult checkXml(std::span<const uint8_t> bytes, bool complete);
// Text: a run of UTF-8 (a byte-order mark allowed), UTF-16 with its mark, or ASCII with
// line ends, to the first byte no text holds; at least kMinTextLength bytes. Named by its
// content: html, xml, json, csv, eml (mail headers), mbox (messages after "From "
// lines), sh or py (a "#!" line), else txt.
inline constexpr size_t kMinTextLength = 64;
CheckResult checkText(std::span<const uint8_t> bytes, bool complete);

// Whether starts of files with this extension match without regard to the case of their
// letters (markup whose declarations may be written either way).
bool startIgnoresCase(std::string_view extension);

// The check for files with this extension (compared without regard to case), or nullptr.
FormatCheck formatCheckFor(std::string_view extension);

// Checks that read a file's structure at the offsets its own fields give, through a source
// that ends at the most the file may take; they answer Reject or Size.
using StructureCheck = CheckResult (*)(ByteSource& bytes);

// ISO base media (MP4, MOV, M4A, 3GP, HEIC, AVIF): the top-level boxes from "ftyp" to the
// last, 64-bit sizes included; a "moov" or "meta" box must be among them.
CheckResult checkIsoMedia(ByteSource& bytes);
// Matroska and WebM: the EBML header and the Segment's size; a Segment of unknown size
// is walked by its top-level elements.
CheckResult checkMatroska(ByteSource& bytes);
// 7z: the start header's offset and size of the end header.
CheckResult check7z(ByteSource& bytes);
// SQLite: page size times page count, when the count is valid for the file.
CheckResult checkSqlite(ByteSource& bytes);
// PE (Windows programs): the furthest section end and the certificate table.
CheckResult checkPe(ByteSource& bytes);
// ELF: the larger of the section-header table's end and the last section's end.
CheckResult checkElf(ByteSource& bytes);
// PSD: the header and its four sections, each with its length.
CheckResult checkPsd(ByteSource& bytes);
// gzip: the deflate stream decoded to its end, then the 8-byte trailer.
CheckResult checkGzip(ByteSource& bytes);
// RAR 4 and 5: the block walk to the end-of-archive block.
CheckResult checkRar(ByteSource& bytes);

StructureCheck structureCheckFor(std::string_view extension);

}  // namespace lazarine::raw
