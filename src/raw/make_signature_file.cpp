// Build tool: turns the readable signature table (signatures.tsv) into a signature file.
// Usage: make_signature_file TABLE OUTPUT

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw/carving_engine.h"
#include "raw/signature_file.h"
#include "raw/signature_record.h"

using namespace lazarine::raw;

namespace {

// Splits a line at tabs; a column holding just "-" becomes empty, so a blank column can still be
// written between two tabs.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        out.push_back(field == "-" ? "" : field);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_signature_file TABLE OUTPUT\n");
        return 1;
    }
    std::ifstream table(argv[1]);
    if (!table) {
        std::fprintf(stderr, "make_signature_file: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> file;
    std::string line;
    int lineNumber = 0;
    // Records are appended in table order, and file.size() before each gives recordFromEditor the
    // length it numbers the new record from: the third data line is built with two records already
    // in `file` and gets index 2.
    while (std::getline(table, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = splitTabs(line);
        if (f.size() != 10) {
            std::fprintf(stderr, "%s:%d: 10 tab-separated columns expected, %zu found\n", argv[1],
                         lineNumber, f.size());
            return 1;
        }
        EditorFields fields{f[0], f[1], f[2], f[3], f[4], f[5] == "1", f[6], f[7], f[8], f[9]};
        std::string error;
        auto record = recordFromEditor(fields, file.size(), error);
        // The count of records already encoded is checked before this one is appended, so the file
        // never holds more than kMaxSignatures records.
        if (record && file.size() / kSignatureRecordSize >= kMaxSignatures)
            error = kTooManySignaturesText;
        // recordProblem is the same test loadSignatures applies to each record it reads, so a line
        // the loader would refuse stops the build here, with its table line named.
        if (record && error.empty())
            error = recordProblem(*record);
        if (!record || !error.empty()) {
            std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineNumber, error.c_str());
            return 1;
        }
        auto bytes = encodeSignatureRecord(*record);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    // The output is opened only after every line has passed, so a bad table leaves any existing
    // output file as it was.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    // A failed open or write leaves the stream failed, so this one test covers both.
    if (!out.flush()) {
        std::fprintf(stderr, "make_signature_file: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
