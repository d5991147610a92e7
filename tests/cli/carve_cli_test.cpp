// lazarine-cli carve and signatures over the carving fixture: a FAT32 card of files made
// by real encoders, formatted again over them. Every expected value comes from
// tests/fixtures/manifest.json.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "raw/carving_engine.h"
#include "raw/signature_file.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sha256.h"

namespace lazarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::cli;
using testing::CommandResult;
using testing::fixtureImage;
using testing::fixtureTempDir;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

// The fixture image's name, and also the key under which volumeFiles finds its manifest entries.
const char* kCard = "carving-card.img";

// A path under the fixture temp folder, cleared of any earlier run's output. The folder itself is
// not created: tests that write into it themselves call create_directories, while carve is given
// the path as its output folder.
fs::path freshDir(const std::string& name) {
    fs::path dir = fixtureTempDir() / name;
    fs::remove_all(dir);
    return dir;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// stream just fails.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CarveCli, EveryFileOfTheReformattedCardIsRecoveredByteExact) {
    const std::string card = fixtureImage(kCard).string();
    const fs::path out = freshDir("carve-out");
    // -q keeps only the result on standard output, which is where the "saved N files, 0 failed"
    // check looks.
    CommandResult r = cli("-q carve " + shellQuote(card) + " " + shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json& files = volumeFiles(kCard);
    EXPECT_NE(r.out.find("saved " + std::to_string(files.size()) + " files, 0 failed"),
              std::string::npos)
        << r.out;
    for (const json& f : files) {
        // carvedAs is the manifest's relative name for the saved file; its size and SHA-256 must
        // equal the original's exactly.
        fs::path saved = out / f.at("carvedAs").get<std::string>();
        SCOPED_TRACE(f.at("path").get<std::string>() + " -> " + saved.string());
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_EQ(fs::file_size(saved), f.at("size").get<uint64_t>());
        EXPECT_EQ(sha256OfFile(saved), f.at("sha256").get<std::string>());
    }

    // A second carve into the same folder keeps the first one's files.
    CommandResult again = cli("-q carve " + shellQuote(card) + " " + shellQuote(out.string()));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const json& first = files.at(0);
    fs::path original = out / first.at("carvedAs").get<std::string>();
    EXPECT_EQ(sha256OfFile(original), first.at("sha256").get<std::string>());
    // Example: a first file saved as "x.jpg" makes the second carve write "x (2).jpg" beside it.
    std::string copy = original.stem().string() + " (2)" + original.extension().string();
    EXPECT_TRUE(fs::exists(original.parent_path() / copy));
}

TEST(CarveCli, ListFindsExactlyTheFilesOnTheCard) {
    const std::string card = fixtureImage(kCard).string();
    // --list --json prints the finds as a JSON array instead of saving them.
    CommandResult r = cli("-q carve " + shellQuote(card) + " --list --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Finds are compared as a set of (offset, size, extension), so their order does not matter,
    // but nothing may be missing or extra.
    std::set<std::tuple<int64_t, int64_t, std::string>> found;
    for (const json& f : json::parse(r.out)) {
        found.emplace(f.at("offset"), f.at("size"), f.at("extension"));
        // The listed name is the offset, a space and the dotted extension, e.g. "1048576 .jpg".
        EXPECT_EQ(f.at("name"), std::to_string(f.at("offset").get<int64_t>()) + " ." +
                                    f.at("extension").get<std::string>());
    }
    std::set<std::tuple<int64_t, int64_t, std::string>> want;
    for (const json& f : volumeFiles(kCard))
        want.emplace(f.at("offset"), f.at("size"), f.at("extension"));
    EXPECT_EQ(found, want);
}

// With --names metadata a file that records its own name is saved under it, the others
// under their offset; the bytes are the same.
TEST(CarveCli, MetadataNamesNameTheFilesThatRecordOne) {
    const std::string card = fixtureImage(kCard).string();
    const fs::path out = freshDir("carve-names");
    CommandResult r =
        cli("-q carve " + shellQuote(card) + " " + shellQuote(out.string()) + " --names metadata");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const json& f : volumeFiles(kCard)) {
        const std::string path = f.at("path");
        // u.mp3 is saved under Audio by the name it records; every other file keeps its carvedAs
        // name.
        const fs::path saved = path == "u.mp3" ? out / "Audio" / "Fixture - Carved tune.mp3"
                                               : out / f.at("carvedAs").get<std::string>();
        SCOPED_TRACE(path + " -> " + saved.string());
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_EQ(sha256OfFile(saved), f.at("sha256").get<std::string>());
    }
    // "title" is not an accepted --names value, so the command must fail; only its exit status is
    // checked.
    EXPECT_NE(cli("carve " + shellQuote(card) + " " + shellQuote(out.string()) + " --names title")
                  .exitCode,
              0);
}

// A header whose size field lies must not hide the files behind it: each mutated card
// still gives every file, the damaged one at the size its structure states.
TEST(CarveCli, LyingSizeFieldsHideNothingBehindThem) {
    struct Mutation {
        const char* name;
        const char* file;  // the manifest path of the file whose header is changed
        uint64_t at;       // into that file
        std::string bytes;
    };
    // Each writes 0xFFFFFFFF over a header's size field: 2 bytes into a BMP and 4 bytes into a
    // RIFF file, where those formats keep it.
    const Mutation mutations[] = {
        {"BMP size 0xFFFFFFFF", "f.bmp", 2, "\xff\xff\xff\xff"},
        {"RIFF size 0xFFFFFFFF", "h.wav", 4, "\xff\xff\xff\xff"},
    };
    std::set<std::tuple<int64_t, int64_t, std::string>> want;
    for (const json& f : volumeFiles(kCard))
        want.emplace(f.at("offset"), f.at("size"), f.at("extension"));
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.name);
        // Each mutation starts from a fresh copy of the card, so earlier changes never carry over.
        const fs::path image = fixtureTempDir() / "carving-card-mutated.img";
        fs::remove(image);
        fs::copy_file(fixtureImage(kCard), image);
        uint64_t offset = 0;
        for (const json& f : volumeFiles(kCard))
            if (f.at("path") == m.file)
                offset = f.at("offset").get<uint64_t>() + m.at;
        // An offset of 0 means the path was not found in the manifest.
        ASSERT_NE(offset, 0u);
        {
            // The inner scope closes the stream, flushing the write before the CLI reads the
            // image.
            std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(m.bytes.data(), static_cast<std::streamsize>(m.bytes.size()));
        }
        CommandResult r = cli("-q carve " + shellQuote(image.string()) + " --list --json");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::set<std::tuple<int64_t, int64_t, std::string>> found;
        for (const json& f : json::parse(r.out))
            found.emplace(f.at("offset"), f.at("size"), f.at("extension"));
        // The whole set must come back: the changed file at its structural size, and every file
        // after it.
        EXPECT_EQ(found, want);
    }
}

TEST(CarveCli, SignaturesAddWritesTheEditorsBytesAndCarveUsesThem) {
    const fs::path dir = freshDir("carve-signatures");
    fs::create_directories(dir);
    const fs::path file = dir / "png.sig";
    // Writes one record to the signature file, creating the file.
    CommandResult add = cli("signatures " + shellQuote(file.string()) +
                            " --add --ext png --start 0x89,0x50,0x4E,0x47"
                            " --end 0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 --category Images");
    ASSERT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(add.out, "everything initialized well.....\n");
    std::string bytes = readFile(file);
    // The record is checked at fixed offsets: 171 bytes in all, the extension as zero-padded
    // 16-bit characters, the start bytes from offset 11, fixed fields at 31 and 34, and the
    // category as 16-bit characters from 67.
    ASSERT_EQ(bytes.size(), 171u);
    EXPECT_EQ(bytes.substr(0, 10), std::string("p\0n\0g\0\0\0\0\0", 10));
    EXPECT_EQ(bytes.substr(11, 4), "\x89PNG");
    EXPECT_EQ(bytes.substr(31, 3), std::string("\x04\x08\x00", 3));
    EXPECT_EQ(bytes.substr(34, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(bytes.substr(67, 12), std::string("I\0m\0a\0g\0e\0s\0", 12));

    CommandResult list = cli("signatures " + shellQuote(file.string()));
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // rfind(..., 0) == 0 checks that the listing begins with the record's index 0, its extension,
    // and its start and end bytes in hex.
    EXPECT_EQ(list.out.rfind("0 png start=89,50,4E,47 end=49,45,4E,44,AE,42,60,82 ", 0), 0u)
        << list.out;

    // Only the user's record: the card's PNGs and nothing else.
    const std::string card = fixtureImage(kCard).string();
    // --no-defaults drops the built-in signatures, so only the file's record is searched for.
    CommandResult r = cli("-q carve " + shellQuote(card) +
                          " --list --json --no-defaults --signatures " + shellQuote(file.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t pngs = 0;
    for (const json& f : volumeFiles(kCard))
        pngs += f.at("extension") == "png";
    json finds = json::parse(r.out);
    EXPECT_EQ(finds.size(), pngs);
    for (const json& f : finds)
        EXPECT_EQ(f.at("extension"), "png");
}

TEST(CarveCli, RefusedSignatureFilesStopBeforeTheScan) {
    const fs::path dir = freshDir("carve-refused");
    fs::create_directories(dir);
    const fs::path shortFile = dir / "short.sig";
    // One byte short of the 171-byte record written above, so the file is refused as not valid.
    std::ofstream(shortFile, std::ios::binary) << std::string(170, '\0');
    const std::string card = fixtureImage(kCard).string();
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"--signatures " + shellQuote(shortFile.string()), 1, raw::kNotValidText},
        {"--signatures " + shellQuote((dir / "missing.sig").string()), 2, raw::kCannotOpenText},
        {"--no-defaults", 1, "no signatures to search for"},
    };
    // Each refusal must come before scanning, so the scan's completion text must be absent from
    // standard error. A missing file exits with 2; a bad file or an empty set of signatures exits
    // with 1.
    for (const Case& c : cases) {
        CommandResult r = cli("-q carve " + shellQuote(card) + " --list " + c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Scanning processing done"), std::string::npos)
            << "the scan ran: " << c.arguments;
    }
}

}  // namespace
}  // namespace lazarine
