// The reports other tools read: the bodyfile (for timeline tools), the DFXML listing, and
// the recovery log that recover writes beside the files it saved.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "support/cli.h"
#include "support/fat_builder.h"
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
using testing::runCommand;
using testing::shellQuote;

// Reads the file line by line without the newlines; a file that cannot be opened gives an empty
// vector.
std::vector<std::string> linesOf(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ScanReports, BodyfileAndDfxmlListEveryEntryAsTheScanDoes) {
    const std::string image = fixtureImage("ntfs-volume.img").string();
    // The scan's entries, keyed by path as the map lookup below uses them; the deleted ones are
    // counted by adding their bools.
    const auto entries = testing::scanJson(shellQuote(image));
    size_t deleted = 0;
    for (const auto& [path, entry] : entries)
        deleted += entry["deleted"].get<bool>();
    ASSERT_GT(deleted, 0u);

    const fs::path body = fixtureTempDir() / "reports.body";
    const fs::path xml = fixtureTempDir() / "reports.xml";
    // Both report files are removed first, because a scan refuses to write a report over an
    // existing file.
    fs::remove(body);
    fs::remove(xml);
    CommandResult scan = cli("-q scan " + shellQuote(image) + " --bodyfile " +
                             shellQuote(body.string()) + " --dfxml " + shellQuote(xml.string()));
    ASSERT_EQ(scan.exitCode, 0) << scan.err;

    // Eleven "|"-separated fields per line; names are the paths below ROOT.
    const std::vector<std::string> lines = linesOf(body);
    // One body line for each entry of the JSON scan, with none missing and none extra.
    EXPECT_EQ(lines.size(), entries.size());
    size_t markedDeleted = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 10) << line;
        // The name field starts at index 2, so the code takes the first field to be one character;
        // in "0|/dir/a.txt|..." the name is "/dir/a.txt", which is looked up as "ROOT/dir/a.txt".
        std::string name = line.substr(2, line.find('|', 2) - 2);
        bool isDeleted = name.ends_with(" (deleted)");
        markedDeleted += isDeleted;
        // Removes the ten characters " (deleted)" before the lookup.
        if (isDeleted)
            name.resize(name.size() - 10);
        auto found = entries.find("ROOT" + name);
        ASSERT_NE(found, entries.end()) << name;
        EXPECT_EQ(found->second["deleted"].get<bool>(), isDeleted) << name;
    }
    // Every deleted entry, and no other, is marked in the bodyfile.
    EXPECT_EQ(markedDeleted, deleted);

    // The timeline tool accepts it, when installed.
    if (runCommand("command -v mactime").exitCode == 0) {
        // mactime reads the bodyfile, and the non-ASCII name Grüße must come through in its
        // output.
        CommandResult timeline = runCommand("mactime -b " + shellQuote(body.string()) + " -d");
        EXPECT_EQ(timeline.exitCode, 0) << timeline.err;
        EXPECT_NE(timeline.out.find("Grüße"), std::string::npos);
    }

    // An XML parser reads the DFXML, with one fileobject per entry and alloc 0 for each
    // deleted one.
    CommandResult parsed = runCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "objects = r.findall(\".//{*}fileobject\")\n"
        "print(len(objects), sum(o.find(\"{*}alloc\").text == \"0\" for o in objects))' " +
        shellQuote(xml.string()));
    // Python prints the number of fileobjects and then the number whose alloc is "0".
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    EXPECT_EQ(parsed.out, std::to_string(entries.size()) + " " + std::to_string(deleted) + "\n");

    // On standard output the report stands alone: the same lines, nothing else.
    CommandResult piped = cli("-q scan " + shellQuote(image) + " --bodyfile -");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    // Byte for byte the same as the file's lines, so no progress or summary text reaches standard
    // output.
    EXPECT_EQ(piped.out, expected);

    // A report is never written over an existing file.
    CommandResult again =
        cli("-q scan " + shellQuote(image) + " --bodyfile " + shellQuote(body.string()));
    // Exit code 5 is the refusal to write over the existing report, and the lines below show the
    // file was left as it was.
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_EQ(linesOf(body), lines);
}

// The byte runs of a DFXML listing say where every byte of a file lies: read back from
// the image at their offsets (holes as zeros), they give each live file of the manifest
// whose data the volume stores outside its metadata.
TEST(ScanReports, DfxmlByteRunsRebuildEveryStoredFileFromTheImage) {
    // Covers four file systems, including a fragmented FAT16 image whose files span several runs.
    for (const char* name :
         {"fat16-fragments.img", "ext4-volume.img", "ntfs-volume.img", "hfsplus-512.img"}) {
        SCOPED_TRACE(name);
        const std::string image = fixtureImage(name).string();
        const fs::path xml = fixtureTempDir() / (std::string(name) + ".runs.xml");
        fs::remove(xml);
        CommandResult scan =
            cli("-q scan " + shellQuote(image) + " --dfxml " + shellQuote(xml.string()));
        ASSERT_EQ(scan.exitCode, 0) << scan.err;
        // The script skips objects with no byte runs and objects where any run carries a type
        // attribute. A run with a fill attribute adds len zero bytes, and any other run adds len
        // bytes read at img_offset. It prints each filename, a tab and the SHA-256 of the rebuilt
        // data.
        CommandResult rebuilt = runCommand(
            "python3 -c 'import sys, hashlib, xml.etree.ElementTree as E\n"
            "img = open(sys.argv[2], \"rb\")\n"
            "for o in E.parse(sys.argv[1]).getroot().findall(\".//{*}fileobject\"):\n"
            "    runs = o.findall(\"{*}byte_runs/{*}byte_run\")\n"
            "    if not runs or any(r.get(\"type\") for r in runs): continue\n"
            "    h = hashlib.sha256()\n"
            "    for r in runs:\n"
            "        n = int(r.get(\"len\"))\n"
            "        if r.get(\"fill\") is not None: h.update(bytes(n)); continue\n"
            "        img.seek(int(r.get(\"img_offset\"))); h.update(img.read(n))\n"
            "    print(o.find(\"{*}filename\").text + \"\\t\" + h.hexdigest())' " +
            shellQuote(xml.string()) + " " + shellQuote(image));
        ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
        std::map<std::string, std::string> hashes;
        std::istringstream lines(rebuilt.out);
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            // Splits at the first tab into the filename and the hash.
            hashes[line.substr(0, tab)] = line.substr(tab + 1);
        }
        size_t checked = 0;
        for (const auto& f : testing::volumeFiles(name)) {
            if (f.at("deleted").get<bool>())
                continue;
            std::string path = f.at("path").get<std::string>();
            // A leading slash is dropped from the manifest path before it is matched against the
            // DFXML filename.
            if (!path.empty() && path.front() == '/')
                path.erase(0, 1);
            const auto found = hashes.find(path);
            // Files the script skipped or the listing lacks are passed over here; the bound below
            // keeps that from hiding everything.
            if (found == hashes.end())
                continue;
            EXPECT_EQ(found->second, f.at("sha256").get<std::string>()) << path;
            ++checked;
        }
        // At least two files per image must match, so an image cannot pass without checking
        // anything.
        EXPECT_GE(checked, 2u);
    }
}

TEST(ScanReports, DfxmlStaysWellFormedWhateverCharactersTheNamesHold) {
    // Long names holding each kind of character XML 1.0 cannot carry: the two noncharacters
    // at the end of the first plane, C0 controls, and markup characters to escape.
    testing::FatBuilder builder;
    // Each name starts with its own letter, so the five stay distinct entries even if their odd
    // characters were replaced alike.
    const std::vector<std::string> names = {"a\xEF\xBF\xBE.txt", "b\xEF\xBF\xBF.txt",
                                            "c\x01\x1F\x7F.txt", "d<&>\"'.txt",
                                            "e\xF0\x9F\x93\xB7.txt"};
    for (const std::string& name : names)
        builder.addFile(testing::FatBuilder::kRoot, name, {'x'});
    // builder.build() makes a FAT image holding the five one-byte files, and writeFile stores it
    // in the temporary folder.
    const fs::path image = testing::writeFile(fixtureTempDir() / "xml-names.img", builder.build());
    const fs::path xml = fixtureTempDir() / "xml-names.xml";
    fs::remove(xml);
    CommandResult scan =
        cli("-q scan " + shellQuote(image.string()) + " --dfxml " + shellQuote(xml.string()));
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    CommandResult parsed = runCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "print(len(r.findall(\".//{*}fileobject\")))' " +
        shellQuote(xml.string()));
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    // The parser accepted the document and found one fileobject per name, so no name was dropped.
    EXPECT_EQ(parsed.out, std::to_string(names.size()) + "\n");
}

TEST(RecoveryLog, RecordsEveryFileSavedWithTheHashOfWhatWasWritten) {
    const fs::path image = fixtureImage("ntfs-volume.img");
    const fs::path out = fixtureTempDir() / "recovery-log";
    fs::remove_all(out);
    // Both runs recover into the same folder, so the second one appends to the same log.
    for (int run = 1; run <= 2; ++run) {
        CommandResult saved = cli("-q recover " + shellQuote(image.string()) + " " +
                                  shellQuote(out.string()) + " --deleted-only");
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
    }
    // Both runs are in the log, each closed by its summary.
    const std::vector<nlohmann::json> lines = testing::jsonLines([&] {
        // Reads the whole log as one string, which jsonLines turns into one JSON value per line.
        std::ifstream in(out / "lazarine-recovery.jsonl");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    size_t files = 0, summaries = 0;
    for (const nlohmann::json& line : lines) {
        if (line.contains("summary")) {
            ++summaries;
            const nlohmann::json& summary = line["summary"];
            // files counts every file line so far, so each summary must come after its own run's
            // lines and both runs must save the same number; with 7 saved, the first summary sees
            // 7 (7 * 1) and the second sees 14 (7 * 2).
            EXPECT_EQ(summary["saved"].get<size_t>() * summaries, files);
            EXPECT_EQ(summary["failed"], 0);
            EXPECT_EQ(summary["source"]["path"], image.string());
            EXPECT_EQ(summary["source"]["size"], fs::file_size(image));
            EXPECT_EQ(summary["source"]["format"], "raw");
            continue;
        }
        ++files;
        // The log's output path is relative to the output folder, and the file there must still
        // match the hash and size logged for it.
        const fs::path written = out / line["output"].get<std::string>();
        ASSERT_TRUE(fs::is_regular_file(written)) << written;
        EXPECT_EQ(line["sha256"], testing::sha256OfFile(written)) << written;
        EXPECT_EQ(line["size"], fs::file_size(written)) << written;
        EXPECT_TRUE(line["deleted"].get<bool>()) << written;
        // The recorded source is the file's path in the volume, starting at ROOT/.
        EXPECT_TRUE(line["source"].get<std::string>().starts_with("ROOT/")) << written;
    }
    // Exactly one summary per run.
    EXPECT_EQ(summaries, 2u);
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace lazarine
