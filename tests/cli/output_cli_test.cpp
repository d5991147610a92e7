// What lazarine-cli recover does around the output folder: it never overwrites, it never
// writes onto the disk being recovered, and a full output disk is reported as failure.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "scan/recovery_log.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/sector_builders.h"
#include "support/sha256.h"

#include <nlohmann/json.hpp>

namespace lazarine {
namespace {

namespace fs = std::filesystem;
using testing::cli;
using testing::CommandResult;
using testing::fixtureImage;
using testing::fixtureTempDir;
using testing::runCommand;
using testing::shellQuote;

// Counts regular files anywhere below the folder, leaving out the recovery log by its file name,
// so the log that every run appends to in the top folder does not change the count; each bool adds
// 0 or 1.
size_t countFiles(const fs::path& folder) {
    size_t n = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        n += item.is_regular_file() && item.path().filename() != kRecoveryLogName;
    return n;
}

TEST(RecoverOutput, ASecondRunIntoTheSameFolderKeepsTheFirstRunsFiles) {
    fs::path out = fixtureTempDir() / "recover-twice";
    // Clears what an earlier test run left, so the first count holds only this run's files.
    fs::remove_all(out);
    const std::string args = "-q recover " + shellQuote(fixtureImage("ntfs-disk.img")) + " " +
                             shellQuote(out.string()) + " --deleted-only";
    ASSERT_EQ(cli(args).exitCode, 0);
    const size_t first = countFiles(out);
    ASSERT_GT(first, 0u);
    ASSERT_EQ(cli(args).exitCode, 0);
    // Exactly double means nothing from the first run was overwritten or dropped: the second run
    // put a second copy of every file beside the first.
    EXPECT_EQ(countFiles(out), 2 * first);
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        if (!item.is_regular_file())
            continue;
        std::string name = item.path().filename().string();
        if (name.find(" (2)") == std::string::npos)
            continue;
        std::string original = name;
        // Removes the four characters " (2)" at their first place, so "IMG.JPG (2)" or "a (2).txt"
        // is paired with "IMG.JPG" or "a.txt" in the same folder, and the two must hash alike.
        original.erase(original.find(" (2)"), 4);
        EXPECT_EQ(testing::sha256OfFile(item.path()),
                  testing::sha256OfFile(item.path().parent_path() / original))
            << name;
    }
}

TEST(RecoverOutput, AFullOutputDiskFailsWithTheCountOfFilesThatFailed) {
    // A 64 KiB tmpfs, mounted in a private namespace; skipped where unprivileged user
    // namespaces are not allowed.
    if (runCommand("unshare -rm true").exitCode != 0)
        GTEST_SKIP() << "no user namespaces";
    fs::path mountPoint = fixtureTempDir() / "full-disk";
    fs::create_directories(mountPoint);
    // The && lets the CLI run only after the tmpfs is mounted. The -m of unshare gives the shell
    // its own mount table, so the 64 KiB mount exists only for that shell and the CLI it starts.
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs " + shellQuote(mountPoint.string()) + " && " +
        shellQuote(LAZARINE_CLI_PATH) + " -q recover " + shellQuote(fixtureImage("ntfs-disk.img")) +
        " " + shellQuote((mountPoint / "out").string());
    CommandResult r = runCommand("unshare -rm sh -c " + shellQuote(script));
    // Exit code 3 is what a run with files that could not be written must return.
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find(" failed, into "), std::string::npos) << r.out;
    // The leading blank keeps counts such as " 10 failed" from matching, so this only rejects a
    // failure count of exactly zero.
    EXPECT_EQ(r.out.find(" 0 failed"), std::string::npos) << r.out;
    // The system's own error text must reach standard error.
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(RecoverOutput, ATruncatedImageSavesWhatItHoldsAndFlagsTheRestDamaged) {
    // The volume says 32 MiB; the image holds its first 8 MiB.
    fs::path image = fixtureTempDir() / "ntfs-truncated.img";
    fs::copy_file(fixtureImage("ntfs-volume.img"), image, fs::copy_options::overwrite_existing);
    // 8 << 20 is 8388608 bytes, so the file is cut to its first 8 MiB while the volume still
    // claims 32 MiB.
    fs::resize_file(image, 8 << 20);
    fs::path out = fixtureTempDir() / "truncated-out";
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + shellQuote(image.string()) + " " + shellQuote(out.string()));
    // Exit code 6 goes with files saved with unreadable parts and none failed; the rescue-map test
    // below expects the same pairing.
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.out.find(" saved with unreadable parts, 0 failed"), std::string::npos) << r.out;
    // A file is either the file itself or named damaged.
    size_t whole = 0;
    size_t damaged = 0;
    // Walks the fixture's manifest. Folders and entries with no saved regular file are passed
    // over, and so are entries flagged "reused", whose content is not compared.
    for (const nlohmann::json& file : testing::volumeFiles("ntfs-volume.img")) {
        fs::path saved = out / file.at("path").get<std::string>();
        if (file.at("folder").get<bool>() || !fs::is_regular_file(saved))
            continue;
        if (file.contains("reused") && file.at("reused").get<bool>())
            continue;
        // A saved file whose hash matches the manifest counts as whole. Any other saved file must
        // be named on standard error as damaged.
        if (testing::sha256OfFile(saved) == file.at("sha256").get<std::string>()) {
            ++whole;
            continue;
        }
        ++damaged;
        EXPECT_NE(r.err.find("damaged: " + saved.string() + ": "), std::string::npos) << saved;
    }
    // Both bounds matter: more than ten whole files shows the readable 8 MiB was used, and at
    // least one damaged file shows the cut was noticed.
    EXPECT_GT(whole, 10u);
    EXPECT_GT(damaged, 0u);
}

TEST(RecoverOutput, AVolumeWhoseFolderTreeCannotBeReadSaysWhyAndExits4) {
    // Reads the whole fixture into memory, applies the change, and writes the result as a new file
    // in the temporary folder, so the fixture itself stays untouched; returns the new file's path.
    auto mutated = [](const std::string& fixture, const std::string& name,
                      const std::function<void(std::vector<char>&)>& change) {
        std::ifstream in(fixtureImage(fixture), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        change(bytes);
        fs::path path = fixtureTempDir() / name;
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // The HFS+ volume of hfsplus-512.img begins at sector 236; its header at byte 1024.
    auto noCatalogNodes = [](std::vector<char>& b) {
        // 236 * 512 = 120832, the byte where the HFS+ volume starts inside the image.
        uint8_t* volume = reinterpret_cast<uint8_t*>(b.data()) + 236 * 512;
        const uint8_t* header = volume + 1024;
        auto be32 = [](const uint8_t* p) {
            // The first byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or
            // more cannot overflow a signed int.
            return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        };
        // The volume header's block size, in bytes; it turns block numbers into byte offsets.
        const uint64_t blockSize = be32(header + 0x28);
        const uint64_t catalog = be32(header + 0x110 + 16) * blockSize;  // first extent's block
        // The 14 skips the B-tree node descriptor of node 0, and zeroing these four bytes makes
        // the catalog claim no nodes at all.
        std::memset(volume + catalog + 14 + 22, 0, 4);  // header record: totalNodes
    };
    // The text each broken image must produce, with any extra options, such as the start sector
    // for the partitioned HFS+ image.
    struct Case {
        fs::path image;
        const char* why;
        const char* options = "";
    } cases[] = {
        // Group 0's inode table, in the first descriptor (block 1 of 4 KiB blocks), moved
        // beyond the volume.
        {mutated("ext4-volume.img", "ext4-table-beyond.img",
                 [](std::vector<char>& b) {
                     // Offset 8 in the first group descriptor holds the inode table's block
                     // number; 0x7FFFFFF0 lies far past the volume's end.
                     testing::put32(reinterpret_cast<uint8_t*>(b.data()) + 4096 + 8, 0x7FFFFFF0);
                 }),
         "The ext root folder (inode 2) cannot be read"},
        {mutated("exfat-volume.img", "exfat-first-mib.img",
                 [](std::vector<char>& b) { b.resize(1 << 20); }),
         "The exFAT root folder cannot be read"},
        {mutated("hfsplus-512.img", "hfsplus-no-nodes.img", noCatalogNodes),
         "The HFS+ catalog cannot be read", " --start 236"},
    };
    // Every case reuses one output folder, cleared first, so a case never sees the files of the
    // one before.
    for (const Case& c : cases) {
        fs::path out = fixtureTempDir() / "unreadable-tree-out";
        fs::remove_all(out);
        CommandResult r = cli("recover " + shellQuote(c.image.string()) + " " +
                              shellQuote(out.string()) + c.options);
        EXPECT_EQ(r.exitCode, 4) << c.image << r.out << r.err;
        // These runs have no -q, and the reason is searched for on both streams together.
        EXPECT_NE((r.out + r.err).find(c.why), std::string::npos) << c.image << r.out << r.err;
    }
}

TEST(RecoverOutput, AnImageWithARescueMapReadsItsUncopiedAreasAsUnreadable) {
    // A copy of the FAT16 volume whose rescue map says the first 2 KiB of
    // photos/IMG_0001.JPG's data were never copied.
    const nlohmann::json* photo = nullptr;
    for (const nlohmann::json& f : testing::volumeFiles("fat16-volume.img"))
        if (f.at("path") == "photos/IMG_0001.JPG")
            photo = &f;
    ASSERT_NE(photo, nullptr);
    // Byte offset of the photo's first cluster, taking the data area to start at byte 50176,
    // clusters to be 1024 bytes and cluster numbers to begin at 2; a first cluster of 5, for
    // example, gives 50176 + 3 * 1024 = 53248.
    const uint64_t at = 50176 + (photo->at("firstCluster").get<uint64_t>() - 2) * 1024;
    fs::path image = fixtureTempDir() / "fat16-rescued.img";
    fs::copy_file(fixtureImage("fat16-volume.img"), image, fs::copy_options::overwrite_existing);
    // A ddrescue-style map: a comment, the status line, then three blocks. Bytes before at are
    // copied (+), the next 2048 are not (-), and the rest up to 8 MiB are copied. With at = 53248,
    // the last block starts at 55296 and is 8333312 bytes long.
    std::ofstream(image.string() + ".map") << "# Mapfile\n0x00000000 +\n"
                                           << "0x0 " << at << " +\n"
                                           << at << " 2048 -\n"
                                           << at + 2048 << " " << (8u << 20) - at - 2048 << " +\n";
    fs::path out = fixtureTempDir() / "rescued-out";
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + shellQuote(image.string()) + " " + shellQuote(out.string()));
    // One partly unreadable file and none failed gives exit code 6.
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.out.find("saved 30 files, 1 saved with unreadable parts, 0 failed"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("damaged: " + (out / "photos/IMG_0001.JPG").string() +
                         ": 2048 bytes could not be read"),
              std::string::npos)
        << r.err;
    // The 2048 missing bytes are counted as four 512-byte sectors and printed as 2.00 KB.
    EXPECT_NE(r.err.find("could not read 4 sectors (2.00 KB) of the source"), std::string::npos)
        << r.err;
    // Removes the map, so a later run on a fresh copy of the image is not read through it.
    fs::remove(image.string() + ".map");
}

TEST(ImageCopy, RefusesAMapWhoseImageIsMissingOrShorterThanWhatItSaysWasCopied) {
    const fs::path source = fixtureImage("fat16-volume.img");
    const fs::path folder = fixtureTempDir() / "stale-map";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path copy = folder / "copy.img";
    // The map claims that the whole source, fs::file_size(source) bytes, was already copied into a
    // copy.img that does not exist yet.
    std::ofstream(copy.string() + ".map") << "0x0 +\n0x0 " << fs::file_size(source) << " +\n";
    const std::string line =
        "-q image " + shellQuote(source.string()) + " " + shellQuote(copy.string());
    CommandResult missing = cli(line);
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("copy.img is missing, though its map"), std::string::npos)
        << missing.err;
    // The refusal comes before the copy is made, so no copy.img appears.
    EXPECT_FALSE(fs::exists(copy));
    // An empty copy.img now holds 0 bytes, still fewer than the map claims.
    std::ofstream(copy).close();
    CommandResult empty = cli(line);
    EXPECT_NE(empty.exitCode, 0);
    EXPECT_NE(empty.err.find("copy.img holds 0 bytes, though its map"), std::string::npos)
        << empty.err;
    // With no map the copy is made afresh, whole.
    fs::remove(copy);
    fs::remove(copy.string() + ".map");
    // With neither file present the copy starts afresh; equal hashes show that every byte was
    // copied.
    EXPECT_EQ(cli(line).exitCode, 0);
    EXPECT_EQ(testing::sha256OfFile(copy), testing::sha256OfFile(source));
}

// The block device that holds the temporary folder, when the test can see it.
std::string deviceOf(const fs::path& folder) {
    // The folder's st_dev is compared with the st_rdev of each block device. An empty string comes
    // back if the folder cannot be stat'ed or no device matches, as for a folder on tmpfs.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return {};
    // Only the top level of /dev is searched; device nodes inside its subfolders are not looked
    // at.
    for (const auto& item : fs::directory_iterator("/dev")) {
        struct stat dev {};
        if (::stat(item.path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) &&
            dev.st_rdev == st.st_dev)
            return item.path().string();
    }
    return {};
}

TEST(RecoverOutput, AnOutputFolderOnTheSourceDeviceIsRefusedBeforeAnythingIsRead) {
    fs::path out = fixtureTempDir() / "on-source";
    std::string device = deviceOf(fixtureTempDir());
    if (device.empty())
        GTEST_SKIP() << "the temporary folder is not on a visible block device";
    // The whole device that holds the output folder is named as the source; the run must stop with
    // exit code 1 and a message from lazarine-cli.
    CommandResult r = cli("recover " + shellQuote(device) + " " + shellQuote(out.string()));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("lazarine-cli: "), std::string::npos);
    // No ROOT folder was made in the output, so nothing was recovered before the refusal.
    EXPECT_FALSE(fs::exists(out / "ROOT"));
    // An image on the same disk is no such risk.
    EXPECT_EQ(cli("-q recover " + shellQuote(fixtureImage("ntfs-disk.img")) + " " +
                  shellQuote(out.string()) + " --deleted-only")
                  .exitCode,
              0);
}

}  // namespace
}  // namespace lazarine
