#include "core/identity/identity.h"
#include "platform/crypto/crypto.h"

namespace marlune {

std::string HexLower(const void* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (!bytes) {
        return out;
    }
    out.reserve(length * 2);
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
    return out;
}

std::string Sha256Hex(std::string_view text) {
    uint8_t digest[platform::kSha256Size];
    if (!platform::Sha256(text.data(), text.size(), digest)) {
        return {};
    }
    return HexLower(digest, sizeof digest);
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
    uint8_t mac[platform::kSha256Size];
    if (!platform::HmacSha256(key.data(), key.size(), message.data(), message.size(), mac)) {
        return {};
    }
    return HexLower(mac, sizeof mac);
}

std::string RandomTokenHex() {
    uint8_t bytes[32];
    if (!platform::RandomBytes(bytes, sizeof bytes)) {
        return {};
    }
    std::string hex = HexLower(bytes, sizeof bytes);
    platform::WipeBytes(bytes, sizeof bytes);
    return hex;
}

}  // namespace marlune
