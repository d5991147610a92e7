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
    if (name == "MD5")
        return Digest::Kind::Md5;
    if (name == "SHA1")
        return Digest::Kind::Sha1;
    if (name == "SHA256")
        return Digest::Kind::Sha256;
    return std::nullopt;
}

bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// One line of a hash file as md5sum and sha256sum write it: "HEX  NAME", "HEX *NAME" (read
// in binary mode) or the hex alone. Gives the hex in lower case and the name (empty when
// the line has none), or nothing when the line is not of that form.
std::optional<std::pair<std::string, std::string>> hashLine(const std::string& line,
                                                            size_t digits) {
    size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    std::string hex;
    while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at])))
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(line[at++])));
    if (hex.size() != digits)
        return std::nullopt;
    std::string rest = line.substr(at);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
        rest.pop_back();
    if (rest.empty())
        return std::make_pair(hex, std::string());
    if (rest.size() < 2 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*'))
        return std::nullopt;
    return std::make_pair(hex, rest.substr(2));
}

// The last part of a path, as a hash file names its image ("disk.img", "./disk.img" or
// "/cases/disk.img" all name the image disk.img beside it).
std::string lastPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<RecordedHash> hashFileLines(const std::string& text, const std::string& imageName,
                                        const std::string& kind, size_t digits,
                                        const std::string& from, std::string& problem) {
    std::vector<RecordedHash> hashes;
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (isBlank(line))
            continue;
        auto parsed = hashLine(line, digits);
        if (!parsed) {
            problem = "The hash file " + from + " is malformed: line " +
                      std::to_string(lineNumber) + " holds no " + kind + " hash and name.";
            return {};
        }
        // A line that names another file speaks of that file, not of this image.
        if (!parsed->second.empty() && lastPart(parsed->second) != imageName)
            continue;
        hashes.push_back(RecordedHash{kind, parsed->first, from});
    }
    if (hashes.empty())
        problem = "The hash file " + from + " holds no " + kind + " hash of " + imageName + ".";
    return hashes;
}

std::vector<RecordedHash> recordedHashes(const FileReadSeek& reader,
                                         std::vector<std::string>& problems) {
    std::vector<RecordedHash> hashes;
    for (const auto& [kind, hex] : reader.imageFacts().hashes) {
        if (kindNamed(kind))
            hashes.push_back(RecordedHash{kind, hex, "the image"});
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
            if (error != ENOENT)
                problems.push_back("The hash file " + path +
                                   " cannot be read: " + platform::errorText(error) + ".");
            continue;
        }
        std::string problem;
        std::vector<RecordedHash> lines =
            hashFileLines(*text, lastPart(reader.path()), file.kind, file.digits, path, problem);
        if (!problem.empty())
            problems.push_back(problem);
        hashes.insert(hashes.end(), lines.begin(), lines.end());
    }
    return hashes;
}

VerifyResult verifyImage(FileReadSeek& reader, const std::vector<RecordedHash>& recorded,
                         Reporter& reporter, JobControl& control) {
    VerifyResult result;
    std::map<std::string, Digest> digests;
    for (const RecordedHash& hash : recorded) {
        if (auto kind = kindNamed(hash.kind))
            digests.try_emplace(hash.kind, *kind);
    }
    // Two buffers: while one chunk is hashed, each kind on a thread of its own, the next
    // one is read (and, for a compressed image, inflated) on this one.
    constexpr size_t kChunk = 4 << 20;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kChunk), std::vector<uint8_t>(kChunk)};
    std::vector<std::future<void>> hashing;
    auto waitForHashing = [&hashing] {
        for (std::future<void>& done : hashing)
            done.get();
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
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(kChunk, size - result.bytesRead));
        const size_t got = reader.ReadAround(result.bytesRead, buffer.data(), want, &unreadable);
        if (got == 0)
            break;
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
    for (const ByteRange& range : unreadable)
        result.unreadableBytes += range.length;
    if (result.stopped)
        return result;
    // Each kind is finished once; two recorded hashes of one kind share it.
    std::map<std::string, std::string> computed;
    for (auto& [kind, digest] : digests)
        computed[kind] = digest.finishHex();
    for (const RecordedHash& hash : recorded) {
        auto found = computed.find(hash.kind);
        if (found != computed.end())
            result.hashes.push_back(VerifiedHash{hash, found->second});
    }
    return result;
}

}  // namespace lazarine
