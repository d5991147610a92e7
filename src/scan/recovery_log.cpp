/*
 * Writes the recovery log as one JSON object per line, built by hand in a string by small helpers
 * that add a key with its comma, then a string, number, boolean, optional time or string array. A
 * RecoveryLog is opened on an output folder, gets one fileSaved call per file written, and gets
 * one finish call that writes the summary and closes the file. Every write goes through writeLine,
 * and after a failed write or after finish the file is gone, so later calls return at once.
 */
#include "scan/recovery_log.h"

#include <ctime>

#include "core/safe_text.h"
#include "disk/reader.h"
#include "scan/save_walker.h"
#include "scan/scan_job.h"

namespace lazarine {

namespace {

void appendKey(std::string& out, const char* key) {
    // Each line and each nested object opens with "{" before its first key, so the string is never
    // empty here; the first key after a brace gets no comma and every later key gets one.
    if (out.back() != '{')
        out += ',';
    appendJsonString(out, key);
    out += ':';
}

void appendField(std::string& out, const char* key, std::string_view text) {
    appendKey(out, key);
    appendJsonString(out, text);
}

void appendField(std::string& out, const char* key, uint64_t value) {
    appendKey(out, key);
    out += std::to_string(value);
}

void appendField(std::string& out, const char* key, bool value) {
    appendKey(out, key);
    out += value ? "true" : "false";
}

void appendTime(std::string& out, const char* key, const std::optional<Timestamp>& t) {
    // A missing time leaves the key out of the line altogether instead of writing an empty value.
    if (t)
        appendField(out, key, isoTime(t));
}

void appendList(std::string& out, const char* key, const std::vector<std::string>& items) {
    appendKey(out, key);
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonString(out, items[i]);
    }
    out += ']';
}

// A file inside a deleted folder was deleted with it.
bool deletedWithAncestors(const FileSystemParser& parser, EntryId id) {
    // The entry itself is tested first, then each parent, stopping before the root entry or at the
    // first entry the parser does not accept; the root is never tested.
    for (EntryId at = id; at != kRootEntry && parser.isValid(at); at = parser.parentOf(at)) {
        if (parser.isDeleted(at))
            return true;
    }
    return false;
}

}  // namespace

RecoverySource describeSource(const FileReadSeek& reader) {
    const ImageFacts& facts = reader.imageFacts();
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing. On failure the path is logged
    // as the reader holds it; otherwise it is made absolute and normalised, so "disk/../image.dd"
    // opened from "/work" becomes "/work/image.dd".
    std::filesystem::path path = std::filesystem::absolute(reader.path(), ec);
    return RecoverySource{ec ? reader.path() : path.lexically_normal().string(), reader.sizeBytes(),
                          facts.format, facts.hashes};
}

bool RecoveryLog::open(platform::OutputFolder& folder) {
    // appendFile fills error_ when it fails, and an empty file_ makes every later call a no-op.
    file_ = folder.appendFile(kRecoveryLogName, error_);
    return file_.has_value();
}

void RecoveryLog::writeLine(std::string line) {
    if (!file_)
        return;
    line += '\n';
    // A log that cannot be written (a full disk) is dropped; the files come first.
    if (!file_->write(line.data(), line.size())) {
        // The error is kept for error() and the file is dropped, so every later line, the summary
        // included, is skipped instead of failing again.
        error_ = file_->error();
        file_.reset();
    }
}

void RecoveryLog::fileSaved(const FileSystemParser& parser, EntryId id,
                            const std::filesystem::path& output, const std::string& sha256,
                            uint64_t unreadableBytes) {
    if (!file_)
        return;
    const FileTimes times = parser.times(id);
    std::string line = "{";
    appendField(line, "output", output.string());
    appendField(line, "source", entryPath(parser, id));
    appendField(line, "size", parser.sizeBytes(id));
    // An empty hash is what the file writer returns once it stopped hashing because of too many
    // holes, so the line states why the hash is absent.
    if (!sha256.empty())
        appendField(line, "sha256", sha256);
    else
        appendField(line, "sha256_skipped", std::string_view("more than 1 GiB of holes"));
    // The times set on the saved file; a creation time is kept by the volume only.
    appendTime(line, "accessed", times.accessed);
    appendTime(line, "modified", times.modified);
    appendTime(line, "created", times.created);
    appendField(line, "deleted", deletedWithAncestors(parser, id));
    // Damaged means bytes went unreadable in this save or the parser had already marked the entry;
    // the byte count follows only in the first case.
    appendField(line, "damaged", unreadableBytes > 0 || parser.isDamaged(id));
    if (unreadableBytes > 0)
        appendField(line, "unreadable_bytes", unreadableBytes);
    if (parser.clustersGuessed(id))
        appendField(line, "guessed_clusters", true);
    line += '}';
    writeLine(std::move(line));
}

void RecoveryLog::finish(const SaveTotals& totals, const RecoverySource* source) {
    if (!file_)
        return;
    std::string line = "{";
    // The summary is one object under the key "summary"; the brace written next opens it, and its
    // first field gets no comma.
    appendKey(line, "summary");
    line += '{';
    appendField(line, "saved", totals.saved);
    appendField(line, "damaged", totals.damaged);
    appendField(line, "failed", totals.failed);
    appendField(line, "stopped", totals.stopped);
    appendList(line, "failures", totals.failures);
    // The current wall clock in whole seconds, with the nanoseconds set to zero.
    appendField(line, "finished", isoTime(Timestamp{static_cast<int64_t>(std::time(nullptr)), 0}));
    if (source != nullptr) {
        appendKey(line, "source");
        line += '{';
        appendField(line, "path", source->path);
        appendField(line, "size", source->sizeBytes);
        appendField(line, "format", source->format);
        // Recorded hashes form an object keyed by each hash's name, written only when the source
        // has any.
        if (!source->hashes.empty()) {
            appendKey(line, "recorded_hashes");
            line += '{';
            for (const auto& [name, value] : source->hashes)
                appendField(line, name.c_str(), value);
            line += '}';
        }
        line += '}';
    }
    // Closes the summary object, then the line's own object; the source object was already closed
    // inside the summary.
    line += "}}";
    writeLine(std::move(line));
    // Emptying file_ after the close makes a second finish, or any later fileSaved, write nothing.
    file_->close();
    file_.reset();
}

}  // namespace lazarine
