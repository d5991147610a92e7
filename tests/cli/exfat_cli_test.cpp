// lazarine-cli scan, recover and search over the real-tool exFAT fixture (mkfs.exfat and
// exfat-fuse); every expected value comes from tests/fixtures/manifest.json.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli.h"
#include "support/exfat_builder.h"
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
using testing::foundAs;
using testing::isoTime;
using testing::scanJson;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

// Fixture file name, used both to locate the image and to look up its entries in the manifest.
const char* const kImage = "exfat-volume.img";

// Shell-quoted so the path can be pasted straight into the command strings passed to cli().
std::string image() {
    return shellQuote(fixtureImage(kImage).string());
}

// The path a manifest file is shown under: recycled data files under the name their $I
// partner records.
std::string shownPath(const json& file) {
    // For example, path "bin/X.dat" with originalName "Report.txt" becomes "bin/Report.txt"; a
    // path with no slash is replaced by the original name alone.
    std::string path = file.at("path");
    if (file.contains("originalName")) {
        size_t slash = path.rfind('/');
        path = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) +
               file.at("originalName").get<std::string>();
    }
    return path;
}

// Linear search of the manifest's "kinds" array; at() throws if a file has no "kinds" key, so
// every manifest file must carry one.
bool hasKind(const json& file, const char* kind) {
    for (const json& k : file.at("kinds"))
        if (k == kind)
            return true;
    return false;
}

TEST(ExfatCli, ScanListsExactlyTheManifestEntriesWithTheirMarksSizesAndTimes) {
    // Keyed by each entry's full path, which the scan roots at "ROOT/".
    std::map<std::string, json> entries = scanJson(image() + " --recursive");
    // Guards the loops below: with an empty scan every check would merely report missing paths.
    ASSERT_FALSE(entries.empty());
    std::set<std::string> expected;
    for (const json& file : volumeFiles(kImage)) {
        const std::string path = "ROOT/" + shownPath(file);
        expected.insert(path);
        auto found = entries.find(path);
        // ADD_FAILURE rather than ASSERT, so one run reports every missing path instead of
        // stopping at the first.
        if (found == entries.end()) {
            ADD_FAILURE() << path << " is not listed";
            continue;
        }
        const json& e = found->second;
        EXPECT_EQ(e.at("folder"), file.at("folder")) << path;
        EXPECT_EQ(e.at("deleted"), file.at("deleted")) << path;
        // Sizes are compared for files only; a folder's size is not checked.
        if (!file.at("folder").get<bool>()) {
            EXPECT_EQ(e.at("size"), file.at("size")) << path;
        }
        // Deleted folders' times are not known to the manifest (no mount shows them).
        if (file.at("mtime").is_null())
            continue;
        // isoTime turns the manifest's epoch seconds into the timestamp text the scan's JSON uses.
        EXPECT_EQ(e.at("modified"), isoTime(file.at("mtime"))) << path;
        EXPECT_EQ(e.at("accessed"), isoTime(file.at("atime"))) << path;
    }
    // Nothing else: not the bitmap, up-case table or label, no half sets.
    for (const auto& [path, entry] : entries)
        EXPECT_TRUE(expected.count(path)) << path;
}

// Checks the fixture still has what the other tests depend on: a root directory of two or more
// clusters, exactly one deleted fragmented file, at least one deleted contiguous file and at least
// one name outside the Basic Multilingual Plane.
TEST(ExfatCli, FixtureHasTheShapesTheScanIsTestedOn) {
    const json& volume = testing::manifestImage(kImage).at("partitions").at(0);
    EXPECT_GE(volume.at("rootClusters").get<int>(), 2);
    int fragmentedGone = 0, beyondBmp = 0, contiguousGone = 0;
    for (const json& file : volumeFiles(kImage)) {
        bool deleted = file.at("deleted").get<bool>();
        // Booleans add as 0 or 1, so each line counts the files that meet its condition.
        fragmentedGone += deleted && hasKind(file, "fragmented");
        contiguousGone += deleted && file.at("contiguous").get<bool>();
        beyondBmp += hasKind(file, "unicode-beyond-bmp");
    }
    EXPECT_EQ(fragmentedGone, 1);
    EXPECT_GE(contiguousGone, 1);
    EXPECT_GE(beyondBmp, 1);
}

TEST(ExfatCli, RecoverSavesLiveAndIntactDeletedFilesByteExactWithTheirTimes) {
    // Removed first so files left by an earlier run cannot satisfy the checks below.
    fs::path out = fixtureTempDir() / "exfat-volume-recover";
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + image() + " " + shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int checked = 0, deletedChecked = 0;
    for (const json& file : volumeFiles(kImage)) {
        if (file.at("folder").get<bool>())
            continue;
        // Deleted files the manifest marks not intact are skipped: their saved bytes are not
        // expected to match the manifest hash.
        if (file.at("deleted").get<bool>() && !file.at("intact").get<bool>())
            continue;
        // u8path reads the manifest's UTF-8 name, so names beyond the BMP map to the right file on
        // disk.
        fs::path saved = out / fs::u8path(shownPath(file));
        ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
        struct stat st {};
        // stat gives whole-second st_mtime, which is compared with the manifest's integer mtime.
        ASSERT_EQ(::stat(saved.c_str(), &st), 0) << saved;
        EXPECT_EQ(st.st_mtime, file.at("mtime").get<int64_t>()) << saved;
        EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
        ++checked;
        deletedChecked += file.at("deleted").get<bool>();
    }
    // Lower bounds keep the test from passing if the manifest or the filter leaves almost nothing
    // to check.
    EXPECT_GT(checked, 250);
    // The deleted fragmented file among them: its chain was cleared, its other pieces lie
    // between the live file's clusters.
    EXPECT_GE(deletedChecked, 6);
}

TEST(ExfatCli, SearchFindsLiveAndDeletedNamesByPattern) {
    // The lower-case pattern matches both "Meeting notes" and "Meeting Notes", so the search
    // ignores case.
    CommandResult r = cli("search " + image() + " 'meeting notes'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind(prefix, 0) == 0 tests for a prefix: the live match must be the very first line of
    // output.
    EXPECT_EQ(r.out.rfind("ROOT/docs/Meeting notes 2023.txt  | ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("[deleted] ROOT/docs/Old Meeting Notes 2022.txt  | "), std::string::npos)
        << r.out;
}

TEST(ExfatCli, AdvancedScanWithoutEitherBootSectorTakesTheLayoutFromTheRootDirectory) {
    // Both boot sectors wiped: the root directory's up-case table entry places the heap
    // and gives the cluster size, and every live file comes back.
    const fs::path copy = fixtureTempDir() / "exfat-no-boot.img";
    // Works on a copy so the shared fixture stays whole; overwrite_existing lets reruns replace
    // the earlier copy.
    fs::copy_file(fixtureImage(kImage), copy, fs::copy_options::overwrite_existing);
    {
        // Scoped so the stream is closed and flushed before the CLI reads the file.
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(512, '\0');
        f.seekp(0);
        f.write(zeros.data(), 512);
        // Sector 12 holds exFAT's backup boot sector, so after this write neither copy is left.
        f.seekp(12 * 512);
        f.write(zeros.data(), 512);
    }
    // With no boot sector left to detect, the start offset, file system and advanced mode are all
    // given explicitly.
    const std::string selection =
        shellQuote(copy.string()) + " --start 0 --fs FAT64 --mode advanced";
    CommandResult listed = cli("-q scan " + selection + " --list-candidates --json");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    json offered = json::parse(listed.out);
    ASSERT_FALSE(offered.at("clusterShifts").empty());
    // Cluster size is 512 << shift; for example, shift 3 gives 4096. Index 0 must be the size the
    // volume was formatted with.
    EXPECT_EQ(512 << offered.at("clusterShifts").at(0).get<int>(),
              testing::manifestImage(kImage).at("partitions").at(0).at("clusterSize").get<int>());

    fs::path out = fixtureTempDir() / "exfat-no-boot-recover";
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + selection + " " + shellQuote(out.string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int checked = 0;
    for (const json& file : volumeFiles(kImage)) {
        // Only live files are expected back here; deleted ones are not checked without a boot
        // sector.
        if (file.at("folder").get<bool>() || file.at("deleted").get<bool>())
            continue;
        const fs::path saved = out / fs::u8path(shownPath(file));
        ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
        EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
        ++checked;
    }
    EXPECT_GT(checked, 250);
}

// ---------------------------------------------------------------------------------------
// exfat-reformatted.img: an exFAT volume of 4 KiB clusters formatted anew with 32 KiB
// clusters over its folders and files, with one new file written after.

const char* const kReformatted = "exfat-reformatted.img";

std::string reformatted() {
    return shellQuote(fixtureImage(kReformatted).string());
}

// First partition of the reformatted image, holding both the new cluster size and the old shift.
const json& reformattedVolume() {
    return testing::manifestImage(kReformatted).at("partitions").at(0);
}

// Collects the manifest entries whose generation is "old", that is, from the volume that existed
// before the reformat.
std::vector<const json*> oldFiles() {
    std::vector<const json*> files;
    for (const json& file : volumeFiles(kReformatted))
        if (file.at("generation") == "old")
            files.push_back(&file);
    return files;
}

// Leading space so it can be appended to a command. For example, an old shift of 3 gives " --mode
// advanced --cluster-shift 3", the 4 KiB clusters named above.
std::string oldGeometry() {
    return " --mode advanced --cluster-shift " +
           std::to_string(reformattedVolume().at("oldClusterShift").get<int>());
}

TEST(ExfatReformattedCli, CandidatesListTheFatTheBootSectorsHeapAndEachShiftOnce) {
    CommandResult r = cli("-q scan " + reformatted() + " --mode advanced --list-candidates --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json offered = json::parse(r.out);
    ASSERT_FALSE(offered.at("entries").empty()) << r.out;
    // Candidate 0 in each list is the one the current boot sector gives.
    EXPECT_EQ(offered.at("entries").at(0), "FAT64_ENTRY:0");
    ASSERT_FALSE(offered.at("heapEntries").empty()) << r.out;
    EXPECT_EQ(offered.at("heapEntries").at(0), "HEAP_OFFSET_ENTRY:0");
    // The JSON array converts directly to vector<int>; the assertions below depend on its order.
    std::vector<int> shifts = offered.at("clusterShifts");
    ASSERT_FALSE(shifts.empty());
    // The new format's own shift first, then every other value once, the old one included.
    EXPECT_EQ(512 << shifts.front(), reformattedVolume().at("clusterSize").get<int>());
    // A set as large as the vector proves no shift is offered twice.
    EXPECT_EQ(std::set<int>(shifts.begin(), shifts.end()).size(), shifts.size());
    EXPECT_NE(std::find(shifts.begin(), shifts.end(),
                        reformattedVolume().at("oldClusterShift").get<int>()),
              shifts.end());
    // Parallel arrays: sectorsPerCluster[i] is 1 << shifts[i]; for example, shift 6 gives 64
    // sectors, which is 32 KiB.
    ASSERT_EQ(offered.at("sectorsPerCluster").size(), shifts.size());
    EXPECT_EQ(offered.at("sectorsPerCluster").at(0).get<int>(), 1 << shifts.front());
    EXPECT_EQ(offered.at("message").get<std::string>().rfind("Number of FAT64-ENTRY found = ", 0),
              0u);

    // The text form names the same choices.
    CommandResult text = cli("-q scan " + reformatted() + " --mode advanced --list-candidates");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // In text form the two first candidates are printed on consecutive lines.
    EXPECT_NE(text.out.find("FAT64_ENTRY:0\nHEAP_OFFSET_ENTRY:0\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("cluster shifts: " + std::to_string(shifts.front())), std::string::npos)
        << text.out;
}

TEST(ExfatReformattedCli, StandardScanSeesOnlyTheNewFile) {
    std::map<std::string, json> entries = scanJson(reformatted() + " --recursive");
    std::set<std::string> listed;
    for (const auto& [path, entry] : entries)
        listed.insert(path);
    // A set comparison, so any extra path, an old one included, fails the test.
    EXPECT_EQ(listed, std::set<std::string>{"ROOT/new file.txt"});
}

TEST(ExfatReformattedCli, AdvancedScanWithTheOldClusterSizeFindsTheOldFoldersAndFiles) {
    std::map<std::string, json> entries = scanJson(reformatted() + oldGeometry() + " --recursive");
    // Old sets whose parent folder cannot be placed are gathered under this folder.
    ASSERT_TRUE(entries.count("ROOT/ORPHAN ENTRY"));
    EXPECT_TRUE(entries.at("ROOT/ORPHAN ENTRY").at("folder").get<bool>());
    int found = 0;
    for (const json* file : oldFiles()) {
        // Entries the manifest does not expect to be found are skipped, as are those foundAs
        // cannot match; the count checked at the end catches a scan that matches too few.
        if (!file->at("found").get<bool>())
            continue;
        const json* e = foundAs(entries, *file);
        if (e == nullptr)
            continue;
        const std::string what = file->at("path");
        EXPECT_EQ(e->at("modified"), isoTime(file->at("mtime"))) << what;
        // Old entries survived the reformat unmarked, so the scan lists them as not deleted.
        EXPECT_FALSE(e->at("deleted").get<bool>()) << what;
        if (!file->at("folder").get<bool>()) {
            EXPECT_EQ(e->at("size"), file->at("size")) << what;
        }
        ++found;
    }
    EXPECT_GE(found, 8);
    // The new volume's root does not fit 4 KiB clusters: its file is not taken for an old one.
    EXPECT_FALSE(entries.count("ROOT/new file.txt"));
}

TEST(ExfatReformattedCli, AdvancedRecoverSavesTheOldFilesByteExact) {
    // Scanned first to learn the path under which each old file is shown; recovery saves files
    // under that same path.
    std::map<std::string, json> entries = scanJson(reformatted() + oldGeometry() + " --recursive");
    fs::path out = fixtureTempDir() / "exfat-reformatted-recover";
    fs::remove_all(out);
    // --formatted is passed to recover along with the same old geometry the scan used.
    CommandResult r = cli("-q recover " + reformatted() + oldGeometry() + " --formatted " +
                          shellQuote(out.string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int saved = 0;
    for (const json* file : oldFiles()) {
        if (file->at("folder").get<bool>() || !file->at("recoverable").get<bool>())
            continue;
        const json* e = foundAs(entries, *file);
        if (e == nullptr)
            continue;
        const std::string path = e->at("path");  // "ROOT/..." is saved as OUTDIR/...
        // Drops the "ROOT/" prefix, so "ROOT/a/b.txt" is expected at out/a/b.txt.
        const fs::path at = out / fs::u8path(path.substr(std::string("ROOT/").size()));
        ASSERT_TRUE(fs::is_regular_file(at)) << at;
        struct stat st {};
        ASSERT_EQ(::stat(at.c_str(), &st), 0) << at;
        EXPECT_EQ(st.st_mtime, file->at("mtime").get<int64_t>()) << at;
        EXPECT_EQ(sha256OfFile(at), file->at("sha256").get<std::string>()) << at;
        ++saved;
    }
    EXPECT_GE(saved, 7);
}

TEST(ExfatReformattedCli, AdvancedScanWithTheBootSectorsOwnChoicesKeepsTheNewTree) {
    // The first candidates are the boot sector's layout: the new root directory is read as
    // the standard scan reads it, and the new file's clusters hold no old entry sets.
    std::map<std::string, json> entries = scanJson(reformatted() + " --mode advanced --recursive");
    ASSERT_TRUE(entries.count("ROOT/new file.txt"));
    // The new file's full size, read through the new layout.
    EXPECT_EQ(entries.at("ROOT/new file.txt").at("size"), 40000);
    fs::path out = fixtureTempDir() / "exfat-reformatted-new";
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + reformatted() + " --mode advanced --path 'ROOT/new file.txt' " +
            shellQuote(out.string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const json& file : volumeFiles(kReformatted)) {
        if (file.at("generation") != "new")
            continue;
        // The same saved file is compared with each manifest entry of the "new" generation.
        EXPECT_EQ(sha256OfFile(out / "new file.txt"), file.at("sha256").get<std::string>());
    }
}

// `bytes` written to a file under the tests' temporary folder.
fs::path writeImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Returns the path written, ready to hand to the CLI.
    return testing::writeFile(fixtureTempDir() / name, bytes);
}

TEST(ExfatCli, ALiveFolderThatCannotBeListedFailsTheScanAndTheSave) {
    testing::ExfatBuilder b(64);
    // One cluster, 4, holds two sets: a folder (attribute 0x10) whose first cluster, 0xFFFFFFFF,
    // lies outside the volume, and a file with no FAT chain.
    b.directory(
        {4},
        testing::concat({
            testing::exfatEntrySet({.name = "unreachable",
                                    .attributes = 0x10,
                                    .firstCluster = 0xFFFFFFFF,
                                    .dataLength = 512}),
            testing::exfatEntrySet(
                {.name = "kept.txt", .firstCluster = 10, .dataLength = 100, .noFatChain = true}),
        }),
        true);
    // Cluster 10 is the single cluster that kept.txt names, given as a one-cluster run.
    b.run(10, 1);
    const fs::path image = writeImage("exfat-unlisted-folder.img", b.build());
    // Both commands must end the same way; std::string copies each literal so it can be
    // concatenated.
    for (const std::string command : {"scan", "recover"}) {
        const fs::path out = fixtureTempDir() / "exfat-unlisted-out";
        fs::remove_all(out);
        CommandResult r = cli("-q " + command + " " + shellQuote(image.string()) +
                              (command == "recover" ? " " + shellQuote(out.string()) : ""));
        // Exit code 6 is expected from both commands, even though kept.txt itself can still be
        // read.
        EXPECT_EQ(r.exitCode, 6) << command << r.out << r.err;
        EXPECT_NE(r.err.find("1 live folder(s) could not be listed"), std::string::npos)
            << command << r.err;
    }
}

TEST(ExfatCli, EntrySetsThatAllClaimOneRunAreCopiedOnceNotOncePerSet) {
    // 60 files, each naming the same 400 clusters (200 KiB): one of them keeps them.
    constexpr uint32_t kSets = 60, kFirst = 100, kCount = 400;
    testing::ExfatBuilder b(1024);
    std::vector<uint32_t> rootClusters;
    // Clusters 4..15, twelve in all, are chained to hold the root with its 60 sets.
    for (uint32_t c = 4; c < 16; ++c)
        rootClusters.push_back(c);
    b.chain(rootClusters);
    std::vector<testing::ExfatSlot> slots;
    for (uint32_t i = 0; i < kSets; ++i) {
        // The sets are named f0.bin to f59.bin, and every one names cluster 100 with no FAT chain.
        auto set = testing::exfatEntrySet({.name = "f" + std::to_string(i) + ".bin",
                                           .firstCluster = kFirst,
                                           .dataLength = uint64_t{kCount} * 512,
                                           .noFatChain = true});
        slots.insert(slots.end(), set.begin(), set.end());
    }
    b.directory(rootClusters, slots, true);
    b.run(kFirst, kCount);
    std::vector<uint32_t> data;
    for (uint32_t c = kFirst; c < kFirst + kCount; ++c)
        data.push_back(c);
    // Fills the run with 0x5A, so a file that holds the whole run has a known hash.
    b.fill(data, std::vector<uint8_t>(kCount * 512, 0x5A));
    const std::vector<uint8_t> bytes = b.build();
    const fs::path image = writeImage("exfat-cross-linked.img", bytes);
    const fs::path out = fixtureTempDir() / "exfat-cross-linked-out";
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + shellQuote(image.string()) + " " + shellQuote(out.string()));
    // Exit code 6 because the files that did not keep the run are reported damaged.
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    // What reached the disk: the shared run once, the rest holes.
    uint64_t written = 0;
    size_t whole = 0;
    for (const auto& item : fs::directory_iterator(out)) {
        if (item.path().extension() != ".bin")
            continue;
        struct stat st {};
        ASSERT_EQ(::stat(item.path().c_str(), &st), 0);
        // st_blocks counts allocated 512-byte units, so holes add nothing; 60 full copies would
        // come to 12288000 bytes.
        written += static_cast<uint64_t>(st.st_blocks) * 512;
        // The hash is compared with the run's, so each file holding the whole run counts once.
        whole += sha256OfFile(item.path()) == testing::sha256Hex(std::string(kCount * 512, 0x5A));
    }
    EXPECT_EQ(whole, 1u);
    // The total written must stay within the image's size, which rules out one copy per set.
    EXPECT_LE(written, bytes.size());
    EXPECT_NE(
        r.err.find("damaged: " + (out / "f1.bin").string() + ": 204800 bytes could not be read"),
        std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace lazarine
