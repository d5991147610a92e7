/*
 * Builds a small tree with a fake parser and checks that one pass of countAllFiles gives the same
 * per-folder totals as countFilesBelow run on each folder.
 */
#include "core/parser.h"

#include <gtest/gtest.h>

#include "support/fake_parser.h"

namespace lazarine {
namespace {

using testing::FakeParser;

TEST(FileCounts, CountsFilesBelowEveryFolderAsSavingWouldOnce) {
    FakeParser p;
    EntryId music = p.folder(kRootEntry, "Music");
    EntryId album = p.folder(music, "Album");
    p.file(album, "1.mp3");
    p.file(album, "2.mp3", "x", true);
    p.file(music, "cover.jpg");
    EntryId empty = p.folder(kRootEntry, "empty");
    p.file(kRootEntry, "top.txt", "x", true);

    FileCounts counts = countAllFiles(p);
    EXPECT_EQ(counts.filesBelow(music), 3u);
    EXPECT_EQ(counts.filesBelow(album), 2u);
    EXPECT_EQ(counts.filesBelow(empty), 0u);
    // Root counts recursively: Music's 3 (two in Album, plus cover.jpg) and top.txt make 4.
    EXPECT_EQ(counts.filesBelow(kRootEntry), 4u);
    EXPECT_EQ(counts.files, 4u);
    EXPECT_EQ(counts.deleted, 2u);
    // The bulk counts must agree with the per-folder count for every folder, empty included.
    for (EntryId folder : {music, album, empty, kRootEntry})
        EXPECT_EQ(counts.filesBelow(folder), countFilesBelow(p, folder));
}

}  // namespace
}  // namespace lazarine
