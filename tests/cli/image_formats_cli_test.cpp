// The GPT fixture disk kept as E01, split raw, VMDK, VHD, VHDX and QCOW2 (made by the
// formats' own tools) must list, scan and save exactly as the raw disk does; a damaged
// E01 gives one clear message.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "disk/image_verify.h"
#include "disk/reader.h"
#include "scan/recovery_log.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sha256.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

namespace fs = std::filesystem;
using testing::cli;
using testing::CommandResult;
using testing::fixtureImage;
using testing::fixtureTempDir;
using testing::manifestImage;
using testing::shellQuote;

// Every file under `folder`, by its path inside it, with its SHA-256.
std::map<std::string, std::string> savedHashes(const fs::path& folder) {
    std::map<std::string, std::string> hashes;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // The recovery log names its source, which differs between the copies.
        if (item.is_regular_file() && item.path().filename() != kRecoveryLogName) {
            hashes[fs::relative(item.path(), folder).string()] = testing::sha256OfFile(item.path());
        }
    }
    return hashes;
}

// The path to open for the image `name`: unpacked with every other segment of its set.
std::string openedPath(const std::string& name) {
    const nlohmann::json& entry = manifestImage(name);
    if (entry.contains("segments")) {
        std::string stem = name.substr(0, name.size() - 3);
        for (int i = 1; i <= entry.at("segments").get<int>(); ++i) {
            std::string number = std::to_string(i);
            fixtureImage(stem + std::string(3 - number.size(), '0') + number);
        }
    }
    return fixtureImage(name).string();
}

struct Listing {
    std::string partitions;
    std::map<int, std::string> scans;  // partition row -> scan --json
    std::map<std::string, std::string> saved;
};

Listing listingOf(const std::string& path, const std::string& tag) {
    Listing listing;
    testing::CommandResult table = cli("-q partitions " + shellQuote(path) + " --json");
    EXPECT_EQ(table.exitCode, 0) << path << table.err;
    listing.partitions = table.out;
    for (int row = 0; row < 3; ++row) {
        testing::CommandResult scan =
            cli("-q scan " + shellQuote(path) + " --partition " + std::to_string(row) + " --json");
        EXPECT_EQ(scan.exitCode, 0) << path << " row " << row << scan.err;
        listing.scans[row] = scan.out;
    }
    fs::path out = fixtureTempDir() / ("formats-" + tag);
    fs::remove_all(out);
    testing::CommandResult saved =
        cli("-q recover " + shellQuote(path) + " " + shellQuote(out.string()) + " --partition 1");
    EXPECT_EQ(saved.exitCode, 0) << path << saved.err;
    listing.saved = savedHashes(out);
    return listing;
}

class ImageFormatCopies : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageFormatCopies, ListScanAndSaveAsTheRawDisk) {
    static const Listing raw = listingOf(fixtureImage("gpt-disk.img").string(), "raw");
    ASSERT_FALSE(raw.saved.empty());
    const std::string name = GetParam();
    const std::string path = openedPath(name);

    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(path)) << reader.lastErrorText();
    EXPECT_EQ(reader.imageFacts().format, manifestImage(name).at("format"));
    EXPECT_EQ(reader.sizeBytes(), manifestImage(name).at("mediaSize"));

    Listing copy = listingOf(path, name);
    EXPECT_EQ(copy.partitions, raw.partitions);
    EXPECT_EQ(copy.scans, raw.scans);
    EXPECT_EQ(copy.saved, raw.saved);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFormatCopies,
                         ::testing::Values("gpt-disk.E01", "gpt-disk.img.001", "gpt-disk.vmdk",
                                           "gpt-disk.vhd", "gpt-disk.vhdx", "gpt-disk.qcow2"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string n = param.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(ImageFormats, AnE01GivesItsRecordedHashesAndCaseNotes) {
    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(fixtureImage("gpt-disk.E01").string()));
    const ImageFacts& facts = reader.imageFacts();
    const nlohmann::json& entry = manifestImage("gpt-disk.E01");
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(facts.hashes, (std::vector<Pair>{{"MD5", entry["recordedHashes"]["MD5"]},
                                               {"SHA1", entry["recordedHashes"]["SHA1"]}}));
    std::map<std::string, std::string> notes(facts.notes.begin(), facts.notes.end());
    EXPECT_EQ(notes["Examiner"], entry["notes"]["examiner_name"]);
    EXPECT_EQ(notes["Case number"], entry["notes"]["case_number"]);
    EXPECT_TRUE(facts.damage.empty());
}

// Writes the first `bytes` bytes of `from` to a new file `name` in the temporary folder.
std::string cutCopy(const fs::path& from, const std::string& name, size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    fs::path to = fixtureTempDir() / name;
    std::ofstream(to, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    return to.string();
}

TEST(ImageFormats, ACutShortE01SaysSoOnceAndNeverCrashes) {
    const fs::path whole = fixtureImage("gpt-disk.E01");
    // Header only: the library opens it, but it holds no medium.
    testing::CommandResult header =
        cli("partitions " + shellQuote(cutCopy(whole, "header.E01", 20)));
    EXPECT_EQ(header.exitCode, 2);
    EXPECT_NE(header.err.find("holds no medium: it is damaged or cut short"), std::string::npos)
        << header.err;
    // Half of it: the chunks that remain are read, the rest is unreadable.
    const std::string half = cutCopy(whole, "half.E01", fs::file_size(whole) / 2);
    testing::CommandResult listed = cli("-q scan " + shellQuote(half) + " --partition 1");
    EXPECT_NE(listed.exitCode, 0);
    EXPECT_NE(listed.err.find("is damaged or cut short: what it still holds is read"),
              std::string::npos)
        << listed.err;
}

TEST(ImageFormats, ASplitSetWithAShortMiddleSegmentSavesWithAGapNeverShifted) {
    const fs::path folder = fixtureTempDir() / "short-split";
    fs::remove_all(folder);
    fs::create_directories(folder);
    openedPath("gpt-disk.img.001");
    for (const char* suffix : {"001", "002", "003"}) {
        fs::copy_file(fixtureImage(std::string("gpt-disk.img.") + suffix),
                      folder / (std::string("gpt-disk.img.") + suffix));
    }
    fs::resize_file(folder / "gpt-disk.img.002", fs::file_size(folder / "gpt-disk.img.002") / 2);
    const fs::path out = folder / "out";
    CommandResult saved = cli("-q recover " + shellQuote((folder / "gpt-disk.img.001").string()) +
                              " " + shellQuote(out.string()) + " --partition 1");
    EXPECT_EQ(saved.exitCode, 6) << saved.out << saved.err;
    EXPECT_NE(saved.err.find("gpt-disk.img.002 of the split image is shorter than the first"),
              std::string::npos)
        << saved.err;
}

// A QCOW2 image whose last cluster was cut short: the cluster is unreadable, never read
// past the end of what the file holds.
TEST(ImageFormats, ACutShortQcowClusterIsUnreadableNotReadPastTheFile) {
    const fs::path whole = fixtureImage("gpt-disk.qcow2");
    const std::string cut = cutCopy(whole, "cut.qcow2", fs::file_size(whole) - 1000);
    const fs::path copy = fixtureTempDir() / "cut-qcow.img";
    fs::remove(copy);
    fs::remove(copy.string() + ".map");
    CommandResult r = cli("-q image " + shellQuote(cut) + " " + shellQuote(copy.string()));
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_EQ(r.out.find("0 Bytes could not be read"), std::string::npos) << r.out;
}

TEST(VerifyImage, ChecksTheRecordedHashesOfAnE01AndTheHashFileBesideARawImage) {
    // The E01 records MD5 and SHA-1; a changed chunk no longer matches them.
    const fs::path e01 = fixtureImage("gpt-disk.E01");
    CommandResult whole = cli("-q verify " + shellQuote(e01.string()));
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    EXPECT_NE(
        whole.out.find("SHA1   " +
                       manifestImage("gpt-disk.E01")["recordedHashes"]["SHA1"].get<std::string>() +
                       "  matches (the image)"),
        std::string::npos)
        << whole.out;
    const fs::path changed = fixtureTempDir() / "changed.E01";
    fs::copy_file(e01, changed, fs::copy_options::overwrite_existing);
    {
        std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(changed) / 3));
        f.write("forty bytes that were never acquired....", 40);
    }
    CommandResult changedResult = cli("-q verify " + shellQuote(changed.string()));
    EXPECT_NE(changedResult.exitCode, 0) << changedResult.out;

    // A chunk of zeros whose checksum fails is read as zeros, which would hash right; any
    // unreadable byte must fail the check all the same.
    const fs::path zeroChunk = fixtureTempDir() / "zero-chunk.E01";
    {
        std::ifstream in(e01, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The zlib stream of a 32 KiB chunk of zeros, as ewfacquire wrote it; its last four
        // bytes are the Adler-32 checksum.
        const std::vector<uint8_t> zeroBytes = testing::hex(
            "78daedc101010000008090feafee080a00000000000000000000000000000000000000000000000000"
            "0000000000001880000001");
        const std::string zeros(zeroBytes.begin(), zeroBytes.end());
        size_t at = bytes.find(zeros, bytes.size() / 2);
        ASSERT_NE(at, std::string::npos);
        bytes[at + zeros.size() - 1] ^= 0x40;
        std::ofstream(zeroChunk, std::ios::binary) << bytes;
    }
    CommandResult damaged = cli("-q verify " + shellQuote(zeroChunk.string()));
    EXPECT_EQ(damaged.exitCode, 3) << damaged.out << damaged.err;
    EXPECT_NE(damaged.err.find("its hashes cannot vouch for the image"), std::string::npos)
        << damaged.err;
    EXPECT_EQ(damaged.out.find("the image holds what was recorded"), std::string::npos);

    // A raw image: no hash of its own, then a sha256sum file beside it, right and wrong.
    const fs::path raw = fixtureTempDir() / "verify.img";
    fs::copy_file(fixtureImage("gpt-disk.img"), raw, fs::copy_options::overwrite_existing);
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 8);
    const std::string sha256 = manifestImage("gpt-disk.img")["sha256"];
    std::ofstream(raw.string() + ".sha256") << sha256 << "  verify.img\n";
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 0);
    std::ofstream(raw.string() + ".sha256") << std::string(64, '0') << "  verify.img\n";
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 7);

    // Every line that names the image counts: a right one, then a wrong one, is a mismatch.
    std::ofstream(raw.string() + ".sha256") << sha256 << "  verify.img\n"
                                            << std::string(64, '1') << " *other.img\n"
                                            << std::string(64, '0') << " *verify.img\n";
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 7);
    // A malformed hash file beside a right one is an error, not a warning.
    std::ofstream(raw.string() + ".sha256") << sha256 << "  verify.img\n";
    std::ofstream(raw.string() + ".md5") << "not a hash\n";
    CommandResult malformed = cli("-q verify " + shellQuote(raw.string()));
    EXPECT_EQ(malformed.exitCode, 2) << malformed.out;
    EXPECT_NE(malformed.err.find("verify.img.md5 is malformed: line 1"), std::string::npos)
        << malformed.err;
    fs::remove(raw.string() + ".md5");
}

TEST(VerifyImage, HashFileLinesNameTheImageOrAreRefused) {
    const std::string hex(64, 'a');
    const struct {
        std::string text;
        size_t hashes;  // for disk.img; none with a problem means the file is refused
        bool problem;
    } kCases[] = {
        {hex + "  disk.img\n", 1, false},
        {hex + " *disk.img\r\n", 1, false},
        {hex + "\n", 1, false},  // the hex alone
        {hex + "  /cases/disk.img\n" + hex + "  ./disk.img\n", 2, false},
        {hex + "  other.img\n\n" + hex + "  disk.img\n", 1, false},  // another file's line
        {hex + "  other.img\n", 0, true},                            // none for this image
        {hex + "  disk.img\n" + "garbage\n", 0, true},
        {hex.substr(1) + "  disk.img\n", 0, true},  // too short
        {hex + "x  disk.img\n", 0, true},
        {"", 0, true},
    };
    for (const auto& c : kCases) {
        std::string problem;
        auto lines = hashFileLines(c.text, "disk.img", "SHA256", 64, "disk.img.sha256", problem);
        EXPECT_EQ(lines.size(), c.hashes) << c.text;
        EXPECT_EQ(!problem.empty(), c.problem) << c.text;
    }
}

}  // namespace
}  // namespace lazarine
