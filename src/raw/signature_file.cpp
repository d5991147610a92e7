#include "raw/signature_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/build_info.h"
#include "platform/device.h"

namespace lazarine::raw {

std::string recordProblem(const SignatureRecord& r) {
    // A start of zeros (or of nothing) matches every empty sector of a disk: nothing but
    // empty finds would come of it.
    std::span<const uint8_t> start = r.startPattern();
    if (std::all_of(start.begin(), start.end(), [](uint8_t b) { return b == 0; }))
        return kStartOnlyZerosText;
    if (r.sizeFieldLength <= 0)
        return {};
    // An offset of 0 cannot be stored (the editor writes -1 for it); a size field at -1
    // would be read one byte before the file.
    if (r.sizeFieldOffset <= 0)
        return kSizeFieldWithoutOffsetText;
    int64_t header = int64_t{r.sizeFieldLength} + r.sizeFieldOffset;
    if (!r.sizeIncludesHeader)
        header += r.headerSize;
    if (r.headerSize < 0 || header > 512)
        return kHeaderTooLongText;
    return {};
}

SignatureLoad loadSignatures(std::span<const uint8_t> file, SignatureFileKind kind) {
    SignatureLoad out;
    auto refuse = [&](const char* text) {
        out.records.clear();
        out.refused = true;
        out.message = text;
        return out;
    };
    if (file.size() < kSignatureRecordSize) {
        if (kind == SignatureFileKind::Default)
            return out;  // nothing to load, nothing said
        return refuse(kNotValidText);
    }
    uint64_t last = file.size() - kSignatureRecordSize;
    if (last > kLastRecordLimit)
        return refuse(kNotValidText);
    SignatureRecord lastRecord = *decodeSignatureRecord(file.subspan(last));
    if (kind == SignatureFileKind::User && lastRecord.sizeFieldLength > 8) {
        return refuse(kNotValidText);
    }
    size_t count = size_t{lastRecord.recordIndex} + 1;
    for (size_t i = 0; i < count; ++i) {
        size_t at = i * kSignatureRecordSize;
        if (at + kSignatureRecordSize > file.size())
            break;  // the file ends early
        SignatureRecord record = *decodeSignatureRecord(file.subspan(at));
        std::string problem = recordProblem(record);
        if (!problem.empty()) {
            out.records.clear();
            out.refused = true;
            out.message = problem;
            return out;
        }
        out.records.push_back(std::move(record));
    }
    return out;
}

SignatureLoad loadSignatureFile(const std::filesystem::path& path, SignatureFileKind kind) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SignatureLoad out;
        if (kind == SignatureFileKind::User) {
            out.refused = true;
            out.message = kCannotOpenText;
        }
        return out;
    }
    // A valid file is at most one record longer than the last record's limit; read one
    // byte more so that a longer file is still seen as too long.
    const size_t cap = kLastRecordLimit + kSignatureRecordSize + 1;
    std::vector<uint8_t> bytes(cap);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(cap));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() == cap) {
        SignatureLoad out;
        out.refused = true;
        out.message = kNotValidText;
        return out;
    }
    return loadSignatures(bytes, kind);
}

std::filesystem::path defaultSignatureFilePath() {
    std::filesystem::path programs = platform::executableFolder();
    if (programs.empty())
        return kDefaultSignatureFileName;
    // The build tree keeps the file beside the programs; an installed copy keeps it in
    // its data folder.
    std::filesystem::path beside = programs / kDefaultSignatureFileName;
    std::filesystem::path installed =
        (programs / kDataFolderFromPrograms / kDefaultSignatureFileName).lexically_normal();
    std::error_code error;
    if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error))
        return installed;
    return beside;
}

}  // namespace lazarine::raw
