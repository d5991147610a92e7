// Choosing an image's format by its content, and reading a raw image split into segments.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "disk/image_source.h"
#include "disk/reader.h"
#include "support/fixture.h"

namespace lazarine {
namespace {

namespace fs = std::filesystem;

TEST(ImageFormatOf, KnowsEachContainerByItsOwnBytes) {
    struct Case {
        std::string head;
        std::string last;
        ImageFormat expected;
    };
    const std::vector<Case> cases = {
        {std::string("EVF\x09\x0d\x0a\xff\x00", 8), "", ImageFormat::Ewf},
        {std::string("EVF2\x0d\x0a\x81\x00", 8), "", ImageFormat::Ewf},
        {"QFI\xfb\x00\x00\x00\x03", "", ImageFormat::Qcow},
        {"vhdxfile", "", ImageFormat::Vhdx},
        {"conectix", "", ImageFormat::Vhd},
        // A fixed VHD: raw data, then the footer in the last sector.
        {std::string(512, '\0'), "conectix", ImageFormat::Vhd},
        {"KDMV\x01\x00\x00\x00", "", ImageFormat::Vmdk},
        {"# Disk DescriptorFile\nversion=1", "", ImageFormat::Vmdk},
        // Near misses and plain disks are raw.
        {"EVF\x09\x0d\x0a\xff", "", ImageFormat::Raw},
        {"QFI", "", ImageFormat::Raw},
        {std::string(510, '\0') + "\x55\xaa", "", ImageFormat::Raw},
        {"", "", ImageFormat::Raw},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imageFormatOf(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(),
                                reinterpret_cast<const uint8_t*>(c.last.data()), c.last.size()),
                  c.expected)
            << c.head.substr(0, 12);
    }
}

// A descriptor may name its extents anywhere; only names inside its own folder are read.
TEST(VmdkDescriptor, ExtentsOutsideTheImageFolderAreFound) {
    const std::string head = "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n";
    const struct {
        std::string extents;
        std::optional<std::string> outside;
    } kCases[] = {
        {"RW 2048 FLAT \"disk-flat.vmdk\" 0\n", std::nullopt},
        {"RW 2048 SPARSE \"disk-s001.vmdk\"\nRDONLY 2048 SPARSE \"disk-s002.vmdk\"\n",
         std::nullopt},
        {"RW 2048 FLAT \"../../../../tmp/x.vmdk\" 0\n", "../../../../tmp/x.vmdk"},
        {"RW 2048 FLAT \"ok.vmdk\" 0\n  NOACCESS 8 ZERO \"/etc/shadow\"\n", "/etc/shadow"},
        {"RDONLY\t8\tFLAT\t\"sub\\x.vmdk\"\n", "sub\\x.vmdk"},
        {"RW 8 FLAT \"..\"\n", ".."},
        {"# RW 8 FLAT \"/etc/passwd\"\n", std::nullopt},  // a comment
    };
    for (const auto& c : kCases)
        EXPECT_EQ(vmdkExtentOutsideFolder(head + c.extents), c.outside) << c.extents;

    // Refused before any library sees the descriptor.
    const fs::path descriptor = testing::fixtureTempDir() / "escape.vmdk";
    std::ofstream(descriptor) << head << "RW 2048 FLAT \"../../../../tmp/x.vmdk\" 0\n";
    FileReadSeek reader;
    EXPECT_FALSE(reader.Open(descriptor.string()));
    EXPECT_NE(reader.lastErrorText().find(
                  "names the extent file \"../../../../tmp/x.vmdk\" outside its own folder"),
              std::string::npos)
        << reader.lastErrorText();
}

// Each image library is loaded in a scope of its own: none of their symbols, nor the
// helpers each carries a copy of, is visible to the others through the global scope.
TEST(ImageLibraries, AreLoadedEachInAScopeOfItsOwn) {
    for (const char* image : {"gpt-disk.E01", "gpt-disk.vmdk", "gpt-disk.vhd", "gpt-disk.qcow2"}) {
        FileReadSeek reader;
        EXPECT_TRUE(reader.Open(testing::fixtureImage(image).string()))
            << image << reader.lastErrorText();
    }
    for (const char* symbol : {"libcpath_path_join", "libcerror_error_free", "libewf_handle_open",
                               "libvmdk_handle_open", "libvhdi_file_open", "libqcow_file_open"}) {
        EXPECT_EQ(::dlsym(RTLD_DEFAULT, symbol), nullptr) << symbol;
    }
}

// Writes `count` segments named `stem` + suffixes, each `bytes` long and filled with its
// own index, and returns their paths.
std::vector<std::string> writeSegments(const std::string& stem,
                                       const std::vector<std::string>& suffixes, size_t bytes) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < suffixes.size(); ++i) {
        paths.push_back(stem + suffixes[i]);
        std::ofstream(paths.back(), std::ios::binary)
            << std::string(bytes, static_cast<char>('a' + i));
    }
    return paths;
}

TEST(SplitRawImage, FindsItsSegmentsInOrderAndReadsAcrossTheirBorders) {
    const fs::path folder = testing::fixtureTempDir() / "split";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string numbered = (folder / "disk.").string();
    writeSegments(numbered, {"001", "002", "003"}, 1000);
    writeSegments(numbered, {"005"}, 1000);  // past a gap: not part of the set
    const std::string lettered = (folder / "card.").string();
    writeSegments(lettered, {"aa", "ab", "ac"}, 700);

    EXPECT_EQ(splitRawSegments(numbered + "001"),
              (std::vector<std::string>{numbered + "001", numbered + "002", numbered + "003"}));
    EXPECT_EQ(splitRawSegments(lettered + "aa").size(), 3u);
    EXPECT_EQ(splitRawSegments(numbered + "002"), std::vector<std::string>{numbered + "002"});

    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(lettered + "aa")) << reader.lastErrorText();
    EXPECT_EQ(reader.imageFacts().format, "split raw");
    EXPECT_EQ(reader.sizeBytes(), 2100u);
    std::vector<uint8_t> bytes(1000);
    ASSERT_TRUE(reader.ReadExact(600, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes[99], 'a');
    EXPECT_EQ(bytes[100], 'b');
    EXPECT_EQ(bytes[799], 'b');
    EXPECT_EQ(bytes[800], 'c');
    // The end of the last segment is the end of the medium.
    EXPECT_EQ(reader.ReadAt(2000, bytes.data(), bytes.size()), 100u);
}

TEST(SplitRawImage, AShortMiddleSegmentLeavesAGapNotAShiftAndALongOneIsRefused) {
    const fs::path folder = testing::fixtureTempDir() / "split-gap";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string stem = (folder / "disk.").string();
    writeSegments(stem, {"001", "002", "003"}, 1000);
    fs::resize_file(stem + "002", 600);  // cut short by a failed copy

    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(stem + "001")) << reader.lastErrorText();
    EXPECT_EQ(reader.sizeBytes(), 3000u);
    EXPECT_NE(reader.imageFacts().damage.find("disk.002 of the split image is shorter"),
              std::string::npos);
    std::vector<uint8_t> bytes(512);
    // The third segment's bytes stay where they belong.
    ASSERT_TRUE(reader.ReadExact(2048, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes[0], 'c');
    // The missing 400 bytes are unreadable, not zeros and not the next segment's.
    std::vector<ByteRange> unreadable;
    std::vector<uint8_t> gap(1024);
    reader.ReadAround(1024, gap.data(), gap.size(), &unreadable);
    ASSERT_FALSE(unreadable.empty());
    EXPECT_LE(unreadable.front().offset, 1600u);
    EXPECT_GE(unreadable.front().offset + unreadable.front().length, 2000u);
    EXPECT_LT(unreadable.front().offset + unreadable.front().length, 2048u + 1);

    fs::resize_file(stem + "002", 1200);
    FileReadSeek refused;
    EXPECT_FALSE(refused.Open(stem + "001"));
    EXPECT_NE(refused.lastErrorText().find("disk.002 of the split image is longer than the first"),
              std::string::npos)
        << refused.lastErrorText();
}

}  // namespace
}  // namespace lazarine
