// Real-tool volumes read through a device with bad sectors: every file whose data and
// metadata lie outside the bad pages comes back byte-exact, and every file that lost bytes
// is saved with the rest and named damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "fs/ntfs/ntfs.h"
#include "scan/formats.h"
#include "scan/save_walker.h"
#include "scan/scan_job.h"
#include "support/cli.h"
#include "support/fake_parser.h"
#include "support/faulty_reader.h"
#include "support/fixture.h"
#include "support/recording_reporter.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

namespace fs = std::filesystem;

using testing::fileBytes;

struct Recovered {
    bool scanned = false;
    std::map<std::string, std::vector<uint8_t>> files;  // by path below the output folder
    std::set<std::string> damaged;                      // paths the save named damaged
    std::set<std::string> failed;                       // paths the save could not write
    SaveTotals totals;
    uint64_t unreadableSectors = 0;
    std::set<std::string> deleted;  // paths the scan lists as deleted
    // Entries listed with what their metadata still says though nothing of them can be
    // read: path below the volume -> Attribute column.
    std::map<std::string, std::string> listedUnreadable;
};

// Scans the volume image through a device whose `bad` byte ranges cannot be read, and
// saves everything it lists.
Recovered recoverThrough(const std::vector<uint8_t>& image, std::vector<ByteRange> bad,
                         std::optional<VolumeRow> volume = std::nullopt) {
    testing::FaultyReader reader(image, std::move(bad));
    Recovered out;
    std::optional<IdentifiedVolume> found = identifyVolume(reader, 0);
    if (!found && !volume)
        return out;
    VolumeRow row =
        volume ? *volume
               : VolumeRow{found->row->names[0], "", "0", "", 0, reader.sizeBytes() / kSectorSize};
    ScanJob job(&reader, ScanSelection{row, 1}, {});
    testing::RecordingReporter reporter;
    JobControl control;
    if (!job.prepare(reporter) || !job.run(reporter, control))
        return out;
    out.scanned = true;
    std::unique_ptr<FileSystemParser> parser = job.takeParser();
    std::vector<std::pair<EntryId, std::string>> walk;
    for (EntryId id : parser->rootEntries())
        walk.emplace_back(id, parser->entries().at(id).name);
    while (!walk.empty()) {
        auto [id, path] = walk.back();
        walk.pop_back();
        const Entry& e = parser->entries().at(id);
        if ((e.flags & kEntryDamaged) && (e.flags & kEntryInvalid))
            out.listedUnreadable[path] = e.attributes;
        if (e.isDeleted())
            out.deleted.insert(path);
        for (EntryId child : parser->children(id))
            walk.emplace_back(child, path + "/" + parser->entries().at(child).name);
    }
    testing::TempFolder folder;
    uint64_t counter = 0;
    out.totals = saveFolder(*parser, kRootEntry, folder.path(), counter, reporter, control);
    for (const auto& item : fs::recursive_directory_iterator(folder.path())) {
        if (!item.is_regular_file())
            continue;
        const std::string path = fs::relative(item.path(), folder.path()).string();
        out.files[path] = fileBytes(item.path());
    }
    for (const std::string& line : out.totals.damages) {
        out.damaged.insert(fs::relative(line.substr(0, line.find(": ")), folder.path()).string());
    }
    for (const std::string& line : out.totals.failures) {
        out.failed.insert(fs::relative(line.substr(0, line.find(": ")), folder.path()).string());
    }
    out.unreadableSectors = reader.unreadableSectors().sectors();
    return out;
}

// The paths saved in only one of two runs or with different bytes.
std::vector<std::string> differingPaths(const Recovered& a, const Recovered& b) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : a.files) {
        auto it = b.files.find(path);
        if (it == b.files.end() || it->second != bytes)
            paths.push_back(path);
    }
    for (const auto& [path, bytes] : b.files) {
        if (!a.files.count(path))
            paths.push_back(path);
    }
    return paths;
}

std::vector<uint8_t> imageBytes(const std::string& name) {
    return fileBytes(testing::fixtureImage(name));
}

// Where `content`'s first 4 KiB lie in `image`: a bad page of the file's own data.
ByteRange pageHolding(const std::vector<uint8_t>& image, const std::vector<uint8_t>& content) {
    const size_t n = std::min<size_t>(content.size(), 4096);
    auto at = std::search(image.begin(), image.end(), content.begin(), content.begin() + n);
    EXPECT_NE(at, image.end());
    return {static_cast<uint64_t>(at - image.begin()), n};
}

// The fixture's files whose own metadata number (NTFS record, ext inode), or with
// `folders` that of a folder above them, lies in [first, end).
std::function<bool(const std::string&)> numberedIn(const std::string& image, const char* key,
                                                   uint64_t first, uint64_t end,
                                                   bool folders = true) {
    std::map<std::string, uint64_t> numbers;
    for (const nlohmann::json& f : testing::volumeFiles(image)) {
        if (f.contains(key))
            numbers[f.at("path").get<std::string>()] = f.at(key).get<uint64_t>();
    }
    return [numbers, first, end, folders](const std::string& path) {
        for (fs::path p = path; !p.empty(); p = folders ? p.parent_path() : fs::path()) {
            auto it = numbers.find(p.string());
            if (it != numbers.end() && it->second >= first && it->second < end)
                return true;
        }
        return false;
    };
}

// Compares the run over bad pages with the clean one: a file is either the same, or saved
// and named damaged, or one that `mayLose` names (its metadata lay in a bad page).
void expectOnlyTheBadPagesCost(const Recovered& clean, const Recovered& failing,
                               const std::function<bool(const std::string&)>& mayLose,
                               const std::string& damagedFile) {
    ASSERT_TRUE(failing.scanned);
    std::vector<std::string> lost;
    for (const auto& [path, bytes] : clean.files) {
        auto it = failing.files.find(path);
        if (it == failing.files.end()) {
            // A file whose folder was lost is listed under the orphan folder.
            const std::string name = fs::path(path).filename().string();
            const bool moved =
                std::any_of(failing.files.begin(), failing.files.end(), [&](const auto& f) {
                    return fs::path(f.first).filename() == name && f.second == bytes;
                });
            if (!moved && !mayLose(path))
                lost.push_back(path);
            continue;
        }
        // A file whose own metadata was lost is named damaged whatever it holds.
        if (it->second == bytes && !mayLose(path)) {
            EXPECT_EQ(failing.damaged.count(path), 0u) << path;
            continue;
        }
        EXPECT_EQ(failing.damaged.count(path), 1u) << path << " differs but is not named damaged";
        if (!mayLose(path)) {
            EXPECT_EQ(it->second.size(), bytes.size()) << path;
        }
    }
    EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
    if (!damagedFile.empty()) {
        EXPECT_EQ(failing.damaged.count(damagedFile), 1u) << damagedFile;
    }
    // Only a file whose own metadata was lost may fail: a listed name without its data.
    for (const std::string& path : failing.failed)
        EXPECT_TRUE(mayLose(path)) << path << " failed";
    EXPECT_GT(failing.unreadableSectors, 0u);
}

TEST(FailingDisk, NtfsLosesOnlyTheRecordsOfAnUnreadableMftPage) {
    const std::vector<uint8_t> image = imageBytes("ntfs-volume.img");
    const Recovered clean = recoverThrough(image, {});
    ASSERT_TRUE(clean.scanned);
    ASSERT_GT(clean.files.size(), 20u);
    const uint64_t mft = 4 * 4096;  // the boot sector's MFT cluster, 4 KiB clusters
    const std::string victim = "photos/IMG_0001.jpg";
    ASSERT_TRUE(clean.files.count(victim));
    const ByteRange data = pageHolding(image, clean.files.at(victim));

    // Records 64 to 67: the first user files. Their folders' indexes still name them,
    // with sizes and times, though their data cannot be found.
    {
        SCOPED_TRACE("records 64 to 67");
        const Recovered failing = recoverThrough(image, {{mft + 64 * 1024, 4096}, data});
        const auto lostRecord = numberedIn("ntfs-volume.img", "record", 64, 68, false);
        expectOnlyTheBadPagesCost(clean, failing, lostRecord, victim);
        // readme.txt, in the readable root; scratch/old-cache.bin was deleted from the
        // lost folder scratch, whose index is gone with it.
        size_t named = 0;
        for (const auto& [path, bytes] : clean.files) {
            if (!lostRecord(path) || path.find('/') != std::string::npos)
                continue;
            ++named;
            EXPECT_EQ(failing.listedUnreadable.count(path), 1u) << path;
            if (failing.listedUnreadable.count(path)) {
                EXPECT_EQ(failing.listedUnreadable.at(path), kRecordUnreadableText) << path;
            }
        }
        EXPECT_GT(named, 0u);
    }
    // Records 0 to 3, $MFT itself among them: $MFTMirr serves them, nothing is lost.
    {
        SCOPED_TRACE("records 0 to 3");
        expectOnlyTheBadPagesCost(
            clean, recoverThrough(image, {{mft, 4096}, data}),
            [](const std::string&) { return false; }, victim);
    }
}

TEST(FailingDisk, ExtLosesOnlyTheInodesOfAnUnreadableInodeTablePage) {
    const std::vector<uint8_t> image = imageBytes("ext4-volume.img");
    const Recovered clean = recoverThrough(image, {});
    ASSERT_TRUE(clean.scanned);
    ASSERT_GT(clean.files.size(), 100u);
    // Group 0's inode table, from the superblock and the first group descriptor.
    const uint8_t* sb = image.data() + 1024;
    const uint64_t blockSize = 1024u << le32(sb + 24);
    const uint64_t descriptors = (le32(sb + 20) + 1) * blockSize;
    const uint64_t table = le32(image.data() + descriptors + 8) * blockSize;
    const uint64_t inodeSize = le16(sb + 88);
    const std::string victim = "double.bin";
    ASSERT_TRUE(clean.files.count(victim));
    // Inodes 13 to 28 (of 256 bytes), and a page of double.bin's data. The folders among
    // them (docs, docs/deep and many, with 300 files) are found by their blocks: only the
    // files whose own inode was lost may be missing.
    const ByteRange inodes{table + 12 * inodeSize, 4096};
    expectOnlyTheBadPagesCost(
        clean, recoverThrough(image, {inodes, pageHolding(image, clean.files.at(victim))}),
        numberedIn("ext4-volume.img", "inode", 13, 13 + 4096 / inodeSize, false), victim);
}

TEST(FailingDisk, ExtReadsTheBackupSuperblockAndDescriptorsWhenThePrimariesCannotBeRead) {
    // 1 KiB blocks in groups of 1024: the superblock at byte 1024, the descriptors in block
    // 2 (the classic table, or meta group 0's block); their copies follow in groups 1, 3, ...
    for (const char* name : {"ext4-groups-volume.img", "ext4-metabg-volume.img"}) {
        const std::vector<uint8_t> image = imageBytes(name);
        const VolumeRow volume{"extX", "", "0", "", 0, image.size() / kSectorSize};
        const Recovered clean = recoverThrough(image, {}, volume);
        ASSERT_TRUE(clean.scanned) << name;
        ASSERT_GT(clean.files.size(), 10u) << name;
        const Recovered failing = recoverThrough(image, {{1024, 2048}}, volume);
        ASSERT_TRUE(failing.scanned) << name;
        EXPECT_EQ(differingPaths(clean, failing), std::vector<std::string>{}) << name;
        EXPECT_TRUE(failing.damaged.empty()) << name;
    }
}

TEST(FailingDisk, FatReadsTheOtherFatCopyWhereTheFirstCannotBeRead) {
    const std::vector<uint8_t> image = imageBytes("fat16-volume.img");
    const Recovered clean = recoverThrough(image, {});
    ASSERT_TRUE(clean.scanned);
    const std::string victim = "photos/IMG_0001.JPG";
    ASSERT_TRUE(clean.files.count(victim));
    // The first FAT begins behind the two reserved sectors.
    const ByteRange fat{2 * 512, 4096};
    expectOnlyTheBadPagesCost(
        clean, recoverThrough(image, {fat, pageHolding(image, clean.files.at(victim))}),
        [](const std::string&) { return false; }, victim);
}

TEST(FailingDisk, ExfatLosesOnlyTheEntriesOfAnUnreadableDirectorySector) {
    const std::vector<uint8_t> image = imageBytes("exfat-volume.img");
    const Recovered clean = recoverThrough(image, {});
    ASSERT_TRUE(clean.scanned);
    // The root directory's first cluster, from the boot sector; its second sector holds
    // entries 16 to 31.
    const uint64_t sectorBytes = uint64_t{1} << image[108];
    const uint64_t clusterBytes = sectorBytes << image[109];
    const uint64_t root =
        le32(image.data() + 88) * sectorBytes + (le32(image.data() + 96) - 2) * clusterBytes;
    const Recovered failing = recoverThrough(image, {{root + sectorBytes, sectorBytes}});
    // Sixteen entries hold a few file sets: what they name may be lost, nothing else.
    std::set<std::string> lostTop;
    for (const auto& [path, bytes] : clean.files) {
        if (!failing.files.count(path))
            lostTop.insert(path.substr(0, path.find('/')));
    }
    EXPECT_LE(lostTop.size(), 5u) << ::testing::PrintToString(lostTop);
    expectOnlyTheBadPagesCost(
        clean, failing,
        [&](const std::string& path) { return lostTop.count(path.substr(0, path.find('/'))) > 0; },
        "");
}

TEST(FailingDisk, HfsPlusReadsItsAlternateVolumeHeaderWhenTheFirstCannotBeRead) {
    // The HFS+ volume of the hybrid image: sectors 236 to 603.
    const std::vector<uint8_t> image = imageBytes("hfsplus-512.img");
    const VolumeRow volume{"HFS+", "", "0", "", 236, 368};
    const Recovered clean = recoverThrough(image, {}, volume);
    ASSERT_TRUE(clean.scanned);
    ASSERT_GT(clean.files.size(), 10u);
    const Recovered failing = recoverThrough(image, {{236 * 512 + 1024, 512}}, volume);
    ASSERT_TRUE(failing.scanned);
    EXPECT_EQ(differingPaths(clean, failing), std::vector<std::string>{});
    EXPECT_TRUE(failing.damaged.empty());
}

TEST(FailingDisk, HfsPlusLosesOnlyTheRecordsOfAnUnreadableCatalogLeaf) {
    // The HFS+ volume of the hybrid image: sectors 236 to 603. Its catalog's first leaf,
    // from the volume header (block size at 0x28, the catalog fork's first extent at
    // 0x110 + 16) and the catalog's header node (first leaf at 24, node size at 32).
    const std::vector<uint8_t> image = imageBytes("hfsplus-512.img");
    const VolumeRow volume{"HFS+", "", "0", "", 236, 368};
    const uint64_t base = 236 * 512;
    const uint8_t* header = image.data() + base + 1024;
    const uint64_t blockSize = be32(header + 0x28);
    const uint64_t catalog = base + be32(header + 0x110 + 16) * blockSize;
    const uint32_t firstLeaf = be32(image.data() + catalog + 24);
    const uint64_t nodeSize = be16(image.data() + catalog + 32);
    ASSERT_GT(firstLeaf, 0u);
    const Recovered clean = recoverThrough(image, {}, volume);
    ASSERT_TRUE(clean.scanned);
    const Recovered failing =
        recoverThrough(image, {{catalog + firstLeaf * nodeSize, nodeSize}}, volume);
    ASSERT_TRUE(failing.scanned);
    // What the leaf named is gone; every other file comes back whole, and what was live
    // stays live.
    size_t kept = 0;
    for (const auto& [path, bytes] : failing.files) {
        auto it = clean.files.find(path);
        if (it == clean.files.end())
            continue;
        ++kept;
        EXPECT_TRUE(it->second == bytes) << path;
        EXPECT_EQ(failing.deleted.count(path), clean.deleted.count(path)) << path;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LT(failing.files.size(), clean.files.size());
}

}  // namespace
}  // namespace lazarine
