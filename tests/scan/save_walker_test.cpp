/*
 * Tests for the save walker. saveSelectedFolder counts the files under a folder, asks once with
 * that count and their total size, then writes them into an output folder and reports progress and
 * a closing message. saveFolder does the walk itself, with a caller-held counter, and its tests
 * check names taken from disk. Each test builds a tree in a FakeParser, saves into a TempFolder,
 * and checks the files on disk and what the RecordingReporter was sent. safeFileName and
 * enoughSpace are also tested on their own.
 */
#include "scan/save_walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_parser.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

using testing::FakeParser;
using testing::readFile;
using testing::RecordingReporter;
using testing::TempFolder;
namespace fs = std::filesystem;

// docs/ holds 3 files and sub/ with 2 more.
struct FiveFiles {
    FakeParser parser;
    // Members are initialised in declaration order, so each folder's EntryId exists before the
    // files that use it as their parent.
    EntryId docs = parser.folder(kRootEntry, "docs");
    EntryId a = parser.file(docs, "a.txt", "A");
    EntryId b = parser.file(docs, "b.txt ", "B");  // trailing blank
    EntryId c = parser.file(docs, "c.txt", "C");
    EntryId sub = parser.folder(docs, "sub");
    EntryId d = parser.file(sub, "d.txt", "D");
    EntryId e = parser.file(sub, "e.txt", "E");
};

TEST(SaveSelectedFolder, MirrorsTheFolderAsksWithTheCountAndEndsAtIt) {
    FiveFiles f;
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    // The selected folder is docs, so its contents land straight in the output folder.
    SaveTotals totals = saveSelectedFolder(f.parser, f.docs, out.path(), reporter, control);

    EXPECT_EQ(totals.saved, 5u);
    ASSERT_EQ(reporter.questions.size(), 1u);
    // The size line counts bytes: five files of one byte each give 5 Bytes.
    EXPECT_EQ(reporter.questions[0],
              "number of files found inside this folder = 5 .do u want to continue dumping "
              "these files..?\nTotal size: 5 Bytes");
    EXPECT_EQ(readFile(out.path() / "a.txt"), "A");
    EXPECT_EQ(readFile(out.path() / "b.txt"), "B");  // saved without the trailing blank
    EXPECT_EQ(readFile(out.path() / "sub" / "e.txt"), "E");
    EXPECT_FALSE(fs::exists(out.path() / "docs"));  // the selected folder is not recreated
    // The last progress position equals the file count, 5.
    EXPECT_EQ(reporter.positions.back(), 5u);
    EXPECT_EQ(reporter.messages.back(), "work done");
    // The status text has two spaces before the path, and the first file saved is a.txt, the first
    // one added.
    EXPECT_EQ(reporter.statuses.front(), "saving File  " + (out.path() / "a.txt").string());
}

TEST(SaveSelectedFolder, NoWritesOnNoAndRefusesAnEmptyOutputFolder) {
    FiveFiles f;
    TempFolder out;
    RecordingReporter no;
    // Every question is answered No, so nothing should be written and no closing message sent.
    no.defaultAnswer = false;
    JobControl control;
    EXPECT_EQ(saveSelectedFolder(f.parser, f.docs, out.path(), no, control).saved, 0u);
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_TRUE(no.messages.empty());  // no "work done"

    RecordingReporter reporter;
    // An empty output path is refused with one message, before any file data is saved through the
    // parser.
    saveSelectedFolder(f.parser, f.docs, "", reporter, control);
    EXPECT_EQ(reporter.messages, std::vector<std::string>{"select output folder"});
    EXPECT_TRUE(f.parser.saved.empty());
}

TEST(SaveSelectedFolder, SavingTwiceKeepsBothRunsFiles) {
    FiveFiles f;
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    saveSelectedFolder(f.parser, f.docs, out.path(), reporter, control);
    // The change shows which run wrote which copy: the older output keeps "A" and the new copy
    // holds "newer".
    f.parser.setData(f.a, "newer");
    SaveTotals second = saveSelectedFolder(f.parser, f.docs, out.path(), reporter, control);
    EXPECT_EQ(second.saved, 5u);
    EXPECT_EQ(readFile(out.path() / "a.txt"), "A");
    // A name that already exists gets " (2)" before its extension rather than overwriting, and the
    // same happens inside sub.
    EXPECT_EQ(readFile(out.path() / "a (2).txt"), "newer");
    EXPECT_EQ(readFile(out.path() / "sub" / "e (2).txt"), "E");
}

TEST(SaveSelectedFolder, FolderTimesAreRestoredAfterTheirFiles) {
    FiveFiles f;
    // Only sub gets times. The first field is empty; the second comes back as the modification
    // time, nanoseconds included, and the third as the access time.
    f.parser.setTimes(f.sub,
                      FileTimes{std::nullopt, Timestamp{1000000000, 5}, Timestamp{1100000000, 0}});
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    saveSelectedFolder(f.parser, f.docs, out.path(), reporter, control);
    struct stat st {};
    ASSERT_EQ(::stat((out.path() / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(st.st_atim.tv_sec, 1100000000);
}

TEST(SaveSelectedFolder, AFailedFileIsRemovedCountedAndNamed) {
    FiveFiles f;
    // b gets a time and a failing read, so a leftover b.txt would carry that date.
    f.parser.setTimes(f.b, FileTimes{std::nullopt, Timestamp{1000000000, 0}, std::nullopt});
    f.parser.failReads.insert(f.b);
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    SaveTotals totals = saveSelectedFolder(f.parser, f.docs, out.path(), reporter, control);
    EXPECT_EQ(totals.saved, 4u);
    EXPECT_EQ(totals.failed, 1u);
    EXPECT_FALSE(fs::exists(out.path() / "b.txt"));  // no truncated file dated like a recovery
    ASSERT_EQ(totals.failures.size(), 1u);
    // Each failure names the output path and the cause after a colon, and the closing message adds
    // the totals and then each failure.
    EXPECT_EQ(totals.failures[0],
              (out.path() / "b.txt").string() + ": the data could not be read from the volume");
    EXPECT_EQ(reporter.messages.back(),
              "work done\nsaved 4 files, 1 failed\n" + totals.failures[0]);
}

TEST(SaveFolder, NamesFromDiskStayInsideTheOutputFolder) {
    FakeParser parser;
    // A folder named "..", and files with separators, dot names, an empty name and an embedded
    // NUL, all come from the parser as names.
    EntryId evil = parser.folder(kRootEntry, "..");
    parser.file(evil, "../../escape.txt", "1");
    parser.file(kRootEntry, "/etc/passwd", "2");
    parser.file(kRootEntry, ".", "3");
    parser.file(kRootEntry, "", "4");
    parser.file(kRootEntry, std::string("nul\0byte", 8), "5");
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    uint64_t counter = 0;
    // Control bytes in a name each become "_", as the read below expects.
    parser.file(kRootEntry, "\x1b]0;title\x07.txt", "6");
    // A blank name becomes "_" and clashes with the file from the empty name, which was saved
    // first, so the folder becomes "_ (2)".
    EntryId blank = parser.folder(kRootEntry, " \t");
    parser.file(blank, "a", "7");
    parser.file(kRootEntry, "a", "8");
    SaveTotals totals = saveFolder(parser, kRootEntry, out.path(), counter, reporter, control);

    EXPECT_EQ(totals.saved, 8u);
    size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(out.path()))
        files += item.is_regular_file();
    // Eight regular files under the output folder means no name escaped it and no file replaced
    // another.
    EXPECT_EQ(files, 8u);  // everything landed inside the output folder, nothing overwritten
    EXPECT_EQ(readFile(out.path() / "_]0;title_.txt"), "6");
    // A blank folder name is a folder of its own, not its parent.
    EXPECT_EQ(readFile(out.path() / "_ (2)" / "a"), "7");
    EXPECT_EQ(readFile(out.path() / "a"), "8");
    EXPECT_EQ(readFile(out.path() / "_.." / ".._.._escape.txt"), "1");
    EXPECT_EQ(readFile(out.path() / "_etc_passwd"), "2");
    EXPECT_EQ(readFile(out.path() / "_."), "3");
    EXPECT_EQ(readFile(out.path() / "_"), "4");
    EXPECT_EQ(readFile(out.path() / "nul_byte"), "5");
}

TEST(SaveFolder, SameNamesInOneFolderAreAllKept) {
    FakeParser parser;
    // Three entries share one name and are numbered in the order they were added.
    parser.file(kRootEntry, "report.doc", "deleted", true);
    parser.file(kRootEntry, "report.doc", "live");
    parser.file(kRootEntry, "report.doc", "older", true);
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    uint64_t counter = 0;
    saveFolder(parser, kRootEntry, out.path(), counter, reporter, control);
    EXPECT_EQ(readFile(out.path() / "report.doc"), "deleted");
    EXPECT_EQ(readFile(out.path() / "report (2).doc"), "live");
    EXPECT_EQ(readFile(out.path() / "report (3).doc"), "older");
}

TEST(SaveFolder, OnlyListSavesTickedFilesWithTheirFolders) {
    FiveFiles f;
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    std::vector<EntryId> ticked{f.e};
    // Starting from the root with only e ticked, the folders on e's path, docs and sub, are still
    // created.
    SaveTotals totals =
        saveSelectedFolder(f.parser, kRootEntry, out.path(), reporter, control, nullptr, &ticked);
    EXPECT_EQ(totals.saved, 1u);
    // The count follows "number of files found inside this folder " (41 characters), so the
    // question reports 1.
    EXPECT_EQ(reporter.questions[0].find("= 1 ."), 41u);
    EXPECT_EQ(readFile(out.path() / "docs" / "sub" / "e.txt"), "E");
    EXPECT_FALSE(fs::exists(out.path() / "docs" / "a.txt"));
}

TEST(SaveFolder, StopEndsTheWalkAndAParentCycleEnds) {
    FiveFiles f;
    // docs now has sub, its own child, as its parent. The walk still ends, with only docs's three
    // direct files saved.
    f.parser.setParent(f.docs, f.sub);  // docs in sub in docs: both leave the cycle
    TempFolder out;
    RecordingReporter reporter;
    JobControl control;
    uint64_t counter = 0;
    SaveTotals totals = saveFolder(f.parser, f.docs, out.path(), counter, reporter, control);
    EXPECT_EQ(totals.saved, 3u);

    // A stop requested before the walk starts ends it at once: stopped is set and the counter
    // stays 0.
    control.requestStop();
    counter = 0;
    totals = saveFolder(f.parser, f.docs, out.path(), counter, reporter, control);
    EXPECT_TRUE(totals.stopped);
    EXPECT_EQ(counter, 0u);
}

TEST(SafeFileName, LongNamesKeepTheirExtensionWithinOneComponent) {
    std::string name(300, 'a');
    name += ".jpeg";
    // 305 bytes is over the 255 limit, so the stem is cut and ".jpeg" kept.
    std::string safe = safeFileName(name);
    EXPECT_LE(safe.size(), 255u);
    EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
    // A multi-byte character is never split.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";  // é
    // 200 two-byte characters are 400 bytes. Cutting to 255 would split one, so the result stops
    // at 254.
    EXPECT_EQ(safeFileName(wide).size(), 254u);
}

TEST(EnoughSpace, AsksOnlyWhenTheOutputFolderIsShortAndNoWritesNothing) {
    TempFolder out;
    RecordingReporter reporter;
    // One byte fits, so no question is asked.
    EXPECT_TRUE(enoughSpace(out.path(), 1, reporter));
    EXPECT_TRUE(reporter.questions.empty());

    // No disk holds 2^64 - 1 bytes: the question comes, and No ends the save.
    reporter.defaultAnswer = false;
    EXPECT_FALSE(enoughSpace(out.path(), UINT64_MAX, reporter));
    ASSERT_EQ(reporter.questions.size(), 1u);
    EXPECT_EQ(reporter.questions[0].rfind("The output folder has ", 0), 0u);
    EXPECT_NE(reporter.questions[0].find("Save anyway?"), std::string::npos);
}

}  // namespace
}  // namespace lazarine
