#pragma once
// A built NTFS volume scanned in memory, and a sink that keeps what a save delivers,
// shared by the NTFS scan, tree and save tests.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/data_sink.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ntfs/ntfs.h"
#include "support/recording_reporter.h"

namespace lazarine::testing {

struct ScannedVolume {
    MemoryReader reader;
    std::unique_ptr<ntfs> parser;
    RecordingReporter reporter;
    bool scanned = false;
};

// A parser over `reader`'s whole device, described by `row`.
inline std::unique_ptr<ntfs> ntfsOver(readWriteInterface& reader, const VolumeRow& row = {}) {
    return std::make_unique<ntfs>(Volume(reader, row));
}

inline std::unique_ptr<ScannedVolume> scanVolume(std::vector<uint8_t> image, int mode = 1,
                                                 VolumeRow volume = {}) {
    auto s = std::make_unique<ScannedVolume>();
    s->reader = MemoryReader(std::move(image));
    s->parser = ntfsOver(s->reader, volume);
    JobControl control;
    ScanRequest request;
    request.recoveryMode = mode;
    s->scanned = s->parser->scan(request, s->reporter, control);
    EXPECT_TRUE(s->scanned) << s->parser->failureText();
    return s;
}

inline std::vector<std::string> entryNames(const ntfs& p, std::span<const EntryId> ids) {
    std::vector<std::string> out;
    for (EntryId id : ids)
        out.push_back(p.name(id));
    return out;
}

// Keeps the bytes written, with skipped ranges as zeros, and counts both; holes larger
// than `keepLimit` are only counted.
class MemorySink final : public DataSink {
public:
    explicit MemorySink(uint64_t keepLimit = uint64_t{64} << 20) : keepLimit_(keepLimit) {}
    bool write(std::span<const uint8_t> data) override {
        written += data.size();
        if (dataOnly.size() + data.size() <= keepLimit_)
            dataOnly.insert(dataOnly.end(), data.begin(), data.end());
        if (bytes.size() + data.size() <= keepLimit_)
            bytes.insert(bytes.end(), data.begin(), data.end());
        return true;
    }
    bool skip(uint64_t count) override {
        skipped += count;
        if (bytes.size() + count <= keepLimit_)
            bytes.resize(bytes.size() + count, 0);
        return true;
    }
    uint64_t total() const { return written + skipped; }

    std::vector<uint8_t> bytes;     // the file as a save leaves it
    std::vector<uint8_t> dataOnly;  // the bytes written, without the holes
    uint64_t written = 0;
    uint64_t skipped = 0;

private:
    uint64_t keepLimit_;
};

}  // namespace lazarine::testing
