// Names carved files record about themselves: Exif date and camera, ID3 artist and title,
// PDF and office document titles; nothing where a file records none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw/carved_names.h"
#include "support/test_bytes.h"

namespace lazarine::raw {
namespace {

using namespace lazarine::testing;

using Bytes = std::vector<uint8_t>;

// Low byte first: le16(42) gives {42, 0}, the order that the "II" mark of exifTiff declares.
Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// High byte first, the order JPEG segment lengths use.
Bytes be16(uint16_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}

// A little-endian TIFF: IFD0 with the model and a pointer to an Exif IFD that holds the
// date taken.
Bytes exifTiff(const std::string& model, const std::string& taken) {
    // Both texts are stored with their NUL, and each count below includes it.
    const std::string modelZ = model + '\0';
    const std::string takenZ = taken + '\0';
    // Laid out back to back: IFD0 at 8 holds a 2-byte count, two 12-byte entries and a 4-byte next
    // pointer, so the Exif IFD starts at 38. With its one entry it ends at 56, where the texts
    // begin.
    const uint32_t ifd0 = 8, exif = ifd0 + 2 + 2 * 12 + 4, values = exif + 2 + 12 + 4;
    Bytes t = text("II") + le16(42) + le32(ifd0);
    // The first entry is text (type 2) at `values`. The second holds the Exif IFD's offset
    // directly as one long (type 4). A next pointer of 0 ends the chain.
    t = t + le16(2) + le16(272) + le16(2) + le32(uint32_t(modelZ.size())) + le32(values) +
        le16(34665) + le16(4) + le32(1) + le32(exif) + le32(0);
    // The date's text sits right after the model's. For "Canon EOS 80D" (14 bytes with its NUL)
    // that is 56 + 14 = 70.
    t = t + le16(1) + le16(36867) + le16(2) + le32(uint32_t(takenZ.size())) +
        le32(values + uint32_t(modelZ.size())) + le32(0);
    return t + text(modelZ) + text(takenZ);
}

// The APP1 length counts its own two bytes, hence the +2. The trailing FF DA of length 2 starts
// the scan right after the Exif segment.
Bytes jpegWithExif(const Bytes& tiff) {
    // Built with an explicit length of 6, because from the literal alone the string would stop at
    // its first NUL.
    const Bytes app1 = text(std::string("Exif\0\0", 6)) + tiff;
    return Bytes{0xFF, 0xD8, 0xFF, 0xE1} + be16(uint16_t(app1.size() + 2)) + app1 +
           Bytes{0xFF, 0xDA, 0, 2};
}

// An ID3 v2.4 tag of text frames, UTF-8.
Bytes id3(const std::vector<std::pair<std::string, std::string>>& frames) {
    Bytes body;
    for (const auto& [id, value] : frames) {
        // The frame size counts the encoding byte 3 (UTF-8) in front of the value. Only the size's
        // low byte is written, so a value must stay under 127 bytes.
        const uint32_t n = uint32_t(value.size() + 1);
        body = body + text(id) + Bytes{0, 0, 0, uint8_t(n)} + Bytes{0, 0} + Bytes{3} + text(value);
    }
    // Version 4, revision 0, no flags. The tag size is again written in its last byte alone, and
    // 20 zero bytes follow the frames.
    return text("ID3") + Bytes{4, 0, 0, 0, 0, 0, uint8_t(body.size())} + body + Bytes(20, 0);
}

// A ZIP whose member is stored, as a document's properties may be.
Bytes storedZip(const std::string& name, const std::string& content) {
    // Only a local header and the stored member, with the CRC left 0 and no central directory
    // behind them.
    return text("PK\x03\x04") + le16(20) + le16(0) + le16(0) + le32(0) + le32(0) +
           le32(uint32_t(content.size())) + le32(uint32_t(content.size())) +
           le16(uint16_t(name.size())) + le16(0) + text(name) + text(content);
}

TEST(CarvedNames, FromTheFilesOwnMetadata) {
    struct Case {
        const char* name;
        Bytes head;
        const char* extension;
        std::string expected;
    };
    const std::string core =
        "<?xml version=\"1.0\"?><cp:coreProperties><dc:title>Budget &amp; plans"
        "</dc:title></cp:coreProperties>";
    // Worked cases: "2021:07:14 10:22:31" with its model gives "2021-07-14 10.22.31 Canon EOS
    // 80D", and an all-zero date gives nothing. The double space in "Blue  Moon" folds to one, and
    // the artist comes first. A folded Subject line is joined, and anything after the header's
    // blank line is ignored. Two encoded words join without the space between them, and the mbox
    // "From " line is passed over.
    const Case cases[] = {
        {"jpeg", jpegWithExif(exifTiff("Canon EOS 80D", "2021:07:14 10:22:31")), "jpg",
         "2021-07-14 10.22.31 Canon EOS 80D"},
        {"raw file", exifTiff("NIKON D750", "2019:01:02 03:04:05"), "nef",
         "2019-01-02 03.04.05 NIKON D750"},
        {"jpeg without a date", jpegWithExif(exifTiff("Canon EOS 80D", "0000:00:00 00:00:00")),
         "jpg", ""},
        {"jpeg without exif", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, "jpg", ""},
        {"mp3", id3({{"TIT2", "Blue  Moon"}, {"TPE1", "The Band"}}), "mp3", "The Band - Blue Moon"},
        {"mp3, title only", id3({{"TIT2", "Untitled"}}), "mp3", "Untitled"},
        {"mp3 without tags", Bytes{0xFF, 0xFB, 0x90, 0x64}, "mp3", ""},
        {"pdf", text("%PDF-1.4\n1 0 obj << /Title (Annual \\(final\\) report) >> endobj"), "pdf",
         "Annual (final) report"},
        {"pdf, UTF-16 title", text("%PDF-1.7\n<< /Title <FEFF00C9007400E9> >>"), "pdf",
         "\xC3\x89t\xC3\xA9"},
        {"docx", storedZip("docProps/core.xml", core), "docx", "Budget & plans"},
        {"html", text("<!DOCTYPE html>\n<html><head><TITLE>Tom &amp; Jerry's\n  page</TITLE>"),
         "html", "Tom & Jerry's page"},
        {"html without a title", text("<html><body>hi</body></html>"), "html", ""},
        {"e-mail", text("From: a@b.c\r\nSubject: Quarterly\r\n figures\r\n\r\nSubject: not this"),
         "eml", "Quarterly figures"},
        {"e-mail, encoded words",
         text("Subject: =?UTF-8?B?w4l0w6k=?= =?ISO-8859-1?Q?caf=E9_noir?=\n\n"), "eml",
         "\xC3\x89t\xC3\xA9"
         "caf\xC3\xA9 noir"},
        {"mailbox", text("From someone Mon Jan  1 00:00:00 2024\nSubject: First\n\nbody\n"), "mbox",
         "First"},
        {"e-mail whose header has no subject", text("From: a@b.c\n\nSubject: in the body\n"), "eml",
         ""},
        {"a type without metadata", text("GIF89a"), "gif", ""},
    };
    // Each failure names its case.
    for (const Case& c : cases)
        EXPECT_EQ(metadataName(c.head, c.extension), c.expected) << c.name;
}

}  // namespace
}  // namespace lazarine::raw
