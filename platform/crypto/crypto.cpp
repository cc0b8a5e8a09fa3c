/*
 * Thin wrappers over mbedTLS for hashing, HMAC, key derivation and P-256 signature checks, along
 * with random bytes from the kernel and a file digest in hex. Each fallible function checks its
 * pointers or descriptor first and reports failure as false, without a reason. Apart from the
 * switch that makes RandomBytes fail in tests, the functions share no mutable state.
 */
#include "platform/crypto/crypto.h"

#include <errno.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <sys/random.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace marlune::platform {

namespace {
// Atomic because a test may flip it while other threads draw random bytes.
std::atomic<bool> g_randomFails{false};
}

// A null data pointer is accepted when len is 0, which yields the digest of empty input. The final
// 0 passed to mbedTLS selects SHA-256 over SHA-224.
bool Sha256(const void* data, size_t len, uint8_t out[kSha256Size]) {
    if (!out || (len && !data)) {
        return false;
    }
    return mbedtls_sha256(static_cast<const unsigned char*>(data), len, out, 0) == 0;
}

bool HmacSha256(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                uint8_t out[kSha256Size]) {
    if (!out || (keyLen && !key) || (msgLen && !msg)) {
        return false;
    }
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (!info) {
        return false;
    }
    // mbedTLS rejects a null key pointer even for an empty key.
    static const unsigned char kEmpty[1] = {0};
    return mbedtls_md_hmac(info, keyLen ? static_cast<const unsigned char*>(key) : kEmpty, keyLen,
                           msgLen ? static_cast<const unsigned char*>(msg) : kEmpty, msgLen,
                           out) == 0;
}

bool Pbkdf2HmacSha256(const void* password, size_t passwordLen, const void* salt, size_t saltLen,
                      uint32_t iterations, uint8_t* out, size_t outLen) {
    // mbedTLS takes the output length as 32 bits, so longer requests are refused before the cast
    // below could truncate them.
    if (!out || outLen == 0 || outLen > UINT32_MAX || iterations == 0 ||
        (passwordLen && !password) || (saltLen && !salt)) {
        return false;
    }
    // Stands in for an empty password or salt, so mbedTLS gets a non-null pointer with length 0.
    static const unsigned char kEmpty[1] = {0};
    return mbedtls_pkcs5_pbkdf2_hmac_ext(
               MBEDTLS_MD_SHA256,
               passwordLen ? static_cast<const unsigned char*>(password) : kEmpty, passwordLen,
               saltLen ? static_cast<const unsigned char*>(salt) : kEmpty, saltLen, iterations,
               static_cast<uint32_t>(outLen), out) == 0;
}

// Takes the digest, not the message. The signature is raw: 32 bytes of r followed by 32 bytes of
// s, both big-endian, with no DER wrapping.
bool EcdsaP256VerifyDigest(const uint8_t x[kP256CoordinateSize],
                           const uint8_t y[kP256CoordinateSize], const uint8_t digest[kSha256Size],
                           const uint8_t signature[64]) {
    if (!x || !y || !digest || !signature) {
        return false;
    }
    unsigned char point[1 + 2 * kP256CoordinateSize];
    // 0x04 marks an uncompressed point, the form in which X and Y follow in full.
    point[0] = 0x04;
    memcpy(point + 1, x, kP256CoordinateSize);
    memcpy(point + 1 + kP256CoordinateSize, y, kP256CoordinateSize);

    mbedtls_ecp_group group;
    mbedtls_ecp_point q;
    mbedtls_mpi r, s;
    // All four objects are initialised before the first call that can fail, so the frees below are
    // valid wherever the chain stops.
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&q);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    bool ok = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0 &&
              mbedtls_ecp_point_read_binary(&group, &q, point, sizeof point) == 0 &&
              mbedtls_ecp_check_pubkey(&group, &q) == 0 &&
              mbedtls_mpi_read_binary(&r, signature, 32) == 0 &&
              mbedtls_mpi_read_binary(&s, signature + 32, 32) == 0 &&
              mbedtls_ecdsa_verify(&group, digest, kSha256Size, &q, &r, &s) == 0;
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    mbedtls_ecp_point_free(&q);
    mbedtls_ecp_group_free(&group);
    return ok;
}

void WipeBytes(void* data, size_t len) {
    if (data && len) {
        // Unlike a plain memset, this call is not optimised away when the buffer is never read
        // again.
        mbedtls_platform_zeroize(data, len);
    }
}

// On false the buffer may be partly filled, so the caller must not use it. A length of 0 succeeds
// without asking the kernel.
bool RandomBytes(void* out, size_t len) {
    if (g_randomFails.load()) {
        return false;
    }
    if (len && !out) {
        return false;
    }
    auto* p = static_cast<unsigned char*>(out);
    while (len > 0) {
        // getrandom may deliver fewer bytes than asked for: if 300 are wanted and 256 arrive, the
        // next round requests the remaining 44.
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void SetRandomFailureForTesting(bool fail) {
    g_randomFails.store(fail);
}

// Files are hashed in blocks of this size.
constexpr size_t kFileHashChunk = 65536;

// Rewinds first, so a descriptor just written to is still hashed from its start; this moves the
// offset, and descriptors that cannot seek fail. On false, hex keeps its old content.
bool FileSha256Hex(int fd, std::string* hex) {
    if (lseek(fd, 0, SEEK_SET) != 0)
        return false;
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    bool ok = mbedtls_sha256_starts(&sha, 0) == 0;
    std::vector<uint8_t> chunk(kFileHashChunk);
    while (ok) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        ok = mbedtls_sha256_update(&sha, chunk.data(), static_cast<size_t>(n)) == 0;
    }
    unsigned char digest[32];
    ok = ok && mbedtls_sha256_finish(&sha, digest) == 0;
    mbedtls_sha256_free(&sha);
    if (!ok)
        return false;
    static const char kHex[] = "0123456789abcdef";
    hex->clear();
    for (unsigned char b : digest) {
        // The high half comes first and leading zeros stay: byte 0x0a becomes "0a", so 32 bytes
        // give 64 characters.
        hex->push_back(kHex[b >> 4]);
        hex->push_back(kHex[b & 15]);
    }
    return true;
}

}  // namespace marlune::platform
