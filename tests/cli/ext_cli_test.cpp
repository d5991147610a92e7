// lazarine-cli scan and recover over the real-tool ext fixtures (mke2fs -d and debugfs);
// every expected value comes from tests/fixtures/manifest.json.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli.h"
#include "support/ext_builder.h"
#include "support/fixture.h"
#include "support/sha256.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::cli;
using testing::CommandResult;
using testing::fixtureImage;
using testing::fixtureTempDir;
using testing::isoTime;
using testing::scanJson;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

class ExtVolumeCli : public ::testing::TestWithParam<const char*> {
protected:
    std::string imageName() const { return GetParam(); }
    std::string image() const { return shellQuote(fixtureImage(imageName()).string()); }
};

INSTANTIATE_TEST_SUITE_P(Ext, ExtVolumeCli,
                         ::testing::Values("ext2-volume.img", "ext3-volume.img", "ext4-volume.img",
                                           "ext4-32bit-volume.img", "ext4-inline-volume.img",
                                           "ext4-metabg-volume.img", "ext4-groups-volume.img"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             name = name.substr(0, name.find("-volume"));
                             for (char& c : name) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return name;
                         });

// Where a kernel-removed file is listed: under its path, its name found in the journal's
// copy of its folder's block; but a folder kept inline (in its inode) has no such block,
// and the file is listed by its inode number.
std::string journalOnly(const json& file) {
    return "ORPHAN_ENTRY/#" + std::to_string(file.at("inode").get<uint64_t>());
}

TEST_P(ExtVolumeCli, ScanListsExactlyTheManifestEntriesWithDeletedMarksSizesAndTimes) {
    const bool inlineFolders = imageName() == "ext4-inline-volume.img";
    std::map<std::string, json> entries = scanJson(image() + " --recursive");
    ASSERT_FALSE(entries.empty());
    std::set<std::string> expected{"ROOT/."};  // the root directory lists itself
    // A removed file whose name lost its inode number (debugfs clears it) while the inode
    // kept its map is listed again by its inode alone, under ORPHAN_ENTRY.
    std::set<uint64_t> liveInodes;
    for (const json& file : volumeFiles(imageName()))
        if (!file.at("deleted").get<bool>() && file.contains("inode"))
            liveInodes.insert(file.at("inode").get<uint64_t>());
    for (const json& file : volumeFiles(imageName())) {
        if (!file.at("deleted").get<bool>() || !file.at("inodeCleared").get<bool>() ||
            file.at("kernel").get<bool>() || file.at("folder").get<bool>() ||
            !file.contains("inode") || liveInodes.count(file.at("inode").get<uint64_t>()))
            continue;
        const std::string path =
            "ROOT/ORPHAN_ENTRY/#" + std::to_string(file.at("inode").get<uint64_t>());
        expected.insert("ROOT/ORPHAN_ENTRY");
        expected.insert(path);
        ASSERT_TRUE(entries.count(path)) << path << " is not listed";
        EXPECT_TRUE(entries.at(path).at("deleted").get<bool>()) << path;
        EXPECT_EQ(entries.at(path).at("size").get<uint64_t>(), file.at("size").get<uint64_t>())
            << path;
    }
    for (const json& file : volumeFiles(imageName())) {
        // What the kernel removed (extents and size cleared, names gone) comes back from
        // the journal's older copies of the inode and folder blocks.
        const bool fromJournal = file.at("kernel").get<bool>() && file.at("deleted").get<bool>();
        if (!file.at("listed").get<bool>() && !fromJournal)
            continue;
        if (fromJournal && inlineFolders && file.at("folder").get<bool>())
            continue;
        const std::string path = fromJournal && inlineFolders
                                     ? "ROOT/" + journalOnly(file)
                                     : "ROOT/" + file.at("path").get<std::string>();
        if (fromJournal && inlineFolders)
            expected.insert("ROOT/ORPHAN_ENTRY");
        expected.insert(path);
        auto it = entries.find(path);
        if (it == entries.end()) {
            ADD_FAILURE() << path << " is not listed";
            continue;
        }
        const json& e = it->second;
        EXPECT_EQ(e.at("deleted").get<bool>(), file.at("deleted").get<bool>()) << path;
        EXPECT_EQ(e.at("folder").get<bool>(), file.at("folder").get<bool>()) << path;
        if (file.at("inodeCleared").get<bool>()) {
            // The name is all that is left: no inode, so no size, times or data.
            EXPECT_EQ(e.at("size").get<uint64_t>(), 0u) << path;
            EXPECT_EQ(e.at("modified"), "") << path;
            continue;
        }
        // The manifest has the time the removal's truncation left in the inode; the journal
        // gives the file's own, from before.
        if (file.contains("mtime") && !fromJournal) {
            EXPECT_EQ(e.at("modified"), isoTime(file.at("mtime").get<int64_t>())) << path;
        }
        if (!file.at("folder").get<bool>() && (file.at("intact").get<bool>() || fromJournal)) {
            EXPECT_EQ(e.at("size").get<uint64_t>(), file.at("size").get<uint64_t>()) << path;
        }
    }
    for (const auto& [path, entry] : entries)
        EXPECT_TRUE(expected.count(path)) << path << " is listed but not in the manifest";
}

TEST_P(ExtVolumeCli, RecoverSavesEveryIntactFileByteExactWithItsNameFolderAndModificationTime) {
    fs::path out = fixtureTempDir() / (imageName() + "-recover");
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + image() + " " + shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const bool inlineFolders = imageName() == "ext4-inline-volume.img";
    int checked = 0;
    int fromJournalChecked = 0;
    for (const json& file : volumeFiles(imageName())) {
        const bool fromJournal = file.at("kernel").get<bool>() && file.at("deleted").get<bool>();
        if (file.at("folder").get<bool>() || (!file.at("listed").get<bool>() && !fromJournal))
            continue;
        const fs::path saved =
            out / fs::u8path(fromJournal && inlineFolders ? journalOnly(file)
                                                          : file.at("path").get<std::string>());
        if (fromJournal) {
            // Given back whole from the journal's copy of its inode, which debugfs's
            // logdump found while the fixture was made.
            ASSERT_TRUE(file.value("journalRecoverable", false)) << saved;
            ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
            EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
            ++fromJournalChecked;
            continue;
        }
        if (!file.at("intact").get<bool>()) {
            // A removed file whose data did not survive: with its inode cleared only the
            // name is left, saved as an empty file; else its inode now maps blocks that
            // other files took over, saved at its size but holding their bytes.
            ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
            if (file.at("inodeCleared").get<bool>()) {
                EXPECT_EQ(fs::file_size(saved), 0u) << saved;
            } else {
                EXPECT_EQ(fs::file_size(saved), file.at("size").get<uint64_t>()) << saved;
                if (file.contains("sha256")) {
                    EXPECT_NE(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
                }
            }
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
        struct stat st {};
        ASSERT_EQ(::stat(saved.c_str(), &st), 0) << saved;
        EXPECT_EQ(st.st_mtim.tv_sec, file.at("mtime").get<int64_t>()) << saved;
        EXPECT_EQ(st.st_mtim.tv_nsec, file.at("mtimeNs").get<int64_t>()) << saved;
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), file.at("size").get<uint64_t>()) << saved;
        EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
        ++checked;
    }
    EXPECT_GT(checked, 15);
    int recoverable = 0;
    for (const json& file : volumeFiles(imageName()))
        recoverable += file.value("journalRecoverable", false) ? 1 : 0;
    EXPECT_EQ(fromJournalChecked, recoverable);
    if (imageName() != "ext2-volume.img") {
        EXPECT_EQ(recoverable, 3) << "kernel/removed.txt, kernel/sub/x.txt, kernel/tree.bin";
    }
}

TEST(ExtCli, NoJournalLeavesTheKernelRemovedFilesOut) {
    const std::string img = shellQuote(fixtureImage("ext4-volume.img").string());
    const std::map<std::string, json> with = scanJson(img + " --recursive");
    const std::map<std::string, json> without = scanJson(img + " --recursive --no-journal");
    EXPECT_TRUE(with.count("ROOT/kernel/removed.txt"));
    EXPECT_FALSE(without.count("ROOT/kernel/removed.txt"));
    EXPECT_EQ(with.size(), without.size() + 4) << "kernel/removed.txt, tree.bin, sub and sub/x.txt";
}

TEST_P(ExtVolumeCli, SearchFindsLiveAndDeletedNamesByPattern) {
    CommandResult r = cli("search " + image() + " 'a\\.txt$|notes'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[deleted] ROOT/old/a.txt  | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nROOT/docs/notes.txt  | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ROOT/photos/notes-link.txt  | "), std::string::npos)
        << r.out;  // its hard link
    EXPECT_NE(r.err.find("searched file 3"), std::string::npos) << r.err;
}

TEST(ExtCli, MetaGroupDescriptorsAreReadFromTheirMetaGroupElseFromItsCopies) {
    // ext4-metabg-volume.img: 1 KiB blocks, 1024 blocks and 16 inodes per group, 64-byte
    // descriptors, so groups 32..47 form the third meta group. Its descriptor block is in
    // group 32 (block 32769: no superblock copy there), with copies in groups 33 and 47.
    const std::string name = "ext4-metabg-volume.img";
    std::vector<json> late;  // live files whose inodes lie in groups 32..47
    for (const json& file : volumeFiles(name)) {
        const uint64_t group = (file.at("inode").get<uint64_t>() - 1) / 16;
        if (group >= 32 && group < 48 && !file.at("folder").get<bool>() &&
            !file.at("deleted").get<bool>() && file.at("size").get<uint64_t>() > 0)
            late.push_back(file);
    }
    ASSERT_GT(late.size(), 10u);
    struct Case {
        std::vector<uint64_t> zeroed;
        bool readable;
    };
    const std::vector<Case> cases = {
        {{}, true}, {{32769}, true}, {{32769, 33793}, true}, {{32769, 33793, 48129}, false}};
    for (const Case& c : cases) {
        const fs::path image = fixtureTempDir() / "ext4-metabg-damaged.img";
        fs::copy_file(fixtureImage(name), image, fs::copy_options::overwrite_existing);
        {
            std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
            const std::string zeros(1024, '\0');
            for (uint64_t block : c.zeroed) {
                f.seekp(static_cast<std::streamoff>(block * 1024));
                f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            }
        }
        std::map<std::string, json> entries = scanJson(shellQuote(image.string()) + " --recursive");
        for (const json& file : late) {
            const std::string path = "ROOT/" + file.at("path").get<std::string>();
            auto it = entries.find(path);
            if (!c.readable) {
                // Without any copy of the descriptors the group's inodes cannot be found:
                // a name may stay, its size does not (and a folder there loses its files).
                if (it != entries.end()) {
                    EXPECT_EQ(it->second.at("size").get<uint64_t>(), 0u) << path;
                }
                continue;
            }
            ASSERT_NE(it, entries.end()) << path << " with " << c.zeroed.size() << " copies zeroed";
            EXPECT_EQ(it->second.at("size").get<uint64_t>(), file.at("size").get<uint64_t>())
                << path << " with " << c.zeroed.size() << " copies zeroed";
        }
    }
}

TEST(ExtCli, ScanOfAVolumeThatFailsItsChecksPrintsWhyAndFailsWithNoVolume) {
    // ext2-volume.img with an inode count no group layout can hold.
    const fs::path damaged = fixtureTempDir() / "ext2-bad-inode-count.img";
    fs::copy_file(fixtureImage("ext2-volume.img"), damaged, fs::copy_options::overwrite_existing);
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1024);
        const char count[4] = {'\xff', '\xff', '\xff', '\x7f'};
        f.write(count, 4);
    }
    CommandResult r = cli("scan " + shellQuote(damaged.string()));
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("The ext superblock at byte 1024 cannot be read: it gives 2147483647 inodes, "
                   "more than the "),
        std::string::npos)
        << r.err;
}

// An extent whose blocks lie past the volume's end: the file has those bytes, but they
// cannot be read. Saved as zeros they would pass for data, so the file is damaged.
TEST(ExtCli, AnExtentPastTheVolumeSavesAsDamagedNotAsZeros) {
    testing::ExtBuilderOptions o;
    o.blockSize = 4096;
    o.blocks = 256;
    testing::ExtBuilder b(o);
    testing::ExtBuilder::DirBlock root = b.directory(2, 2);
    root.add(12, "far.bin", 1);
    root.finish();
    const uint64_t near = b.alloc();
    std::memset(b.block(near), 'n', 4096);
    uint8_t* ino = b.setInode(12, 0x81A4, 2 * 4096, 1700000000, 0, 1, 0, 0x80000);
    testing::ExtBuilder::extentHeader(ino + 40, 2, 4, 0);
    testing::ExtBuilder::extentLeaf(ino + 40, 0, 0, 1, near);
    testing::ExtBuilder::extentLeaf(ino + 40, 1, 1, 1, o.blocks + 1000);
    const fs::path image = testing::writeFile(fixtureTempDir() / "ext4-far-extent.img", b.finish());
    const fs::path out = fixtureTempDir() / "ext4-far-extent-out";
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + shellQuote(image.string()) + " " + shellQuote(out.string()));
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(
        r.err.find("damaged: " + (out / "far.bin").string() + ": 4096 bytes could not be read"),
        std::string::npos)
        << r.err;
    std::ifstream saved(out / "far.bin", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(saved)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content.substr(0, 4096), std::string(4096, 'n'));
}

}  // namespace
}  // namespace lazarine
