// Every row of the format table, on a real-tool fixture the manifest gives it: the probe
// recognises the volume, every recovery mode the row offers scans it, the listing holds
// each live file of the manifest at its size, each is saved byte-exact, and a sector of a
// file's data that cannot be read is saved as zeros counted against that file. A new row
// is tested here by adding it and its fixture.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scan/formats.h"
#include "scan/scan_job.h"
#include "support/bytes_sink.h"
#include "support/faulty_reader.h"
#include "support/fixture.h"
#include "support/recording_reporter.h"
#include "support/sha256.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using nlohmann::json;

// A volume of a fixture image whose file system is `row`'s.
struct RowFixture {
    std::string image;
    uint64_t startSector = 0;
    const json* files = nullptr;
};

// The first volume of the manifest that `row` reads and whose files were written by a
// real tool (not one formatted over, carved or derived from another image).
std::optional<RowFixture> fixtureOf(const FormatRow& row) {
    for (const json& image : testing::fixtureManifest().at("images")) {
        if (image.contains("derivedFrom") || !image.contains("partitions"))
            continue;
        for (const json& p : image.at("partitions")) {
            if (!p.contains("fileSystem") || !p.at("fileSystem").is_string())
                continue;
            if (findFormat(p.at("fileSystem").get<std::string>()) != &row)
                continue;
            if (p.contains("previousFormat") || !p.contains("files") || p.at("files").empty())
                continue;
            if (p.at("files").at(0).contains("carvedAs"))
                continue;
            return RowFixture{image.at("image").get<std::string>(),
                              p.at("startSector").get<uint64_t>(), &p.at("files")};
        }
    }
    return std::nullopt;
}

std::string manifestPath(const json& file) {
    std::string path = file.at("path").get<std::string>();
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    return path;
}

// A live file the manifest gives the content of. Recycled files are left out: the scan
// lists them under the names their recycle-bin records give (tested on their own).
bool isLiveFile(const json& file) {
    return !file.value("deleted", false) && !file.value("folder", false) &&
           file.contains("sha256") && !file.contains("originalName") &&
           !file.contains("recycleInfo");
}

std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The SHA-256 of file `id` as saved, and the bytes it lost.
std::pair<std::string, uint64_t> savedHash(FileSystemParser& parser, EntryId id) {
    testing::BytesSink sink;
    if (!parser.SaveEntry(id, sink))
        return {"(not saved)", 0};
    return {
        testing::sha256Hex({reinterpret_cast<const char*>(sink.bytes.data()), sink.bytes.size()}),
        sink.lostBytes()};
}

// Scans the volume at `start` of `reader` in `mode` and hands back the parser.
std::unique_ptr<FileSystemParser> scanVolume(readWriteInterface& reader, const VolumeRow& volume,
                                             int mode) {
    ScanJob job(&reader, ScanSelection{volume, mode}, {});
    testing::RecordingReporter reporter;
    JobControl control;
    if (!job.prepare(reporter))
        return nullptr;
    if (mode == 2 && !job.searchCandidates(reporter, control))
        return nullptr;
    if (!job.run(reporter, control))
        return nullptr;
    return job.takeParser();
}

// Every file of the scan by its path below ROOT.
std::map<std::string, EntryId> filesByPath(const FileSystemParser& parser) {
    std::map<std::string, EntryId> files;
    const std::string root = std::string(kRootItemText) + "/";
    for (EntryId id = 0; id < parser.entries().size(); ++id) {
        if (!parser.isValid(id) || parser.isFolder(id))
            continue;
        std::string path = entryPath(parser, id);
        if (path.starts_with(root))
            path.erase(0, root.size());
        files.emplace(std::move(path), id);
    }
    return files;
}

class RowConformance : public ::testing::TestWithParam<size_t> {};

TEST_P(RowConformance, ProbesScansListsAndSavesItsFixture) {
    const FormatRow& row = formatTable()[GetParam()];
    SCOPED_TRACE(row.names[0]);
    const std::optional<RowFixture> fixture = fixtureOf(row);
    ASSERT_TRUE(fixture) << "no fixture of the manifest is a " << row.names[0] << " volume";
    SCOPED_TRACE(fixture->image);
    const std::vector<uint8_t> bytes = testing::fileBytes(testing::fixtureImage(fixture->image));
    MemoryReader reader(bytes);

    // The probe recognises the volume as this row's.
    const std::optional<IdentifiedVolume> found =
        identifyVolume(reader, fixture->startSector * kSectorSize);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row, &row);
    VolumeRow volume;
    volume.fileSystem = row.names[0];
    volume.startSector = static_cast<int64_t>(fixture->startSector);
    volume.sectorCount = found->match.sizeSectors;

    for (int mode = 1; mode <= 3; ++mode) {
        if ((row.modes & recoveryModeBit(mode)) == 0)
            continue;
        SCOPED_TRACE(mode);
        std::unique_ptr<FileSystemParser> parser = scanVolume(reader, volume, mode);
        ASSERT_NE(parser, nullptr);
        const std::map<std::string, EntryId> files = filesByPath(*parser);
        size_t saved = 0;
        for (const json& f : *fixture->files) {
            if (!isLiveFile(f))
                continue;
            const std::string path = manifestPath(f);
            const std::string sha = f.at("sha256").get<std::string>();
            if (mode == 1) {
                // The Standard scan rebuilds every folder: the file is at its path.
                const auto it = files.find(path);
                ASSERT_NE(it, files.end()) << path;
                EXPECT_EQ(parser->sizeBytes(it->second), f.at("size").get<uint64_t>()) << path;
                EXPECT_EQ(savedHash(*parser, it->second), std::make_pair(sha, uint64_t{0})) << path;
            } else {
                // The other modes may find a file below a folder of their own making.
                bool foundWhole = false;
                for (const auto& [listed, id] : files) {
                    if (baseName(listed) == baseName(path) &&
                        savedHash(*parser, id) == std::make_pair(sha, uint64_t{0})) {
                        foundWhole = true;
                        break;
                    }
                }
                EXPECT_TRUE(foundWhole) << path;
            }
            ++saved;
        }
        EXPECT_GT(saved, 0u);
    }
}

TEST_P(RowConformance, ASectorOfAFileThatCannotBeReadIsSavedAsZerosCountedLost) {
    const FormatRow& row = formatTable()[GetParam()];
    SCOPED_TRACE(row.names[0]);
    const std::optional<RowFixture> fixture = fixtureOf(row);
    ASSERT_TRUE(fixture);
    const std::vector<uint8_t> bytes = testing::fileBytes(testing::fixtureImage(fixture->image));
    VolumeRow volume;
    volume.fileSystem = row.names[0];
    volume.startSector = static_cast<int64_t>(fixture->startSector);
    const uint64_t volumeStart = fixture->startSector * kSectorSize;

    // A live file with a whole sector of its data stored on the volume, found by its
    // extents on a clean read.
    MemoryReader clean(bytes);
    std::unique_ptr<FileSystemParser> parser = scanVolume(clean, volume, 1);
    ASSERT_NE(parser, nullptr);
    const std::map<std::string, EntryId> files = filesByPath(*parser);
    std::string chosen;
    uint64_t badAt = 0;
    std::vector<uint8_t> expected;
    for (const json& f : *fixture->files) {
        if (!isLiveFile(f) || !files.count(manifestPath(f)))
            continue;
        const EntryId id = files.at(manifestPath(f));
        const std::optional<FileExtents> extents = parser->fileExtents(id);
        if (!extents)
            continue;
        uint64_t fileOffset = 0;
        for (const Extent& e : extents->extents()) {
            const uint64_t firstSector =
                (volumeStart + e.at + kSectorSize - 1) / kSectorSize * kSectorSize;
            if (e.kind == Extent::Kind::Stored &&
                firstSector + kSectorSize <= volumeStart + e.at + e.length) {
                chosen = manifestPath(f);
                badAt = firstSector;
                testing::BytesSink whole;
                ASSERT_TRUE(parser->SaveEntry(id, whole));
                expected = whole.bytes;
                const uint64_t inFile = fileOffset + (firstSector - volumeStart - e.at);
                std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(inFile), kSectorSize, 0);
                break;
            }
            fileOffset += e.length;
        }
        if (!chosen.empty())
            break;
    }
    ASSERT_FALSE(chosen.empty()) << "no live file with a whole sector of stored data";
    SCOPED_TRACE(chosen);

    testing::FaultyReader failing(bytes, {{badAt, kSectorSize}});
    failing.setRetries(0);
    std::unique_ptr<FileSystemParser> again = scanVolume(failing, volume, 1);
    ASSERT_NE(again, nullptr);
    const std::map<std::string, EntryId> listed = filesByPath(*again);
    ASSERT_TRUE(listed.count(chosen));
    testing::BytesSink sink;
    ASSERT_TRUE(again->SaveEntry(listed.at(chosen), sink));
    EXPECT_EQ(sink.lostBytes(), kSectorSize);
    EXPECT_EQ(sink.bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, RowConformance,
                         ::testing::Range<size_t>(0, formatTable().size()),
                         [](const ::testing::TestParamInfo<size_t>& row) {
                             std::string name;
                             for (char c : std::string(formatTable()[row.param].names[0]))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace lazarine
