// lazarine-cli scan, recover and search over the real-tool FAT fixtures (mkfs.fat and
// mtools); every expected value comes from tests/fixtures/manifest.json.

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

#include "scan/recovery_log.h"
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
using testing::foundAs;
using testing::isoTime;
using testing::manifestImage;
using testing::scanJson;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

// One component of a path as the manifest knows it, and whether the deletion mark took its
// first character: a deleted entry without long-name entries keeps only the rest of its
// short name.
struct Component {
    std::string name;
    bool firstCharLost = false;
};
using ShownPath = std::vector<Component>;

std::string describe(const ShownPath& path) {
    std::string text;
    for (const Component& c : path)
        text += "/" + (c.firstCharLost ? "?" + c.name.substr(1) : c.name);
    return text;
}

size_t codePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// `got` is the component, or with a lost first character any one character followed by
// the rest of the name.
bool sameName(const Component& want, const std::string& got) {
    if (!want.firstCharLost)
        return got == want.name;
    std::string rest = want.name.substr(1);  // short names are ASCII here
    if (got.size() <= rest.size() || got.compare(got.size() - rest.size(), rest.size(), rest) != 0)
        return false;
    return codePoints(got.substr(0, got.size() - rest.size())) == 1;
}

std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// `scanPath` ("ROOT/dir/name") names the manifest entry shown as `want`.
bool samePath(const ShownPath& want, const std::string& scanPath) {
    std::vector<std::string> got = split(scanPath);
    if (got.size() != want.size() + 1 || got[0] != "ROOT")
        return false;
    for (size_t i = 0; i < want.size(); ++i) {
        if (!sameName(want[i], got[i + 1]))
            return false;
    }
    return true;
}

// The files of one FAT fixture volume in the manifest, with the paths they are shown under.
class ManifestVolume {
public:
    explicit ManifestVolume(const std::string& image)
        : files_(volumeFiles(image)),
          clusterBytes_(testing::manifestImage(image)
                            .at("partitions")
                            .at(0)
                            .at("clusterSize")
                            .get<uint64_t>()) {
        for (const json& file : files_)
            byPath_[file.at("path").get<std::string>()] = &file;
    }

    const json& files() const { return files_; }
    uint64_t clusterBytes() const { return clusterBytes_; }

    // Every folder on the way keeps its own lost-character mark; recycled data files are
    // shown under the name their $I partner records.
    ShownPath shown(const json& file) const {
        ShownPath path;
        std::string prefix;
        for (const std::string& part : split(file.at("path").get<std::string>())) {
            prefix += (prefix.empty() ? "" : "/") + part;
            const json& entry = *byPath_.at(prefix);
            path.push_back({part, entry.at("nameFirstCharLost").get<bool>()});
        }
        if (file.contains("originalName") && file.at("originalName").is_string())
            path.back().name = file.at("originalName").get<std::string>();
        return path;
    }

private:
    const json& files_;
    uint64_t clusterBytes_;
    std::map<std::string, const json*> byPath_;
};

// The one scanned entry shown as `want`, or nullptr (with a failure) when there is none or
// more than one.
const json* findEntry(const std::map<std::string, json>& entries, const ShownPath& want) {
    const json* found = nullptr;
    for (const auto& [path, entry] : entries) {
        if (!samePath(want, path))
            continue;
        if (found != nullptr) {
            ADD_FAILURE() << describe(want) << " is listed twice";
            return nullptr;
        }
        found = &entry;
    }
    if (found == nullptr)
        ADD_FAILURE() << describe(want) << " is not listed";
    return found;
}

// The saved file for `want` below `out`, walking the output folders with the same matching
// as the listing; empty when there is none.
fs::path findSaved(const fs::path& out, const ShownPath& want) {
    fs::path current = out;
    for (const Component& part : want) {
        fs::path next;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(current, ec)) {
            if (sameName(part, e.path().filename().string()))
                next = e.path();
        }
        if (next.empty())
            return {};
        current = next;
    }
    return current;
}

struct SavedTimes {
    int64_t mtime = 0;
    int64_t atime = 0;
};

// The times first: reading the file may move its access time.
SavedTimes timesOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_mtime, st.st_atime};
}

void expectSavedBytesAndTimes(const fs::path& saved, const json& file) {
    ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
    SavedTimes times = timesOf(saved);
    EXPECT_EQ(times.mtime, file.at("mtime").get<int64_t>()) << saved;
    // FAT keeps a last-access date only: it comes back as that day's midnight.
    EXPECT_EQ(times.atime, file.at("atime").get<int64_t>()) << saved;
    EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
}

bool flagSet(const json& file, int bit) {
    return (file.at("attributes").get<int>() & bit) != 0;
}

// ---------------------------------------------------------------------------------------
// The three bare volumes, each with the same tree (FAT32 adds its own files).

class FatVolumeCli : public ::testing::TestWithParam<const char*> {
protected:
    std::string imageName() const { return GetParam(); }
    std::string image() const { return shellQuote(fixtureImage(imageName()).string()); }
};

INSTANTIATE_TEST_SUITE_P(Fat, FatVolumeCli,
                         ::testing::Values("fat12-volume.img", "fat16-volume.img",
                                           "fat32-volume.img"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             return name.substr(0, name.find('-'));
                         });

TEST_P(FatVolumeCli, ScanListsExactlyTheManifestEntriesWithTheirMarksSizesTimesAndAttributes) {
    ManifestVolume volume(imageName());
    std::map<std::string, json> entries = scanJson(image() + " --recursive");
    ASSERT_FALSE(entries.empty());
    std::set<const json*> matched;
    for (const json& file : volume.files()) {
        ShownPath want = volume.shown(file);
        const json* e = findEntry(entries, want);
        if (e == nullptr)
            continue;
        matched.insert(e);
        std::string what = describe(want);
        EXPECT_EQ(e->at("folder"), file.at("folder")) << what;
        EXPECT_EQ(e->at("deleted"), file.at("deleted")) << what;
        if (!file.at("folder").get<bool>()) {
            EXPECT_EQ(e->at("size"), file.at("size")) << what;
            // A deleted file of more than one cluster whose first cluster is free again is
            // read on past it: a guess, marked so.
            const bool guessed = file.at("deleted").get<bool>() && !file.at("reused").get<bool>() &&
                                 file.at("size").get<uint64_t>() > volume.clusterBytes();
            EXPECT_EQ(e->at("guessed_clusters").get<bool>(), guessed) << what;
        }
        EXPECT_EQ(e->at("modified"), isoTime(file.at("mtime"))) << what;
        EXPECT_EQ(e->at("created"), isoTime(file.at("crtime"))) << what;
        EXPECT_EQ(e->at("accessed"), isoTime(file.at("atime"))) << what;
        std::string attributes = e->at("attributes");
        EXPECT_EQ(attributes.find("-H") != std::string::npos, flagSet(file, 0x02)) << what;
        EXPECT_EQ(attributes.find("-R") != std::string::npos, flagSet(file, 0x01)) << what;
    }
    // Nothing else: not the volume label, not "." or "..", no long-name fragments.
    for (const auto& [path, entry] : entries) {
        EXPECT_TRUE(matched.count(&entry)) << path << " is not in the manifest";
    }
}

TEST_P(FatVolumeCli, RecoverSavesLiveAndIntactDeletedFilesByteExactWithTheirTimes) {
    ManifestVolume volume(imageName());
    fs::path out = fixtureTempDir() / (imageName() + "-recover");
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + image() + " " + shellQuote(out.string()));
    ASSERT_NE(r.exitCode, 4) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int checked = 0;
    for (const json& file : volume.files()) {
        if (file.at("folder").get<bool>())
            continue;
        // A deleted file comes back only while its clusters, read on from the first one,
        // still hold it; the fragmented live file is read through its chain.
        bool deleted = file.at("deleted").get<bool>();
        if (deleted && (!file.at("intact").get<bool>() || file.at("reused").get<bool>()))
            continue;
        ShownPath want = volume.shown(file);
        fs::path saved = findSaved(out, want);
        if (saved.empty()) {
            ADD_FAILURE() << describe(want) << " was not saved";
            continue;
        }
        expectSavedBytesAndTimes(saved, file);
        ++checked;
    }
    EXPECT_GT(checked, 20);
    // The recovery log names the files whose later clusters were guessed: deleted ones.
    std::ifstream log(out / kRecoveryLogName);
    int guessed = 0;
    for (std::string line; std::getline(log, line);) {
        const json record = json::parse(line);
        if (!record.contains("guessed_clusters"))
            continue;
        ++guessed;
        EXPECT_TRUE(record.at("deleted").get<bool>()) << line;
    }
    EXPECT_GT(guessed, 0);
}

TEST_P(FatVolumeCli, DeletedFileFragmentedAroundLiveFilesIsSavedByteExact) {
    // interleaved.bin filled the one-cluster gaps between live files: read on from its first
    // cluster through the free clusters only, it comes back whole.
    ManifestVolume volume(imageName());
    const json* interleaved = nullptr;
    for (const json& file : volume.files()) {
        for (const json& kind : file.at("kinds"))
            if (kind == "interleaved")
                interleaved = &file;
    }
    ASSERT_NE(interleaved, nullptr);
    ASSERT_TRUE(interleaved->at("deleted").get<bool>());
    ASSERT_FALSE(interleaved->at("contiguous").get<bool>());
    fs::path out = fixtureTempDir() / (imageName() + "-interleaved");
    fs::remove_all(out);
    const std::string path = "ROOT/" + interleaved->at("path").get<std::string>();
    CommandResult r = cli("-q recover " + image() + " --path " + shellQuote(path) + " " +
                          shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectSavedBytesAndTimes(out / "interleaved.bin", *interleaved);
}

// A file written in two parts around two others, one of which was deleted, deleted in
// turn: read on from its first cluster it passes over the other deleted file's clusters
// (whose entry still claims them) as well as the live one's, and both deleted files come
// back whole.
TEST(FatFragmentsCli, DeletedFilesWrittenAroundEachOtherAreEachSavedWhole) {
    ManifestVolume volume("fat16-fragments.img");
    const std::string img = shellQuote(fixtureImage("fat16-fragments.img").string());
    fs::path out = fixtureTempDir() / "fat16-fragments-recover";
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + img + " " + shellQuote(out.string()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int deleted = 0;
    for (const json& file : volume.files()) {
        ASSERT_TRUE(file.at("intact").get<bool>()) << file.at("path");
        const fs::path saved = findSaved(out, volume.shown(file));
        ASSERT_FALSE(saved.empty()) << file.at("path");
        expectSavedBytesAndTimes(saved, file);
        deleted += file.at("deleted").get<bool>();
    }
    EXPECT_EQ(deleted, 2);
}

TEST_P(FatVolumeCli, SearchFindsLiveAndDeletedNamesByPattern) {
    CommandResult r = cli("search " + image() + " 'meeting notes'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("ROOT/docs/Meeting notes 2023.txt  | ", 0), 0u)
        << r.out;  // live: no mark
    // Its clusters after the first are found by reading on: a guess, and marked so.
    EXPECT_NE(r.out.find("[deleted] [guessed] ROOT/docs/Old Meeting Notes 2022.txt  | "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("searched file 2"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------
// The FAT partitions of the partitioned sample disk.

TEST(FatCli, EveryFatPartitionOfTheMbrDiskIsScannedAndSaved) {
    std::string image = shellQuote(fixtureImage("mbr-disk.img").string());
    const json& partitions = manifestImage("mbr-disk.img").at("partitions");
    int scanned = 0;
    // The manifest lists the partitions in the order of the `partitions` rows.
    for (size_t row = 0; row < partitions.size(); ++row) {
        const json& part = partitions[row];
        if (part.at("format").get<std::string>().rfind("fat", 0) != 0)
            continue;
        SCOPED_TRACE(part.at("fileSystem").get<std::string>());
        std::string selection = image + " --partition " + std::to_string(row);
        std::map<std::string, json> entries = scanJson(selection + " --recursive");
        ASSERT_FALSE(entries.empty());
        fs::path out = fixtureTempDir() / ("mbr-partition-" + std::to_string(row));
        fs::remove_all(out);
        CommandResult r = cli("-q recover " + selection + " " + shellQuote(out.string()));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const json& file : part.at("files")) {
            std::string path = file.at("path");  // "/docs/notes.txt"
            auto found = entries.find("ROOT" + path);
            ASSERT_NE(found, entries.end()) << path;
            EXPECT_FALSE(found->second.at("deleted").get<bool>()) << path;
            EXPECT_EQ(found->second.at("size"), file.at("size")) << path;
            EXPECT_EQ(sha256OfFile(out / path.substr(1)), file.at("sha256").get<std::string>())
                << path;
        }
        ++scanned;
    }
    EXPECT_EQ(scanned, 3);
}

// ---------------------------------------------------------------------------------------
// fat16-reformatted.img: a FAT16 volume formatted anew over its old folders and files.

const char* const kReformatted = "fat16-reformatted.img";

std::vector<const json*> filesOfGeneration(const char* generation) {
    std::vector<const json*> files;
    for (const json& file : volumeFiles(kReformatted)) {
        if (file.at("generation") == generation)
            files.push_back(&file);
    }
    return files;
}

std::string advancedSelection() {
    const json& volume = manifestImage(kReformatted).at("partitions").at(0);
    return shellQuote(fixtureImage(kReformatted).string()) +
           " --mode advanced --sectors-per-cluster " +
           std::to_string(volume.at("sectorsPerCluster").get<int>());
}

TEST(FatReformattedCli, StandardScanSeesOnlyTheFilesWrittenAfterTheNewFormat) {
    std::map<std::string, json> entries =
        scanJson(shellQuote(fixtureImage(kReformatted).string()) + " --recursive");
    std::set<std::string> expected;
    for (const json* file : filesOfGeneration("new")) {
        expected.insert("ROOT/" + file->at("path").get<std::string>());
    }
    std::set<std::string> listed;
    for (const auto& [path, entry] : entries)
        listed.insert(path);
    EXPECT_EQ(listed, expected);
}

TEST(FatReformattedCli, AdvancedScanFindsTheOldFoldersAndFiles) {
    // The search finds the new FAT and offers the volume's cluster size.
    CommandResult candidates = cli("-q scan " + shellQuote(fixtureImage(kReformatted).string()) +
                                   " --mode advanced --list-candidates --json");
    ASSERT_EQ(candidates.exitCode, 0) << candidates.err;
    json offered = json::parse(candidates.out);
    ASSERT_FALSE(offered.at("entries").empty()) << candidates.out;
    EXPECT_EQ(offered.at("entries").at(0).get<std::string>().rfind("FAT_ENTRY:", 0), 0u);
    int sectorsPerCluster =
        manifestImage(kReformatted).at("partitions").at(0).at("sectorsPerCluster").get<int>();
    EXPECT_NE(std::find(offered.at("sectorsPerCluster").begin(),
                        offered.at("sectorsPerCluster").end(), sectorsPerCluster),
              offered.at("sectorsPerCluster").end())
        << candidates.out;

    std::map<std::string, json> entries = scanJson(advancedSelection() + " --recursive");
    ASSERT_FALSE(entries.empty());
    // The old top-level folders' entries were in the wiped root directory: what they held
    // is gathered under ORPHAN ENTRY.
    ASSERT_TRUE(entries.count("ROOT/ORPHAN ENTRY"));
    EXPECT_TRUE(entries.at("ROOT/ORPHAN ENTRY").at("folder").get<bool>());
    int found = 0;
    for (const json* file : filesOfGeneration("old")) {
        if (!file->at("found").get<bool>())
            continue;
        const json* e = foundAs(entries, *file);
        if (e == nullptr)
            continue;
        std::string what = file->at("path");
        EXPECT_EQ(e->at("modified"), isoTime(file->at("mtime"))) << what;
        if (!file->at("folder").get<bool>()) {
            EXPECT_EQ(e->at("size"), file->at("size")) << what;
        }
        ++found;
    }
    EXPECT_GT(found, 10);
}

TEST(FatReformattedCli, AdvancedRecoverOfTheFormattedDriveSavesTheOldFilesByteExact) {
    std::map<std::string, json> entries = scanJson(advancedSelection() + " --recursive");
    ASSERT_FALSE(entries.empty());
    fs::path out = fixtureTempDir() / "fat16-reformatted-recover";
    fs::remove_all(out);
    // The new FAT knows none of the old chains: --formatted reads each file on from its
    // first cluster.
    CommandResult r =
        cli("-q recover " + advancedSelection() + " --formatted " + shellQuote(out.string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int saved = 0;
    for (const json* file : filesOfGeneration("old")) {
        if (file->at("folder").get<bool>() || !file->at("recoverable").get<bool>())
            continue;
        const json* e = foundAs(entries, *file);
        if (e == nullptr)
            continue;
        std::string path = e->at("path");  // "ROOT/..." is saved as OUTDIR/...
        expectSavedBytesAndTimes(out / path.substr(std::string("ROOT/").size()), *file);
        ++saved;
    }
    EXPECT_GT(saved, 5);
}

}  // namespace
}  // namespace lazarine
