#pragma once
// Checking that an image still holds what was acquired: the hashes an E01 records, or those
// of a hash file beside a raw image ("IMAGE.md5", "IMAGE.sha256", as md5sum and sha256sum
// write them), against the hashes of every byte of the medium read again.

#include <cstdint>
#include <string>
#include <vector>

#include "core/job_control.h"

namespace lazarine {

class FileReadSeek;

struct RecordedHash {
    std::string kind;  // "MD5", "SHA1" or "SHA256"
    std::string hex;   // lower case
    std::string from;  // "the image", or the hash file's path
};

// The hashes of one hash file's `text` for the image named `imageName`: every line that
// names it (or names nothing), of `digits` hex digits. A line of another form, or no line
// for the image, leaves the file unusable: nothing is given and `problem` says why.
std::vector<RecordedHash> hashFileLines(const std::string& text, const std::string& imageName,
                                        const std::string& kind, size_t digits,
                                        const std::string& from, std::string& problem);

// The hashes the opened source records, then those of hash files beside it. A hash file
// that is there but cannot be read or used adds a sentence to `problems`.
std::vector<RecordedHash> recordedHashes(const FileReadSeek& reader,
                                         std::vector<std::string>& problems);

struct VerifiedHash {
    RecordedHash recorded;
    std::string computed;
    bool matches() const { return computed == recorded.hex; }
};

struct VerifyResult {
    std::vector<VerifiedHash> hashes;
    uint64_t bytesRead = 0;
    uint64_t unreadableBytes = 0;  // read as zeros: their hashes cannot match
    bool stopped = false;
};

// Reads the whole medium once, hashing it for every kind `recorded` names, with the
// progress in thousandths.
VerifyResult verifyImage(FileReadSeek& reader, const std::vector<RecordedHash>& recorded,
                         Reporter& reporter, JobControl& control);

}  // namespace lazarine
