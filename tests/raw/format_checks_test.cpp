// Format checks: the real end of each type, false starts refused, and more asked for
// while the structure runs past the bytes given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raw/format_checks.h"

namespace lazarine::raw {
namespace {

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}
std::vector<uint8_t> text(const std::string& t) { return {t.begin(), t.end()}; }
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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

struct Case {
    const char* name;
    FormatCheck check;
    std::vector<uint8_t> bytes;
    bool complete;
    CheckVerdict verdict;
    uint64_t size;
};

TEST(FormatChecks, Table) {
    const auto png = hex(kPng);
    const auto zip = hex(kZip);
    const auto jpeg = hex(kJpeg);
    auto badCrc = png;
    badCrc[30] ^= 1;  // inside IHDR
    const auto gif = hex("47494638396101000100800000000000ffffff21f90401000000002c000000000100010000020244010" "03b");
    auto bmp = text("BM") + hex("4a000000" "00000000" "36000000" "28000000") + std::vector<uint8_t>(100, 0);
    auto wav = text("RIFF") + hex("24000000") + text("WAVEfmt ") + std::vector<uint8_t>(100, 0);
    const auto pdf = text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n");
    const auto updated = pdf + text("2 0 obj\n<<>>\nendobj\nxref\n%%EOF\r\n");
    const auto other = text("GARBAGE");
    const auto tail = std::vector<uint8_t>(64, 0x77);

    const Case cases[] = {
        {"png", checkPng, png + tail, false, CheckVerdict::Size, png.size()},
        {"png cut", checkPng, std::vector<uint8_t>(png.begin(), png.end() - 5), false, CheckVerdict::NeedMore, 0},
        {"png cut at the end", checkPng, std::vector<uint8_t>(png.begin(), png.end() - 5), true, CheckVerdict::Reject, 0},
        {"png bad crc", checkPng, badCrc, false, CheckVerdict::Reject, 0},
        {"zip with a comment", checkZip, zip + tail, false, CheckVerdict::Size, zip.size()},
        {"zip cut in its comment", checkZip, std::vector<uint8_t>(zip.begin(), zip.end() - 2), false, CheckVerdict::NeedMore, 0},
        {"jpeg with a thumbnail", checkJpeg, jpeg + tail, false, CheckVerdict::Size, jpeg.size()},
        {"jpeg cut", checkJpeg, std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 1), false, CheckVerdict::NeedMore, 0},
        {"jpeg false start", checkJpeg, hex("ffd8ff00") + tail, false, CheckVerdict::Reject, 0},
        {"gif", checkGif, gif + tail, false, CheckVerdict::Size, gif.size()},
        {"gif bad block", checkGif, std::vector<uint8_t>(gif.begin(), gif.begin() + 19) + hex("99"), false, CheckVerdict::Reject, 0},
        {"bmp", checkBmp, bmp, false, CheckVerdict::Size, 0x4a},
        {"bmp false start", checkBmp, text("BM") + std::vector<uint8_t>(40, 0x41), false, CheckVerdict::Reject, 0},
        {"wav", checkRiff, wav, false, CheckVerdict::Size, 0x24 + 8},
        {"pdf", checkPdf, pdf + text("\nGARBAGE that follows the file: no object"), false, CheckVerdict::Size, pdf.size()},
        {"pdf incremental update", checkPdf, updated + text("GARBAGE that follows the file: no object"), false, CheckVerdict::Size, updated.size()},
        {"pdf ending the range", checkPdf, pdf, true, CheckVerdict::Size, pdf.size()},
        {"pdf maybe updated", checkPdf, pdf, false, CheckVerdict::NeedMore, 0},
        {"not a pdf", checkPdf, other, false, CheckVerdict::Reject, 0},
    };
    for (const Case& c : cases) {
        CheckResult r = c.check(c.bytes, c.complete);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        if (c.verdict == CheckVerdict::Size) {
            EXPECT_EQ(r.size, c.size) << c.name;
        }
    }
}

TEST(FormatChecks, ChosenByExtension) {
    EXPECT_EQ(formatCheckFor("JPG"), checkJpeg);
    EXPECT_EQ(formatCheckFor("docx"), checkZip);
    EXPECT_EQ(formatCheckFor("wav"), checkRiff);
    EXPECT_EQ(formatCheckFor("mp3"), nullptr);
}

}  // namespace
}  // namespace lazarine::raw
