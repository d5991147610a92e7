// The 171-byte signature record: its bytes, the editor's byte-list and number syntax, and
// what the editor's Save refuses.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "raw/signature_record.h"

namespace lazarine::raw {
namespace {

// PNG editor boxes: a four-byte start signature, an eight-byte end signature and a category; every
// other box keeps its default.
EditorFields pngFields() {
    EditorFields f;
    f.extension = "png";
    f.startSignature = "0x89,0x50,0x4E,0x47";
    f.endSignature = "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82";
    f.category = "Images";
    return f;
}

TEST(SignatureRecord, EditorSaveOfThePngRecordGivesTheseBytes) {
    std::string error;
    // The second argument is the byte size of the file being saved into. 0 gives record index 0,
    // and one record's size gives index 1, as checked below.
    auto record = recordFromEditor(pngFields(), 0, error);
    ASSERT_TRUE(record) << error;
    std::array<uint8_t, kSignatureRecordSize> want{};
    // The extension is stored as UTF-16 little-endian units, with a zero unit after "png" inside
    // its 10-byte field (bytes 0 to 9).
    const uint8_t ext[] = {'p', 0, 'n', 0, 'g', 0, 0, 0};
    std::copy(std::begin(ext), std::end(ext), want.begin());
    // Byte 10 holds the extension's length: 3.
    want[10] = 3;
    const uint8_t start[] = {0x89, 0x50, 0x4E, 0x47};
    // The start signature field spans bytes 11 to 20, and the end signature field spans bytes 21
    // to 30.
    std::copy(std::begin(start), std::end(start), want.begin() + 11);
    const uint8_t end[] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::copy(std::begin(end), std::end(end), want.begin() + 21);
    // Bytes 31, 32 and 33 hold the start length (4), the end length (8) and the record index (0).
    want[31] = 4;
    want[32] = 8;
    want[33] = 0;
    // Bytes 34 to 37 hold the size field offset as a 32-bit -1, which is what an empty offset box
    // gives.
    want[34] = want[35] = want[36] = want[37] = 0xFF;
    const char* category = "Images";
    // The category is stored as UTF-16 little-endian from byte 67, two bytes per character, so
    // "Images" fills bytes 67 to 78.
    for (int i = 0; category[i]; ++i)
        want[67 + 2 * i] = static_cast<uint8_t>(category[i]);
    EXPECT_EQ(encodeSignatureRecord(*record), want);

    // A second Save into the same file is numbered 1.
    auto second = recordFromEditor(pngFields(), kSignatureRecordSize, error);
    ASSERT_TRUE(second);
    EXPECT_EQ(encodeSignatureRecord(*second)[33], 1);
}

TEST(SignatureRecord, DecodeReadsBackEveryField) {
    SignatureRecord r;
    r.extension = u"mpeg";
    // The stored length 5 does not match the four characters; decoding keeps it unchanged.
    r.extensionLength = 5;
    r.startSignature = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    r.startSignatureLength = 10;
    r.endSignature[0] = 0xFF;
    r.endSignatureLength = 1;
    r.recordIndex = 7;
    r.sizeFieldOffset = 4;
    r.sizeFieldLength = 4;
    r.headerSize = 8;
    r.sizeIncludesHeader = 1;
    r.approxFileSize = -2;  // kept as stored: signed 64-bit
    r.skipSize = 0x123456789;
    r.category = std::u16string(50, u'x');  // fills the field: no terminator inside it
    auto bytes = encodeSignatureRecord(r);
    // With four characters, the fifth unit (bytes 8 and 9) is zero.
    EXPECT_EQ(bytes[8], 0);
    EXPECT_EQ(bytes[9], 0);
    EXPECT_EQ(bytes[166], 0);  // last unit's high byte: 'x' is 0x0078
    EXPECT_EQ(bytes[165], 'x');
    auto back = decodeSignatureRecord(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->extension, u"mpeg");
    EXPECT_EQ(back->extensionLength, 5);
    EXPECT_EQ(back->startSignature, r.startSignature);
    EXPECT_EQ(back->endSignatureLength, 1);
    EXPECT_EQ(back->recordIndex, 7);
    EXPECT_EQ(back->sizeFieldOffset, 4);
    EXPECT_EQ(back->headerSize, 8);
    EXPECT_EQ(back->sizeIncludesHeader, 1);
    EXPECT_EQ(back->approxFileSize, -2);
    EXPECT_EQ(back->skipSize, 0x123456789);
    EXPECT_EQ(back->category.size(), 50u);
    EXPECT_EQ(categoryText(*back), std::string(50, 'x'));
    // A span one byte short of a record decodes to nothing.
    EXPECT_FALSE(decodeSignatureRecord(std::span(bytes).first(170)));
}

// Each comma-separated piece is read in base 16 with an optional 0x, and empty pieces are skipped.
// Reading stops at the first non-hex digit ("0xZZ" gives 0, "4G" gives 4), and only the low byte
// is kept ("0x1FF" and "-1" both give 0xFF).
TEST(SignatureRecord, ByteListsReadLikeBase16Conversion) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0x89,0x50,0x4E,0x47", {0x89, 0x50, 0x4E, 0x47}},
        {"89,50,4e,47", {0x89, 0x50, 0x4E, 0x47}},
        {"0x89, 0x50 ,0x4E,0x47", {0x89, 0x50, 0x4E, 0x47}},
        {",,0x47,,0x49,", {0x47, 0x49}},
        {"0xZZ,4G", {0x00, 0x04}},
        {"0x1FF,-1", {0xFF, 0xFF}},
        {"", {}},
        {" , ", {0x00, 0x00}},  // pieces of white space hold no digits: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseByteList(c.text), c.bytes) << c.text;
}

TEST(SignatureRecord, EditorFieldRules) {
    std::string error;
    EditorFields f = pngFields();
    f.sizeFieldOffset = "0";  // cannot be stored: the same as empty
    // Offset 0 is stored as -1, just like an empty box.
    EXPECT_EQ(recordFromEditor(f, 0, error)->sizeFieldOffset, -1);
    f.sizeFieldOffset = "12";
    f.approxFileSize = "2097152";
    f.skipSize = "600";
    auto r = recordFromEditor(f, 0, error);
    EXPECT_EQ(r->sizeFieldOffset, 12);
    EXPECT_EQ(r->approxFileSize, 2097152);
    EXPECT_EQ(r->skipSize, 600);
    // A box the loader would read otherwise than it shows is refused by its name.
    f.skipSize = "600x";
    // Save refuses what parseByteList would accept loosely. The message names the box and quotes
    // its text.
    EXPECT_FALSE(recordFromEditor(f, 0, error));
    EXPECT_EQ(error, "Skip size: \"600x\" is not a whole number of bytes");

    f = pngFields();
    f.extension = "mpeg4";
    // "mpeg4" keeps only four characters, while the length byte records 5, the length typed.
    r = recordFromEditor(f, 0, error);
    EXPECT_EQ(r->extension, u"mpeg");
    EXPECT_EQ(r->extensionLength, 5);

    f = pngFields();
    f.category = std::string(60, 'c');
    // Sixty characters are cut to the field's 50 units.
    EXPECT_EQ(recordFromEditor(f, 0, error)->category.size(), 50u);

    // These are checked on the start signature. ",," parses to no bytes and so counts as empty.
    // Eleven bytes exceed the 10-byte field. Only the first bad piece is named ("zz", not
    // "hello"). "0x1FF" fails here although parseByteList reads it as 0xFF.
    struct Refusal {
        const char* extension;
        const char* start;
        const char* message;
    } refusals[] = {
        {"", "0x47", kExtensionEmptyText},
        {"png", "", kSignatureEmptyText},
        {"png", ",,", kSignatureEmptyText},
        {"png", "1,2,3,4,5,6,7,8,9,10,11", kSignatureTooLongText},
        {"txt", "zz,hello",
         "Start signature: \"zz\" is not one byte in hexadecimal (00 to ff); separate the "
         "bytes with commas"},
        {"png", "0x1FF",
         "Start signature: \"0x1FF\" is not one byte in hexadecimal (00 to ff); "
         "separate the bytes with commas"},
        {"png", "0,00", kSignatureOnlyZerosText},
    };
    for (const Refusal& c : refusals) {
        f = pngFields();
        f.extension = c.extension;
        f.startSignature = c.start;
        // Clearing ensures each message comes from this attempt alone.
        error.clear();
        EXPECT_FALSE(recordFromEditor(f, 0, error)) << c.start;
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
}  // namespace lazarine::raw
