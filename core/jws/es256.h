#pragma once
// P-256 public keys from PEM and ES256 signature checks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlune {

// The DER between the first "-----BEGIN PUBLIC KEY-----" and the first
// "-----END PUBLIC KEY-----" after it; white space is ignored, anything else
// outside the alphabet fails.
std::optional<std::string> PemPublicKeyDer(std::string_view pem);

struct P256PublicKey {
    std::array<uint8_t, 32> x;
    std::array<uint8_t, 32> y;
};
// A 91-byte SubjectPublicKeyInfo of an uncompressed P-256 point.
std::optional<P256PublicKey> ImportP256PublicKey(std::string_view pem);

std::optional<std::array<uint8_t, 32>> Sha256Digest(std::string_view bytes);

// The signature is raw r || s (64 bytes), as JWS writes it.
bool VerifyEs256(std::string_view signingInput, std::string_view signature, std::string_view pem);

}  // namespace marlune
