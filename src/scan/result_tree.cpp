/*
 * Keeps a toolkit-free tree of result items in one vector indexed by ItemId. Each item is linked
 * to its parent and children and caches how many items lie below it and how many of those are
 * ticked. Inserting a leaf adjusts those caches up the ancestor chain by deltas, while setCheck
 * and remove recount each ancestor from its children. Folders from the parser start with one
 * placeholder child that expand swaps for the real children. tickedSelection uses the caches to
 * skip untouched branches and asks the parser for the files under ticked folders that were never
 * expanded.
 */
#include "scan/result_tree.h"

#include <algorithm>
#include <unordered_set>

namespace lazarine {

ItemId ResultTree::insert(ItemId parent, std::string text, IconKind icon,
                          std::optional<EntryId> entry, bool deleted, bool ticked) {
    // The new id is the index the item is about to take; removed items keep their slots as dead,
    // so ids are not reused before clear().
    ItemId id = static_cast<ItemId>(items_.size());
    TreeItem item;
    item.text = std::move(text);
    item.icon = icon;
    item.entry = entry;
    item.deleted = deleted;
    item.ticked = ticked;
    // A parent that is not a live item, kNoItem included, makes the item top-level, with no
    // ancestors whose counts need updating.
    item.parent = valid(parent) ? parent : kNoItem;
    items_.push_back(std::move(item));
    if (items_[id].parent == kNoItem) {
        topLevel_.push_back(id);
    } else {
        items_[parent].children.push_back(id);
        addToAncestors(id, 1, ticked ? 1 : 0);
    }
    return id;
}

void ResultTree::setText(ItemId id, std::string text) {
    if (valid(id))
        items_[id].text = std::move(text);
}

void ResultTree::addToAncestors(ItemId id, uint32_t descendants, uint32_t tickedBelow) {
    // A new leaf changes each ancestor's counts by the same amounts, plus one more ticked
    // item for every ancestor whose own tick flips on the way up: constant work per level,
    // so filling a folder stays linear in its children.
    int64_t tickedDelta = tickedBelow;
    // Example: a folder holding two ticked leaves is ticked at 2 of 2. Adding an unticked leaf
    // makes it 2 of 3 and unticks it. Its parent, at 3 of 3 before, gains one descendant, loses
    // one ticked item and ends at 2 of 4.
    for (ItemId p = items_[id].parent; p != kNoItem; p = items_[p].parent) {
        TreeItem& it = items_[p];
        const bool was = it.ticked;
        it.descendantCount += descendants;
        it.tickedCount = static_cast<uint32_t>(it.tickedCount + tickedDelta);
        if (it.descendantCount > 0)
            it.ticked = it.tickedCount == it.descendantCount;
        if (it.ticked != was)
            tickedDelta += it.ticked ? 1 : -1;
    }
}

void ResultTree::remove(ItemId id) {
    if (!valid(id))
        return;
    ItemId parent = items_[id].parent;
    // The whole subtree is marked dead with an explicit stack and loses its child lists, so
    // valid() rejects every item in it from now on.
    std::vector<ItemId> pending{id};
    while (!pending.empty()) {
        ItemId current = pending.back();
        pending.pop_back();
        items_[current].alive = false;
        for (ItemId child : items_[current].children)
            pending.push_back(child);
        items_[current].children.clear();
    }
    // Only the removed item has to leave a sibling list, because its dead descendants are linked
    // from nowhere else.
    auto& siblings = parent == kNoItem ? topLevel_ : items_[parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    if (parent != kNoItem) {
        std::vector<ItemId> touched;
        TreeItem& p = items_[parent];
        if (p.children.empty()) {
            // The parent is now a leaf: it keeps its own tick, and the ones above recount.
            p.descendantCount = 0;
            p.tickedCount = 0;
            recountAncestors(parent, touched);
        } else {
            // Passing any remaining child makes the recount start at that child's parent, the
            // removed item's parent, and then climb.
            recountAncestors(p.children.front(), touched);
        }
    }
}

void ResultTree::clear() {
    // Every id handed out before becomes invalid, and the next insert starts again at id 0.
    items_.clear();
    topLevel_.clear();
}

bool ResultTree::check(ItemId id) const {
    if (!valid(id))
        return false;
    const TreeItem& it = items_[id];
    // A folder still holding only its placeholder has one descendant, so its check follows the
    // placeholder's tick.
    if (it.descendantCount > 0)
        return it.tickedCount == it.descendantCount;
    return it.ticked;
}

CheckImage ResultTree::checkImage(ItemId id) const {
    if (!valid(id))
        return CheckImage::Unticked;
    const TreeItem& it = items_[id];
    // Example: with 4 items below, 0 ticked shows Unticked, 2 shows Partial and 4 shows Ticked.
    if (it.descendantCount > 0) {
        if (it.tickedCount == 0)
            return CheckImage::Unticked;
        if (it.tickedCount == it.descendantCount)
            return CheckImage::Ticked;
        return CheckImage::Partial;
    }
    return it.ticked ? CheckImage::Ticked : CheckImage::Unticked;
}

std::vector<ItemId> ResultTree::setCheck(ItemId id, bool ticked) {
    std::vector<ItemId> touched;
    if (!valid(id))
        return touched;
    // The subtree is set first so that the ancestor recount sums the new ticks; touched ends up
    // holding the subtree in walk order, then the ancestors from nearest up.
    setSubtree(id, ticked, touched);
    recountAncestors(id, touched);
    return touched;
}

void ResultTree::setSubtree(ItemId id, bool ticked, std::vector<ItemId>& touched) {
    std::vector<ItemId> pending{id};
    while (!pending.empty()) {
        ItemId current = pending.back();
        pending.pop_back();
        TreeItem& it = items_[current];
        it.ticked = ticked;
        // Every item below gets the same tick, so the ticked count becomes the whole descendant
        // count, or zero.
        it.tickedCount = ticked ? it.descendantCount : 0;
        touched.push_back(current);
        for (ItemId child : it.children)
            pending.push_back(child);
    }
}

void ResultTree::recountAncestors(ItemId id, std::vector<ItemId>& touched) {
    // Counts are summed from the children rather than adjusted by a delta, so they
    // cannot drift when placeholders come and go.
    for (ItemId p = items_[id].parent; p != kNoItem; p = items_[p].parent) {
        TreeItem& it = items_[p];
        uint32_t descendants = 0;
        uint32_t tickedBelow = 0;
        // Example: a ticked leaf A and an unticked folder B with 3 items below, 1 of them ticked,
        // give 1 + (1 + 3) = 5 descendants and 1 + (0 + 1) = 2 ticked.
        for (ItemId c : it.children) {
            const TreeItem& child = items_[c];
            descendants += 1 + child.descendantCount;
            tickedBelow += (child.ticked ? 1u : 0u) + child.tickedCount;
        }
        it.descendantCount = descendants;
        it.tickedCount = tickedBelow;
        // An item that lost all its descendants keeps its own tick.
        if (descendants > 0)
            it.ticked = tickedBelow == descendants;
        touched.push_back(p);
    }
}

ItemId ResultTree::insertEntry(ItemId parent, const FileSystemParser& parser, EntryId entry,
                               bool ticked) {
    bool folder = parser.isFolder(entry);
    ItemId id = insert(parent, parser.name(entry), folder ? IconKind::Folder : IconKind::File,
                       entry, parser.isDeleted(entry), ticked);
    if (folder && parser.hasChildren(entry))
        insert(id, kPlaceholderText, IconKind::Placeholder, std::nullopt, false, ticked);
    return id;
}

ItemId ResultTree::buildTopLevel(const FileSystemParser& parser, const std::string& rootText) {
    ItemId root = insert(kNoItem, rootText, IconKind::Root, kRootEntry);
    for (EntryId entry : parser.rootEntries()) {
        if (parser.isValid(entry))
            insertEntry(root, parser, entry);
    }
    return root;
}

bool ResultTree::hasPlaceholder(ItemId id) const {
    if (!valid(id))
        return false;
    const auto& children = items_[id].children;
    // Only the first child is checked, since insertEntry adds the placeholder before any other
    // child and expand removes it before adding the real ones.
    return !children.empty() && items_[children.front()].icon == IconKind::Placeholder;
}

std::vector<ItemId> ResultTree::expand(ItemId id, const FileSystemParser& parser) {
    std::vector<ItemId> inserted;
    if (!valid(id) || !items_[id].entry || items_[id].icon != IconKind::Folder)
        return inserted;
    EntryId entry = *items_[id].entry;
    if (!parser.isValid(entry))
        return inserted;
    bool placeholder = hasPlaceholder(id);
    if (!placeholder && !items_[id].children.empty())
        return inserted;
    // Children take the folder's tick, so viewing a ticked folder never unticks it.
    bool inheritTick = check(id);
    // The tick was read before this removal because it zeroes the folder's counts; each inserted
    // child then re-derives the folder's tick through the ancestor update.
    if (placeholder)
        remove(items_[id].children.front());
    for (EntryId child : parser.children(entry)) {
        if (!parser.isValid(child))
            continue;
        inserted.push_back(insertEntry(id, parser, child, inheritTick));
    }
    return inserted;
}

std::vector<ItemId> ResultTree::listRows(ItemId clicked, const FileSystemParser& parser) {
    std::vector<ItemId> rows;
    if (!valid(clicked))
        return rows;
    IconKind icon = items_[clicked].icon;
    if (icon == IconKind::File && items_[clicked].entry) {
        rows.push_back(clicked);
        return rows;
    }
    if (icon != IconKind::Folder && icon != IconKind::Root)
        return rows;
    // Expanding inserts items, which may move every item in memory.
    if (icon == IconKind::Folder)
        expand(clicked, parser);
    // The root is never expanded here, so only the file items it already has are listed; folders
    // and placeholders never are.
    for (ItemId child : items_[clicked].children) {
        if (items_[child].icon == IconKind::File && items_[child].entry)
            rows.push_back(child);
    }
    return rows;
}

ResultTree::TickedSelection ResultTree::tickedSelection(const FileSystemParser& parser) const {
    TickedSelection selection;
    std::unordered_set<EntryId> added;
    auto addFile = [&](EntryId e) {
        // An entry reached both through an item and through the parser is listed once.
        if (added.insert(e).second)
            selection.files.push_back(e);
    };
    // Everything below a ticked folder that was never expanded, straight from the parser.
    auto addUnexpanded = [&](EntryId folder) {
        std::vector<EntryId> pending{folder};
        std::unordered_set<EntryId> visited{folder};
        while (!pending.empty()) {
            EntryId current = pending.back();
            pending.pop_back();
            for (EntryId child : parser.children(current)) {
                if (!parser.isValid(child))
                    continue;
                if (!parser.isFolder(child))
                    addFile(child);
                else if (parser.descendInto(child) && visited.insert(child).second)
                    pending.push_back(child);
            }
        }
    };

    // Top-level items are pushed in reverse, and so are children further down, so the stack pops
    // them in tree order and the files come out in display order.
    std::vector<ItemId> pending(topLevel_.rbegin(), topLevel_.rend());
    while (!pending.empty()) {
        ItemId id = pending.back();
        pending.pop_back();
        const TreeItem& it = items_[id];
        // Nothing is ticked in or below this item, so its whole branch is skipped.
        if (it.tickedCount == 0 && !it.ticked)
            continue;
        if (it.icon == IconKind::File && it.entry) {
            if (it.ticked)
                addFile(*it.entry);
            continue;
        }
        // A ticked folder behind its placeholder has no items for its files, so they come from the
        // parser; any other item with a tick below is walked through its children.
        if (it.icon == IconKind::Folder && it.entry && it.ticked && hasPlaceholder(id)) {
            addUnexpanded(*it.entry);
            continue;
        }
        for (auto c = it.children.rbegin(); c != it.children.rend(); ++c)
            pending.push_back(*c);
    }
    return selection;
}

}  // namespace lazarine
