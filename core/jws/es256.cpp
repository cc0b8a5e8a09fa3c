#include "core/jws/es256.h"

#include <string.h>

#include "core/jws/base64.h"
#include "platform/crypto/crypto.h"

namespace marlune {

namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING 00 04 ... }
constexpr uint8_t kSpkiPrefix[27] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

}  // namespace

std::optional<std::string> PemPublicKeyDer(std::string_view pem) {
    const size_t begin = pem.find(kBegin);
    const size_t end = pem.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos ||
        end < begin + kBegin.size()) {
        return std::nullopt;
    }
    std::string body;
    for (char c : pem.substr(begin + kBegin.size(), end - begin - kBegin.size())) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            body.push_back(c);
        }
    }
    return Base64Decode(body, false);
}

std::optional<P256PublicKey> ImportP256PublicKey(std::string_view pem) {
    std::optional<std::string> der = PemPublicKeyDer(pem);
    if (!der || der->size() != 91 || memcmp(der->data(), kSpkiPrefix, sizeof kSpkiPrefix) != 0) {
        return std::nullopt;
    }
    P256PublicKey key;
    memcpy(key.x.data(), der->data() + 27, 32);
    memcpy(key.y.data(), der->data() + 59, 32);
    return key;
}

std::optional<std::array<uint8_t, 32>> Sha256Digest(std::string_view bytes) {
    std::array<uint8_t, 32> digest;
    if (!platform::Sha256(bytes.data(), bytes.size(), digest.data())) {
        return std::nullopt;
    }
    return digest;
}

bool VerifyEs256(std::string_view signingInput, std::string_view signature, std::string_view pem) {
    if (signature.size() != 64) {
        return false;
    }
    std::optional<P256PublicKey> key = ImportP256PublicKey(pem);
    if (!key) {
        return false;
    }
    std::optional<std::array<uint8_t, 32>> digest = Sha256Digest(signingInput);
    if (!digest) {
        return false;
    }
    return platform::EcdsaP256VerifyDigest(key->x.data(), key->y.data(), digest->data(),
                                           reinterpret_cast<const uint8_t*>(signature.data()));
}

}  // namespace marlune
