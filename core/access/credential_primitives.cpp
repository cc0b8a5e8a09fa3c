#include "core/access/credential_primitives.h"

#include <stdio.h>
#include <time.h>

#include "core/identity/identity.h"
#include "core/text/text.h"
#include "platform/ascii/hex_digit.h"
#include "platform/clock/host_clock.h"
#include "platform/crypto/crypto.h"

namespace marlune {

bool RandomBytes(void* buffer, size_t length) {
    return platform::RandomBytes(buffer, length);
}

bool FillRandom(void* buffer, size_t length) {
    if (!buffer || length < 1 || length > 4096) {
        return false;
    }
    return RandomBytes(buffer, length);
}

std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, uint32_t iterations) {
    uint8_t out[32];
    std::string hex;
    if (platform::Pbkdf2HmacSha256(password.data(), password.size(), salt.data(), salt.size(),
                                   iterations, out, sizeof out)) {
        hex = HexLower(out, sizeof out);
    }
    platform::WipeBytes(out, sizeof out);
    return hex;
}

std::optional<std::string> HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit_value(static_cast<unsigned char>(hex[i]));
        int lo = hex_digit_value(static_cast<unsigned char>(hex[i + 1]));
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    return bytes;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.empty() || a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

platform::Result<std::string> GeneratePasscode6() {
    // 4294000000 is the largest multiple of 10^6 not above 2^32; drawing
    // again above it keeps every code equally likely.
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t value = 0;
        if (!RandomBytes(&value, sizeof value)) {
            break;
        }
        if (value < 4294000000u) {
            char code[8];
            snprintf(code, sizeof code, "%06u", value % 1000000u);
            return std::string(code);
        }
    }
    return platform::Error{"Failed to generate random passcode"};
}

bool IsSixDigitCode(std::string_view text) {
    if (text.size() != 6) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

int64_t UnixNow() {
    return platform::host_clock::UnixSeconds();
}

}  // namespace marlune
