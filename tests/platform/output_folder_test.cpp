/*
 * Tests the output side: OutputFolder creates missing folders, picks unused numbered names so no
 * existing file is replaced, refuses names that are not one folder entry, and does not follow
 * symbolic links planted in the tree. OutputFile is tested on writing, on leaving skipped ranges
 * as holes, and on reporting failures with the system's reason text. devicesBuiltOn and
 * outputIsOnDevice are tested on deciding whether an output folder lies on a source block device,
 * by walking a sysfs-style tree. The helpers check files with lstat so that links are inspected
 * themselves. The fixtures build planted links and a fake /sys/dev/block inside temporary folders.
 */
#include "platform/output_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/block_devices.h"
#include "support/fake_parser.h"

namespace lazarine::platform {
namespace {

using testing::readFile;
using testing::TempFolder;
namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
    // The temporary stream truncates the file and closes at the end of the statement, so the text
    // is on disk before the next line reads it.
    std::ofstream(path, std::ios::binary) << text;
}

struct stat statOf(const fs::path& path) {
    struct stat st {};
    // lstat rather than stat, so a symbolic link reports its own type and times, not its target's;
    // a failure is recorded but the zeroed struct is still returned.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Creates `name` in `folder` and writes `text` into it; returns the name used.
std::string createWith(OutputFolder& folder, const std::string& name, const std::string& text) {
    std::string created, error;
    // `created` receives the name actually used, which differs from `name` whenever that name is
    // already taken.
    std::optional<OutputFile> file = folder.createUnique(name, created, error);
    EXPECT_TRUE(file) << error;
    // Returning an empty name makes the caller's comparison fail instead of dereferencing an empty
    // optional.
    if (!file)
        return {};
    EXPECT_TRUE(file->write(text.data(), text.size()));
    // Close is checked on its own because it can fail after writes succeeded, as the file-size
    // limit test shows.
    EXPECT_TRUE(file->close()) << file->error();
    return created;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(OutputFolder, OpenMakesTheMissingFolderAndRefusesAFile) {
    TempFolder temp;
    std::string error;
    // Both missing levels are made; the new folder sits on the same filesystem as temp, hence the
    // st_dev comparison.
    std::optional<OutputFolder> folder = OutputFolder::open(temp.path() / "a" / "b", error);
    ASSERT_TRUE(folder) << error;
    EXPECT_TRUE(fs::is_directory(temp.path() / "a" / "b"));
    EXPECT_EQ(folder->device(), statOf(temp.path()).st_dev);
    EXPECT_TRUE(folder->freeBytes().has_value());

    writeText(temp.path() / "file", "x");
    // A regular file at the path is refused, and the error carries the system's ENOTDIR text.
    EXPECT_FALSE(OutputFolder::open(temp.path() / "file", error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

TEST(OutputFolder, NeverReplacesAFileOfThisOrAnEarlierRecovery) {
    TempFolder temp;
    std::string error;
    {
        std::optional<OutputFolder> run = OutputFolder::open(temp.path(), error);
        ASSERT_TRUE(run) << error;
        EXPECT_EQ(createWith(*run, "report.txt", "first"), "report.txt");
        EXPECT_EQ(createWith(*run, "report.txt", "second"), "report (2).txt");
    }
    std::optional<OutputFolder> rerun = OutputFolder::open(temp.path(), error);
    ASSERT_TRUE(rerun) << error;
    EXPECT_EQ(createWith(*rerun, "report.txt", "third"), "report (3).txt");

    EXPECT_EQ(readFile(temp.path() / "report.txt"), "first");
    EXPECT_EQ(readFile(temp.path() / "report (2).txt"), "second");
    EXPECT_EQ(readFile(temp.path() / "report (3).txt"), "third");
}

TEST(OutputFolder, NumbersATakenNameBeforeItsLastExtension) {
    // 126 two-byte characters: too long with any extension, and the byte limits fall
    // inside a character.
    const std::string longStem = repeated("\xC3\xA9", 126);
    // For the long stem, 126 é are 252 bytes, plus ".jpg" makes 256, over 255; 125 characters
    // (250+4=254) fit, and with " (2)" 123 characters (246+4+4=254). For 300 x the cut is 255,
    // then 251+4=255. ".bashrc" has no extension to number before, and "archive.tar.gz" is
    // numbered before ".gz" only.
    struct Case {
        std::string name, first, second;
    } cases[] = {
        {"photo.jpg", "photo.jpg", "photo (2).jpg"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar (2).gz"},
        {".bashrc", ".bashrc", ".bashrc (2)"},
        {"README", "README", "README (2)"},
        {longStem + ".jpg", repeated("\xC3\xA9", 125) + ".jpg",
         repeated("\xC3\xA9", 123) + " (2).jpg"},
        {repeated("x", 300), repeated("x", 255), repeated("x", 251) + " (2)"},
    };
    TempFolder temp;
    std::string error;
    std::optional<OutputFolder> folder = OutputFolder::open(temp.path(), error);
    ASSERT_TRUE(folder) << error;
    for (const Case& c : cases) {
        // Each name is created twice in one folder, so the second call must number it; the names
        // differ per case, so cases don't collide.
        EXPECT_EQ(createWith(*folder, c.name, "1"), c.first) << c.name;
        EXPECT_EQ(createWith(*folder, c.name, "2"), c.second) << c.name;
    }
}

TEST(OutputFolder, ReusesARealSubfolderAndNumbersPastAnythingElse) {
    TempFolder temp;
    fs::create_directory(temp.path() / "docs");
    writeText(temp.path() / "docs" / "old.txt", "old");
    writeText(temp.path() / "notes", "a file");
    std::string error, used;
    std::optional<OutputFolder> folder = OutputFolder::open(temp.path(), error);
    ASSERT_TRUE(folder) << error;

    // An existing real directory is reused, so "old.txt" in it is numbered rather than replaced.
    std::optional<OutputFolder> docs = folder->subfolder("docs", used, error);
    ASSERT_TRUE(docs) << error;
    EXPECT_EQ(used, "docs");
    EXPECT_EQ(createWith(*docs, "old.txt", "new"), "old (2).txt");
    EXPECT_EQ(readFile(temp.path() / "docs" / "old.txt"), "old");

    // A regular file named "notes" is not a folder, so the subfolder gets the next number and the
    // file is left as it was.
    ASSERT_TRUE(folder->subfolder("notes", used, error)) << error;
    EXPECT_EQ(used, "notes (2)");
    EXPECT_EQ(readFile(temp.path() / "notes"), "a file");
}

// Links planted in the output tree, each leading out of it.
struct PlantedLinks {
    TempFolder temp;
    fs::path out = temp.path() / "out";
    fs::path outside = temp.path() / "outside";
    PlantedLinks() {
        fs::create_directories(out);
        fs::create_directories(outside);
        writeText(outside / "target.txt", "keep");
        fs::create_directory_symlink(outside, out / "folder");
        fs::create_symlink(outside / "target.txt", out / "file.txt");
        // The target of this link does not exist, so a create that followed it would make made.txt
        // outside, which outsideNames would then list.
        fs::create_symlink(outside / "made.txt", out / "dangling.txt");
    }
    // What is outside the output folder, by name.
    std::vector<std::string> outsideNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST(OutputFolder, NeverWritesThroughALinkInTheOutputTree) {
    PlantedLinks links;
    std::string error, used;
    std::optional<OutputFolder> folder = OutputFolder::open(links.out, error);
    ASSERT_TRUE(folder) << error;

    std::optional<OutputFolder> sub = folder->subfolder("folder", used, error);
    ASSERT_TRUE(sub) << error;
    // A directory link counts as a taken name, so a real "folder (2)" is made and written into
    // instead of the linked folder.
    EXPECT_EQ(used, "folder (2)");
    EXPECT_EQ(createWith(*sub, "inside.txt", "data"), "inside.txt");
    EXPECT_TRUE(fs::is_regular_file(links.out / "folder (2)" / "inside.txt"));

    // Links to a file and dangling links are both taken names, so each gets " (2)" before its
    // extension.
    EXPECT_EQ(createWith(*folder, "file.txt", "data"), "file (2).txt");
    EXPECT_EQ(createWith(*folder, "dangling.txt", "data"), "dangling (2).txt");

    // Times and removal act on the link itself.
    const time_t targetTime = statOf(links.outside / "target.txt").st_mtime;
    FileTime old{1000000000, 0};
    // Setting times on the link's name must change the link itself; the target's mtime stays as it
    // was.
    EXPECT_TRUE(folder->setTimes("file.txt", old, old));
    EXPECT_EQ(statOf(links.outside / "target.txt").st_mtime, targetTime);
    EXPECT_TRUE(folder->removeFile("file.txt"));

    // Only target.txt is outside: nothing was created through the folder or dangling links, and
    // removal took the link, not the target.
    EXPECT_EQ(links.outsideNames(), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(readFile(links.outside / "target.txt"), "keep");
}

TEST(OutputFolder, RefusesANameThatIsNotOneFolderEntry) {
    PlantedLinks links;
    std::string error, used, created;
    std::optional<OutputFolder> folder = OutputFolder::open(links.out, error);
    ASSERT_TRUE(folder) << error;
    // Empty, ".", "..", a name with a separator, and one with an embedded NUL (the length-3
    // constructor keeps the \0 a C string would stop at) must each fail for both files and
    // folders.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                    std::string("folder/escape.txt"), std::string("a\0b", 3)}) {
        // Cleared so that a message left by the previous iteration's subfolder call cannot satisfy
        // the check.
        error.clear();
        EXPECT_FALSE(folder->createUnique(name, created, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_FALSE(folder->subfolder(name, used, error)) << name;
    }
    EXPECT_EQ(links.outsideNames(), std::vector<std::string>{"target.txt"});
}

// A file with skipped ranges: the ranges read as zeros and take no disk space, and a file
// ending in one still gets its full length, also when its times are set before closing.
TEST(OutputFile, SkippedRangesReadAsZerosAndTakeNoSpace) {
    // A 64 MiB hole in the middle and a 1 MiB hole at the end.
    constexpr uint64_t kBigHole = 64ull << 20;
    constexpr uint64_t kTailHole = 1ull << 20;
    const FileTime modified{1000000000, 500};
    TempFolder temp;
    std::string error;
    std::optional<OutputFolder> folder = OutputFolder::open(temp.path(), error);
    ASSERT_TRUE(folder) << error;
    // The second pass sets times before close, which must still give the file its trailing 1 MiB
    // and keep the time set earlier.
    for (bool setTimesFirst : {false, true}) {
        std::string name;
        // Both passes ask for "sparse.bin"; the second gets a numbered name, which `name` carries
        // to the checks.
        std::optional<OutputFile> file = folder->createUnique("sparse.bin", name, error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->write("head", 4));
        EXPECT_TRUE(file->skip(kBigHole));
        EXPECT_TRUE(file->write("tail", 4));
        EXPECT_TRUE(file->skip(kTailHole));
        if (setTimesFirst) {
            EXPECT_TRUE(file->setTimes(std::nullopt, modified));
        }
        ASSERT_TRUE(file->close()) << file->error();

        const fs::path path = temp.path() / name;
        struct stat st = statOf(path);
        // 4 + 67108864 + 4 + 1048576 = 68157448 bytes.
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), 4 + kBigHole + 4 + kTailHole);
        // st_blocks counts 512-byte units; staying under 1 MiB means neither hole was written as
        // zeros, since the tail hole alone is 1 MiB.
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1ull << 20) << "holes were written";
        if (setTimesFirst) {
            EXPECT_EQ(st.st_mtim.tv_sec, modified.seconds);
            EXPECT_EQ(st.st_mtim.tv_nsec, modified.nanoseconds);
        }

        std::string bytes = readFile(path);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(st.st_size));
        EXPECT_EQ(bytes.substr(0, 4), "head");
        EXPECT_EQ(bytes.substr(4 + kBigHole, 4), "tail");
        // "head" and "tail" hold no zero bytes, so the zeros are exactly the two holes.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\0'),
                  static_cast<std::ptrdiff_t>(kBigHole + kTailHole));
    }
}

TEST(OutputFile, AFullDiskIsAFailureWithItsReason) {
    // Every write to /dev/full fails with ENOSPC.
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    OutputFile file(fd);
    const std::string data(4096, 'x');
    EXPECT_FALSE(file.write(data.data(), data.size()));
    EXPECT_EQ(file.error(), "No space left on device");
    // Writing zeros fails on this device too.
    EXPECT_FALSE(file.writeZeros(10));
}

// The file-size limit cuts a write short and refuses to lengthen a file, the way a full
// disk does, on a real file and without privileges.
TEST(OutputFile, AShortWriteOrAFailedLengtheningIsAFailure) {
    TempFolder temp;
    std::string error, name;
    std::optional<OutputFolder> folder = OutputFolder::open(temp.path(), error);
    ASSERT_TRUE(folder) << error;
    std::optional<OutputFile> cutWrite = folder->createUnique("write.bin", name, error);
    std::optional<OutputFile> cutSkip = folder->createUnique("skip.bin", name, error);
    ASSERT_TRUE(cutWrite && cutSkip) << error;

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    // Writes past 1 MiB are cut short or refused; ignoring SIGXFSZ makes them fail with EFBIG
    // instead of ending the process.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);

    const std::string data(3 << 19, 'x');  // 1.5 MiB: the first write stops at 1 MiB
    bool wrote = cutWrite->write(data.data(), data.size());
    // The results are kept and the limit and handler restored before any check runs, so the checks
    // and later tests run without the 1 MiB limit.
    bool closedWrite = cutWrite->close();
    bool skipped = cutSkip->skip(2 << 20);
    bool closedSkip = cutSkip->close();

    ::signal(SIGXFSZ, previous);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    // The cut write fails while its close succeeds; the skip alone succeeds, but close, which must
    // lengthen the file to 2 MiB, fails with the same reason.
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(closedWrite);
    EXPECT_EQ(cutWrite->error(), "File too large");
    EXPECT_TRUE(skipped);
    EXPECT_FALSE(closedSkip);
    EXPECT_EQ(cutSkip->error(), "File too large");
}

// A fake /sys/dev/block: disk 8:0 with partitions 8:1 and 8:2, LVM volume 253:0 on 8:1,
// 253:1 on 253:0 which also names 253:0 as its holder (a loop), an unrelated disk 8:16,
// and the disk's "device" link leading to a character device's "dev" file.
struct FakeSysfs {
    TempFolder temp;
    fs::path root = temp.path();

    // Writes "dev" as major:minor with a newline, and optionally the "partition" marker file.
    fs::path node(const fs::path& relative, const std::string& dev, bool partition = false) {
        fs::path folder = root / relative;
        fs::create_directories(folder);
        writeText(folder / "dev", dev + "\n");
        if (partition)
            writeText(folder / "partition", "1\n");
        return folder;
    }
    // Holders are directory links named after the holding device, inside the held device's
    // "holders" folder.
    void holder(const fs::path& of, const fs::path& target) {
        fs::create_directories(of / "holders");
        fs::create_directory_symlink(target, of / "holders" / target.filename());
    }

    FakeSysfs() {
        fs::path disk = node("devices/sda", "8:0");
        fs::path part1 = node("devices/sda/sda1", "8:1", true);
        node("devices/sda/sda2", "8:2", true);
        // A subfolder without a "dev" file, which adds no device.
        fs::create_directories(disk / "power");
        fs::path controller = node("devices/controller", "242:0");
        // A link to a character device's node, 242:0, which must not be followed.
        fs::create_directory_symlink(controller, disk / "device");
        fs::path dm0 = node("virtual/dm-0", "253:0");
        fs::path dm1 = node("virtual/dm-1", "253:1");
        holder(part1, dm0);
        holder(dm0, dm1);
        // dm-1 and dm-0 hold each other, so the walk must stop on a device it has seen.
        holder(dm1, dm0);
        node("devices/sdb", "8:16");
        fs::create_directories(root / "dev/block");
        fs::create_directory_symlink(disk, root / "dev/block/8:0");
        fs::create_directory_symlink(root / "devices/sdb", root / "dev/block/8:16");
    }
};

TEST(DevicesBuiltOn, FollowsPartitionsAndHoldersOnly) {
    FakeSysfs sys;
    // From 8:0 come partitions 8:1 and 8:2, then 253:0 holding 8:1 and 253:1 holding 253:0; 8:16
    // and 242:0 stay out, and each device appears once despite the loop. The result is sorted
    // because the walk's order is not fixed.
    std::vector<dev_t> devices = devicesBuiltOn(makedev(8, 0), sys.root);
    std::sort(devices.begin(), devices.end());
    std::vector<dev_t> expected{makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(253, 0),
                                makedev(253, 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(devices, expected);
}

// The first block device node in /dev other than `except`.
std::optional<std::pair<fs::path, dev_t>> someBlockDevice(dev_t except) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        struct stat st {};
        // stat follows links in /dev; st_rdev is the device the node stands for, and the output's
        // own device is skipped so that the unrelated case stays unrelated.
        if (::stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev != except)
            return std::pair{entry.path(), st.st_rdev};
    }
    return std::nullopt;
}

TEST(OutputIsOnDevice, AnImageFileOrAnotherDeviceIsNeverTheOutput) {
    TempFolder temp;
    writeText(temp.path() / "disk.img", "image");
    std::string why;
    // An image file, a character device and a missing path are not block devices, so none holds
    // the output, and no reason is given.
    EXPECT_FALSE(outputIsOnDevice(temp.path(), (temp.path() / "disk.img").string(), why));
    EXPECT_FALSE(outputIsOnDevice(temp.path(), "/dev/null", why));
    EXPECT_FALSE(outputIsOnDevice(temp.path(), (temp.path() / "missing.img").string(), why));
    EXPECT_TRUE(why.empty());
}

TEST(OutputIsOnDevice, MatchesTheDeviceItsPartitionsAndHolders) {
    TempFolder temp;
    const dev_t outputDevice = statOf(temp.path()).st_dev;
    auto source = someBlockDevice(outputDevice);
    if (!source)
        GTEST_SKIP() << "no block device node in /dev";
    const auto& [sourcePath, sourceNumber] = *source;
    const std::string sourceNode =
        std::to_string(major(sourceNumber)) + ":" + std::to_string(minor(sourceNumber));
    const std::string outputNode =
        std::to_string(major(outputDevice)) + ":" + std::to_string(minor(outputDevice));
    // Two levels that do not exist yet; the last check confirms that the call did not create them.
    const fs::path notMadeYet = temp.path() / "out" / "deeper";

    // The source device sits in a fake sysfs; where the output folder's device hangs off it
    // decides.
    struct Case {
        const char* placement;  // "", "partition", "holder"
        bool expected;
    } cases[] = {{"", false}, {"partition", true}, {"holder", true}};
    for (const Case& c : cases) {
        TempFolder sys;
        // The fake root's dev/block entry for the source is a real folder, named by the source's
        // major:minor.
        fs::path disk = sys.path() / "dev/block" / sourceNode;
        fs::create_directories(disk);
        writeText(disk / "dev", sourceNode + "\n");
        fs::path below =
            std::string(c.placement) == "partition" ? disk / "p1" : disk / "holders" / "dm-9";
        if (*c.placement != '\0') {
            fs::create_directories(below);
            writeText(below / "dev", outputNode + "\n");
            if (std::string(c.placement) == "partition")
                writeText(below / "partition", "1\n");
        }
        std::string why;
        EXPECT_EQ(outputIsOnDevice(notMadeYet, sourcePath.string(), why, sys.path()), c.expected)
            << c.placement;
        // The reason names the source path exactly when the output is found on it.
        EXPECT_EQ(why.find(sourcePath.string()) != std::string::npos, c.expected) << why;
    }
    EXPECT_FALSE(fs::exists(temp.path() / "out")) << "the check must not create the folder";
}

}  // namespace
}  // namespace lazarine::platform
