// Where a file's blocks are: the classic block map (12 direct pointers, then single,
// double and triple indirect blocks) and ext4's extent trees. Both hand back runs at
// their logical positions, so that holes stay holes when the file is copied out.

#include <algorithm>
#include <unordered_set>

#include "core/bytes.h"
#include "fs/ext/ext.h"

namespace lazarine {

namespace {

class RunList {
public:
    RunList(const ExtMapLimits& limits, std::vector<ExtRun>& runs) : limits_(limits), runs_(runs) {}

    // Adds blocks [logical, logical + count) at `physical`, clipped to the file's blocks.
    // False when the run points outside the volume, the list is full, or the file would
    // hold more blocks than the volume has: a map whose pointers repeat one block cannot
    // make a file larger than the volume it lies on.
    bool add(uint64_t logical, uint64_t physical, uint64_t count, bool unwritten) {
        if (count == 0 || logical >= limits_.logicalBlocks)
            return true;
        count = std::min(count, limits_.logicalBlocks - logical);
        if (!unwritten && (physical == 0 || physical >= limits_.blocksCount ||
                           count > limits_.blocksCount - physical)) {
            // Kept as lost blocks: saved as zeros would pass for a hole.
            if (runs_.size() < limits_.maxRuns)
                runs_.push_back({logical, physical, count, false, true});
            return false;
        }
        if (!unwritten) {
            if (count > limits_.blocksCount - mapped_)
                return false;
            mapped_ += count;
        }
        if (!runs_.empty()) {
            ExtRun& last = runs_.back();
            if (!last.lost && last.unwritten == unwritten && last.logical + last.count == logical &&
                (unwritten || last.physical + last.count == physical)) {
                last.count += count;
                return true;
            }
        }
        if (runs_.size() >= limits_.maxRuns)
            return false;
        runs_.push_back({logical, physical, count, unwritten});
        return true;
    }

private:
    const ExtMapLimits& limits_;
    std::vector<ExtRun>& runs_;
    uint64_t mapped_ = 0;  // data blocks added so far
};

// Sorts the runs by logical block and cuts what a later run repeats of an earlier one.
void normalise(std::vector<ExtRun>& runs) {
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ExtRun& a, const ExtRun& b) { return a.logical < b.logical; });
    std::vector<ExtRun> out;
    out.reserve(runs.size());
    uint64_t next = 0;
    for (ExtRun r : runs) {
        if (r.logical + r.count <= next)
            continue;
        if (r.logical < next) {
            const uint64_t cut = next - r.logical;
            r.logical += cut;
            if (!r.unwritten)
                r.physical += cut;
            r.count -= cut;
        }
        next = r.logical + r.count;
        out.push_back(r);
    }
    runs.swap(out);
}

}  // namespace

bool mapExtExtents(std::span<const uint8_t> blockArea, ExtBlockSource& source,
                   const ExtMapLimits& limits, std::vector<ExtRun>& runs) {
    runs.clear();
    RunList list(limits, runs);
    std::optional<ExtExtentHeader> root = decodeExtExtentHeader(blockArea);
    if (!root)
        return false;
    struct Pending {
        uint64_t block;
        uint16_t depth;  // the depth the node must state
    };
    std::vector<Pending> pending;
    std::unordered_set<uint64_t> visited;
    std::vector<uint8_t> node(limits.blockSize);
    bool sound = true;
    size_t nodes = 0;

    // Entries of one node: leaves add runs, index entries queue their child one level
    // down. Children are queued in reverse so that they are visited in order.
    auto visit = [&](std::span<const uint8_t> bytes, const ExtExtentHeader& h) {
        const uint8_t* p = bytes.data() + 12;
        if (h.depth == 0) {
            for (uint16_t i = 0; i < h.entries; ++i, p += 12) {
                uint32_t length = le16(p + 4);
                bool unwritten = false;
                if (length > 32768) {
                    length -= 32768;
                    unwritten = true;
                }
                const uint64_t start = (uint64_t{le16(p + 6)} << 32) | le32(p + 8);
                if (!list.add(le32(p), start, length, unwritten))
                    sound = false;
            }
            return;
        }
        const size_t before = pending.size();
        for (uint16_t i = 0; i < h.entries; ++i, p += 12) {
            const uint64_t leaf = (uint64_t{le16(p + 8)} << 32) | le32(p + 4);
            if (le32(p) >= limits.logicalBlocks)
                continue;  // nothing of the file's size
            pending.push_back({leaf, static_cast<uint16_t>(h.depth - 1)});
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(before), pending.end());
    };

    visit(blockArea, *root);
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (++nodes > limits.maxNodes || next.block == 0 || next.block >= limits.blocksCount ||
            !visited.insert(next.block).second) {
            sound = false;
            continue;
        }
        if (!source.readBlock(next.block, node.data())) {
            sound = false;
            continue;
        }
        std::optional<ExtExtentHeader> h = decodeExtExtentHeader(node);
        if (!h || h->depth != next.depth) {
            sound = false;
            continue;
        }
        visit(node, *h);
    }
    normalise(runs);
    return sound;
}

bool mapExtBlockMap(std::span<const uint8_t> blockArea, ExtBlockSource& source,
                    const ExtMapLimits& limits, std::vector<ExtRun>& runs) {
    runs.clear();
    if (blockArea.size() < kExtBlockAreaBytes)
        return false;
    RunList list(limits, runs);
    const uint64_t perBlock = limits.blockSize / 4;
    bool sound = true;
    size_t nodes = 0;
    for (uint64_t i = 0; i < 12; ++i) {
        const uint32_t ptr = le32(blockArea.data() + 4 * i);
        if (ptr != 0 && !list.add(i, ptr, 1, false))
            sound = false;
    }
    // One buffer per level; a zero pointer at any level is a hole of all it would cover.
    std::vector<uint8_t> levels[3];
    for (auto& l : levels)
        l.resize(limits.blockSize);
    // An indirect block reached a second time means the map points back into itself:
    // what it would add is a copy of what was read already, so the map ends there.
    std::unordered_set<uint64_t> visited;
    bool looped = false;
    uint64_t first = 12;
    uint64_t span = perBlock;  // blocks covered by one pointer of the top level
    for (int depth = 1; depth <= 3 && !looped; ++depth, first += span, span *= perBlock) {
        const uint32_t top = le32(blockArea.data() + 4 * (11 + depth));
        if (top == 0 || first >= limits.logicalBlocks)
            continue;
        // Explicit walk of a tree of fixed height `depth`.
        struct Frame {
            uint64_t block;
            int level;  // 0: the top indirect block
            uint64_t logical;
        };
        std::vector<Frame> stack{{top, 0, first}};
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            if (f.logical >= limits.logicalBlocks)
                continue;
            if (++nodes > limits.maxNodes || f.block >= limits.blocksCount) {
                sound = false;
                continue;
            }
            if (!visited.insert(f.block).second) {
                sound = false;
                looped = true;
                break;
            }
            std::vector<uint8_t>& buf = levels[f.level];
            if (!source.readBlock(f.block, buf.data())) {
                sound = false;
                continue;
            }
            uint64_t covers = 1;  // blocks covered by one pointer of this level
            for (int k = f.level + 1; k < depth; ++k)
                covers *= perBlock;
            if (f.level + 1 == depth) {
                for (uint64_t j = 0; j < perBlock; ++j) {
                    const uint32_t ptr = le32(buf.data() + 4 * j);
                    if (ptr != 0 && !list.add(f.logical + j, ptr, 1, false))
                        sound = false;
                }
                continue;
            }
            for (uint64_t j = perBlock; j-- > 0;) {
                const uint32_t ptr = le32(buf.data() + 4 * j);
                if (ptr != 0)
                    stack.push_back({ptr, f.level + 1, f.logical + j * covers});
            }
        }
    }
    normalise(runs);
    return sound;
}

}  // namespace lazarine
