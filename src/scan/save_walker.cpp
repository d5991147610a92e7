#include "scan/save_walker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/data_sink.h"
#include "core/digest.h"
#include "core/display_format.h"
#include "platform/output_folder.h"

namespace lazarine {

namespace {

// Linux allows 255 bytes per path component.
constexpr size_t kMaxComponentBytes = 255;

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Keeps the extension of a name that is too long for one path component.
std::string fitComponent(const std::string& name) {
    if (name.size() <= kMaxComponentBytes)
        return name;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot <= 16 && dot > 0) {
        std::string ext = name.substr(dot);
        return cutUtf8(name.substr(0, dot), kMaxComponentBytes - ext.size()) + ext;
    }
    return cutUtf8(name, kMaxComponentBytes);
}

// Two folders of one folder may carry the same name (a deleted folder and the live one
// that replaced it). Within one save the later ones get " (2)", " (3)" ..., so their
// contents stay apart; an existing folder from an earlier save is merged into. Files need
// no claims: each is created exclusively under a free name.
class NameClaims {
public:
    std::string claim(const std::string& name) {
        unsigned& uses = uses_[name];
        ++uses;
        if (uses == 1)
            return name;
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
        if (dot == std::string::npos || dot == 0)
            return fitComponent(name + suffix);
        return fitComponent(name.substr(0, dot) + suffix + name.substr(dot));
    }
    std::unordered_map<std::string, unsigned> uses_;
};

// The output file a parser's data goes to. Skipped ranges become holes. The SHA-256 of
// the file as written is taken on the way, holes as the zeros they read as.
class FileSink final : public DataSink {
public:
    // `hash`: take the SHA-256 of what is written (the recovery log records it).
    FileSink(platform::OutputFile& out, bool hash) : out_(out), hashing_(hash) {
        if (hash)
            digest_.emplace(Digest::Kind::Sha256);
    }
    bool write(std::span<const uint8_t> bytes) override {
        if (hashing_)
            digest_->update(bytes.data(), bytes.size());
        return out_.write(bytes.data(), bytes.size());
    }
    bool skip(uint64_t count) override {
        // Hashing a hole costs time in proportion to its size, though writing it costs
        // none: a file with more holes than kMaxHashedHoles (a sparse disk image of a
        // tebibyte) is logged without a hash rather than keeping the save for hours.
        holes_ += count;
        if (holes_ > kMaxHashedHoles)
            hashing_ = false;
        if (hashing_)
            digest_->updateZeros(count);
        return out_.skip(count);
    }
    // The hash of what was written; empty when it was not taken.
    std::string sha256() { return hashing_ ? digest_->finishHex() : std::string(); }

private:
    static constexpr uint64_t kMaxHashedHoles = uint64_t{1} << 30;
    platform::OutputFile& out_;
    std::optional<Digest> digest_;
    uint64_t holes_ = 0;
    bool hashing_ = true;
};

bool isNoSpace(const std::string& error) {
    return error == std::strerror(ENOSPC);
}

std::optional<platform::FileTime> fileTime(const std::optional<Timestamp>& t) {
    if (!t)
        return std::nullopt;
    return platform::FileTime{t->seconds, t->nanoseconds};
}

using Saved = SaveTotals::Outcome;

}  // namespace

Saved saveNewFile(platform::OutputFolder& folder, const std::string& name, const FileTimes* times,
                  const std::function<bool(DataSink&)>& copy, NewFile& made) {
    std::optional<platform::OutputFile> out =
        folder.createUnique(name, made.createdName, made.reason);
    if (!out)
        return Saved::Failed;
    FileSink sink(*out, made.hash);
    const bool copied = copy(sink);
    const bool dated = copied && (times == nullptr || out->setTimes(fileTime(times->accessed),
                                                                    fileTime(times->modified)));
    const bool closed = out->close();
    if (copied && dated && closed) {
        made.lost = sink.lostBytes();
        made.sha256 = sink.sha256();
        return made.lost == 0 ? Saved::Whole : Saved::Damaged;
    }
    made.reason =
        !out->error().empty() ? out->error() : "the data could not be read from the volume";
    folder.removeFile(made.createdName);
    return Saved::Failed;
}

namespace {

// Writes one file of the parser's as a new file of `folder` and dates it. A file saved
// with bytes that could not be read is kept and marked damaged on its entry; an entry the
// scan found damaged (its metadata could not be read) stays so.
Saved saveOne(FileSystemParser& parser, EntryId id, platform::OutputFolder& folder,
              const std::string& name, NewFile& made) {
    const FileTimes times = parser.times(id);
    const Saved saved = saveNewFile(
        folder, name, &times, [&](DataSink& sink) { return parser.SaveEntry(id, sink); }, made);
    if (saved == Saved::Failed || (saved == Saved::Whole && !parser.isDamaged(id)))
        return saved;
    parser.markDamaged(id, made.lost);
    return Saved::Damaged;
}

std::string lostLine(const std::filesystem::path& path, uint64_t lost) {
    if (lost == 0)
        return path.string() + ": where its data lies could not be read";
    return path.string() + ": " + std::to_string(lost) + (lost == 1 ? " byte" : " bytes") +
           " could not be read (saved as zeros)";
}

struct Walk {
    FileSystemParser& parser;
    Reporter& reporter;
    JobControl& control;
    SizeLabel* sizeLabel;
    std::unordered_set<EntryId> wanted;  // empty: everything
    bool filtered;
    uint64_t& counter;
    RecoveryLog* log;
    std::filesystem::path outputTop;  // the output folder, which the log's paths are relative to
    SaveTotals totals;

    // One folder being written: its name as asked for, where it shows, the open folder
    // (in a filtered save folders are made only when a wanted file goes into them), the
    // folder names given so far, and the next child to handle.
    struct Frame {
        EntryId folder;
        std::string name;
        std::filesystem::path shown;
        std::optional<platform::OutputFolder> dir;
        std::span<const EntryId> children;
        size_t next = 0;
        NameClaims folderNames;
    };
    std::vector<Frame> stack;

    // Depth first, with an explicit stack: the depth of a folder chain is the disk's to
    // decide. The linked tree has no cycles, and no folder is entered twice.
    void run(EntryId top, platform::OutputFolder topDir, const std::filesystem::path& shown) {
        stack.push_back(Frame{top, {}, shown, std::move(topDir), parser.children(top), 0, {}});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next >= frame.children.size()) {
                closeFolder();
                continue;
            }
            if (control.shouldStop()) {
                totals.stopped = true;
                return;
            }
            EntryId child = frame.children[frame.next++];
            reporter.setProgressPosition(static_cast<uint32_t>(counter));
            if (parser.isFolder(child)) {
                if (!parser.descendInto(child))
                    continue;
                std::string name = frame.folderNames.claim(safeFileName(parser.name(child)));
                std::filesystem::path shownSub = frame.shown / name;
                stack.push_back(Frame{child,
                                      std::move(name),
                                      std::move(shownSub),
                                      std::nullopt,
                                      parser.children(child),
                                      0,
                                      {}});
                if (!filtered)
                    openFolders();
            } else {
                file(child);
                if (totals.outputFull)
                    return;
            }
        }
    }

    // Leaves the innermost folder. Its times are set once its files are written, since
    // writing them changed the folder's own modification time.
    void closeFolder() {
        Frame& done = stack.back();
        if (stack.size() > 1 && done.dir && stack[stack.size() - 2].dir) {
            const FileTimes times = parser.times(done.folder);
            std::string used = done.shown.filename().string();
            if (times.accessed || times.modified)
                stack[stack.size() - 2].dir->setTimes(used, fileTime(times.accessed),
                                                      fileTime(times.modified));
        }
        stack.pop_back();
    }

    // Opens (creating where needed) every folder of the stack that is not open yet.
    // False, with the reason, when one cannot be made.
    bool openFolders(std::string* why = nullptr) {
        for (size_t i = 1; i < stack.size(); ++i) {
            if (stack[i].dir)
                continue;
            if (!stack[i - 1].dir)
                return false;
            std::string used;
            std::string error;
            stack[i].dir = stack[i - 1].dir->subfolder(stack[i].name, used, error);
            if (!stack[i].dir) {
                if (why != nullptr)
                    *why = error;
                return false;
            }
            stack[i].shown = stack[i - 1].shown / used;
        }
        return true;
    }

    void file(EntryId id) {
        if (filtered && wanted.find(id) == wanted.end())
            return;
        ++counter;
        const std::string name = safeFileName(parser.name(id));
        std::filesystem::path shown = stack.back().shown / name;
        reporter.setStatus("saving File  " + shown.string());
        if (sizeLabel != nullptr) {
            long kb = static_cast<long>(parser.sizeBytes(id) / 1024);
            sizeLabel->setSizeText(printfText("File size: %ld", kb) + " kb");
        }
        if (!parser.skipSave(id)) {
            NewFile made{.createdName = name, .reason = "the folder could not be created"};
            const Saved saved = openFolders(&made.reason)
                                    ? saveOne(parser, id, *stack.back().dir, name, made)
                                    : Saved::Failed;
            const std::filesystem::path written = stack.back().shown / made.createdName;
            totals.count(saved, written, made.reason, made.lost);
            if (saved != Saved::Failed && log != nullptr)
                log->fileSaved(parser, id, written.lexically_relative(outputTop), made.sha256,
                               made.lost);
        }
        if (sizeLabel != nullptr)
            sizeLabel->setSizeText("");
    }
};

// Opens the log of the output folder; a save goes on without one.
void openLog(RecoveryLog& log, const std::filesystem::path& outputFolder) {
    std::string error;
    std::optional<platform::OutputFolder> top = platform::OutputFolder::open(outputFolder, error);
    if (top)
        log.open(*top);
}

// The bytes a save will write: the sum of the files' sizes.
uint64_t bytesToWrite(const FileSystemParser& parser, EntryId folder,
                      const std::vector<EntryId>* only) {
    uint64_t total = 0;
    auto add = [&](EntryId id) {
        if (!parser.skipSave(id))
            total += parser.sizeBytes(id);
    };
    if (only != nullptr) {
        for (EntryId id : *only)
            add(id);
        return total;
    }
    std::vector<EntryId> pending{folder};
    while (!pending.empty()) {
        EntryId current = pending.back();
        pending.pop_back();
        for (EntryId child : parser.children(current)) {
            if (!parser.isFolder(child))
                add(child);
            else if (parser.descendInto(child))
                pending.push_back(child);
        }
    }
    return total;
}

}  // namespace

std::string safeFileName(std::string_view name) {
    std::string out(trimmed(name));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // '/' separates folders on Linux; '\' is kept out because Windows-made names and
        // paths use it as a separator and the user may copy the files back there. Control
        // characters would reach terminals and scripts that list the output.
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    if (trimmed(out).empty())
        return "_";
    if (out == ".")
        return "_.";
    if (out == "..")
        return "_..";
    return fitComponent(out);
}

SaveTotals saveFolder(FileSystemParser& parser, EntryId folder,
                      const std::filesystem::path& destination, uint64_t& counter,
                      Reporter& reporter, JobControl& control, SizeLabel* sizeLabel,
                      const std::vector<EntryId>* only, RecoveryLog* log) {
    Walk walk{parser,  reporter, control,     sizeLabel, {}, only != nullptr,
              counter, log,      destination, {},        {}};
    if (only != nullptr)
        walk.wanted.insert(only->begin(), only->end());
    if (destination.empty())
        return walk.totals;
    std::string error;
    std::optional<platform::OutputFolder> top = platform::OutputFolder::open(destination, error);
    if (!top) {
        walk.totals.failures.push_back(destination.string() + ": " + error);
        walk.totals.failed = only != nullptr ? only->size() : countFilesBelow(parser, folder);
        return walk.totals;
    }
    walk.run(folder, std::move(*top), destination);
    if (walk.totals.outputFull)
        reporter.message(kOutputFullText);
    return walk.totals;
}

void SaveTotals::count(Outcome outcome, const std::filesystem::path& path,
                       const std::string& reason, uint64_t lost) {
    switch (outcome) {
        case Outcome::Whole:
            ++saved;
            break;
        case Outcome::Damaged:
            ++damaged;
            unreadableBytes += lost;
            damages.push_back(lostLine(path, lost));
            break;
        case Outcome::Failed:
            ++failed;
            failures.push_back(path.string() + ": " + reason);
            if (isNoSpace(reason))
                outputFull = true;
            break;
    }
}

std::vector<EntryId> namesMissingFirstLetter(const FileSystemParser& parser, EntryId folder,
                                             const std::vector<EntryId>* only) {
    std::vector<EntryId> found;
    std::vector<bool> seen(parser.entries().size(), false);
    auto note = [&](EntryId id) {
        if (id >= seen.size() || seen[id])
            return false;
        seen[id] = true;
        if (parser.lostFirstLetter(id))
            found.push_back(id);
        return true;
    };
    if (only != nullptr) {
        // Each file and its folders up to `folder`; a folder met before ends the climb.
        for (EntryId file : *only) {
            for (EntryId at = file; at != folder && at != kRootEntry && parser.isValid(at);
                 at = parser.parentOf(at)) {
                if (!note(at))
                    break;
            }
        }
    } else {
        std::vector<EntryId> pending{folder};
        while (!pending.empty()) {
            const EntryId current = pending.back();
            pending.pop_back();
            for (EntryId child : parser.children(current)) {
                if (note(child) && parser.isFolder(child) && parser.descendInto(child))
                    pending.push_back(child);
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

SaveTotals saveSelectedFolder(FileSystemParser& parser, EntryId folder,
                              const std::filesystem::path& outputFolder, Reporter& reporter,
                              JobControl& control, SizeLabel* sizeLabel,
                              const std::vector<EntryId>* only, const RecoverySource* source) {
    if (outputFolder.empty()) {
        reporter.message(kSelectOutputFolderText);
        return {};
    }
    if (!isFolderEntry(parser, folder))
        return {};
    uint64_t count = only != nullptr ? only->size() : countFilesBelow(parser, folder);
    const uint64_t bytes = bytesToWrite(parser, folder, only);
    if (!enoughSpace(outputFolder, bytes, reporter))
        return {};
    reporter.setProgressRange(0, static_cast<uint32_t>(count));
    // The count, then on a line of its own how much the files take.
    if (!reporter.ask(printfText("number of files found inside this folder = %lld .do u want "
                                 "to continue dumping these files..?",
                                 static_cast<long long>(count)) +
                      "\n" + saveSizeLine(bytes)))
        return {};
    uint64_t counter = 0;
    RecoveryLog log;
    openLog(log, outputFolder);
    SaveTotals totals =
        saveFolder(parser, folder, outputFolder, counter, reporter, control, sizeLabel, only, &log);
    // Files a full output disk kept from being tried count as failed too.
    if (totals.outputFull && counter < count)
        totals.failed += count - counter;
    log.finish(totals, source);
    reporter.setProgressPosition(static_cast<uint32_t>(count));
    if (totals.failed == 0 && totals.damaged == 0) {
        reporter.message(kWorkDoneText);
    } else {
        reporter.warning(std::string(kWorkDoneText) + "\n" + saveCounts(totals),
                         saveDetails(totals));
    }
    return totals;
}

SaveTotals saveSingleFile(FileSystemParser& parser, EntryId file,
                          const std::filesystem::path& outputFolder, Reporter& reporter,
                          const RecoverySource* source) {
    SaveTotals totals;
    if (outputFolder.empty()) {
        reporter.message(kSelectOutputFolderText);
        return totals;
    }
    if (!parser.isValid(file) || parser.isFolder(file))
        return totals;
    if (!enoughSpace(outputFolder, parser.sizeBytes(file), reporter))
        return totals;
    std::string name = safeFileName(parser.name(file));
    NewFile made{.createdName = name};
    std::optional<platform::OutputFolder> folder =
        platform::OutputFolder::open(outputFolder, made.reason);
    RecoveryLog log;
    if (folder)
        log.open(*folder);
    const Saved saved = folder ? saveOne(parser, file, *folder, name, made) : Saved::Failed;
    totals.count(saved, outputFolder / made.createdName, made.reason, made.lost);
    if (saved != Saved::Failed)
        log.fileSaved(parser, file, made.createdName, made.sha256, made.lost);
    log.finish(totals, source);
    if (saved != Saved::Whole)
        reporter.warning(saveCounts(totals), saveDetails(totals));
    return totals;
}

bool enoughSpace(const std::filesystem::path& outputFolder, uint64_t bytes, Reporter& reporter) {
    std::string error;
    std::optional<platform::OutputFolder> folder =
        platform::OutputFolder::open(outputFolder, error);
    std::optional<uint64_t> free = folder ? folder->freeBytes() : std::nullopt;
    if (!free || *free >= bytes)
        return true;
    // Sparse files claim more than they write, so the user may go on.
    return reporter.ask("The output folder has " + sizeText(*free) +
                        " free, but the files to save take " + sizeText(bytes) + ". Save anyway?");
}

std::string saveSizeLine(uint64_t bytes) {
    return "Total size: " + sizeText(bytes);
}

std::string saveCounts(const SaveTotals& totals) {
    std::string text =
        printfText("saved %llu files, ", static_cast<unsigned long long>(totals.saved));
    if (totals.damaged > 0) {
        text += printfText("%llu saved with unreadable parts, ",
                           static_cast<unsigned long long>(totals.damaged));
    }
    return text + printfText("%llu failed", static_cast<unsigned long long>(totals.failed));
}

std::string saveDetails(const SaveTotals& totals) {
    std::string text;
    for (const std::string& line : totals.failures)
        text += (text.empty() ? "" : "\n") + line;
    for (const std::string& line : totals.damages)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string saveSummary(const SaveTotals& totals) {
    std::string details = saveDetails(totals);
    return details.empty() ? saveCounts(totals) : saveCounts(totals) + "\n" + details;
}

}  // namespace lazarine
