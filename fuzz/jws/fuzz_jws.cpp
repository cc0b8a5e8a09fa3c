// Feeds arbitrary bytes to the compact JWS verifier (as a token and as a
// PEM key) and to the base64 decoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jws/base64.h"
#include "core/jws/compact_jws.h"
#include "core/jws/es256.h"

namespace marlune {

namespace {
const char* kPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFAZUr70M6bIz+Z8AwQZNXhq0mByy\n"
    "UQ5alHnXXjMhe+I0jrGkJ9e0rDZFhLN7RYh7yLEHVByFNlliswsEuZhx0g==\n"
    "-----END PUBLIC KEY-----\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const std::vector<JwsKey> keys = {{"", kPem}, {"fuzz", kPem}};
    std::string payload;
    JwsResult r = VerifyCompactJws(input, 16384, "", keys, &payload);
    if (r != JwsResult::Valid && !payload.empty()) {
        __builtin_trap();  // a payload is handed out only for a valid token
    }
    VerifyCompactJws(input, 4096, "marlune-update", keys, nullptr);
    Base64Decode(input, true);
    Base64Decode(input, false);
    ImportP256PublicKey(input);
    if (size > 64) {
        VerifyEs256(input.substr(64), input.substr(0, 64), kPem);
    }
    return 0;
}

}  // namespace marlune
