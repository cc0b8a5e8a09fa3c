#pragma once
// One crypto layer for the whole program: hashes and MACs over mbedTLS's
// crypto library, random bytes from the kernel. Every call reports failure
// by its result and never throws.

#include <cstddef>
#include <cstdint>
#include <string>

namespace marlune::platform {

constexpr size_t kSha256Size = 32;

// SHA-256 of len bytes at data into out.
bool Sha256(const void* data, size_t len, uint8_t out[kSha256Size]);

// HMAC-SHA-256 with the given secret over the message.
bool HmacSha256(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                uint8_t out[kSha256Size]);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): outLen bytes derived from the
// password's bytes exactly as given, the salt and the iteration count.
bool Pbkdf2HmacSha256(const void* password, size_t passwordLen, const void* salt, size_t saltLen,
                      uint32_t iterations, uint8_t* out, size_t outLen);

// SHA-256 of everything readable from the descriptor, from its start, as 64
// lower-case hex digits. False on a read or hash failure.
bool FileSha256Hex(int fd, std::string* hex);

constexpr size_t kP256CoordinateSize = 32;

// ECDSA P-256 verification of a 32-byte digest against the public point
// (x, y) and the signature r || s (32 bytes each, big-endian). False for a
// point off the curve, a malformed signature or a mismatch.
bool EcdsaP256VerifyDigest(const uint8_t x[kP256CoordinateSize],
                           const uint8_t y[kP256CoordinateSize], const uint8_t digest[kSha256Size],
                           const uint8_t signature[64]);

// Overwrites len bytes in a way the compiler does not remove.
void WipeBytes(void* data, size_t len);

// Fills out with len bytes from the kernel's random source (getrandom).
bool RandomBytes(void* out, size_t len);

// Test hook: while set, RandomBytes fails, so callers' failure paths can be
// exercised. Not for production use.
void SetRandomFailureForTesting(bool fail);

}  // namespace marlune::platform
