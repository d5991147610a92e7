// Format checks: the real end of each type, false starts refused, and more asked for
// while the structure runs past the bytes given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw/format_checks.h"
#include "support/test_bytes.h"

namespace lazarine::raw {
namespace {

using namespace lazarine::testing;

// A 1x1 grey PNG made with zlib.
const std::string kPng =
    "89504e470d0a1a0a0000000d49484452000000010000000108000000003a7e9b550000000a49444154789c63"
    "6000000002000148afa4710000000049454e44ae426082";
// A stored ZIP whose member holds a false end record, with the comment "hello".
const std::string kZip =
    "504b030414000000000061a28c5ddaf3dcb22b0000002b00000005000000612e747874504b05062066616b65"
    "20656e64207265636f726420696e7369646520612073746f726564206d656d626572504b0102140314000000"
    "000061a28c5ddaf3dcb22b0000002b000000050000000000000000000000800100000000612e747874504b05"
    "060000000001000100330000004e000000050068656c6c6f";
// A JPEG whose APP1 segment holds a thumbnail (its own FF D8 ... FF D9), whose scan holds
// a stuffed FF 00 and a restart marker.
const std::string kJpeg =
    "ffd8ffe000104a46494600010100000100010000"
    "ffe1000cffd8ffdb0002ffd9aaaa"
    "ffda0008010100003f00"
    "1234ff0056ffd07890"
    "ffd9";

// One row of a check table: the check, the bytes it sees, and what it must answer.
struct Case {
    const char* name;
    FormatCheck check;
    std::vector<uint8_t> bytes;
    // True when the bytes run to the end of the scanned range, so no more can be asked for. The
    // same cut PNG is NeedMore when false and Reject when true.
    bool complete;
    CheckVerdict verdict;
    // Compared only when the verdict is Size.
    uint64_t size;
};

TEST(FormatChecks, Table) {
    const auto png = hex(kPng);
    const auto zip = hex(kZip);
    const auto jpeg = hex(kJpeg);
    // A bit flipped at byte 30, inside IHDR, must fail that chunk's CRC.
    auto badCrc = png;
    badCrc[30] ^= 1;  // inside IHDR
    const auto gif =
        hex("47494638396101000100800000000000ffffff21f90401000000002c000000000100010000020244010"
            "03b");
    // A 2x2 picture of 24 bits: rows of 8 bytes after a 54-byte header, 70 bytes; the size
    // field as written, padded, lying, and a header whose picture makes no sense.
    auto bmpWith = [](const std::string& sizeField, const std::string& widthHeight) {
        // Only the size field and the width and height vary. The fixed header fields and the 32
        // zero bytes make 54 header bytes plus two rows of 8 bytes, 70 in all. The 100 bytes of
        // 0x77 after them make sure the size comes from the header, not from the end of the
        // buffer.
        return text("BM") +
               hex(sizeField +
                   "00000000"
                   "36000000"
                   "28000000" +
                   widthHeight +
                   "0100"
                   "1800"
                   "00000000"
                   "10000000") +
               std::vector<uint8_t>(16 + 16, 0) + std::vector<uint8_t>(100, 0x77);
    };
    // The size field as written matches the 70 bytes. In the cases below, a field of 72 is kept, a
    // field of all ones is replaced by the 70 the picture needs, and a width of 0 is refused.
    const auto bmp = bmpWith("46000000",
                             "02000000"
                             "02000000");
    // A WAV of a format chunk and 8 bytes of samples, then what a recorder that never
    // finished leaves: 0xFFFFFFFF as the size; and an AVI continued in an AVIX part.
    const auto wavBody = text("WAVE") + text("fmt ") + hex("10000000") +
                         std::vector<uint8_t>(16, 1) + text("data") + hex("08000000") +
                         std::vector<uint8_t>(8, 2);
    // The RIFF size field matches wavBody's 44 bytes, so the whole file is 52.
    const auto wav = text("RIFF") + hex("2c000000") + wavBody;
    // With all ones as its size, the file is still sized at 52 by walking its chunks up to the
    // zeros behind them.
    const auto wavOpen = text("RIFF") + hex("ffffffff") + wavBody + std::vector<uint8_t>(64, 0);
    // The first RIFF covers "AVI " and an 8-byte LIST header with "movi", 8 + 16 = 24 bytes. The
    // AVIX part right after it adds 8 + 12 = 20, so the check must run on into it for the expected
    // 44.
    const auto avi = text("RIFF") + hex("10000000") + text("AVI ") + text("LIST") +
                     hex("04000000") + text("movi") + text("RIFF") + hex("0c000000") +
                     text("AVIX") + text("JUNK") + hex("00000000");
    const auto pdf = text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
    // After an update the end is the last %%EOF, its CR LF included.
    const auto updated = pdf + text("2 0 obj\n<<>>\nendobj\nxref\n%%EOF\r\n");
    const auto other = text("GARBAGE");
    // Appended after a file so that its end must be found inside its own structure.
    const auto tail = std::vector<uint8_t>(64, 0x77);

    // Cut inputs answer NeedMore while more may come. A JPEG ends at the last FF D9, not at the
    // thumbnail's inside APP1 nor at the stuffed FF 00 or restart marker of its scan. "riff
    // without chunks" has a size covering only its form type. A PDF followed by text holding no
    // object ends at its first %%EOF, but the same PDF with nothing after it may still grow, so it
    // is NeedMore unless it ends the range.
    const Case cases[] = {
        {"png", checkPng, png + tail, false, CheckVerdict::Size, png.size()},
        {"png cut", checkPng, std::vector<uint8_t>(png.begin(), png.end() - 5), false,
         CheckVerdict::NeedMore, 0},
        {"png cut at the end", checkPng, std::vector<uint8_t>(png.begin(), png.end() - 5), true,
         CheckVerdict::Reject, 0},
        {"png bad crc", checkPng, badCrc, false, CheckVerdict::Reject, 0},
        {"zip with a comment", checkZip, zip + tail, false, CheckVerdict::Size, zip.size()},
        {"zip cut in its comment", checkZip, std::vector<uint8_t>(zip.begin(), zip.end() - 2),
         false, CheckVerdict::NeedMore, 0},
        {"jpeg with a thumbnail", checkJpeg, jpeg + tail, false, CheckVerdict::Size, jpeg.size()},
        {"jpeg cut", checkJpeg, std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 1), false,
         CheckVerdict::NeedMore, 0},
        {"jpeg false start", checkJpeg, hex("ffd8ff00") + tail, false, CheckVerdict::Reject, 0},
        {"gif", checkGif, gif + tail, false, CheckVerdict::Size, gif.size()},
        {"gif bad block", checkGif, std::vector<uint8_t>(gif.begin(), gif.begin() + 19) + hex("99"),
         false, CheckVerdict::Reject, 0},
        {"bmp", checkBmp, bmp, false, CheckVerdict::Size, 70},
        {"bmp padded", checkBmp,
         bmpWith("48000000",
                 "02000000"
                 "02000000"),
         false, CheckVerdict::Size, 72},
        {"bmp lying size", checkBmp,
         bmpWith("ffffffff",
                 "02000000"
                 "02000000"),
         false, CheckVerdict::Size, 70},
        {"bmp no picture", checkBmp,
         bmpWith("46000000",
                 "00000000"
                 "02000000"),
         false, CheckVerdict::Reject, 0},
        {"bmp false start", checkBmp, text("BM") + std::vector<uint8_t>(40, 0x41), false,
         CheckVerdict::Reject, 0},
        {"wav", checkRiff, wav + tail, false, CheckVerdict::Size, wav.size()},
        {"wav cut", checkRiff, std::vector<uint8_t>(wav.begin(), wav.end() - 9), false,
         CheckVerdict::NeedMore, 0},
        {"wav lying size", checkRiff, wavOpen, false, CheckVerdict::Size, wav.size()},
        {"avi with its AVIX part", checkRiff, avi + tail, false, CheckVerdict::Size, avi.size()},
        {"riff without chunks", checkRiff, text("RIFF") + hex("04000000") + text("WAVE") + tail,
         false, CheckVerdict::Reject, 0},
        {"pdf", checkPdf, pdf + text("\nGARBAGE that follows the file: no object"), false,
         CheckVerdict::Size, pdf.size()},
        {"pdf incremental update", checkPdf,
         updated + text("GARBAGE that follows the file: no object"), false, CheckVerdict::Size,
         updated.size()},
        {"pdf ending the range", checkPdf, pdf, true, CheckVerdict::Size, pdf.size()},
        {"pdf maybe updated", checkPdf, pdf, false, CheckVerdict::NeedMore, 0},
        {"not a pdf", checkPdf, other, false, CheckVerdict::Reject, 0},
    };
    // A refusal or a request for more carries no size worth comparing.
    for (const Case& c : cases) {
        CheckResult r = c.check(c.bytes, c.complete);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict == CheckVerdict::Size) {
            EXPECT_EQ(r.size, c.size) << c.name;
        }
    }
}

// Office documents are ZIPs: the check names them by what they hold (made with Python's
// zipfile: an OpenDocument text with its stored "mimetype" first, and an Office Open XML
// document with [Content_Types].xml and word/document.xml); a plain ZIP keeps its record's
// extension.
TEST(FormatChecks, ZipDocumentsAreNamedByTheirContent) {
    // The two documents differ only in what their members are named, so any name the check returns
    // comes from the members.
    const auto odt = hex(
        "504b0304140000000000000021585ec6320c2700000027000000080000006d696d65747970656170706c"
        "69636174696f6e2f766e642e6f617369732e6f70656e646f63756d656e742e74657874504b03041400000"
        "00000000021582b84261204000000040000000b000000636f6e74656e742e786d6c3c782f3e504b010214"
        "03140000000000000021585ec6320c27000000270000000800000000000000000000008001000000006d69"
        "6d6574797065504b01021403140000000000000021582b84261204000000040000000b000000000000000000"
        "000080014d000000636f6e74656e742e786d6c504b050600000000020002006f0000007a0000000000");
    const auto docx = hex(
        "504b030414000000000000002158af3b71230400000004000000130000005b436f6e74656e745f547970"
        "65735d2e786d6c3c542f3e504b0304140000000000000021583fde1a07040000000400000011000000776f"
        "72642f646f63756d656e742e786d6c3c642f3e504b0102140314000000000000002158af3b712304000000"
        "040000001300000000000000000000008001000000005b436f6e74656e745f54797065735d2e786d6c504b"
        "01021403140000000000000021583fde1a070400000004000000110000000000000000000000800135000000"
        "776f72642f646f63756d656e742e786d6c504b0506000000000200020080000000680000000000");
    struct Named {
        std::vector<uint8_t> bytes;
        const char* extension;
    };
    for (const Named& c : {Named{odt, "odt"}, Named{docx, "docx"}}) {
        // 600 zero bytes follow each archive, so the size must come from its own end record.
        CheckResult r = checkZip(c.bytes + std::vector<uint8_t>(600, 0), false);
        EXPECT_EQ(r.verdict, CheckVerdict::Size) << c.extension;
        EXPECT_EQ(r.size, c.bytes.size()) << c.extension;
        // A missing name stops the test before the string comparison.
        ASSERT_NE(r.extension, nullptr) << c.extension;
        EXPECT_STREQ(r.extension, c.extension);
    }
    // A plain ZIP gets no name of its own, so its record's extension stands.
    EXPECT_EQ(checkZip(hex(kZip), true).extension, nullptr);
}

TEST(FormatChecks, MarkupEndsAtItsClosingMarkAndLineEnd) {
    const auto tail = std::vector<uint8_t>(64, 0);
    // The escaped \} closes no group, and \bin3 takes the next three bytes "}}}" as data. The last
    // two braces close the picture group and the document, and the size runs on through the CR LF
    // after them.
    const auto rtf = text("{\\rtf1\\ansi {\\b bold \\} brace} {\\*\\pict\\bin3 }}}}}\r\n");
    // The doctype is in lower case and the closing tag in capitals, and the size includes the line
    // end after it.
    const auto html = text("<!doctype html>\n<html><body>Hi</body></HTML>\n");
    // A space inside the closing tag is allowed, and both bytes of CR LF are counted.
    const auto htmlCrLf = text("<HTML><p>x</p></html >\r\n");
    // The <x> inside the comment and the brackets of the DOCTYPE open nothing. The root is closed
    // by </R> in a different case and still ends the file after its line end.
    const auto xml = text(
        "<?xml version=\"1.0\"?>\n<!-- <x> -->\n<!DOCTYPE r [<!ENTITY a \"b\">]>\n"
        "<r a=\"1\"><x/></R>\n");
    // With no line end behind the self-closed root, the file ends at its '>'.
    const auto selfClosed = text("<?xml version=\"1.0\"?><empty/>");
    const Case cases[] = {
        {"rtf", checkRtf, rtf + tail, false, CheckVerdict::Size, rtf.size()},
        {"rtf cut", checkRtf, std::vector<uint8_t>(rtf.begin(), rtf.end() - 6), false,
         CheckVerdict::NeedMore, 0},
        {"rtf then binary", checkRtf, text("{\\rtf1 abc") + tail, false, CheckVerdict::Reject, 0},
        {"html, lower-case doctype", checkHtml, html + tail, false, CheckVerdict::Size,
         html.size()},
        {"html, CR LF", checkHtml, htmlCrLf + text("next"), false, CheckVerdict::Size,
         htmlCrLf.size()},
        {"html at the end of the range", checkHtml, html, true, CheckVerdict::Size, html.size()},
        {"html whose end is not yet seen", checkHtml, text("<html><body>"), false,
         CheckVerdict::NeedMore, 0},
        {"html then binary", checkHtml, text("<html><body>") + tail, false, CheckVerdict::Reject,
         0},
        {"xml", checkXml, xml + tail, false, CheckVerdict::Size, xml.size()},
        {"xml, self-closed root", checkXml, selfClosed + tail, false, CheckVerdict::Size,
         selfClosed.size()},
        {"xml cut", checkXml, std::vector<uint8_t>(xml.begin(), xml.end() - 4), false,
         CheckVerdict::NeedMore, 0},
    };
    for (const Case& c : cases) {
        CheckResult r = c.check(c.bytes, c.complete);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict == CheckVerdict::Size) {
            EXPECT_EQ(r.size, c.size) << c.name;
        }
    }
    // Only the markup start is matched in any case.
    EXPECT_TRUE(startIgnoresCase("HTML"));
    EXPECT_FALSE(startIgnoresCase("pdf"));
}

// Text runs end at the first byte no text holds and are named by their content.
TEST(FormatChecks, TextRunsAreFoundAndNamedByContent) {
    const std::string prose =
        "Dear all,\nthe meeting moves to Thursday at ten. Please bring the figures for the\n"
        "third quarter.\n";
    const std::string mail =
        "Return-Path: <a@example.org>\nFrom: A <a@example.org>\nSubject: Hi\n\n" + prose;
    const std::string csv =
        "name,size,date\nphoto.jpg,2400,2021-07-14\nnotes.txt,120,2021-07-15\n"
        "song.mp3,4000,2021-07-16\n";
    // Each text, followed by NULs.
    struct Named {
        const char* name;
        std::string text;
        const char* extension;
    };
    // A byte-order mark, then each character followed by a NUL, so NULs inside a run must not end
    // it.
    std::string utf16{"\xFF\xFE"};
    for (char c : prose)
        utf16 += std::string{c, '\0'};
    const Named cases[] = {
        {"prose", prose, "txt"},
        {"utf-8 with a mark",
         "\xEF\xBB\xBF"
         "Caf\xC3\xA9 " +
             prose,
         "txt"},
        {"mail", mail, "eml"},
        {"mailbox", "From a@example.org Mon Jul 12 10:00:00 2021\n" + mail, "mbox"},
        {"csv", csv, "csv"},
        {"json",
         "{\n  \"name\": \"photo.jpg\",\n  \"size\": 2400,\n  \"tags\": [\"holiday\", "
         "\"sea\"]\n}\n",
         "json"},
        {"python", "#!/usr/bin/env python3\nimport sys\nprint(sys.argv)\nprint('done')\n# end\n",
         "py"},
        {"shell", "#!/bin/sh\nset -e\necho building the thing here\nmake all install clean\n",
         "sh"},
        {"utf-16 with its mark", utf16, nullptr},
    };
    for (const Named& c : cases) {
        // 40 NULs mark where each text ends, so the size must be the text's own length.
        const CheckResult r = checkText(text(c.text) + std::vector<uint8_t>(40, 0), false);
        ASSERT_EQ(r.verdict, CheckVerdict::Size) << c.name;
        EXPECT_EQ(r.size, c.text.size()) << c.name;
        // Runs the check sizes but does not name keep the default extension, so only the size is
        // compared.
        if (c.extension != nullptr) {
            ASSERT_NE(r.extension, nullptr) << c.name;
            EXPECT_STREQ(r.extension, c.extension) << c.name;
        }
    }
    auto withEnd = [](const std::string& t) { return text(t) + std::vector<uint8_t>(40, 0); };
    // A run must be long enough and must break into lines. Text that reaches the end of the bytes
    // given is NeedMore until it also ends the range.
    const Case refused[] = {
        {"too short", checkText, withEnd("short note\n"), false, CheckVerdict::Reject, 0},
        {"no line in a long run", checkText, withEnd(std::string(2000, 'a')), false,
         CheckVerdict::Reject, 0},
        {"binary", checkText, std::vector<uint8_t>{0x89, 0x01, 0x02}, false, CheckVerdict::Reject,
         0},
        {"text running on", checkText, text(prose), false, CheckVerdict::NeedMore, 0},
        {"text to the end of the range", checkText, text(prose), true, CheckVerdict::Size,
         prose.size()},
    };
    for (const Case& c : refused) {
        const CheckResult r = c.check(c.bytes, c.complete);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict == CheckVerdict::Size) {
            EXPECT_EQ(r.size, c.size) << c.name;
        }
    }
}

TEST(FormatChecks, ChosenByExtension) {
    // Extensions are matched in any case, and document types built on ZIP or RIFF share those
    // checks.
    EXPECT_EQ(formatCheckFor("JPG"), checkJpeg);
    EXPECT_EQ(formatCheckFor("docx"), checkZip);
    EXPECT_EQ(formatCheckFor("wav"), checkRiff);
    EXPECT_EQ(formatCheckFor("mp3"), checkMp3);
    EXPECT_EQ(formatCheckFor("tif"), checkTiff);
    EXPECT_EQ(formatCheckFor("NEF"), checkTiff);
    // Types with no check here get nullptr.
    EXPECT_EQ(formatCheckFor("mkv"), nullptr) << "sized through its structure check";
}

// MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz: 417 bytes each.
std::vector<uint8_t> frames(int count, const std::string& header = "fffb9064",
                            size_t length = 417) {
    // Each frame repeats the same header, padded with 0x11 to `length`. frames(9) is 9 * 417 =
    // 3753 bytes.
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        auto f = hex(header);
        f.resize(length, 0x11);
        out = out + f;
    }
    return out;
}

TEST(FormatChecks, Mp3FrameChain) {
    // An ID3 v2.3 header whose size field gives 10, then those 10 bytes: 20 in all.
    const auto id3 = text("ID3") +
                     hex("0300"
                         "00"
                         "0000000a") +
                     std::vector<uint8_t>(10, 0x20);
    // "TAG" and 125 bytes make the 128-byte trailer counted after the last frame.
    auto trailer = text("TAG") + std::vector<uint8_t>(125, 0x41);
    const auto junk = std::vector<uint8_t>(600, 0x77);
    // MPEG-2 layer III, 32 kbit/s at 16 kHz: 144 bytes; a chain of another kind ends here.
    const auto other = frames(3, "fff34864", 144);
    // Worked: the tag, two frames and the trailer give 20 + 834 + 128 = 982. Nine bare frames
    // pass, but three bare frames are refused, while a tag makes two frames enough. In "bad tag
    // size" the last size byte has its high bit set. A partial 100-byte frame after nine whole
    // ones asks for more, but at the end of the range the size stops at 3753.
    const Case cases[] = {
        {"tagged, with trailer", checkMp3, id3 + frames(2) + trailer + junk, false,
         CheckVerdict::Size, 20 + 2 * 417 + 128},
        {"bare frames", checkMp3, frames(9) + junk, false, CheckVerdict::Size, 9 * 417},
        {"mpeg-2 frames", checkMp3, frames(8, "fff34864", 144) + junk, false, CheckVerdict::Size,
         8 * 144},
        {"another kind of frame ends the chain", checkMp3, frames(8) + other, false,
         CheckVerdict::Size, 8 * 417},
        {"too few bare frames", checkMp3, frames(3) + junk, false, CheckVerdict::Reject, 0},
        {"tag without frames", checkMp3, id3 + junk, false, CheckVerdict::Reject, 0},
        {"bad tag size", checkMp3,
         text("ID3") +
             hex("0300"
                 "00"
                 "00000a80") +
             frames(3),
         false, CheckVerdict::Reject, 0},
        {"cut inside a frame", checkMp3, frames(9) + frames(1, "fffb9064", 100), false,
         CheckVerdict::NeedMore, 0},
        {"cut inside a frame at the end", checkMp3, frames(9) + frames(1, "fffb9064", 100), true,
         CheckVerdict::Size, 9 * 417},
        {"trailer cut", checkMp3, id3 + frames(2) + text("TAGab"), false, CheckVerdict::NeedMore,
         0},
        {"free-format bitrate", checkMp3, frames(9, "fffb0064"), false, CheckVerdict::Reject, 0},
    };
    // Only Size verdicts carry a size to compare.
    for (const Case& c : cases) {
        CheckResult r = c.check(c.bytes, c.complete);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict == CheckVerdict::Size) {
            EXPECT_EQ(r.size, c.size) << c.name;
        }
    }
}

// A TIFF in either byte order: header, directories and strips placed as given.
class TiffWriter {
public:
    // Byte-order mark, then 42, then the first directory's offset 8 at byte 4.
    explicit TiffWriter(bool big) : big_(big) {
        bytes_ = big ? text("MM") + be(42, 2) : text("II") + le(42, 2);
        put(4, 8, 4);
    }
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // A directory at `at` with `entries` and the offset of the next one.
    void directory(uint32_t at, const std::vector<Entry>& entries, uint32_t next) {
        put(at, entries.size(), 2);
        uint32_t e = at + 2;
        for (const Entry& x : entries) {
            put(e, x.tag, 2);
            put(e + 2, x.type, 2);
            put(e + 4, x.count, 4);
            // A single short is written in 2 bytes, so big-endian puts it in the first half of the
            // value field. Everything else takes all 4.
            put(e + 8, x.value, x.type == 3 && x.count == 1 ? 2 : 4);
            e += 12;
        }
        put(e, next, 4);
    }
    // Grows the buffer with zeros so that values can be placed anywhere, in any order.
    void put(size_t at, uint64_t value, int width) {
        if (bytes_.size() < at + width)
            bytes_.resize(at + width, 0);
        auto v = big_ ? be(value, width) : le(value, width);
        std::copy(v.begin(), v.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Pads to `size` with 0x55 but never shrinks, so a size smaller than the content changes
    // nothing.
    std::vector<uint8_t> bytes(size_t size) const {
        auto out = bytes_;
        out.resize(std::max(size, out.size()), 0x55);
        return out;
    }

private:
    static std::vector<uint8_t> le(uint64_t v, int w) {
        std::vector<uint8_t> o;
        for (int i = 0; i < w; ++i)
            o.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return o;
    }
    static std::vector<uint8_t> be(uint64_t v, int w) {
        std::vector<uint8_t> o;
        for (int i = w - 1; i >= 0; --i)
            o.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return o;
    }
    // True for "MM", big-endian.
    bool big_;
    std::vector<uint8_t> bytes_;
};

TEST(FormatChecks, TiffDirectoriesAndStrips) {
    // One strip at 100..150 after a directory at 8.
    TiffWriter one(false);
    // The directory at 8 with three entries ends at 46, and the strip at 100 of 50 bytes ends at
    // 150, which sets the size.
    one.directory(8, {{256, 3, 1, 4}, {273, 4, 1, 100}, {279, 4, 1, 50}}, 0);
    // Big-endian: two directories chained; the second, at the end, locates two strips
    // through arrays and a preview; a sub-image directory points back at the first.
    TiffWriter two(true);
    // Four entries end this directory at 62. The sub-image entry points back at 8, a directory
    // already seen.
    two.directory(8, {{256, 3, 1, 4}, {273, 4, 1, 60}, {279, 4, 1, 10}, {330, 4, 1, 8}}, 400);
    two.put(200, 300, 4);  // strip offsets
    two.put(204, 320, 4);
    two.put(220, 20, 2);  // strip byte counts (shorts)
    two.put(222, 30, 2);
    // Strips at 300 and 320 of 20 and 30 bytes end at 350, this directory at 454, and the preview
    // at 500 of 80 bytes at 580. The farthest, 580, is the size.
    two.directory(400, {{273, 4, 2, 200}, {279, 3, 2, 220}, {513, 4, 1, 500}, {514, 4, 1, 80}}, 0);
    // The directory chain loops back to itself.
    TiffWriter loop(false);
    // The next offset is the directory itself, so walking the chain must stop after one pass and
    // still give 150.
    loop.directory(8, {{256, 3, 1, 4}, {273, 4, 1, 100}, {279, 4, 1, 50}}, 8);
    TiffWriter far(false);
    // The strip would end at 100 + 5000 = 5100, far past the 300 bytes given.
    far.directory(8, {{256, 3, 1, 4}, {273, 4, 1, 100}, {279, 4, 1, 5000}}, 0);
    TiffWriter badType(false);
    badType.directory(8, {{256, 99, 1, 4}}, 0);
    TiffWriter empty(false);
    empty.directory(8, {}, 0);
    const Case cases[] = {
        {"one strip", checkTiff, one.bytes(300), false, CheckVerdict::Size, 150},
        {"chained directories, big-endian", checkTiff, two.bytes(700), false, CheckVerdict::Size,
         580},
        {"a loop in the chain", checkTiff, loop.bytes(300), false, CheckVerdict::Size, 150},
        {"strip past the bytes", checkTiff, far.bytes(300), false, CheckVerdict::NeedMore, 0},
        {"strip past the range", checkTiff, far.bytes(300), true, CheckVerdict::Reject, 0},
        {"unknown value type", checkTiff, badType.bytes(100), false, CheckVerdict::Reject, 0},
        {"empty directory", checkTiff, empty.bytes(100), false, CheckVerdict::Reject, 0},
        {"directory inside the header", checkTiff,
         text("II") + hex("2a0004000000") + std::vector<uint8_t>(50, 0), false,
         CheckVerdict::Reject, 0},
        {"wrong magic", checkTiff, text("II") + hex("2b0008000000") + std::vector<uint8_t>(50, 0),
         false, CheckVerdict::Reject, 0},
    };
    for (const Case& c : cases) {
        CheckResult r = c.check(c.bytes, c.complete);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict == CheckVerdict::Size) {
            EXPECT_EQ(r.size, c.size) << c.name;
        }
    }
}

// A camera's raw file is a TIFF named by its maker, its DNG version tag, or the magic
// number Olympus and Panasonic use instead of TIFF's.
TEST(FormatChecks, RawCameraFilesAreNamedByTheirContent) {
    auto camera = [](const std::string& make, bool dng) {
        TiffWriter w(false);
        // The make entry counts the NUL, and its text lives at 200, which bytes(300) makes sure
        // exists.
        std::vector<TiffWriter::Entry> entries{{256, 3, 1, 4},
                                               {271, 2, uint32_t(make.size() + 1), 200},
                                               {273, 4, 1, 100},
                                               {279, 4, 1, 50}};
        // The DNG version tag, added only when asked for.
        if (dng)
            entries.push_back({50706, 1, 4, 0x00000401});
        w.directory(8, entries, 0);
        auto bytes = w.bytes(300);
        // The make text overwrites the 0x55 padding at the offset its entry gives, and a NUL ends
        // it.
        std::copy(make.begin(), make.end(), bytes.begin() + 200);
        bytes[200 + make.size()] = 0;
        return bytes;
    };
    auto olympus = camera("OLYMPUS", false);
    // 'R' 'O' in place of the 42 after "II".
    olympus[2] = 'R';
    olympus[3] = 'O';
    struct Named {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* extension;
    };
    const Named cases[] = {
        {"Nikon", camera("NIKON CORPORATION", false), "nef"},
        {"Sony", camera("SONY", false), "arw"},
        {"DNG", camera("Google", true), "dng"},
        {"Olympus magic", olympus, "orf"},
        {"a scanner's TIFF", camera("Epson", false), nullptr},
    };
    for (const Named& c : cases) {
        const CheckResult r = checkTiff(c.bytes, false);
        ASSERT_EQ(r.verdict, CheckVerdict::Size) << c.name;
        if (c.extension == nullptr) {
            EXPECT_EQ(r.extension, nullptr) << c.name;
        } else {
            ASSERT_NE(r.extension, nullptr) << c.name;
            EXPECT_STREQ(r.extension, c.extension) << c.name;
        }
    }
}

}  // namespace
}  // namespace lazarine::raw
