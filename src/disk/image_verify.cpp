#include "disk/image_verify.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>
#include <map>
#include <optional>

#include "core/digest.h"
#include "disk/reader.h"
#include "platform/device.h"

namespace lazarine {

namespace {

// A hash file holds one line "HEX  NAME" (or the hex alone); a few lines at most.
constexpr uint64_t kMaxHashFileBytes = 64 * 1024;

std::optional<Digest::Kind> kindNamed(const std::string& name) {
    if (name == "MD5") return Digest::Kind::Md5;
    if (name == "SHA1") return Digest::Kind::Sha1;
    if (name == "SHA256") return Digest::Kind::Sha256;
    return std::nullopt;
}

// The first word of `text` when it is `digits` hex digits, in lower case.
std::optional<std::string> leadingHex(const std::string& text, size_t digits) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::string hex;
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])))
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
    if (hex.size() != digits) return std::nullopt;
    if (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) return std::nullopt;
    return hex;
}

}  // namespace

std::vector<RecordedHash> recordedHashes(const FileReadSeek& reader,
                                         std::vector<std::string>& problems) {
    std::vector<RecordedHash> hashes;
    for (const auto& [kind, hex] : reader.imageFacts().hashes) {
        if (kindNamed(kind)) hashes.push_back(RecordedHash{kind, hex, "the image"});
    }
    static const struct {
        const char* suffix;
        const char* kind;
        size_t digits;
    } kHashFiles[] = {{".md5", "MD5", 32}, {".sha1", "SHA1", 40}, {".sha256", "SHA256", 64}};
    for (const auto& file : kHashFiles) {
        const std::string path = reader.path() + file.suffix;
        int error = 0;
        std::optional<std::string> text = platform::readSmallFile(path, kMaxHashFileBytes, error);
        if (!text) {
            if (error != ENOENT) problems.push_back("The hash file " + path + " cannot be read: " +
                                                    platform::errorText(error) + ".");
            continue;
        }
        std::optional<std::string> hex = leadingHex(*text, file.digits);
        if (!hex) {
            problems.push_back("The hash file " + path + " holds no " + file.kind + " hash.");
            continue;
        }
        hashes.push_back(RecordedHash{file.kind, *hex, path});
    }
    return hashes;
}

VerifyResult verifyImage(FileReadSeek& reader, const std::vector<RecordedHash>& recorded,
                         Reporter& reporter, JobControl& control) {
    VerifyResult result;
    std::map<std::string, Digest> digests;
    for (const RecordedHash& hash : recorded) {
        if (auto kind = kindNamed(hash.kind)) digests.try_emplace(hash.kind, *kind);
    }
    // Two buffers: while one chunk is hashed, each kind on a thread of its own, the next
    // one is read (and, for a compressed image, inflated) on this one.
    constexpr size_t kChunk = 4 << 20;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kChunk), std::vector<uint8_t>(kChunk)};
    std::vector<std::future<void>> hashing;
    auto waitForHashing = [&hashing] {
        for (std::future<void>& done : hashing) done.get();
        hashing.clear();
    };
    const uint64_t size = reader.sizeBytes();
    reporter.setProgressRange(0, 1000);
    std::vector<ByteRange> unreadable;
    for (int turn = 0; result.bytesRead < size; turn ^= 1) {
        if (control.shouldStop()) {
            result.stopped = true;
            break;
        }
        std::vector<uint8_t>& buffer = buffers[turn];
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - result.bytesRead));
        const size_t got = reader.ReadAround(result.bytesRead, buffer.data(), want, &unreadable);
        if (got == 0) break;
        waitForHashing();
        for (auto& [kind, digest] : digests) {
            hashing.push_back(std::async(std::launch::async, [&digest = digest, &buffer, got] {
                digest.update(buffer.data(), got);
            }));
        }
        result.bytesRead += got;
        reporter.setProgressPosition(static_cast<uint32_t>(result.bytesRead * 1000 / size));
    }
    waitForHashing();
    for (const ByteRange& range : unreadable) result.unreadableBytes += range.length;
    if (result.stopped) return result;
    // Each kind is finished once; two recorded hashes of one kind share it.
    std::map<std::string, std::string> computed;
    for (auto& [kind, digest] : digests) computed[kind] = digest.finishHex();
    for (const RecordedHash& hash : recorded) {
        auto found = computed.find(hash.kind);
        if (found != computed.end()) result.hashes.push_back(VerifiedHash{hash, found->second});
    }
    return result;
}

}  // namespace lazarine
