#include "cli/tree_listing.h"

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "core/safe_text.h"
#include "scan/scan_job.h"

namespace lazarine::cli {

namespace {

// Collects the text of a few hundred entries before handing it to stdio, so the listing
// costs one write call per chunk rather than formatted output calls per field.
class ChunkedOutput {
public:
    explicit ChunkedOutput(std::FILE* out) : out_(out) { text_.reserve(kChunk + 4096); }
    std::string& text() { return text_; }
    void entryDone() {
        if (text_.size() >= kChunk)
            flush();
    }
    // Writes what is collected; false once any write failed.
    bool finish() {
        flush();
        return std::fflush(out_) == 0 && std::ferror(out_) == 0;
    }

private:
    static constexpr size_t kChunk = 64 * 1024;
    void flush() {
        if (!text_.empty())
            std::fwrite(text_.data(), 1, text_.size(), out_);
        text_.clear();
    }
    std::FILE* out_;
    std::string text_;
};

// One entry as the walk hands it over; `path` is "ROOT/dir/name" and `depth` 0 for the
// top level.
struct WalkedEntry {
    EntryId id;
    const std::string& name;
    const std::string& path;
    int depth;
};

// Depth-first over the tree in the parser's order, each entry before its children. The
// walk keeps its own stack, as a damaged volume can chain folders as deep as it has
// records (the linked tree itself has no cycles). One
// path buffer is cut back and extended as the walk moves, so a deep chain costs memory
// in proportion to its path, not to the sum of its paths.
template <typename Visit>
void walkTree(FileSystemParser& parser, bool recursive, const Visit& visit) {
    struct Frame {
        std::span<const EntryId> children;
        size_t next = 0;
        size_t pathLength = 0;  // of the folder's own path in `path`
        int depth = 0;
    };
    std::string path = kRootItemText;
    std::vector<Frame> stack;
    stack.push_back(Frame{entryChildren(parser, kRootEntry), 0, path.size(), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        const EntryId id = top.children[top.next++];
        const int depth = top.depth;
        const std::string& name = parser.name(id);
        path.resize(top.pathLength);
        path += '/';
        path += name;
        visit(WalkedEntry{id, name, path, depth});
        if (recursive && parser.isFolder(id) && parser.descendInto(id)) {
            // `top` is not used past this point: the push may move the frames.
            stack.push_back(Frame{entryChildren(parser, id), 0, path.size(), depth + 1});
        }
    }
}

// "  [deleted] [damaged] [guessed] name/  | created | accessed | modified | size | attributes",
// indented two spaces per level.
void appendTextLine(std::string& out, FileSystemParser& parser, const WalkedEntry& e) {
    const bool folder = parser.isFolder(e.id);
    const EntryColumns c = parser.columns(e.id);
    out.append(2 * (static_cast<size_t>(e.depth) + 1), ' ');
    if (parser.isDeleted(e.id))
        out += "[deleted] ";
    if (parser.isDamaged(e.id))
        out += "[damaged] ";
    if (parser.clustersGuessed(e.id))
        out += "[guessed] ";
    out += terminalText(e.name);
    if (folder)
        out += '/';
    out += "  | ";
    out += c.created;
    out += " | ";
    out += c.accessed;
    out += " | ";
    out += c.modified;
    out += " | ";
    if (!folder)
        out += parser.sizeText(e.id);
    out += " | ";
    out += c.attributes;
    out += '\n';
}

// One entry as a JSON object, keys in name order. `pretty` lays it out as an element of a
// top-level array indented by two spaces; otherwise it is one compact line.
void appendJsonEntry(std::string& out, FileSystemParser& parser, const WalkedEntry& e,
                     bool pretty) {
    const bool folder = parser.isFolder(e.id);
    const FileTimes times = parser.times(e.id);
    const char* open = pretty ? "  {\n    " : "{";
    const char* separator = pretty ? ",\n    " : ",";
    const char* colon = pretty ? ": " : ":";
    auto key = [&](const char* name, bool first = false) {
        if (!first)
            out += separator;
        out += '"';
        out += name;
        out += '"';
        out += colon;
    };
    out += open;
    key("accessed", true);
    appendJsonString(out, isoTime(times.accessed));
    key("attributes");
    appendJsonString(out, parser.columns(e.id).attributes);
    key("created");
    appendJsonString(out, isoTime(times.created));
    key("damaged");
    out += parser.isDamaged(e.id) ? "true" : "false";
    key("deleted");
    out += parser.isDeleted(e.id) ? "true" : "false";
    key("folder");
    out += folder ? "true" : "false";
    key("guessed_clusters");
    out += parser.clustersGuessed(e.id) ? "true" : "false";
    key("modified");
    appendJsonString(out, isoTime(times.modified));
    key("path");
    appendJsonString(out, e.path);
    key("size");
    out += std::to_string(folder ? 0 : parser.sizeBytes(e.id));
    key("unreadable_bytes");
    out += std::to_string(parser.unreadableBytes(e.id));
    out += pretty ? "\n  }" : "}\n";
}

// A name for a "|"-separated line: the separator and control characters become "?", and
// bytes that are not UTF-8 are shown as terminalText shows them.
std::string bodyfileText(std::string_view text) {
    std::string safe = terminalText(text);
    for (char& c : safe) {
        if (c == '|' || static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    return safe;
}

std::string epochSeconds(const std::optional<Timestamp>& t) {
    return t ? std::to_string(t->seconds) : "0";
}

// `text` as XML character data: markup characters escaped, characters XML 1.0 cannot hold
// (controls, U+FFFE and U+FFFF, bytes that are not UTF-8) replaced by U+FFFD.
void appendXmlText(std::string& out, std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const uint8_t c = static_cast<uint8_t>(text[at]);
        size_t length = utf8SequenceLength(text, at);
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters either.
        const bool nonCharacter = length == 3 && c == 0xEF &&
                                  static_cast<uint8_t>(text[at + 1]) == 0xBF &&
                                  static_cast<uint8_t>(text[at + 2]) >= 0xBE;
        if (length == 0 || nonCharacter || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += "\xEF\xBF\xBD";
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.append(text.substr(at, length));
        }
        at += length;
    }
}

void appendXmlElement(std::string& out, const char* indent, const char* tag,
                      std::string_view text) {
    out += indent;
    out += '<';
    out += tag;
    out += '>';
    appendXmlText(out, text);
    out += "</";
    out += tag;
    out += ">\n";
}

}  // namespace

bool printBodyfile(FileSystemParser& parser, std::FILE* out) {
    ChunkedOutput output(out);
    std::string& text = output.text();
    walkTree(parser, true, [&](const WalkedEntry& e) {
        const bool folder = parser.isFolder(e.id);
        const FileTimes times = parser.times(e.id);
        // The path below the volume's top level, as "/dir/name".
        text += "0|";
        text +=
            bodyfileText(std::string_view(e.path).substr(std::string_view(kRootItemText).size()));
        if (parser.isDeleted(e.id))
            text += " (deleted)";
        text += '|';
        text += std::to_string(e.id);
        text += folder ? "|d/drwxrwxrwx|0|0|" : "|r/rrwxrwxrwx|0|0|";
        text += std::to_string(folder ? 0 : parser.sizeBytes(e.id));
        // The entries keep no separate change time; the modification time stands for it.
        for (const auto* t : {&times.accessed, &times.modified, &times.modified, &times.created}) {
            text += '|';
            text += epochSeconds(*t);
        }
        text += '\n';
        output.entryDone();
    });
    return output.finish();
}

namespace {

// Where a file's bytes lie, as DFXML byte runs: runs stored on the volume with their
// offsets in the file system and in the image, holes as runs filled with zeros, and the
// bytes held in the metadata, decoded from compressed units or lost as typed runs.
void appendByteRuns(std::string& text, const FileExtents& file, uint64_t volumeOffset) {
    if (file.size() == 0)
        return;
    text += "      <byte_runs>\n";
    uint64_t fileOffset = 0;
    for (const Extent& e : file.extents()) {
        text += "        <byte_run file_offset=\"" + std::to_string(fileOffset) + "\"";
        switch (e.kind) {
            case Extent::Kind::Stored:
                text += " fs_offset=\"" + std::to_string(e.at) + "\" img_offset=\"" +
                        std::to_string(volumeOffset + e.at) + "\"";
                break;
            case Extent::Kind::Hole:
                text += " fill=\"0\"";
                break;
            case Extent::Kind::Bytes:
                text += " type=\"resident\"";
                break;
            case Extent::Kind::Lost:
                text += " type=\"lost\"";
                break;
            case Extent::Kind::Compressed: {
                text += " type=\"compressed\"";
                for (const UnitPiece& p : file.pieces(e)) {
                    if (p.zero)
                        continue;
                    text += " fs_offset=\"" + std::to_string(p.at) + "\" img_offset=\"" +
                            std::to_string(volumeOffset + p.at) + "\"";
                    break;
                }
                break;
            }
        }
        text += " len=\"" + std::to_string(e.length) + "\"/>\n";
        fileOffset += e.length;
    }
    // What no extent describes reads as zeros (a sparse tail) or is not known.
    if (fileOffset < file.size()) {
        text += "        <byte_run file_offset=\"" + std::to_string(fileOffset) + "\"" +
                (file.tail() == FileExtents::Tail::Sparse ? " fill=\"0\"" : " type=\"lost\"") +
                " len=\"" + std::to_string(file.size() - fileOffset) + "\"/>\n";
    }
    text += "      </byte_runs>\n";
}

}  // namespace

bool printDfxml(FileSystemParser& parser, const ReportSource& source, std::FILE* out) {
    ChunkedOutput output(out);
    std::string& text = output.text();
    text +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
        "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"1.2.0\">\n"
        "  <metadata>\n    <dc:type>File system listing</dc:type>\n  </metadata>\n"
        "  <creator>\n";
    appendXmlElement(text, "    ", "program", "lazarine-cli");
    appendXmlElement(text, "    ", "version", kVersion);
    text += "  </creator>\n  <source>\n";
    appendXmlElement(text, "    ", "image_filename", source.imagePath);
    appendXmlElement(text, "    ", "image_size", std::to_string(source.imageBytes));
    text += "  </source>\n  <volume offset=\"" + std::to_string(source.volumeOffset) + "\">\n";
    appendXmlElement(text, "    ", "ftype_str", source.fileSystem);
    walkTree(parser, true, [&](const WalkedEntry& e) {
        const bool folder = parser.isFolder(e.id);
        const FileTimes times = parser.times(e.id);
        text += "    <fileobject>\n";
        appendXmlElement(
            text, "      ", "filename",
            std::string_view(e.path).substr(std::string_view(kRootItemText).size() + 1));
        appendXmlElement(text, "      ", "name_type", folder ? "d" : "r");
        appendXmlElement(text, "      ", "filesize",
                         std::to_string(folder ? 0 : parser.sizeBytes(e.id)));
        appendXmlElement(text, "      ", "alloc", parser.isDeleted(e.id) ? "0" : "1");
        appendXmlElement(text, "      ", "inode", std::to_string(e.id));
        const std::pair<const char*, const std::optional<Timestamp>*> stamps[] = {
            {"mtime", &times.modified}, {"atime", &times.accessed}, {"crtime", &times.created}};
        for (const auto& [tag, t] : stamps) {
            if (*t)
                appendXmlElement(text, "      ", tag, isoTime(*t));
        }
        if (parser.isDamaged(e.id)) {
            appendXmlElement(text, "      ", "unreadable_bytes",
                             std::to_string(parser.unreadableBytes(e.id)));
        }
        if (!folder) {
            if (const std::optional<FileExtents> extents = parser.fileExtents(e.id))
                appendByteRuns(text, *extents, source.volumeOffset);
        }
        text += "    </fileobject>\n";
        output.entryDone();
    });
    text += "  </volume>\n</dfxml>\n";
    return output.finish();
}

TreeCounts countTree(FileSystemParser& parser) {
    TreeCounts counts;
    // The linked tree has no cycles; the stack keeps a deep chain off the call stack.
    std::vector<std::pair<EntryId, bool>> pending{{kRootEntry, false}};
    while (!pending.empty()) {
        auto [folder, insideDeleted] = pending.back();
        pending.pop_back();
        for (EntryId id : entryChildren(parser, folder)) {
            const bool deleted = insideDeleted || parser.isDeleted(id);
            if (!parser.isFolder(id)) {
                ++counts.files;
                if (deleted)
                    ++counts.deletedFiles;
                continue;
            }
            ++counts.folders;
            if (parser.descendInto(id))
                pending.emplace_back(id, deleted);
        }
    }
    return counts;
}

std::string countsLine(const TreeCounts& counts) {
    auto plural = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return plural(counts.files, "file", "files") + " (" + std::to_string(counts.deletedFiles) +
           " deleted) in " + plural(counts.folders, "folder", "folders");
}

bool printEntries(FileSystemParser& parser, const std::vector<EntryId>& ids, ListingFormat format,
                  std::FILE* out) {
    ChunkedOutput output(out);
    std::string& text = output.text();
    if (format == ListingFormat::Json)
        text += ids.empty() ? "[]\n" : "[\n";
    bool first = true;
    for (EntryId id : ids) {
        const std::string path = entryPath(parser, id);
        const WalkedEntry e{id, parser.name(id), path, 0};
        if (format == ListingFormat::Text) {
            const EntryColumns c = parser.columns(id);
            if (parser.isDeleted(id))
                text += "[deleted] ";
            if (parser.isDamaged(id))
                text += "[damaged] ";
            if (parser.clustersGuessed(id))
                text += "[guessed] ";
            text += terminalText(path);
            text += "  | " + c.created + " | " + c.accessed + " | " + c.modified + " | " +
                    parser.sizeText(id) + " | " + c.attributes + "\n";
        } else {
            if (format == ListingFormat::Json && !first)
                text += ",\n";
            appendJsonEntry(text, parser, e, format == ListingFormat::Json);
        }
        first = false;
        output.entryDone();
    }
    if (format == ListingFormat::Json && !ids.empty())
        text += "\n]\n";
    return output.finish();
}

bool printListing(FileSystemParser& parser, ListingFormat format, bool recursive, std::FILE* out) {
    ChunkedOutput output(out);
    std::string& text = output.text();
    switch (format) {
        case ListingFormat::Text:
            text += kRootItemText;
            text += '\n';
            walkTree(parser, recursive, [&](const WalkedEntry& e) {
                appendTextLine(text, parser, e);
                output.entryDone();
            });
            break;
        case ListingFormat::Json: {
            // The layout of a two-space indented dump: "[]" when empty, else one object
            // per element.
            bool first = true;
            walkTree(parser, true, [&](const WalkedEntry& e) {
                text += first ? "[\n" : ",\n";
                first = false;
                appendJsonEntry(text, parser, e, true);
                output.entryDone();
            });
            text += first ? "[]\n" : "\n]\n";
            break;
        }
        case ListingFormat::JsonLines:
            walkTree(parser, true, [&](const WalkedEntry& e) {
                appendJsonEntry(text, parser, e, false);
                output.entryDone();
            });
            break;
    }
    return output.finish();
}

}  // namespace lazarine::cli
