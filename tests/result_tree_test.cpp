/*
 * Checks ResultTree, a lazily filled tree of a parser's entries with tick boxes. buildTopLevel
 * adds the root's children and puts a placeholder under each folder that has children; expand
 * swaps that placeholder for the folder's children, fetched from the parser. setCheck spreads a
 * tick down to the children and up to the ancestors, and checkImage reports Ticked, Partial or
 * Unticked. A folder that was never expanded still counts as ticked with all its contents.
 * TreeParser supplies a fixed tree, and Fixture builds the top level and finds items by their
 * text.
 */
#include "scan/result_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace lazarine {
namespace {

// A parser over a fixed folder tree, enough for the tree model.
class TreeParser final : public FileSystemParser {
public:
    // ROOT
    //   docs/      a.txt b.txt c.txt
    //   photos/    p1.jpg  raw/ (r1.cr2)
    //   empty/
    //   top.bin (deleted)
    TreeParser() {
        // The test at the end expects b.txt, p1.jpg, r1.cr2 and top.bin to have the ids 2, 5, 7
        // and 9. That matches ids handed out from 0 in the order of these add calls, so reordering
        // them breaks that test.
        EntryId docs = add("docs", kRootEntry, true);
        add("a.txt", docs, false);
        add("b.txt", docs, false);
        add("c.txt", docs, false);
        EntryId photos = add("photos", kRootEntry, true);
        add("p1.jpg", photos, false);
        EntryId raw = add("raw", photos, true);
        add("r1.cr2", raw, false);
        add("empty", kRootEntry, true);
        add("top.bin", kRootEntry, false, true);
        // Linking with ChildOrder::Discovery keeps children in the order they were added, which
        // the top-level test expects (docs, photos, empty, top.bin). It runs after every add.
        entries_.link(ChildOrder::Discovery);
    }
    // The tree model reads only the entries, so scanning and saving succeed without doing
    // anything.
    bool scan(const ScanRequest&, Reporter&, JobControl&) override { return true; }
    bool SaveEntry(EntryId, DataSink&) override { return true; }

private:
    EntryId add(std::string name, EntryId parent, bool folder, bool deleted = false) {
        Entry e;
        e.name = std::move(name);
        e.parent = parent;
        // Folder and deleted are separate bits; top.bin gets only the deleted bit.
        e.flags = static_cast<uint8_t>((folder ? kEntryFolder : 0) | (deleted ? kEntryDeleted : 0));
        return entries_.add(std::move(e));
    }
};

struct Fixture {
    TreeParser parser;
    ResultTree tree;
    ItemId root = kNoItem;

    // Each test starts from a freshly built top level, with no folder expanded and nothing ticked.
    Fixture() { root = tree.buildTopLevel(parser, "ROOT"); }

    // The item whose text is `name` (first match, depth first), kNoItem if none.
    ItemId find(const std::string& name) const {
        // Items are scanned in ascending id order, skipping ids that are no longer valid, such as
        // removed items. The fixture's names are unique, so the first match is the only one.
        for (ItemId id = 0; id < tree.size(); ++id)
            if (tree.valid(id) && tree.item(id).text == name)
                return id;
        return kNoItem;
    }
    std::vector<std::string> texts(const std::vector<ItemId>& ids) const {
        std::vector<std::string> out;
        for (ItemId id : ids)
            out.push_back(tree.item(id).text);
        return out;
    }
};

TEST(ResultTree, TopLevelHasPlaceholdersOnlyUnderFoldersWithChildren) {
    Fixture f;
    EXPECT_EQ(f.texts(f.tree.item(f.root).children),
              (std::vector<std::string>{"docs", "photos", "empty", "top.bin"}));
    EXPECT_TRUE(f.tree.hasPlaceholder(f.find("docs")));
    EXPECT_TRUE(f.tree.hasPlaceholder(f.find("photos")));
    EXPECT_FALSE(f.tree.hasPlaceholder(f.find("empty")));
    EXPECT_TRUE(f.tree.item(f.find("top.bin")).deleted);
    EXPECT_EQ(f.tree.item(f.find("top.bin")).icon, IconKind::File);
}

TEST(ResultTree, ExpandReplacesThePlaceholderOnce) {
    Fixture f;
    ItemId photos = f.find("photos");
    auto inserted = f.tree.expand(photos, f.parser);
    EXPECT_EQ(f.texts(inserted), (std::vector<std::string>{"p1.jpg", "raw"}));
    EXPECT_EQ(f.texts(f.tree.item(photos).children), (std::vector<std::string>{"p1.jpg", "raw"}));
    EXPECT_TRUE(f.tree.hasPlaceholder(f.find("raw")));
    // The placeholder under raw is counted as a descendant along with p1.jpg and raw.
    EXPECT_EQ(f.tree.item(photos).descendantCount, 3u);  // p1, raw, raw's placeholder
    // Once the placeholder is gone, expanding again inserts nothing and leaves the children as
    // they were.
    EXPECT_TRUE(f.tree.expand(photos, f.parser).empty());
    EXPECT_EQ(f.tree.item(photos).children.size(), 2u);
}

TEST(ResultTree, ListRowsShowFilesOfAFolderOrTheFileItself) {
    Fixture f;
    ItemId photos = f.find("photos");
    // A label click on a folder that still holds its placeholder expands it first.
    EXPECT_EQ(f.texts(f.tree.listRows(photos, f.parser)), (std::vector<std::string>{"p1.jpg"}));
    EXPECT_EQ(f.texts(f.tree.listRows(f.find("p1.jpg"), f.parser)),
              (std::vector<std::string>{"p1.jpg"}));
    EXPECT_TRUE(f.tree.listRows(f.find("empty"), f.parser).empty());
    // The root's only direct file is top.bin; its three folders are left out.
    EXPECT_EQ(f.texts(f.tree.listRows(f.root, f.parser)), (std::vector<std::string>{"top.bin"}));
}

// The tick rules as a table: a sequence of steps, then the check images expected.
struct TickCase {
    const char* what;
    std::vector<std::string> steps;  // "+name" tick, "-name" untick, "expand name"
    std::map<std::string, CheckImage> expected;
};

class TickRules : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickRules, Images) {
    const TickCase& c = GetParam();
    Fixture f;
    // docs is expanded first in every case so that a.txt, b.txt and c.txt exist to be found. Items
    // under photos exist only after an "expand" step.
    f.tree.expand(f.find("docs"), f.parser);
    for (const std::string& step : c.steps) {
        // rfind from position 0 tests for the "expand " prefix; its 7 characters are then cut off
        // to get the name.
        if (step.rfind("expand ", 0) == 0) {
            f.tree.expand(f.find(step.substr(7)), f.parser);
        } else {
            ItemId id = step == "+ROOT" || step == "-ROOT" ? f.root : f.find(step.substr(1));
            ASSERT_NE(id, kNoItem) << step;
            // A leading '+' ticks and '-' unticks, and the rest of the step is the item's text.
            f.tree.setCheck(id, step[0] == '+');
        }
    }
    for (const auto& [name, image] : c.expected) {
        ItemId id = name == "ROOT" ? f.root : f.find(name);
        ASSERT_NE(id, kNoItem) << name;
        EXPECT_EQ(f.tree.checkImage(id), image) << c.what << ": " << name;
    }
}

using CI = CheckImage;
// Cases are named by their index (Case0, Case1, ...), since their descriptions contain spaces and
// commas.
INSTANTIATE_TEST_SUITE_P(
    ResultTree, TickRules,
    ::testing::Values(
        TickCase{"ticking a folder ticks its files, the parent turns partial",
                 {"+docs"},
                 {{"docs", CI::Ticked},
                  {"a.txt", CI::Ticked},
                  {"c.txt", CI::Ticked},
                  {"ROOT", CI::Partial},
                  {"photos", CI::Unticked}}},
        TickCase{"unticking one file makes the folder partial",
                 {"+docs", "-b.txt"},
                 {{"docs", CI::Partial},
                  {"b.txt", CI::Unticked},
                  {"a.txt", CI::Ticked},
                  {"ROOT", CI::Partial}}},
        TickCase{"ticking every file ticks the folder",
                 {"+a.txt", "+b.txt", "+c.txt"},
                 {{"docs", CI::Ticked}, {"ROOT", CI::Partial}}},
        TickCase{"unticking the last ticked file clears the folder",
                 {"+a.txt", "-a.txt"},
                 {{"docs", CI::Unticked}, {"ROOT", CI::Unticked}}},
        TickCase{"ticking ROOT ticks everything, including unexpanded folders",
                 {"+ROOT"},
                 {{"ROOT", CI::Ticked},
                  {"photos", CI::Ticked},
                  {"top.bin", CI::Ticked},
                  {"empty", CI::Ticked}}},
        TickCase{"ticking every top-level item ticks ROOT",
                 {"+docs", "+photos", "+empty", "+top.bin"},
                 {{"ROOT", CI::Ticked}}},
        TickCase{"unticking ROOT after ticking it clears everything",
                 {"+ROOT", "-ROOT"},
                 {{"ROOT", CI::Unticked}, {"docs", CI::Unticked}, {"a.txt", CI::Unticked}}},
        TickCase{"viewing a folder after ticking ROOT keeps every tick",
                 {"+ROOT", "expand photos", "expand raw"},
                 {{"ROOT", CI::Ticked},
                  {"photos", CI::Ticked},
                  {"p1.jpg", CI::Ticked},
                  {"r1.cr2", CI::Ticked}}},
        TickCase{"children inherit a ticked folder's tick",
                 {"+photos", "expand photos"},
                 {{"photos", CI::Ticked},
                  {"p1.jpg", CI::Ticked},
                  {"raw", CI::Ticked},
                  {"ROOT", CI::Partial}}},
        TickCase{"a deep tick reaches every ancestor",
                 {"expand photos", "expand raw", "+r1.cr2"},
                 {{"raw", CI::Ticked},
                  {"photos", CI::Partial},
                  {"ROOT", CI::Partial},
                  {"p1.jpg", CI::Unticked}}}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST(ResultTree, PlaceholderUnderATickedFolderMakesItPartial) {
    Fixture f;
    ItemId empty = f.find("empty");
    f.tree.setCheck(empty, true);
    EXPECT_EQ(f.tree.checkImage(empty), CheckImage::Ticked);
    // Adding a placeholder under the ticked empty folder makes it show as Unticked, and check()
    // then reports it as not ticked.
    f.tree.insert(empty, kPlaceholderText, IconKind::Placeholder);
    EXPECT_EQ(f.tree.checkImage(empty), CheckImage::Unticked);
    EXPECT_FALSE(f.tree.check(empty));

    // Under an unticked folder a placeholder changes nothing.
    ItemId other = f.find("top.bin");
    // top.bin is an unticked file, so a placeholder inserted under it leaves it Unticked.
    f.tree.insert(other, kPlaceholderText, IconKind::Placeholder);
    EXPECT_EQ(f.tree.checkImage(other), CheckImage::Unticked);
}

TEST(ResultTree, RemovingItemsTakesThemOutOfTheCounts) {
    Fixture f;
    ItemId docs = f.find("docs");
    f.tree.expand(docs, f.parser);
    f.tree.setCheck(f.find("a.txt"), true);
    EXPECT_EQ(f.tree.checkImage(docs), CheckImage::Partial);
    // With b.txt and c.txt removed, a.txt is docs' only descendant (count 1). Because a.txt is
    // ticked, docs turns from Partial to Ticked.
    f.tree.remove(f.find("b.txt"));
    f.tree.remove(f.find("c.txt"));
    EXPECT_EQ(f.tree.item(docs).descendantCount, 1u);
    EXPECT_EQ(f.tree.checkImage(docs), CheckImage::Ticked);
}

TEST(ResultTree, TickedSelectionHoldsTickedFilesAtAllDepths) {
    Fixture f;
    // With nothing ticked the selection is empty.
    EXPECT_TRUE(f.tree.tickedSelection(f.parser).files.empty());

    f.tree.expand(f.find("docs"), f.parser);
    f.tree.setCheck(f.find("b.txt"), true);
    f.tree.setCheck(f.find("top.bin"), true);
    // photos is ticked but never expanded: its files come from the parser.
    f.tree.setCheck(f.find("photos"), true);
    auto selection = f.tree.tickedSelection(f.parser);
    std::vector<EntryId> sorted = selection.files;
    // The ids are sorted before comparing, so the check does not depend on the order in which the
    // selection lists them.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<EntryId>{2, 5, 7, 9}));  // b.txt p1.jpg r1.cr2 top.bin
}

TEST(ResultTree, TickedEmptyFoldersAloneSelectNothing) {
    Fixture f;
    // The selection holds only files, and a ticked folder with no children adds none.
    f.tree.setCheck(f.find("empty"), true);
    EXPECT_TRUE(f.tree.tickedSelection(f.parser).files.empty());
}

}  // namespace
}  // namespace lazarine
