// lazarine-cli scan, recover and search over the real-tool exFAT fixture (mkfs.exfat and
// exfat-fuse); every expected value comes from tests/fixtures/manifest.json.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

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
using testing::scanJson;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

const char* const kImage = "exfat-volume.img";

std::string image() { return shellQuote(fixtureImage(kImage).string()); }

// The path a manifest file is shown under: recycled data files under the name their $I
// partner records.
std::string shownPath(const json& file) {
    std::string path = file.at("path");
    if (file.contains("originalName")) {
        size_t slash = path.rfind('/');
        path = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) +
               file.at("originalName").get<std::string>();
    }
    return path;
}

bool hasKind(const json& file, const char* kind) {
    for (const json& k : file.at("kinds"))
        if (k == kind) return true;
    return false;
}

TEST(ExfatCli, ScanListsExactlyTheManifestEntriesWithTheirMarksSizesAndTimes) {
    std::map<std::string, json> entries = scanJson(image() + " --recursive");
    ASSERT_FALSE(entries.empty());
    std::set<std::string> expected;
    for (const json& file : volumeFiles(kImage)) {
        const std::string path = "ROOT/" + shownPath(file);
        expected.insert(path);
        auto found = entries.find(path);
        if (found == entries.end()) {
            ADD_FAILURE() << path << " is not listed";
            continue;
        }
        const json& e = found->second;
        EXPECT_EQ(e.at("folder"), file.at("folder")) << path;
        EXPECT_EQ(e.at("deleted"), file.at("deleted")) << path;
        if (!file.at("folder").get<bool>()) {
            EXPECT_EQ(e.at("size"), file.at("size")) << path;
        }
        // Deleted folders' times are not known to the manifest (no mount shows them).
        if (file.at("mtime").is_null()) continue;
        EXPECT_EQ(e.at("modified"), isoTime(file.at("mtime"))) << path;
        EXPECT_EQ(e.at("accessed"), isoTime(file.at("atime"))) << path;
    }
    // Nothing else: not the bitmap, up-case table or label, no half sets.
    for (const auto& [path, entry] : entries) EXPECT_TRUE(expected.count(path)) << path;
}

TEST(ExfatCli, FixtureHasTheShapesTheScanIsTestedOn) {
    const json& volume = testing::manifestImage(kImage).at("partitions").at(0);
    EXPECT_GE(volume.at("rootClusters").get<int>(), 2);
    int fragmentedGone = 0, beyondBmp = 0, contiguousGone = 0;
    for (const json& file : volumeFiles(kImage)) {
        bool deleted = file.at("deleted").get<bool>();
        fragmentedGone += deleted && hasKind(file, "fragmented");
        contiguousGone += deleted && file.at("contiguous").get<bool>();
        beyondBmp += hasKind(file, "unicode-beyond-bmp");
    }
    EXPECT_EQ(fragmentedGone, 1);
    EXPECT_GE(contiguousGone, 1);
    EXPECT_GE(beyondBmp, 1);
}

TEST(ExfatCli, RecoverSavesLiveAndIntactDeletedFilesByteExactWithTheirTimes) {
    fs::path out = fixtureTempDir() / "exfat-volume-recover";
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + image() + " " + shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int checked = 0, deletedChecked = 0;
    for (const json& file : volumeFiles(kImage)) {
        if (file.at("folder").get<bool>()) continue;
        if (file.at("deleted").get<bool>() && !file.at("intact").get<bool>()) continue;
        fs::path saved = out / fs::u8path(shownPath(file));
        ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
        struct stat st {};
        ASSERT_EQ(::stat(saved.c_str(), &st), 0) << saved;
        EXPECT_EQ(st.st_mtime, file.at("mtime").get<int64_t>()) << saved;
        EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
        ++checked;
        deletedChecked += file.at("deleted").get<bool>();
    }
    EXPECT_GT(checked, 250);
    // The deleted fragmented file among them: its chain was cleared, its other pieces lie
    // between the live file's clusters.
    EXPECT_GE(deletedChecked, 6);
}

TEST(ExfatCli, SearchFindsLiveAndDeletedNamesByPattern) {
    CommandResult r = cli("search " + image() + " 'meeting notes'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("ROOT/docs/Meeting notes 2023.txt  | ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("[deleted] ROOT/docs/Old Meeting Notes 2022.txt  | "), std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace lazarine
