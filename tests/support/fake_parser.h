#pragma once
// An in-memory file system behind the parser interface, for the code that is written once
// over it (saving, search, recycle-bin names).

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/parser.h"

namespace lazarine::testing {

class FakeParser final : public FileSystemParser {
public:
    FakeParser() : FileSystemParser(ColumnStyle{true, false}) {}

    // Adds an entry under `parent` (kRootEntry for the top level); returns its id.
    EntryId add(EntryId parent, std::string name, bool folder, std::string bytes = {},
                bool deleted = false) {
        Entry e;
        e.name = std::move(name);
        e.parent = parent;
        e.size = bytes.size();
        e.attributes = "-A";
        e.flags = static_cast<uint8_t>((folder ? kEntryFolder : 0) | (deleted ? kEntryDeleted : 0));
        EntryId id = entries_.add(std::move(e));
        data.push_back(std::move(bytes));
        entries_.link(ChildOrder::Discovery);
        return id;
    }
    EntryId folder(EntryId parent, std::string name) { return add(parent, std::move(name), true); }
    EntryId file(EntryId parent, std::string name, std::string bytes = "x", bool deleted = false) {
        return add(parent, std::move(name), false, std::move(bytes), deleted);
    }
    // Changes an entry after the fact (its data, its parent), then links again.
    void setData(EntryId id, std::string bytes) {
        entries_.at(id).size = bytes.size();
        data.at(id) = std::move(bytes);
    }
    void setParent(EntryId id, EntryId parent) {
        entries_.at(id).parent = parent;
        entries_.link(ChildOrder::Discovery);
    }
    void setTimes(EntryId id, FileTimes times) { entries_.at(id).times = times; }

    bool scan(const ScanRequest&, Reporter&, JobControl&) override { return true; }
    bool SaveEntry(EntryId id, DataSink& sink) override {
        saved.push_back(id);
        if (failReads.count(id) != 0) {
            // Half the data arrives, then the volume stops answering.
            const std::string& bytes = data.at(id);
            sink.write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() / 2});
            return false;
        }
        const std::string& bytes = data.at(id);
        return sink.write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }

    std::vector<std::string> data;
    std::vector<EntryId> saved;
    std::set<EntryId> failReads;
};

// A fresh empty folder below the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole content of a file.
std::string readFile(const std::filesystem::path& path);

}  // namespace lazarine::testing
