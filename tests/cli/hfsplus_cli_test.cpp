// lazarine-cli partitions, scan and recover over the HFS+ fixtures: hybrid images that
// xorriso writes (an Apple partition map holding an HFS+ volume), edited by
// scripts/hfsplus-fixture.py to hold a fragmented file, a resource fork, deleted files and
// a deleted folder. Every expected value comes from tests/fixtures/manifest.json.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
using testing::isoTime;
using testing::manifestImage;
using testing::scanJson;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

// Returns the text before the last slash, so "docs/a.txt" gives "docs" and a top-level "a.txt"
// gives the empty string, which is compared against manifest folder paths.
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name:
// "a.txt" stays "a.txt" and "docs/a.txt" gives "a.txt".
std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Where the standard scan may show a manifest entry: at its path; a deleted file whose
// folder was deleted too under that folder when the folder's record survived, else under
// ORPHAN_ENTRY.
std::vector<std::string> shownPaths(const json& file, const std::set<std::string>& deletedFolders) {
    std::string path = file.at("path");
    // The manifest path carries no "ROOT/" prefix while scan paths do, so the first candidate is
    // always the plain location and later code reports it when nothing matches.
    std::vector<std::string> paths{"ROOT/" + path};
    // A second candidate exists only when the file is deleted and its parent's manifest path is in
    // the deleted-folder set; a top-level file's parent is the empty string and so gets only the
    // plain path.
    if (file.at("deleted").get<bool>() && deletedFolders.count(parentOf(path))) {
        paths.push_back("ROOT/ORPHAN_ENTRY/" + nameOf(path));
    }
    return paths;
}

bool expectedFound(const json& file) {
    // Live entries are always expected; a deleted one only when the manifest marks it recoverable,
    // and a missing "recoverable" key counts as false.
    return !file.at("deleted").get<bool>() || file.value("recoverable", false);
}

class HfsPlusCli : public ::testing::TestWithParam<const char*> {
protected:
    std::string imageName() const { return GetParam(); }
    std::string image() const { return shellQuote(fixtureImage(imageName()).string()); }
    const json& files() const { return volumeFiles(imageName()); }
    // Collects manifest paths (without "ROOT/") of deleted folders, in the same form parentOf
    // returns, so shownPaths can look them up directly.
    std::set<std::string> deletedFolders() const {
        std::set<std::string> folders;
        for (const json& f : files()) {
            if (f.at("folder").get<bool>() && f.at("deleted").get<bool>())
                folders.insert(f.at("path"));
        }
        return folders;
    }
};

INSTANTIATE_TEST_SUITE_P(Hfs, HfsPlusCli, ::testing::Values("hfsplus-2048.img", "hfsplus-512.img"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             // "hfsplus-" is eight characters, so "hfsplus-2048.img" yields "2048"
                             // and the test is named "block2048".
                             return "block" + name.substr(8, name.find('.') - 8);
                         });

TEST_P(HfsPlusCli, PartitionsListTheAppleHfsPartitionAtItsStart) {
    CommandResult r = cli("-q partitions " + image());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int64_t start = manifestImage(imageName()).at("partitions")[0].at("startSector");
    EXPECT_NE(r.out.find("HFS+"), std::string::npos) << r.out;
    // The start sector is matched with a leading space and a trailing newline so it must be a
    // whole value at the end of a row, not digits inside a larger number.
    EXPECT_NE(r.out.find(" " + std::to_string(start) + "\n"), std::string::npos) << r.out;
}

TEST_P(HfsPlusCli, TheWholeDiskSearchFindsTheSmallHfsVolumeWithoutTheMap) {
    // The volume is smaller than a megabyte; its header states its size exactly.
    CommandResult r = cli("-q partitions " + image() + " --search --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0].at("fileSystem"), "HFS+");
    EXPECT_EQ(rows[0].at("startSector"),
              manifestImage(imageName()).at("partitions")[0].at("startSector"));
}

TEST_P(HfsPlusCli, ScanListsLiveAndSurvivingDeletedEntriesWithSizesAndTimes) {
    std::map<std::string, json> entries = scanJson(image() + " --partition 1 --recursive");
    ASSERT_FALSE(entries.empty());
    std::set<std::string> gone = deletedFolders();
    // Holds names of every deleted manifest entry, recoverable or not, so the final sweep can
    // accept extra deleted records that still parse.
    std::set<std::string> deletedNames;
    std::set<std::string> expected;
    int deletedFound = 0;
    for (const json& file : files()) {
        if (file.at("deleted").get<bool>())
            deletedNames.insert(nameOf(file.at("path")));
        if (!expectedFound(file))
            continue;
        std::vector<std::string> paths = shownPaths(file, gone);
        std::string path;
        // If both candidate paths are listed the file appears twice, which is a failure; otherwise
        // the one present is kept.
        for (const std::string& p : paths) {
            if (!entries.count(p))
                continue;
            EXPECT_TRUE(path.empty()) << p << " is listed twice";
            path = p;
        }
        if (path.empty()) {
            ADD_FAILURE() << paths[0] << " is not listed";
            continue;
        }
        expected.insert(path);
        auto it = entries.find(path);
        const json& e = it->second;
        EXPECT_EQ(e.at("folder"), file.at("folder")) << path;
        EXPECT_EQ(e.at("deleted"), file.at("deleted")) << path;
        if (file.at("folder").get<bool>())
            continue;
        // Only files reach here, since folders continued above, so deletedFound counts deleted
        // files alone.
        deletedFound += file.at("deleted").get<bool>();
        EXPECT_EQ(e.at("size"), file.at("size")) << path;
        EXPECT_EQ(e.at("modified"), isoTime(file.at("mtime"))) << path;
        // Every file in these fixtures is expected to show this same attribute string.
        EXPECT_EQ(e.at("attributes"), "-Owner:W-Owner:R-OR-GR") << path;
    }
    EXPECT_GT(deletedFound, 5);
    // Anything else is the orphan folder or a deleted entry of the manifest (a record whose
    // tail a later record overwrote may still parse), never a live file twice.
    for (const auto& [path, entry] : entries) {
        // The orphan folder itself is not a manifest entry, so it is skipped explicitly.
        if (expected.count(path) || path == "ROOT/ORPHAN_ENTRY")
            continue;
        EXPECT_TRUE(entry.at("deleted").get<bool>() && deletedNames.count(nameOf(path)))
            << path << " is not in the manifest";
    }
}

TEST_P(HfsPlusCli, RecoverSavesLiveAndSurvivingDeletedFilesByteExactWithTheirTimes) {
    fs::path out = fixtureTempDir() / (imageName() + "-recover");
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + image() + " " + shellQuote(out.string()) + " --partition 1");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> gone = deletedFolders();
    int checked = 0;
    for (const json& file : files()) {
        if (file.at("folder").get<bool>() || !expectedFound(file))
            continue;
        fs::path saved;
        struct stat st {};
        for (const std::string& p : shownPaths(file, gone)) {
            // substr(5) drops "ROOT/" so the scan path maps onto the output folder; if several
            // candidates exist on disk the last one wins.
            if (::stat((out / p.substr(5)).c_str(), &st) == 0)
                saved = out / p.substr(5);
        }
        if (saved.empty()) {
            ADD_FAILURE() << file.at("path") << " was not saved";
            continue;
        }
        // st may hold the result of a later candidate's failed call, so the chosen path is stat'ed
        // again before its modification time is compared.
        ASSERT_EQ(::stat(saved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, file.at("mtime").get<int64_t>()) << saved;
        EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
        ++checked;
    }
    EXPECT_GT(checked, 15);
}

TEST_P(HfsPlusCli, VolumeSearchFindsTheSameFilesUnderTheOrphanFolder) {
    std::map<std::string, json> entries =
        scanJson(image() + " --partition 1 --recursive --mode deep");
    ASSERT_FALSE(entries.empty());
    std::map<std::string, const json*> byName;
    for (const auto& [path, entry] : entries) {
        EXPECT_EQ(path.rfind("ROOT/ORPHAN_ENTRY", 0), 0u) << path;
        if (!entry.at("folder").get<bool>())
            byName[nameOf(path)] = &entry;
    }
    for (const json& file : files()) {
        if (file.at("folder").get<bool>() || !expectedFound(file))
            continue;
        // Matching is by name only, because deep mode keeps no folder structure to compare paths
        // against.
        auto it = byName.find(nameOf(file.at("path")));
        if (it == byName.end()) {
            ADD_FAILURE() << file.at("path") << " is not found";
            continue;
        }
        EXPECT_EQ(it->second->at("size"), file.at("size")) << file.at("path");
        EXPECT_EQ(it->second->at("deleted"), file.at("deleted")) << file.at("path");
    }
}

}  // namespace
}  // namespace lazarine
