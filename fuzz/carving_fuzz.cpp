// Fuzz target: the carving engine and its format checks over an in-memory range made of
// the input bytes, with a fixed set of records covering every sizing rule: end patterns,
// wildcards, size fields, estimates, skips and the format checks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "raw/carving_engine.h"
#include "raw/format_checks.h"

using namespace lazarine;
using namespace lazarine::raw;

namespace {

// Defaults are skip 0, size-field offset -1, size-field length 0 and header 0; in the table below
// only the bmp, wav and dat records set a size field.
SignatureRecord record(const char16_t* ext, std::initializer_list<uint8_t> start,
                       std::initializer_list<uint8_t> end, int64_t approx, int64_t skip = 0,
                       int32_t sizeOffset = -1, int32_t sizeLength = 0, int32_t header = 0,
                       bool includes = false) {
    SignatureRecord r;
    r.extension = ext;
    // Only the first length bytes of each fixed array are filled; the longest lists below are 10
    // start bytes (wav) and 5 end bytes (pdf).
    std::copy(start.begin(), start.end(), r.startSignature.begin());
    r.startSignatureLength = static_cast<uint8_t>(start.size());
    std::copy(end.begin(), end.end(), r.endSignature.begin());
    r.endSignatureLength = static_cast<uint8_t>(end.size());
    r.approxFileSize = approx;
    r.skipSize = skip;
    r.sizeFieldOffset = sizeOffset;
    r.sizeFieldLength = sizeLength;
    r.headerSize = header;
    r.sizeIncludesHeader = includes;
    r.category = u"Fuzz";
    return r;
}

const std::vector<SignatureRecord>& records() {
    // A function-local static, so the table is built once on the first call and reused for every
    // input and both engine passes.
    static const std::vector<SignatureRecord> all = {
        record(u"jpg", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, 1 << 20),
        record(u"png", {0x89, 'P', 'N', 'G'}, {'I', 'E', 'N', 'D'}, 1 << 20),
        record(u"gif", {'G', 'I', 'F', '8'}, {0x00, 0x3B}, 0),
        record(u"zip", {'P', 'K', 3, 4}, {'P', 'K', 5, 6}, 0),
        record(u"pdf", {'%', 'P', 'D', 'F'}, {'%', '%', 'E', 'O', 'F'}, 1 << 20),
        record(u"bmp", {'B', 'M'}, {}, 1 << 20, 0, 2, 4, 0, true),
        record(u"wav", {'R', 'I', 'F', 'F', 0x2A, 0x2A, 0x2A, 0x2A, 'W', 'A'}, {}, 0, 0, 4, 4, 8),
        record(u"dat", {'D', 0x2A}, {}, 0, 0, 2, 8, 500),
        record(u"mp3", {'I', 'D', '3'}, {}, 3000, 5000),
        record(u"mp3", {0xFF, 0xFB}, {}, 1 << 20),
        record(u"tif", {'I', 'I', 0x2A, 0x00}, {}, 1 << 20),
        record(u"tif", {'M', 'M', 0x00, 0x2A}, {}, 0),
        record(u"wld", {0x2A, 0x2A, 'X'}, {0x2A, 'Y'}, 0),
        record(u"mp4", {0x2A, 0x2A, 0x2A, 0x2A, 'f', 't', 'y', 'p'}, {}, 1 << 20),
        record(u"mkv", {0x1A, 0x45, 0xDF, 0xA3}, {}, 1 << 20),
        record(u"7z", {'7', 'z', 0xBC, 0xAF}, {}, 1 << 20),
        record(u"rar", {'R', 'a', 'r', '!'}, {}, 1 << 20),
        record(u"gz", {0x1F, 0x8B, 0x08}, {}, 1 << 20),
        record(u"db", {'S', 'Q', 'L', 'i'}, {}, 1 << 20),
        record(u"exe", {'M', 'Z'}, {}, 1 << 20),
        record(u"elf", {0x7F, 'E', 'L', 'F'}, {}, 1 << 20),
        record(u"psd", {'8', 'B', 'P', 'S'}, {}, 1 << 20),
        record(u"rtf", {'{', '\\', 'r', 't'}, {}, 1 << 20),
        record(u"html", {'<', 'H', 'T', 'M'}, {'<', '/', 'h'}, 1 << 20),
        record(u"xml", {'<', '?', 'X', 'M'}, {}, 0),
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs above 16 MiB are skipped with 0.
    if (size > (16u << 20))
        return 0;
    MemoryReader reader(std::vector<uint8_t>(data, data + size));
    // A new engine is built for each pass, so finds from the pass with format checks on cannot
    // carry into the pass with them off.
    for (bool checks : {true, false}) {
        myJpg engine;
        for (const SignatureRecord& r : records()) {
            std::string error;
            // The records are fixed, so a rejection by addRecord means the engine changed and is
            // turned into a crash the fuzzer reports.
            if (!engine.addRecord(r, error))
                std::abort();
        }
        engine.setFormatChecks(checks);
        engine.setScanInputs(reader, 0, size);
        NullReporter reporter;
        JobControl control;
        if (!engine.scan(reporter, control))
            std::abort();
        // Starting at -1 lets a first find at offset 0 pass the order test.
        int64_t previous = -1;
        for (const CarveFind& f : engine.finds()) {
            // Every find lies inside the range, and finds come in the order of their starts.
            if (f.item.start < 0 || f.item.size < 0 ||
                static_cast<uint64_t>(f.item.start) + static_cast<uint64_t>(f.item.size) > size ||
                f.item.start < previous) {
                std::abort();
            }
            previous = f.item.start;
        }
    }
    // Each structure check gets its own SpanSource over the same input bytes.
    std::span<const uint8_t> bytes(data, size);
    for (StructureCheck check : {checkIsoMedia, checkMatroska, check7z, checkSqlite, checkPe,
                                 checkElf, checkPsd, checkGzip, checkRar}) {
        SpanSource source(bytes);
        CheckResult r = check(source);
        // Only a Size verdict is bounded; other verdicts are accepted whatever their size field
        // holds.
        if (r.verdict == CheckVerdict::Size && r.size > size)
            std::abort();
    }
    for (FormatCheck check : {checkJpeg, checkPng, checkGif, checkZip, checkPdf, checkBmp,
                              checkRiff, checkMp3, checkTiff, checkRtf, checkHtml, checkXml}) {
        // Each format check runs twice, once told the data is incomplete and once told it is
        // complete.
        for (bool complete : {false, true}) {
            CheckResult r = check(bytes, complete);
            // checkBmp and checkRiff are exempt from this bound, so a size they report may exceed
            // the input.
            if (r.verdict == CheckVerdict::Size && r.size > size && check != checkBmp &&
                check != checkRiff)
                std::abort();
        }
    }
    return 0;
}
