#pragma once
// The scan command's listing of a scanned volume: the tree as indented text, as one JSON
// document, or as JSON lines. Entries are written as the walk reaches them, so the memory
// used does not grow with the number of entries listed.

#include <cstdio>
#include <string>
#include <vector>

#include "core/parser.h"

namespace lazarine::cli {

enum class ListingFormat { Text, Json, JsonLines };

// Writes the tree below the volume's top level to `out`, depth-first with each folder's
// children in the parser's order. Text lists the top level alone unless `recursive`; the
// JSON forms list every depth. Returns false when `out` reported a write error.
bool printListing(FileSystemParser& parser, ListingFormat format, bool recursive, std::FILE* out);

// Writes the given entries (search matches) in `format`: text lines "[deleted] path  |
// created | accessed | modified | size | attributes", or the JSON forms of printListing
// with each entry's full path. Returns false when `out` reported a write error.
bool printEntries(FileSystemParser& parser, const std::vector<EntryId>& ids, ListingFormat format,
                  std::FILE* out);

// Where a listed volume came from, for the reports other tools read.
struct ReportSource {
    std::string imagePath;
    uint64_t imageBytes = 0;
    uint64_t volumeOffset = 0;  // bytes from the start of the image
    std::string fileSystem;
};

// Every entry as a line of a 3.x bodyfile, "MD5|name|inode|mode|UID|GID|size|atime|mtime|
// ctime|crtime", as the timeline tools read it: the entry id in the inode column, deleted
// names followed by " (deleted)", unknown values 0. Returns false on a write error.
bool printBodyfile(FileSystemParser& parser, std::FILE* out);

// Every entry as a DFXML fileobject (name, size, allocation, times) inside one document
// that names the source and the volume. Returns false on a write error.
bool printDfxml(FileSystemParser& parser, const ReportSource& source, std::FILE* out);

// What a scan found below the top level, at every depth. A file inside a deleted folder
// counts as deleted.
struct TreeCounts {
    uint64_t files = 0;
    uint64_t deletedFiles = 0;
    uint64_t folders = 0;
};
TreeCounts countTree(FileSystemParser& parser);

// "62 files (12 deleted) in 15 folders", the last line of a scan.
std::string countsLine(const TreeCounts& counts);

}  // namespace lazarine::cli
