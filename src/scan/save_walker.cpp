#include "scan/save_walker.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "platform/output_file.h"
#include "core/data_sink.h"
#include "core/display_format.h"

namespace lazarine {

namespace {

// Linux allows 255 bytes per path component.
constexpr size_t kMaxComponentBytes = 255;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Keeps the extension of a name that is too long for one path component.
std::string fitComponent(const std::string& name) {
    if (name.size() <= kMaxComponentBytes) return name;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot <= 16 && dot > 0) {
        std::string ext = name.substr(dot);
        return cutUtf8(name.substr(0, dot), kMaxComponentBytes - ext.size()) + ext;
    }
    return cutUtf8(name, kMaxComponentBytes);
}

// Two entries of one folder may carry the same name (a deleted file and the live file
// that replaced it). Within one save the later ones get " (2)", " (3)" ... before the
// extension, so no recovered file overwrites another.
class NameClaims {
public:
    std::string claim(const std::string& name) {
        unsigned& uses = uses_[name];
        ++uses;
        if (uses == 1) return name;
        for (;;) {
            std::string candidate = withSuffix(name, uses);
            if (uses_.find(candidate) == uses_.end()) {
                uses_[candidate] = 1;
                return candidate;
            }
            ++uses;
        }
    }

private:
    static std::string withSuffix(const std::string& name, unsigned n) {
        std::string suffix = " (" + std::to_string(n) + ")";
        size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) return fitComponent(name + suffix);
        return fitComponent(name.substr(0, dot) + suffix + name.substr(dot));
    }
    std::unordered_map<std::string, unsigned> uses_;
};

// The output file a parser's data goes to. Skipped ranges become holes.
class FileSink final : public DataSink {
public:
    explicit FileSink(platform::OutputFile& out) : out_(out) {}
    bool write(std::span<const uint8_t> bytes) override {
        return out_.write(bytes.data(), bytes.size());
    }
    bool skip(uint64_t count) override { return out_.skip(count); }

private:
    platform::OutputFile& out_;
};

bool saveOne(FileSystemParser& parser, EntryId id, const std::filesystem::path& path,
             std::string& reason);

bool isNoSpace(const std::string& error) { return error == std::strerror(ENOSPC); }

struct Walk {
    FileSystemParser& parser;
    Reporter& reporter;
    JobControl& control;
    SizeLabel* sizeLabel;
    std::unordered_set<EntryId> wanted;  // empty: everything
    bool filtered;
    uint64_t& counter;
    SaveTotals totals;

    // One folder being written: where it goes, whether that folder exists yet (in a
    // filtered save folders are made only when a wanted file goes into them), the names
    // given so far, and the next child to handle.
    struct Frame {
        EntryId folder;
        std::filesystem::path destination;
        bool created;
        std::span<const EntryId> children;
        size_t next = 0;
        NameClaims names;
    };

    // Depth first, with an explicit stack: the depth of a folder chain is the disk's to
    // decide. The linked tree has no cycles, and no folder is entered twice.
    void run(EntryId top, const std::filesystem::path& destination, bool created) {
        std::vector<Frame> stack;
        stack.push_back(Frame{top, destination, created, parser.children(top)});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next >= frame.children.size()) {
                stack.pop_back();
                continue;
            }
            if (control.shouldStop()) {
                totals.stopped = true;
                return;
            }
            EntryId child = frame.children[frame.next++];
            reporter.setProgressPosition(static_cast<uint32_t>(counter));
            if (parser.isFolder(child)) {
                if (!parser.descendInto(child)) continue;
                std::filesystem::path sub =
                    frame.destination / frame.names.claim(safeFileName(parser.name(child)));
                bool made = !filtered && platform::makeFolder(sub);
                stack.push_back(Frame{child, sub, made, parser.children(child)});
            } else {
                file(child, frame);
                if (totals.outputFull) return;
            }
        }
    }

    void file(EntryId id, Frame& frame) {
        if (filtered && wanted.find(id) == wanted.end()) return;
        ++counter;
        std::filesystem::path full = frame.destination / frame.names.claim(safeFileName(parser.name(id)));
        reporter.setStatus("saving File  " + full.string());
        if (sizeLabel != nullptr) {
            long kb = static_cast<long>(parser.sizeBytes(id) / 1024);
            sizeLabel->setSizeText(printfText("File size: %ld", kb) + " kb");
        }
        if (!parser.skipSave(id)) {
            if (!frame.created) {
                std::filesystem::create_directories(frame.destination, ignored);
                frame.created = true;
            }
            std::string reason;
            if (saveOne(parser, id, full, reason)) {
                ++totals.saved;
            } else {
                ++totals.failed;
                totals.failures.push_back(full.string() + ": " + reason);
                if (isNoSpace(reason)) totals.outputFull = true;
            }
        }
        if (sizeLabel != nullptr) sizeLabel->setSizeText("");
    }

    std::error_code ignored;
};

bool saveOne(FileSystemParser& parser, EntryId id, const std::filesystem::path& path,
             std::string& reason) {
    platform::OutputFile out;
    if (!out.create(path)) {
        reason = out.error();
        return false;
    }
    FileSink sink(out);
    bool copied = parser.SaveEntry(id, sink);
    bool closed = out.close();
    if (!copied || !closed) {
        // Nothing that looks like a finished recovery is left behind.
        reason = !out.error().empty() ? out.error() : "the data could not be read from the volume";
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    const FileTimes times = parser.times(id);
    auto toFileTime = [](const std::optional<Timestamp>& t) -> std::optional<platform::FileTime> {
        if (!t) return std::nullopt;
        return platform::FileTime{t->seconds, t->nanoseconds};
    };
    platform::setFileTimes(path, toFileTime(times.accessed), toFileTime(times.modified));
    return true;
}

}  // namespace

std::string safeFileName(std::string_view name) {
    std::string out(trimmed(name));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // '/' separates folders on Linux; '\' is kept out because Windows-made names and
        // paths use it as a separator and the user may copy the files back there. Control
        // characters would reach terminals and scripts that list the output.
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    if (trimmed(out).empty()) return "_";
    if (out == ".") return "_.";
    if (out == "..") return "_..";
    return fitComponent(out);
}

SaveTotals saveFolder(FileSystemParser& parser, EntryId folder,
                      const std::filesystem::path& destination, uint64_t& counter,
                      Reporter& reporter, JobControl& control, SizeLabel* sizeLabel,
                      const std::vector<EntryId>* only) {
    Walk walk{parser, reporter, control, sizeLabel, {}, only != nullptr, counter, {}, {}};
    if (only != nullptr) walk.wanted.insert(only->begin(), only->end());
    if (destination.empty()) return walk.totals;
    bool exists = platform::makeFolder(destination);
    walk.run(folder, destination, exists);
    if (walk.totals.outputFull) reporter.message(kOutputFullText);
    return walk.totals;
}

SaveTotals saveSelectedFolder(FileSystemParser& parser, EntryId folder,
                              const std::filesystem::path& outputFolder, Reporter& reporter,
                              JobControl& control, SizeLabel* sizeLabel,
                              const std::vector<EntryId>* only) {
    if (outputFolder.empty()) {
        reporter.message(kSelectOutputFolderText);
        return {};
    }
    if (!isFolderEntry(parser, folder)) return {};
    uint64_t count = only != nullptr ? only->size() : countFilesBelow(parser, folder);
    reporter.setProgressRange(0, static_cast<uint32_t>(count));
    if (!reporter.ask(printfText("number of files found inside this folder = %lld .do u want "
                                 "to continue dumping these files..?",
                                 static_cast<long long>(count))))
        return {};
    uint64_t counter = 0;
    SaveTotals totals =
        saveFolder(parser, folder, outputFolder, counter, reporter, control, sizeLabel, only);
    reporter.setProgressPosition(static_cast<uint32_t>(count));
    reporter.message(totals.failed == 0 ? std::string(kWorkDoneText)
                                        : std::string(kWorkDoneText) + "\n" + saveSummary(totals));
    return totals;
}

SaveTotals saveSingleFile(FileSystemParser& parser, EntryId file,
                          const std::filesystem::path& outputFolder, Reporter& reporter) {
    SaveTotals totals;
    if (outputFolder.empty()) {
        reporter.message(kSelectOutputFolderText);
        return totals;
    }
    if (!parser.isValid(file) || parser.isFolder(file)) return totals;
    platform::makeFolder(outputFolder);
    std::filesystem::path path = outputFolder / safeFileName(parser.name(file));
    std::string reason;
    if (saveOne(parser, file, path, reason)) {
        ++totals.saved;
    } else {
        ++totals.failed;
        totals.failures.push_back(path.string() + ": " + reason);
        reporter.message(saveSummary(totals));
    }
    return totals;
}

std::string saveSummary(const SaveTotals& totals) {
    std::string text = printfText("saved %llu files, %llu failed",
                                  static_cast<unsigned long long>(totals.saved),
                                  static_cast<unsigned long long>(totals.failed));
    for (const std::string& line : totals.failures) text += "\n" + line;
    return text;
}

}  // namespace lazarine
