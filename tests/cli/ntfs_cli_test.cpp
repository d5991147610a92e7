// lazarine-cli scan, recover and search over the real-tool NTFS fixtures; every expected
// value comes from tests/fixtures/manifest.json.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/ntfs/attribute_header.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "support/cli.h"
#include "support/fixture.h"
#include "support/ntfs_builder.h"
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
using testing::jsonLines;
using testing::scanJson;
using testing::sha256OfFile;
using testing::shellQuote;
using testing::volumeFiles;

// The path a manifest entry is shown and saved under: recycled data files get back the
// name their $I partner records, and a file whose folder's record went to another folder
// is an orphan.
std::string shownPath(const json& file) {
    if (file.contains("listedAs"))
        return file.at("listedAs");
    std::string path = file.at("path");
    if (file.contains("originalName") && file.at("originalName").is_string()) {
        path = path.substr(0, path.rfind('/') + 1) + file.at("originalName").get<std::string>();
    }
    return path;
}

// Checks that every file the manifest says is listed is, with its marks, time and size;
// returns the paths checked.
std::set<std::string> expectListsManifest(const std::map<std::string, json>& entries,
                                          const std::string& image) {
    std::set<std::string> listed;
    for (const json& file : volumeFiles(image)) {
        if (!file.value("listed", true))
            continue;
        std::string path = "ROOT/" + shownPath(file);
        listed.insert(path);
        auto found = entries.find(path);
        if (found == entries.end()) {
            ADD_FAILURE() << path << " is not listed";
            continue;
        }
        const json& e = found->second;
        EXPECT_EQ(e.at("folder"), file.at("folder")) << path;
        EXPECT_EQ(e.at("deleted"), file.at("deleted")) << path;
        if (file.contains("mtime")) {
            EXPECT_EQ(e.at("modified"), isoTime(file.at("mtime"))) << path;
        }
        if (!file.at("folder").get<bool>()) {
            EXPECT_EQ(e.at("size"), file.at("size")) << path;
        }
    }
    return listed;
}

// Checks a saved file against its manifest entry: bytes and modification time.
void expectSaved(const fs::path& out, const json& file) {
    fs::path saved = out / shownPath(file);
    ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
    // The times first: reading the file may move its access time.
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, file.at("mtime").get<int64_t>()) << saved;
    EXPECT_EQ(st.st_atime, file.at("atime").get<int64_t>()) << saved;
    EXPECT_EQ(sha256OfFile(saved), file.at("sha256").get<std::string>()) << saved;
}

bool recoverable(const json& file) {
    return !file.at("folder").get<bool>() && !file.at("reused").get<bool>();
}

TEST(NtfsCli, ScanListsEveryFileAndFolderWithItsDeletedMarkSizeAndTime) {
    fs::path image = fixtureImage("ntfs-volume.img");
    std::map<std::string, json> entries = scanJson(shellQuote(image));
    expectListsManifest(entries, "ntfs-volume.img");
    EXPECT_TRUE(entries.count("ROOT/ORPHAN_ENTRY"));
    // The information file of 2048 bytes or more is ignored: its partner keeps its name.
    EXPECT_TRUE(entries.count(
        "ROOT/$RECYCLE.BIN/S-1-5-21-1111111111-2222222222-3333333333-1001/$RBIG0001.pdf"));
}

TEST(NtfsCli, RecoverSavesLiveAndIntactDeletedFilesByteExactWithTheirTimes) {
    fs::path image = fixtureImage("ntfs-volume.img");
    fs::path out = fixtureTempDir() / "ntfs-recover-all";
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + shellQuote(image) + " " + shellQuote(out));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("saved "), std::string::npos);
    for (const json& file : volumeFiles("ntfs-volume.img")) {
        if (recoverable(file))
            expectSaved(out, file);
    }
}

TEST(NtfsCli, DeletedOnlyRecoverOfTheSampleDiskSavesJustTheDeletedFiles) {
    fs::path image = fixtureImage("ntfs-disk.img");
    fs::path out = fixtureTempDir() / "ntfs-recover-deleted";
    fs::remove_all(out);
    // No selection: the first partition with a known file system.
    CommandResult r =
        cli("-q recover " + shellQuote(image) + " " + shellQuote(out) + " --deleted-only");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const json& file : volumeFiles("ntfs-disk.img")) {
        if (file.at("folder").get<bool>())
            continue;
        bool deleted = file.at("deleted").get<bool>();
        if (deleted && recoverable(file))
            expectSaved(out, file);
        if (!deleted) {
            EXPECT_FALSE(fs::exists(out / shownPath(file))) << shownPath(file);
        }
    }
}

TEST(NtfsCli, RecoverOfOnePathSavesThatFolderOnly) {
    fs::path image = fixtureImage("ntfs-volume.img");
    fs::path out = fixtureTempDir() / "ntfs-recover-path";
    fs::remove_all(out);
    CommandResult r =
        cli("-q recover " + shellQuote(image) + " " + shellQuote(out) + " --path ROOT/docs/2023");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out / "report.txt"));
    EXPECT_FALSE(fs::exists(out / "readme.txt"));
    EXPECT_EQ(
        cli("-q recover " + shellQuote(image) + " " + shellQuote(out) + " --path nope").exitCode,
        1);
}

// ntfs-reused.img: ntfs-3g gave the records of fifteen removed files to new ones. Those
// files are named only by index slack: behind a folder's last entry, in a removed folder's
// blocks, and in a block its folder's $BITMAP freed when its last name went. They are
// listed from it with its size and times but nothing to save. Every other removed file
// still has its record and is listed once and saved byte-exact; the one whose folder's
// record now holds another folder is listed as an orphan, not in that folder; the
// hard-linked file is saved under both its names.
TEST(NtfsCli, FilesWhoseRecordsWereReusedAreListedFromIndexSlackAndTheRestSavedOnce) {
    const std::string image = shellQuote(fixtureImage("ntfs-reused.img"));
    std::map<std::string, json> entries = scanJson(image);
    std::set<std::string> expected = expectListsManifest(entries, "ntfs-reused.img");
    expected.insert("ROOT/ORPHAN_ENTRY");
    int slackOnly = 0;
    for (const json& file : volumeFiles("ntfs-reused.img")) {
        const std::string path = "ROOT/" + shownPath(file);
        if (file.at("indexEntryOnly").get<bool>() && entries.count(path)) {
            EXPECT_EQ(entries.at(path).at("attributes"), "index entry only") << path;
            ++slackOnly;
        }
        // Its clusters went to a later index block: listed with the reason, its bytes lost.
        if (!file.value("intact", true) && entries.count(path)) {
            EXPECT_EQ(entries.at(path).at("attributes"), "overwritten") << path;
            EXPECT_TRUE(entries.at(path).at("damaged").get<bool>()) << path;
        }
    }
    EXPECT_EQ(slackOnly, 15);
    for (const auto& [path, entry] : entries) {
        if (path.rfind("ROOT/$", 0) != 0) {
            EXPECT_TRUE(expected.count(path)) << path << " is listed but not in the manifest";
        }
    }

    fs::path out = fixtureTempDir() / "ntfs-reused-recover";
    fs::remove_all(out);
    CommandResult r = cli("-q recover " + image + " " + shellQuote(out));
    EXPECT_EQ(r.exitCode, 3) << "the files named only by index slack cannot be saved: " << r.err;
    int saved = 0;
    for (const json& file : volumeFiles("ntfs-reused.img")) {
        if (file.at("folder").get<bool>() || file.at("indexEntryOnly").get<bool>())
            continue;
        if (!file.value("intact", true))
            continue;
        expectSaved(out, file);
        ++saved;
    }
    EXPECT_GT(saved, 80);
}

TEST(NtfsCli, SearchPrintsMatchingPathsAndCountsThem) {
    fs::path image = fixtureImage("ntfs-volume.img");
    CommandResult r = cli("search " + shellQuote(image) + " 'img_000[12]\\.JPG$'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("ROOT/photos/IMG_0001.jpg  | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ROOT/photos/IMG_0002.jpg  | "), std::string::npos) << r.out;

    // Each printed path is one that recover --path takes, with slashes or backslashes.
    fs::path out = fixtureTempDir() / "search-path";
    fs::remove_all(out);
    for (const char* path : {"ROOT/photos/IMG_0001.jpg", "ROOT\\photos\\IMG_0002.jpg"}) {
        EXPECT_EQ(cli("-q recover " + shellQuote(image) + " " + shellQuote(out.string()) +
                      " --path " + shellQuote(path))
                      .exitCode,
                  0)
            << path;
    }
    EXPECT_TRUE(fs::exists(out / "IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(out / "IMG_0002.jpg"));

    // --json gives the same matches with their full paths and deleted marks.
    std::map<std::string, json> found;
    for (const json& e :
         json::parse(cli("-q search " + shellQuote(image) + " 'img_000[12]\\.JPG$' --json").out))
        found[e.at("path")] = e;
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(found.count("ROOT/photos/IMG_0001.jpg"), 1u);
    EXPECT_NE(r.err.find("searched file 2"), std::string::npos);
    EXPECT_NE(r.err.find("Searching Finished"), std::string::npos);

    // A bad pattern is refused before the scan, with an example that works.
    CommandResult bad = cli("search " + shellQuote(image) + " '*.jpg'");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("such characters are not allowed for search"), std::string::npos);
    EXPECT_NE(bad.err.find("'\\.jpg$'"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("ntfs partition selected"), std::string::npos) << bad.err;
}

TEST(NtfsCli, WipedBootSectorIsScannedInEveryMode) {
    fs::path image = fixtureImage("ntfs-wiped.img");
    CommandResult none = cli("-q scan " + shellQuote(image));
    EXPECT_EQ(none.exitCode, 4);
    EXPECT_NE(none.err.find("no volume with a known file system"), std::string::npos);

    std::string at = shellQuote(image) + " --start 0 --fs NTFS";
    // Standard mode finds the MFT by searching for its first record.
    expectListsManifest(scanJson(at), "ntfs-wiped.img");
    // Advanced mode offers the MFT found before $Boot as candidate 0.
    expectListsManifest(scanJson(at + " --mode advanced --candidate 0 --sectors-per-cluster 8"),
                        "ntfs-wiped.img");
    // Deep mode finds the records without the boot sector and puts each back in its own
    // folder by the record numbers they state; nothing is left for ORPHAN_ENTRY, and the
    // MFT mirror's copies of the first records are not listed twice.
    std::map<std::string, json> deep = scanJson(at + " --mode deep");
    expectListsManifest(deep, "ntfs-wiped.img");
    ASSERT_TRUE(deep.count("ROOT/ORPHAN_ENTRY"));
    for (const auto& [path, entry] : deep) {
        EXPECT_NE(path.rfind("ROOT/ORPHAN_ENTRY/", 0), 0u) << path;
    }
    for (const char* system : {"ROOT/$MFT", "ROOT/$LogFile", "ROOT/$Volume", "ROOT/$Extend/$Quota"})
        EXPECT_TRUE(deep.count(system)) << system;
    CommandResult listed = cli("-q scan " + at + " --mode deep --json");
    EXPECT_EQ(json::parse(listed.out).size(), deep.size()) << "no path listed twice";

    // And saves them as Standard mode does: the files whose $FILE_NAME and last extents
    // lie in extension records come back whole.
    fs::path out = fixtureTempDir() / "ntfs-wiped-deep";
    fs::remove_all(out);
    CommandResult saved = cli("-q recover " + at + " " + shellQuote(out) + " --mode deep");
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    for (const json& file : volumeFiles("ntfs-wiped.img")) {
        if (recoverable(file))
            expectSaved(out, file);
    }
}

// The sample disk and the bare volume cut to 8 MiB: the partition list still shows the
// volume, with a warning that it runs past the end of the device, also under --quiet.
TEST(NtfsCli, PartitionsWarnsOfAVolumeThatRunsPastTheEndOfACutShortImage) {
    const std::string warning =
        "lazarine-cli: warning: volume 0 (NTFS) runs past the end of the device";
    for (const char* name : {"ntfs-disk.img", "ntfs-volume.img"}) {
        fs::path image = fixtureImage(name);
        CommandResult whole = cli("partitions " + shellQuote(image));
        EXPECT_EQ(whole.exitCode, 0) << whole.err;
        EXPECT_EQ(whole.err.find("warning"), std::string::npos) << whole.err;

        fs::path cut = fixtureTempDir() / (std::string("cut-") + name);
        fs::copy_file(image, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, 8u << 20);
        for (const char* flags : {"", "-q "}) {
            CommandResult r = cli(std::string(flags) + "partitions " + shellQuote(cut));
            EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.err;
            EXPECT_NE(r.err.find(warning), std::string::npos) << name << "\n" << r.err;
            EXPECT_NE(r.err.find(
                          "the device has 16384 sectors; files beyond sector 16383 cannot be read"),
                      std::string::npos)
                << r.err;
        }
    }
    CommandResult searched =
        cli("partitions " + shellQuote(fixtureTempDir() / "cut-ntfs-disk.img") + " --search");
    EXPECT_NE(searched.out.find("2048"), std::string::npos) << searched.out;
    EXPECT_NE(searched.err.find(warning), std::string::npos) << searched.err;
}

TEST(NtfsCli, ListCandidatesPrintsWhatTheAdvancedInputPageOffersWithoutScanning) {
    fs::path image = fixtureImage("ntfs-wiped.img");
    std::string at = shellQuote(image) + " --start 0 --fs NTFS";
    CommandResult text = cli("-q scan " + at + " --mode advanced --list-candidates");
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out,
              "MFT_ENTRY:0\n"
              "sectors per cluster: 8 4 2 16 32 64\n"
              "Number of MFT-ENTRY found = 1\n")
        << "the page's instruction to use its buttons is left out";

    CommandResult asJson = cli("-q scan " + at + " --mode advanced --list-candidates --json");
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    json listed = json::parse(asJson.out);
    EXPECT_EQ(listed.at("entries"), json::array({"MFT_ENTRY:0"}));
    EXPECT_EQ(listed.at("sectorsPerCluster"), json::array({8, 4, 2, 16, 32, 64}));

    CommandResult standard = cli("-q scan " + at + " --list-candidates");
    EXPECT_EQ(standard.exitCode, 1);
    EXPECT_NE(standard.err.find("needs --mode advanced"), std::string::npos);
}

TEST(NtfsCli, DamagedImagesEndWithAClearMessage) {
    fs::path image = fixtureImage("ntfs-volume.img");
    fs::path cut = fixtureTempDir() / "ntfs-cut.img";
    {
        std::ifstream in(image, std::ios::binary);
        std::ofstream out(cut, std::ios::binary | std::ios::trunc);
        std::string head(20 * 4096, '\0');  // boot sector and the first MFT records only
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        out << head;
    }
    CommandResult r = cli("scan " + shellQuote(cut) + " --json");
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 4) << r.err;
    if (r.exitCode == 0) {
        EXPECT_TRUE(json::parse(r.out).is_array());
    }

    fs::path noise = fixtureTempDir() / "noise.img";
    {
        std::ofstream out(noise, std::ios::binary | std::ios::trunc);
        uint32_t x = 12345;
        for (int i = 0; i < 1 << 20; ++i) {
            x = x * 1103515245u + 12345u;
            out.put(static_cast<char>(x >> 24));
        }
    }
    CommandResult n = cli("scan " + shellQuote(noise));
    EXPECT_EQ(n.exitCode, 4);
    CommandResult forced = cli("-q scan " + shellQuote(noise) + " --start 0 --fs NTFS --json");
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
}

// The sample volume with the run list of its $MFT record pointed past the volume's end:
// Standard mode cannot read the MFT and says so (exit 4) instead of listing an empty ROOT;
// Deep mode finds every record all the same.
TEST(NtfsCli, AnUnreadableMftFailsTheScanAndDeepModeFindsEveryRecord) {
    fs::path image = fixtureTempDir() / "ntfs-mft-past-end.img";
    fs::copy_file(fixtureImage("ntfs-volume.img"), image, fs::copy_options::overwrite_existing);
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        std::vector<uint8_t> boot(512);
        f.read(reinterpret_cast<char*>(boot.data()), 512);
        NtfsBootSector bs = decodeNtfsBootSector(boot);
        ASSERT_TRUE(bs.oemIsNtfs);
        const uint64_t at = bs.mftCluster * bs.clusterBytes();
        std::vector<uint8_t> record(bs.recordBytes());
        f.seekg(static_cast<std::streamoff>(at));
        f.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
        uint64_t runList = 0;
        for (const AttributeHeader& a : walkAttributes(record))
            if (a.type == kAttrData && a.nonResident && a.length - a.runListOffset >= 6)
                runList = a.offset + a.runListOffset;
        ASSERT_NE(runList, 0u);
        ASSERT_LT(runList + 6, 510u) << "the new run list stays clear of the sector's end";
        // One run of the same length, starting at cluster 0x3FFFFF.
        const uint8_t past[] = {0x31, record[runList + 1], 0xFF, 0xFF, 0x3F, 0x00};
        f.seekp(static_cast<std::streamoff>(at + runList));
        f.write(reinterpret_cast<const char*>(past), sizeof past);
    }
    CommandResult standard = cli("-q scan " + shellQuote(image));
    EXPECT_EQ(standard.exitCode, 4) << standard.out;
    EXPECT_NE(standard.err.find("The master file table cannot be read. Deep mode searches the "
                                "volume for its records."),
              std::string::npos)
        << standard.err;

    CommandResult deep = cli("scan " + shellQuote(image) + " --mode deep --json");
    ASSERT_EQ(deep.exitCode, 0) << deep.err;
    EXPECT_NE(deep.err.find("MFT ENTRY 63 Found.Parsing it .."), std::string::npos);
    std::map<std::string, json> entries;
    for (const json& e : json::parse(deep.out))
        entries[e.at("path")] = e;
    expectListsManifest(entries, "ntfs-volume.img");
}

TEST(NtfsCli, GlobalOptionsWorkAfterTheCommandAsBefore) {
    fs::path image = fixtureImage("ntfs-volume.img");
    fs::path out = fixtureTempDir() / "ntfs-quiet-after";
    std::string img = shellQuote(image);
    const std::vector<std::string> commands = {
        "scan " + img + " --recursive",
        "recover " + img + " " + shellQuote(out) + " --path ROOT/docs/2023",
        "search " + img + " 'report'",
        "partitions " + img,
    };
    for (const std::string& command : commands) {
        for (const char* flag : {"-q", "--quiet"}) {
            CommandResult before = cli(std::string(flag) + " " + command);
            CommandResult after = cli(command + " " + flag);
            EXPECT_EQ(after.exitCode, 0) << command << " " << flag << ": " << after.err;
            EXPECT_EQ(after.out, before.out) << command << " " << flag;
            EXPECT_EQ(after.err, before.err) << command << " " << flag;
        }
        // The option takes effect after the command: the job's statuses are gone.
        CommandResult loud = cli(command);
        CommandResult quiet = cli(command + " -q");
        EXPECT_LT(quiet.err.size(), loud.err.size()) << command;
    }
    // An unknown option or extra word after the command is still refused.
    EXPECT_EQ(cli("scan " + img + " --bogus").exitCode, 1);
    EXPECT_EQ(cli("scan " + img + " extra -q").exitCode, 1);
}

TEST(NtfsCli, JsonIsOneArrayOfEntriesAndJsonlTheSameEntriesOnePerLine) {
    fs::path image = fixtureImage("ntfs-volume.img");
    CommandResult doc = cli("-q scan " + shellQuote(image) + " --json");
    ASSERT_EQ(doc.exitCode, 0) << doc.err;
    json entries = json::parse(doc.out);
    ASSERT_TRUE(entries.is_array());
    ASSERT_GT(entries.size(), 10u);
    const std::set<std::string> fields = {"accessed", "attributes", "created",          "damaged",
                                          "deleted",  "folder",     "guessed_clusters", "modified",
                                          "path",     "size",       "unreadable_bytes"};
    for (const json& entry : entries) {
        std::set<std::string> keys;
        for (const auto& [key, value] : entry.items())
            keys.insert(key);
        EXPECT_EQ(keys, fields) << entry.dump();
    }
    // The layout of a two-space indented dump, so line-oriented readers keep working.
    EXPECT_EQ(doc.out, entries.dump(2) + "\n");

    CommandResult lines = cli("-q scan " + shellQuote(image) + " --jsonl");
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    std::vector<json> byLine = jsonLines(lines.out);
    EXPECT_EQ(json(byLine), entries);

    EXPECT_EQ(cli("-q scan " + shellQuote(image) + " --json --jsonl").exitCode, 1);
    // A listing that cannot be written is a failure, not a success with nothing in it.
    CommandResult full = cli("-q scan " + shellQuote(image) + " --json >/dev/full");
    EXPECT_EQ(full.exitCode, 5);
    EXPECT_NE(full.err.find("cannot write the listing"), std::string::npos) << full.err;
}

TEST(NtfsCli, ControlCharactersInNamesArePrintedEscaped) {
    // Names a damaged or hostile volume may hold: a terminal title change, a screen clear,
    // line breaks, DEL and the C1 CSI (U+009B).
    testing::NtfsBuilder b;
    uint64_t dir = b.addDirectory("ctl\x1b[2J", testing::NtfsBuilder::kRoot);
    b.addFile("title\x1b]0;pwned\x07.txt", dir, {'a'});
    b.addFile("two\nlines\r.txt", dir, {'b'}, testing::NtfsFileOptions().markDeleted());
    b.addFile(
        "del\x7f\u009b"
        "2J.txt",
        dir, {'c'});
    b.addFile("caf\u00e9.txt", dir, {'d'});
    fs::path image = fixtureTempDir() / "ntfs-control-names.img";
    {
        std::vector<uint8_t> bytes = b.build();
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const std::vector<std::pair<std::string, std::string>> names = {
        {"title\x1b]0;pwned\x07.txt", "title\\x1b]0;pwned\\x07.txt"},
        {"two\nlines\r.txt", "two\\nlines\\r.txt"},
        {"del\x7f\u009b"
         "2J.txt",
         "del\\x7f\\u009b2J.txt"},
        {"caf\u00e9.txt", "caf\u00e9.txt"},
    };
    auto expectNoControls = [](const std::string& text, const std::string& what) {
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<uint8_t>(text[i]);
            bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F;
            ASSERT_TRUE((c >= 0x20 && c != 0x7F && !c1) || c == '\n')
                << what << ": byte " << int(c) << " at " << i << " of\n"
                << text;
        }
    };

    CommandResult listed = cli("-q scan " + shellQuote(image) + " --recursive");
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    expectNoControls(listed.out, "scan --recursive");
    EXPECT_NE(listed.out.find("  ctl\\x1b[2J/  | "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("    [deleted] two\\nlines\\r.txt  | "), std::string::npos);
    for (const auto& [name, shown] : names) {
        EXPECT_NE(listed.out.find(shown + "  | "), std::string::npos) << shown;
    }

    CommandResult found = cli("search " + shellQuote(image) + " 'txt$'");
    ASSERT_EQ(found.exitCode, 0) << found.err;
    expectNoControls(found.out, "search");
    for (const auto& [name, shown] : names) {
        EXPECT_NE(found.out.find("ROOT/ctl\\x1b[2J/" + shown + "  | "), std::string::npos)
            << shown << "\n"
            << found.out;
    }

    // JSON keeps the names exact and escapes their controls.
    for (const char* format : {"--json", "--jsonl"}) {
        CommandResult r = cli("-q scan " + shellQuote(image) + " " + format);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expectNoControls(r.out, format);
        std::set<std::string> paths;
        json entries =
            std::string(format) == "--json" ? json::parse(r.out) : json(jsonLines(r.out));
        for (const json& e : entries)
            paths.insert(e.at("path").get<std::string>());
        for (const auto& [name, shown] : names) {
            EXPECT_TRUE(paths.count("ROOT/ctl\x1b[2J/" + name)) << format << " " << shown;
        }
    }
}

}  // namespace
}  // namespace lazarine
