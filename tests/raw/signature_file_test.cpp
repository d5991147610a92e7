// Loading signature files: the record count from the last record, and the files refused.

#include <gtest/gtest.h>

#include <vector>

#include "raw/signature_file.h"

namespace lazarine::raw {
namespace {

// Builds a minimal "jpg" record with the two-byte start signature 0xFF,0xD8. The size field offset
// is set to 2 only when a positive size field length is asked for, so record(0) keeps the default
// offset that the refusal cases below rely on.
SignatureRecord record(uint8_t index, int32_t sizeFieldLength = 0) {
    SignatureRecord r;
    r.extension = u"jpg";
    r.extensionLength = 3;
    r.startSignature[0] = 0xFF;
    r.startSignature[1] = 0xD8;
    r.startSignatureLength = 2;
    r.recordIndex = index;
    r.sizeFieldLength = sizeFieldLength;
    if (sizeFieldLength > 0)
        r.sizeFieldOffset = 2;
    return r;
}

// Appends each record's encoding in order, so record n begins at n times kSignatureRecordSize and
// the file's length is a whole number of records.
std::vector<uint8_t> file(const std::vector<SignatureRecord>& records) {
    std::vector<uint8_t> bytes;
    for (const SignatureRecord& r : records) {
        auto b = encodeSignatureRecord(r);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}

TEST(SignatureFile, CountComesFromTheLastRecordsIndex) {
    // Three records whose last says index 1: only the first two are loaded.
    SignatureLoad load =
        loadSignatures(file({record(0), record(1), record(1)}), SignatureFileKind::User);
    EXPECT_FALSE(load.refused);
    // The count is the last record's index plus one: index 1 gives 2, so the third record is
    // dropped even though it is whole.
    EXPECT_EQ(load.records.size(), 2u);
    // An index beyond the records held: reading stops at the end of the file.
    load = loadSignatures(file({record(0), record(5)}), SignatureFileKind::User);
    // Index 5 asks for six records, but only two whole ones exist, so loading stops at two.
    EXPECT_EQ(load.records.size(), 2u);
    // A trailing partial record is not a record: the last whole slot counts.
    auto bytes = file({record(0), record(1)});
    // The 50 extra bytes are fewer than one record's size, so they form no slot of their own.
    bytes.resize(bytes.size() + 50);
    load = loadSignatures(bytes, SignatureFileKind::User);
    EXPECT_FALSE(load.refused);
}

TEST(SignatureFile, RefusedFilesAndTheirMessages) {
    SignatureRecord minusOne = record(0);
    // Setting the length directly skips record()'s offset assignment, giving a size field with no
    // place in the file.
    minusOne.sizeFieldLength = 4;  // offset stays -1
    SignatureRecord longHeader = record(0, 4);
    // Offset 300 plus the 4-byte field reaches 304. Adding the header size of 300 makes 604, past
    // the 512 this case is named for.
    longHeader.sizeFieldOffset = 300;
    longHeader.headerSize = 300;
    SignatureRecord includes = longHeader;
    includes.sizeIncludesHeader = 1;  // header size is then not added: 304 bytes
    // All zeros, one byte past kLastRecordLimit plus one record, so the last whole record starts
    // beyond the limit; even the Default kind refuses it.
    std::vector<uint8_t> tooLong(kLastRecordLimit + 1 + kSignatureRecordSize, 0);
    SignatureRecord zeros = record(0);
    zeros.startSignature = {};  // "00,00": matches every empty sector
    // The length stays 2, so the signature is two zero bytes.
    zeros.startSignatureLength = 2;

    // Each case gives the expected refusal and the exact message; accepted files expect an empty
    // message. The 170-byte and length-9 cases show the Default kind loading quietly what the User
    // kind refuses.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        SignatureFileKind kind;
        bool refused;
        std::string message;
    } cases[] = {
        {"170 bytes", std::vector<uint8_t>(170), SignatureFileKind::User, true, kNotValidText},
        {"170 bytes, default", std::vector<uint8_t>(170), SignatureFileKind::Default, false, ""},
        {"size field length 9", file({record(0, 9)}), SignatureFileKind::User, true, kNotValidText},
        {"size field length 9, default", file({record(0, 9)}), SignatureFileKind::Default, false,
         ""},
        {"last record beyond 1 MiB", tooLong, SignatureFileKind::Default, true, kNotValidText},
        {"size field at -1", file({minusOne}), SignatureFileKind::User, true,
         kSizeFieldWithoutOffsetText},
        {"header beyond 512", file({longHeader}), SignatureFileKind::Default, true,
         kHeaderTooLongText},
        {"header includes size", file({includes}), SignatureFileKind::User, false, ""},
        {"start of zeros", file({zeros}), SignatureFileKind::User, true, kStartOnlyZerosText},
    };
    for (const Case& c : cases) {
        SignatureLoad load = loadSignatures(c.bytes, c.kind);
        EXPECT_EQ(load.refused, c.refused) << c.name;
        EXPECT_EQ(load.message, c.message) << c.name;
        // A refusal must also discard every record, not just set the flag.
        if (c.refused) {
            EXPECT_TRUE(load.records.empty()) << c.name;
        }
    }
}

// A path that cannot be opened is refused with kCannotOpenText for a user file, but the default
// file is neither refused nor given a message.
TEST(SignatureFile, MissingFiles) {
    SignatureLoad user = loadSignatureFile("/nonexistent/FileSetting.txt", SignatureFileKind::User);
    EXPECT_TRUE(user.refused);
    EXPECT_EQ(user.message, kCannotOpenText);
    SignatureLoad fallback =
        loadSignatureFile("/nonexistent/FileSetting.txt", SignatureFileKind::Default);
    EXPECT_FALSE(fallback.refused);
    EXPECT_TRUE(fallback.message.empty());
}

}  // namespace
}  // namespace lazarine::raw
