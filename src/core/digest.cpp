/*
 * Wraps an OpenSSL EVP digest context. Each Digest owns one context in State, which is set up for
 * its kind at construction and fed by update or updateZeros; finishHex reads the digest and resets
 * the context so the same object can hash again.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace lazarine {

struct Digest::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
// Sha256, and any value outside the enum, selects SHA-256.
const EVP_MD* algorithm(Digest::Kind kind) {
    switch (kind) {
        case Digest::Kind::Md5:
            return EVP_md5();
        case Digest::Kind::Sha1:
            return EVP_sha1();
        case Digest::Kind::Sha256:
            break;
    }
    return EVP_sha256();
}
}  // namespace

Digest::Digest(Kind kind) : state_(std::make_unique<State>()), kind_(kind) {
    EVP_DigestInit_ex(state_->context, algorithm(kind_), nullptr);
}

// These are defined here rather than in the header because State is complete only in this file,
// and unique_ptr's destructor needs the complete type.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t count) {
    if (count > 0)
        EVP_DigestUpdate(state_->context, data, count);
}

void Digest::updateZeros(uint64_t count) {
    // Zeros are fed from one static 64 KiB block: 150000 bytes go in as 65536, 65536 and 18928.
    static const uint8_t kZeros[64 * 1024] = {};
    while (count > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof kZeros));
        update(kZeros, n);
        count -= n;
    }
}

std::string Digest::finishHex() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, bytes, &length);
    // Reinitialising right after the final step lets the next update start a new digest.
    EVP_DigestInit_ex(state_->context, algorithm(kind_), nullptr);
    return hexText(bytes, length);
}

std::string hexText(const uint8_t* bytes, size_t count) {
    static const char* kDigits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // The high nibble comes first: 0xAB becomes "ab".
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

const char* Digest::name(Kind kind) {
    switch (kind) {
        case Kind::Md5:
            return "MD5";
        case Kind::Sha1:
            return "SHA1";
        case Kind::Sha256:
            break;
    }
    return "SHA256";
}

}  // namespace lazarine
