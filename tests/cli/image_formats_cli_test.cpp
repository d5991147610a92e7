// The GPT fixture disk kept as E01, split raw, VMDK, VHD, VHDX and QCOW2 (made by the
// formats' own tools) must list, scan and save exactly as the raw disk does; a damaged
// E01 gives one clear message.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "disk/reader.h"
#include "scan/recovery_log.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sha256.h"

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
                             for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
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
    testing::CommandResult header = cli("partitions " + shellQuote(cutCopy(whole, "header.E01", 20)));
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

TEST(VerifyImage, ChecksTheRecordedHashesOfAnE01AndTheHashFileBesideARawImage) {
    // The E01 records MD5 and SHA-1; a changed chunk no longer matches them.
    const fs::path e01 = fixtureImage("gpt-disk.E01");
    CommandResult whole = cli("-q verify " + shellQuote(e01.string()));
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    EXPECT_NE(whole.out.find("SHA1   " + manifestImage("gpt-disk.E01")["recordedHashes"]["SHA1"]
                                            .get<std::string>() + "  matches (the image)"),
              std::string::npos)
        << whole.out;
    const fs::path changed = fixtureTempDir() / "changed.E01";
    fs::copy_file(e01, changed, fs::copy_options::overwrite_existing);
    {
        std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(changed) / 3));
        f.write("forty bytes that were never acquired....", 40);
    }
    EXPECT_EQ(cli("-q verify " + shellQuote(changed.string())).exitCode, 7);

    // A raw image: no hash of its own, then a sha256sum file beside it, right and wrong.
    const fs::path raw = fixtureTempDir() / "verify.img";
    fs::copy_file(fixtureImage("gpt-disk.img"), raw, fs::copy_options::overwrite_existing);
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 8);
    const std::string sha256 = manifestImage("gpt-disk.img")["sha256"];
    std::ofstream(raw.string() + ".sha256") << sha256 << "  verify.img\n";
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 0);
    std::ofstream(raw.string() + ".sha256") << std::string(64, '0') << "  verify.img\n";
    EXPECT_EQ(cli("-q verify " + shellQuote(raw.string())).exitCode, 7);
}

}  // namespace
}  // namespace lazarine
