#pragma once
// Hashes of the bytes a job reads or writes (MD5, SHA-1, SHA-256), computed as the bytes
// pass, so that hashing a saved file or a verified image costs no read of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lazarine {

// `count` bytes as lower-case hex.
std::string hexText(const uint8_t* bytes, size_t count);

class Digest {
public:
    enum class Kind { Md5, Sha1, Sha256 };
    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(const void* data, size_t count);
    // Adds `count` zero bytes (a hole in a sparse file reads as zeros).
    void updateZeros(uint64_t count);
    // The digest of everything added, in lower-case hex; the digest starts over after it.
    std::string finishHex();

    // "MD5", "SHA1", "SHA256": the names the image formats and hash files use.
    static const char* name(Kind kind);

private:
    struct State;
    std::unique_ptr<State> state_;
    Kind kind_;
};

}  // namespace lazarine
