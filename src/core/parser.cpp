#include "core/parser.h"

#include "core/display_format.h"

namespace lazarine {

const std::string& FileSystemParser::name(EntryId id) const {
    static const std::string kNone;
    return isValid(id) ? entries_.at(id).name : kNone;
}

EntryColumns FileSystemParser::columns(EntryId id) const {
    EntryColumns c;
    if (!isValid(id))
        return c;
    const Entry& e = entries_.at(id);
    auto text = [&](const std::optional<Timestamp>& t, bool dateOnly) -> std::string {
        if (!t)
            return {};
        std::optional<LocalDateTime> when =
            columnStyle_.localZone ? localDateTime(*t) : utcDateTime(*t);
        if (!when)
            return {};
        return dateOnly ? dateOnlyText(*when) : dateTimeText(*when);
    };
    c.created = text(e.times.created, false);
    c.accessed = text(e.times.accessed, columnStyle_.accessDateOnly);
    c.modified = text(e.times.modified, false);
    c.attributes = e.attributes;
    return c;
}

std::string FileSystemParser::sizeText(EntryId id) const {
    return isValid(id) ? lazarine::sizeText(entries_.at(id).size) : std::string();
}

bool isFolderEntry(const FileSystemParser& parser, EntryId id) {
    return id == kRootEntry || parser.isFolder(id);
}

uint64_t countFilesBelow(const FileSystemParser& parser, EntryId folder) {
    // The tree is linked without cycles, so each folder is met once; the walk is
    // iterative all the same, since its depth is the disk's to decide.
    uint64_t files = 0;
    std::vector<EntryId> pending{folder};
    while (!pending.empty()) {
        EntryId current = pending.back();
        pending.pop_back();
        for (EntryId child : parser.children(current)) {
            if (parser.isFolder(child)) {
                if (parser.descendInto(child))
                    pending.push_back(child);
            } else {
                ++files;
            }
        }
    }
    return files;
}

FileCounts countAllFiles(const FileSystemParser& parser) {
    FileCounts counts;
    counts.below.assign(parser.entries().size(), 0);
    // Folders in the order they are met, each with the folder it was met in; summing in
    // the reverse order adds every folder into its parent after its own sub-folders.
    std::vector<std::pair<EntryId, EntryId>> met;
    std::vector<EntryId> pending{kRootEntry};
    while (!pending.empty()) {
        EntryId current = pending.back();
        pending.pop_back();
        for (EntryId child : parser.children(current)) {
            if (parser.isFolder(child)) {
                if (!parser.descendInto(child))
                    continue;
                met.emplace_back(child, current);
                pending.push_back(child);
                continue;
            }
            if (current != kRootEntry)
                ++counts.below[current];
            ++counts.files;
            if (parser.isDeleted(child))
                ++counts.deleted;
        }
    }
    for (auto it = met.rbegin(); it != met.rend(); ++it) {
        if (it->second != kRootEntry)
            counts.below[it->second] += counts.below[it->first];
    }
    return counts;
}

}  // namespace lazarine
