/*
 * Checks how EntryTree turns the parent ids given to add() into per-folder child lists. Entry ids
 * follow the order of add() calls from 0, which the trailing comments number and the expectations
 * rely on. link() builds the lists in discovery or reverse order. It sends entries whose parent is
 * missing, a file, themselves or part of a parent cycle to an optional orphan folder, or else to
 * the top level. hideUnreachable() clears the parent of every entry that no chain of folders joins
 * to the top.
 */
#include "core/entry_tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace lazarine {
namespace {

// Only kEntryFolder makes an entry able to hold children; fileIn leaves the flags at their
// default, so entries under a file count as having no usable parent.
Entry folderIn(EntryId parent) {
    Entry e;
    e.parent = parent;
    e.flags = kEntryFolder;
    return e;
}

Entry fileIn(EntryId parent) {
    Entry e;
    e.parent = parent;
    return e;
}

// Copies the span children() returns into a vector so EXPECT_EQ can compare it with a literal list
// and print both on failure.
std::vector<EntryId> kids(const EntryTree& tree, EntryId folder) {
    auto span = tree.children(folder);
    return {span.begin(), span.end()};
}

TEST(EntryTree, ChildListsFollowTheStatedOrder) {
    EntryTree tree;
    EntryId docs = tree.add(folderIn(kRootEntry));  // 0
    tree.add(fileIn(docs));                         // 1
    tree.add(fileIn(kRootEntry));                   // 2
    tree.add(fileIn(docs));                         // 3
    // Entry 4 has no parent, so link() puts it in no list and gives it no children, and its parent
    // stays kNoParent.
    tree.add(fileIn(kNoParent));                    // 4: kept for its number only
    tree.link(ChildOrder::Discovery);
    EXPECT_EQ(kids(tree, kRootEntry), (std::vector<EntryId>{0, 2}));
    EXPECT_EQ(kids(tree, docs), (std::vector<EntryId>{1, 3}));
    EXPECT_TRUE(tree.children(4).empty());
    // A second link() rebuilds the lists from the parents: docs gets {3, 1} rather than the old
    // order with the new one appended.
    tree.link(ChildOrder::Reverse);
    EXPECT_EQ(kids(tree, docs), (std::vector<EntryId>{3, 1}));
    EXPECT_EQ(tree.at(4).parent, kNoParent);
}

TEST(EntryTree, EntriesWithoutAUsableParentGoToTheOrphanFolder) {
    EntryTree tree;
    EntryId orphans = tree.add(folderIn(kRootEntry));  // 0
    EntryId file = tree.add(fileIn(kRootEntry));       // 1
    tree.add(fileIn(file));                            // 2: parent is a file
    tree.add(fileIn(99));                              // 3: parent missing
    tree.add(folderIn(4));                             // 4: its own parent
    tree.add(fileIn(kNoParent));                       // 5
    // Entry 5 has no parent and so sits in no list, which leaves 6 without a usable parent; 5
    // itself is not moved to the orphan folder.
    tree.add(fileIn(5));                               // 6: parent out of the tree
    tree.link(ChildOrder::Discovery, orphans);
    EXPECT_EQ(kids(tree, orphans), (std::vector<EntryId>{2, 3, 4, 6}));
    EXPECT_EQ(kids(tree, kRootEntry), (std::vector<EntryId>{0, 1}));
    // Without an orphan folder they stay at the top level.
    tree.at(3).parent = 99;
    // Only 3 gets its missing parent back; 2, 4 and 6 keep whatever parent the first link left
    // them, so the top level gains just 3.
    tree.link(ChildOrder::Discovery);
    EXPECT_EQ(kids(tree, kRootEntry), (std::vector<EntryId>{0, 1, 3}));
}

TEST(EntryTree, HideUnreachableKeepsOnlyWhatAChainOfFoldersJoinsToTheTop) {
    EntryTree tree;
    EntryId top = tree.add(folderIn(kRootEntry));      // 0
    EntryId kept = tree.add(fileIn(top));              // 1
    EntryId unnamed = tree.add(folderIn(kNoParent));   // 2: a folder nothing names
    EntryId belowUnnamed = tree.add(fileIn(unnamed));  // 3
    EntryId inFile = tree.add(fileIn(kept));           // 4: a parent that is no folder
    tree.add(folderIn(6));                             // 5: 5 and 6 name each other
    tree.add(folderIn(5));                             // 6
    EntryId inCycle = tree.add(fileIn(5));             // 7
    Entry self = folderIn(kRootEntry);
    self.flags |= kEntryNoDescend;             // the folder listing itself (".")
    EntryId dot = tree.add(self);              // 8
    // kEntryNoDescend keeps the dot folder itself reachable but cuts off anything placed under it,
    // so belowDot is hidden.
    EntryId belowDot = tree.add(fileIn(dot));  // 9
    // Hiding is shown by the parent becoming kNoParent, which is what the two loops below check.
    tree.hideUnreachable();
    for (EntryId id : {top, kept, dot})
        EXPECT_NE(tree.at(id).parent, kNoParent) << id;
    for (EntryId id : {unnamed, belowUnnamed, inFile, EntryId{5}, EntryId{6}, inCycle, belowDot})
        EXPECT_EQ(tree.at(id).parent, kNoParent) << id;
}

TEST(EntryTree, FoldersOfAParentCycleMoveToTheOrphanFolderWithWhatIsBelowThem) {
    EntryTree tree;
    EntryId orphans = tree.add(folderIn(kRootEntry));  // 0
    tree.add(folderIn(2));                             // 1: in 2
    tree.add(folderIn(3));                             // 2: in 3
    tree.add(folderIn(1));                             // 3: in 1, closing the cycle
    EntryId below = tree.add(folderIn(2));             // 4: hangs off the cycle
    EntryId file = tree.add(fileIn(below));            // 5
    tree.link(ChildOrder::Discovery, orphans);
    // All three cycle folders move to the orphan folder; 4 hangs off the cycle through 2 and so
    // stays under 2 along with its file.
    EXPECT_EQ(kids(tree, orphans), (std::vector<EntryId>{1, 2, 3}));
    EXPECT_EQ(kids(tree, 2), (std::vector<EntryId>{below}));
    EXPECT_EQ(kids(tree, below), (std::vector<EntryId>{file}));

    // A long chain that ends in a cycle is walked once, without recursion.
    EntryTree chain;
    // 200000 folders form one cycle, with i in i + 1 and the last in 0. With no orphan folder
    // given, every one of them lands at the top level.
    const EntryId n = 200000;
    for (EntryId i = 0; i < n; ++i)
        chain.add(folderIn(i + 1 < n ? i + 1 : 0));
    chain.link(ChildOrder::Discovery);
    EXPECT_EQ(chain.children(kRootEntry).size(), n);
}

}  // namespace
}  // namespace lazarine
