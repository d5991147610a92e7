// lazarine-cli gives one exit status per condition, whichever command meets it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cli.h"
#include "support/fixture.h"

namespace lazarine {
namespace {

using testing::cli;
using testing::CommandResult;
using testing::fixtureImage;
using testing::fixtureTempDir;
using testing::shellQuote;

// The last line of `text`, ignoring trailing newlines; the whole text when it has one line. For
// example, "a\nb\n\n" gives "b".
std::string lastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t cut = t.rfind('\n');
    return cut == std::string::npos ? t : t.substr(cut + 1);
}

// A case-insensitive search for "button". The cast to unsigned char keeps tolower defined for
// bytes above 127.
bool speaksOfButtons(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("button") != std::string::npos;
}

TEST(CliStatus, AnImageWithNothingOnItIsFourForEveryCommand) {
    std::filesystem::path image = fixtureTempDir() / "zeros.img";
    // A 1 MiB image of zeros holds no partition table, volume or file system.
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
    const std::string img = shellQuote(image.string());
    const std::string out = shellQuote((fixtureTempDir() / "zeros-out").string());
    // Every command that looks for a volume must exit with 4 on it, including the partition search
    // and a search for "x".
    for (const std::string& command :
         {"scan " + img, "partitions " + img, "partitions " + img + " --search",
          "recover " + img + " " + out, "search " + img + " x"}) {
        testing::CommandResult r = cli("-q " + command);
        EXPECT_EQ(r.exitCode, 4) << command << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << command;  // says what was not found, even when quiet
    }
}

TEST(CliStatus, VersionAndTheExitStatusesAreDocumented) {
    testing::CommandResult version = cli("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("lazarine-cli ", 0), 0u) << version.out;
    testing::CommandResult help = cli("--help");
    // The help text must list exit status 4 with its meaning.
    EXPECT_NE(help.out.find("4 no volume or file system found"), std::string::npos) << help.out;
}

// The result of each command ends with its counts; --quiet leaves the result alone, and no
// text tells the user of the command line to press a button.
TEST(CliStatus, QuietLeavesOnlyTheResultWhichEndsWithItsCounts) {
    const std::string img = shellQuote(fixtureImage("ntfs-volume.img").string());
    // The counts, from the listing itself: a file in a deleted folder counts as deleted.
    nlohmann::json entries = nlohmann::json::parse(cli("-q scan " + img + " --json").out);
    // Maps each folder path seen so far to whether it, or a folder above it, is deleted. A file
    // counts as deleted through folders listed before it.
    std::map<std::string, bool> deletedFolders;
    size_t files = 0, deleted = 0, folders = 0;
    for (const nlohmann::json& e : entries) {
        const std::string path = e.at("path");
        bool gone = e.at("deleted").get<bool>();
        // Matching folder + "/" as a prefix keeps "a/b" from matching "a/bc/x".
        for (const auto& [folder, folderGone] : deletedFolders)
            if (folderGone && path.rfind(folder + "/", 0) == 0)
                gone = true;
        if (e.at("folder").get<bool>()) {
            ++folders;
            deletedFolders[path] = gone;
        } else {
            ++files;
            deleted += gone;
        }
    }
    // The fixture must hold deleted files, or the counts would not exercise the deleted figure.
    ASSERT_GT(deleted, 0u);
    // For example, "12 files (3 deleted) in 4 folders".
    const std::string counts = std::to_string(files) + " files (" + std::to_string(deleted) +
                               " deleted) in " + std::to_string(folders) + " folders";

    const std::string out = shellQuote((fixtureTempDir() / "quiet-recover").string());
    // Removed beforehand, so all three files are newly saved and the "saved 3 files" line stays
    // the same on every run.
    std::filesystem::remove_all(fixtureTempDir() / "quiet-recover");
    const struct {
        std::string command;
        std::string last;  // the result's last line
    } cases[] = {
        {"scan " + img, counts},
        {"scan " + img + " --recursive", counts},
        {"search " + img + " 'img_000[12]\\.JPG$'", "2 matches (1 deleted) among " + counts},
        {"recover " + img + " " + out + " --path ROOT/docs/2023",
         "saved 3 files, 0 failed, into " + (fixtureTempDir() / "quiet-recover").string()},
    };
    // Quiet runs must succeed with nothing on standard error and end with the counts; loud runs
    // must put progress on standard error.
    for (const auto& c : cases) {
        CommandResult quiet = cli("-q " + c.command);
        EXPECT_EQ(quiet.exitCode, 0) << c.command << "\n" << quiet.err;
        EXPECT_EQ(quiet.err, "") << c.command;
        EXPECT_EQ(lastLine(quiet.out), c.last) << c.command;

        CommandResult loud = cli(c.command);
        EXPECT_NE(loud.err, "") << c.command;
        // Neither stream may mention a button, in any letter case.
        EXPECT_FALSE(speaksOfButtons(loud.out + loud.err)) << c.command << "\n" << loud.err;
    }

    // After JSON the counts go to standard error, so that the output stays one document;
    // --quiet leaves them out.
    CommandResult json = cli("scan " + img + " --json");
    // accept() checks that the output parses as one JSON document, without throwing.
    EXPECT_TRUE(nlohmann::json::accept(json.out)) << json.out;
    EXPECT_EQ(lastLine(json.err), counts);
    // The progress line goes to standard error as well.
    EXPECT_NE(json.err.find("Scanning processing done."), std::string::npos) << json.err;
    EXPECT_EQ(cli("-q scan " + img + " --json").err, "");
}

TEST(CliStatus, ASourceThatIsNeitherADiskNorAFileIsRefusedAtOnce) {
    // Opening a FIFO for reading would wait for a writer forever.
    std::filesystem::path fifo = fixtureTempDir() / "source.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // carve needs an output folder, so its line is built with "out" before --list.
    for (const std::string command : {"partitions ", "scan ", "carve --list "}) {
        std::string line = command == "carve --list "
                               ? "carve " + shellQuote(fifo.string()) + " out --list"
                               : command + shellQuote(fifo.string());
        // timeout 20 ends a run that hangs, which then shows up as a wrong exit status instead of
        // a stuck test.
        CommandResult r =
            testing::runCommand("timeout 20 " + shellQuote(LAZARINE_CLI_PATH) + " -q " + line);
        EXPECT_EQ(r.exitCode, 2) << line << "\n" << r.err;
        EXPECT_NE(r.err.find("neither a block device nor a regular file"), std::string::npos)
            << r.err;
    }
}

TEST(CliStatus, ASourceTheUserMayNotReadSaysWhatGivesAccess) {
    // A folder every user may enter, holding an image nobody may read. Root reads any
    // file, so as root the program runs as the unprivileged user "nobody".
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lazarine-access-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::path image = folder / "locked.img";
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
    // perms::none takes away every permission, so only root could open the image.
    std::filesystem::permissions(image, std::filesystem::perms::none);
    std::string program = shellQuote(LAZARINE_CLI_PATH);
    // Root could read the image anyway, so the test drops to unprivileged ids with setpriv, and is
    // skipped when setpriv is absent.
    if (::geteuid() == 0) {
        if (testing::runCommand("command -v setpriv").exitCode != 0)
            GTEST_SKIP() << "setpriv is needed to drop root";
        // The dropped user runs a copy placed in the folder and made executable for everyone.
        std::filesystem::copy_file(LAZARINE_CLI_PATH, folder / "lazarine-cli");
        std::filesystem::permissions(folder / "lazarine-cli", std::filesystem::perms(0755));
        program = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                  shellQuote((folder / "lazarine-cli").string());
    }
    // Each reading command must exit with 1 and print the exact sentence naming the image and the
    // access it needs.
    for (const std::string command : {"partitions", "scan", "search"}) {
        std::string line = program + " " + command + " " + shellQuote(image.string()) +
                           (command == "search" ? " x" : "");
        CommandResult r = testing::runCommand(line);
        EXPECT_EQ(r.exitCode, 1) << line;
        EXPECT_EQ(r.err, "lazarine-cli: reading " + image.string() +
                             " needs root or membership of the 'disk' group\n")
            << line;
    }
    std::filesystem::remove_all(folder);
}

TEST(CliStatus, AModeTheFileSystemDoesNotOfferIsRefusedNamingTheOnesItDoes) {
    struct Case {
        const char* image;
        const char* mode;
        const char* sentence;
    } cases[] = {
        {"ext4-volume.img", "deep", "extX volumes offer only the standard mode, not --mode deep"},
        {"ext2-volume.img", "advanced",
         "extX volumes offer only the standard mode, not --mode advanced"},
        {"fat16-volume.img", "deep",
         "FAT16 volumes offer only the standard and advanced modes, not --mode deep"},
        {"hfsplus-512.img", "advanced",
         "HFS+ volumes offer only the standard and deep modes, not --mode advanced"},
    };
    // Each image and mode pair is refused by both scan and search, with exit status 1 and one
    // exact sentence naming the modes the file system offers.
    for (const Case& c : cases) {
        std::string image = shellQuote(fixtureImage(c.image).string());
        for (const std::string command : {"scan ", "search "}) {
            CommandResult r = cli("-q " + command + image + (command == "search " ? " x" : "") +
                                  " --mode " + c.mode);
            EXPECT_EQ(r.exitCode, 1) << c.image << " " << command;
            EXPECT_EQ(r.err, std::string("lazarine-cli: ") + c.sentence + "\n") << c.image;
        }
    }
}

}  // namespace
}  // namespace lazarine
