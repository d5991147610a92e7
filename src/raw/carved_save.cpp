#include "raw/carved_save.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/display_format.h"

namespace lazarine::raw {

namespace {

constexpr size_t kCopyBlock = size_t{4} << 20;

class FileSink final : public DataSink {
public:
    explicit FileSink(platform::OutputFile& file) : file_(file) {}
    bool write(std::span<const uint8_t> bytes) override { return file_.write(bytes.data(), bytes.size()); }
    bool skip(uint64_t count) override { return file_.skip(count); }

private:
    platform::OutputFile& file_;
};

}  // namespace

bool copyCarvedItem(readWriteInterface& reader, uint64_t rangeStart, const CarvedItem& item,
                    DataSink& sink) {
    if (item.start < 0 || item.size < 0) return false;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, static_cast<uint64_t>(item.size))));
    uint64_t at = rangeStart + static_cast<uint64_t>(item.start);
    uint64_t left = static_cast<uint64_t>(item.size);
    while (left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (reader.ReadAbsolute(at, buffer.data(), n) != n) return false;
        if (!sink.write({buffer.data(), n})) return false;
        at += n;
        left -= n;
    }
    return true;
}

std::string carvedFileName(const CarveFind& find, const std::string& extension) {
    std::string name = std::to_string(find.item.start);
    if (!extension.empty()) name += "." + extension;
    return safeFileName(name);
}

std::string savedCarvedName(readWriteInterface& reader, uint64_t rangeStart, const CarveFind& find,
                            const std::string& extension, CarveNaming naming) {
    if (naming == CarveNaming::Metadata && find.item.start >= 0 && find.item.size > 0) {
        std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(find.item.size), kMetadataHeadBytes)));
        const size_t got = reader.ReadAbsolute(rangeStart + static_cast<uint64_t>(find.item.start), head.data(), head.size());
        const std::string name = metadataName({head.data(), got}, extension);
        if (!name.empty()) return safeFileName(extension.empty() ? name : name + "." + extension);
    }
    return carvedFileName(find, extension);
}

SaveTotals saveCarvedFinds(const myJpg& engine, readWriteInterface& reader, uint64_t rangeStart,
                           platform::OutputFolder& top, const std::vector<size_t>& chosen,
                           Reporter& reporter, JobControl& control, CarveNaming naming) {
    return saveCarvedSelections({CarveSelection{&engine, rangeStart, chosen}}, reader, top, reporter, control,
                                naming);
}

SaveTotals saveCarvedSelections(const std::vector<CarveSelection>& selections, readWriteInterface& reader,
                                platform::OutputFolder& top, Reporter& reporter, JobControl& control,
                                CarveNaming naming) {
    SaveTotals totals;
    struct Job {
        const CarveSelection* selection;
        size_t index;
    };
    std::vector<Job> order;
    for (const CarveSelection& s : selections) {
        if (s.engine == nullptr) continue;
        if (s.chosen.empty()) {
            for (size_t i = 0; i < s.engine->finds().size(); ++i) order.push_back({&s, i});
        } else {
            for (size_t i : s.chosen) order.push_back({&s, i});
        }
    }
    // Sub-folders by category text, shared by every scan's finds of that category.
    std::map<std::string, std::optional<platform::OutputFolder>> folders;
    std::map<std::string, std::string> folderNames;
    reporter.setProgressRange(0, static_cast<uint32_t>(std::min<size_t>(order.size(), UINT32_MAX)));
    StatusThrottle throttle;
    uint32_t done = 0;
    for (const Job& job : order) {
        if (control.shouldStop()) {
            totals.stopped = true;
            break;
        }
        const myJpg& engine = *job.selection->engine;
        if (job.index >= engine.finds().size()) continue;
        const CarveFind& find = engine.finds()[job.index];
        const std::string& category = engine.categories()[find.category].text;
        platform::OutputFolder* folder = &top;
        std::string error;
        if (!category.empty()) {
            auto& slot = folders[category];
            if (!slot) {
                std::string used;
                slot = top.subfolder(safeFileName(category), used, error);
                folderNames[category] = used;
            }
            if (!slot) {
                totals.failed++;
                totals.failures.push_back(category + ": " + error);
                continue;
            }
            folder = &*slot;
        }
        std::string ext = !find.extension.empty() ? find.extension
                                                  : extensionText(engine.records()[find.signature]);
        std::string created;
        const std::string name = savedCarvedName(reader, job.selection->rangeStart, find, ext, naming);
        std::optional<platform::OutputFile> file = folder->createUnique(name, created, error);
        std::string shown = category.empty() ? created : folderNames[category] + "/" + created;
        if (throttle.due()) reporter.setStatus("saving File  " + shown);
        if (!file) {
            totals.failed++;
            totals.failures.push_back(name + ": " + error);
            continue;
        }
        FileSink sink(*file);
        bool ok = copyCarvedItem(reader, job.selection->rangeStart, find.item, sink);
        std::string why = ok ? std::string() : file->error().empty() ? "the disk could not be read there" : file->error();
        if (!file->close() && ok) {
            ok = false;
            why = file->error();
        }
        if (ok) {
            totals.saved++;
        } else {
            folder->removeFile(created);
            totals.failed++;
            totals.failures.push_back(shown + ": " + why);
        }
        reporter.setProgressPosition(++done);
    }
    return totals;
}

}  // namespace lazarine::raw
